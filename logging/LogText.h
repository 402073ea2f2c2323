// Turning log arguments into one line of text: the conversions every log line
// and trace scope uses, with no separator between the pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>

namespace QNM::Logging {

// The 32-bit "DWORD" kind (thread ids, error codes): shown as 0x and 8 hex digits.
using DWORD = unsigned long;

namespace detail {

inline void AppendCapped(std::string& out, std::string_view piece, std::size_t cap) {
    if (out.size() >= cap) return;
    const std::size_t room = cap - out.size();
    out.append(piece.data(), piece.size() < room ? piece.size() : room);
}

template <class T>
void AppendOne(std::string& out, const T& value, std::size_t cap) {
    using U = std::remove_cv_t<std::remove_reference_t<T>>;
    char buf[32];
    if constexpr (std::is_same_v<U, bool>) {
        AppendCapped(out, value ? "true" : "false", cap);
    } else if constexpr (std::is_same_v<U, std::string> || std::is_same_v<U, std::string_view>) {
        AppendCapped(out, value, cap);
    } else if constexpr (std::is_same_v<U, const char*> || std::is_same_v<U, char*>) {
        AppendCapped(out, value ? std::string_view(value) : std::string_view("(null)"), cap);
    } else if constexpr (std::is_array_v<U>) {
        AppendCapped(out, std::string_view(value), cap);
    } else if constexpr (std::is_same_v<U, char>) {
        AppendCapped(out, std::string_view(&value, 1), cap);
    } else if constexpr (std::is_same_v<U, unsigned long>) {
        const int n = std::snprintf(buf, sizeof buf, "0x%08lx",
                                    static_cast<unsigned long>(static_cast<std::uint32_t>(value)));
        AppendCapped(out, std::string_view(buf, static_cast<std::size_t>(n)), cap);
    } else if constexpr (std::is_integral_v<U> && std::is_signed_v<U>) {
        const int n = std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(value));
        AppendCapped(out, std::string_view(buf, static_cast<std::size_t>(n)), cap);
    } else if constexpr (std::is_integral_v<U> && std::is_unsigned_v<U>) {
        const int n = std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(value));
        AppendCapped(out, std::string_view(buf, static_cast<std::size_t>(n)), cap);
    } else if constexpr (std::is_pointer_v<U>) {
        const int n = std::snprintf(buf, sizeof buf, "0x%08llX",
                                    static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(value)));
        AppendCapped(out, std::string_view(buf, static_cast<std::size_t>(n)), cap);
    } else {
        static_assert(sizeof(U) == 0, "unsupported log argument kind");
    }
}

}  // namespace detail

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
