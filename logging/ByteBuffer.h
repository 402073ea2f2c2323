// QNM::Util::ByteBuffer: an owned, growable array of bytes (records, frames, snapshots).
#pragma once

#include <cstddef>
#include <cstring>
#include <vector>

namespace QNM::Util {

class ByteBuffer {
public:
    ByteBuffer() = default;
    explicit ByteBuffer(std::size_t size) : m_Bytes(size, 0) {}
    ByteBuffer(const void* data, std::size_t length) { Assign(data, length); }

    // With length 0, data is not read and may be null. Otherwise it must not point into this
    // buffer, whose storage is being rewritten.
    void Assign(const void* data, std::size_t length) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        if (length == 0) {
            m_Bytes.clear();
        } else {
            m_Bytes.assign(bytes, bytes + length);
        }
    }
    // data must lie outside this buffer, since resize may move the bytes before memcpy reads them.
    void Append(const void* data, std::size_t length) {
        if (length == 0) return;
        const std::size_t at = m_Bytes.size();
        m_Bytes.resize(at + length);
        std::memcpy(m_Bytes.data() + at, data, length);
    }
    void Reserve(std::size_t size) { m_Bytes.reserve(size); }
    // Growth adds zero bytes, which EncryptBuffer uses as its padding; shrinking drops the tail.
    void Resize(std::size_t size) { m_Bytes.resize(size, 0); }
    std::size_t Size() const { return m_Bytes.size(); }
    // Null when empty.
    unsigned char* Data() { return m_Bytes.empty() ? nullptr : m_Bytes.data(); }
    const unsigned char* Data() const { return m_Bytes.empty() ? nullptr : m_Bytes.data(); }

private:
    std::vector<unsigned char> m_Bytes;
};

}  // namespace QNM::Util
