// Turning log arguments into one line of text: the conversions every log line
// and trace scope uses, with no separator between the pieces.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>

namespace QNM::Logging {

// The 32-bit "DWORD" kind (thread ids, error codes): shown as 0x and 8 lower-case hex digits.
// A type of its own, so that other unsigned longs (sizes, counts) are shown in decimal.
struct DWORD {
    constexpr DWORD() = default;
    template <class Integer, class = std::enable_if_t<std::is_integral_v<Integer>>>
    constexpr explicit DWORD(Integer v) : value(static_cast<std::uint32_t>(v)) {}
    constexpr operator std::uint32_t() const { return value; }
    std::uint32_t value = 0;
};

namespace detail {

// Length of a C string, looking at no more than `limit` characters.
inline std::size_t CappedLength(const char* text, std::size_t limit) {
    if (limit > (std::size_t{1} << 30)) return std::char_traits<char>::length(text);
    const void* end = std::memchr(text, 0, limit);
    return end ? static_cast<std::size_t>(static_cast<const char*>(end) - text) : limit;
}

// The output of the appenders below: a std::string, or any type with size() and
// append(const char*, size_t).
template <class Out>
inline void AppendCapped(Out& out, std::string_view piece, std::size_t cap) {
    if (out.size() >= cap) return;
    const std::size_t room = cap - out.size();
    out.append(piece.data(), piece.size() < room ? piece.size() : room);
}

// "0x" and at least 8 hexadecimal digits, zero-padded.
template <class Out>
inline void AppendHex(Out& out, std::uint64_t value, bool upper, std::size_t cap) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char buf[18];
    int n = 0;
    do {
        buf[sizeof buf - 1 - n++] = digits[value & 0xF];
        value >>= 4;
    } while (value != 0 || n < 8);
    buf[sizeof buf - 1 - n++] = 'x';
    buf[sizeof buf - 1 - n++] = '0';
    AppendCapped(out, std::string_view(buf + sizeof buf - n, static_cast<std::size_t>(n)), cap);
}

template <class Out, class T>
void AppendOne(Out& out, const T& value, std::size_t cap) {
    using U = std::remove_cv_t<std::remove_reference_t<T>>;
    char buf[32];
    if constexpr (std::is_same_v<U, bool>) {
        AppendCapped(out, value ? "true" : "false", cap);
    } else if constexpr (std::is_same_v<U, std::string> || std::is_same_v<U, std::string_view>) {
        AppendCapped(out, value, cap);
    } else if constexpr (std::is_same_v<U, const char*> || std::is_same_v<U, char*>) {
        if (value == nullptr) {
            AppendCapped(out, "(null)", cap);
        } else if (out.size() < cap) {
            out.append(value, CappedLength(value, cap - out.size()));
        }
    } else if constexpr (std::is_array_v<U>) {
        if (out.size() < cap) {
            const std::size_t room = cap - out.size();
            out.append(value, CappedLength(value, room < sizeof(U) ? room : sizeof(U)));
        }
    } else if constexpr (std::is_same_v<U, char>) {
        AppendCapped(out, std::string_view(&value, 1), cap);
    } else if constexpr (std::is_same_v<U, DWORD>) {
        AppendHex(out, value.value, false, cap);
    } else if constexpr (std::is_integral_v<U>) {
        const auto result = std::to_chars(buf, buf + sizeof buf, value);
        AppendCapped(out, std::string_view(buf, static_cast<std::size_t>(result.ptr - buf)), cap);
    } else if constexpr (std::is_pointer_v<U>) {
        AppendHex(out, reinterpret_cast<std::uintptr_t>(value), true, cap);
    } else {
        static_assert(sizeof(U) == 0, "unsupported log argument kind");
    }
}

}  // namespace detail

// A line of at most `Capacity` characters held in the object itself (a local, so on the stack).
template <std::size_t Capacity>
class FixedLine {
public:
    std::size_t size() const { return m_Size; }
    void append(const char* text, std::size_t length) {
        if (length > Capacity - m_Size) length = Capacity - m_Size;
        std::memcpy(m_Data + m_Size, text, length);
        m_Size += length;
    }
    std::string_view view() const { return std::string_view(m_Data, m_Size); }

private:
    char m_Data[Capacity];
    std::size_t m_Size = 0;
};

// Builds the line from the arguments, keeping at most `cap` characters, so a
// multi-megabyte argument is never copied only to be cut by the ring.
template <class... Args>
std::string MakeLogTextCapped(std::size_t cap, const Args&... args) {
    std::string out;
    out.reserve(cap < 512 ? cap : 512);
    (detail::AppendOne(out, args, cap), ...);
    return out;
}

template <class... Args>
std::string MakeLogText(const Args&... args) {
    return MakeLogTextCapped(std::numeric_limits<std::size_t>::max(), args...);
}

}  // namespace QNM::Logging
