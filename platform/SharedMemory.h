// Named sections of memory shared by every process of the machine, each with a 12-byte header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace QNM::Platform {

// One mapped named section: a 12-byte header (Kind 1, PayloadSize, PayloadOffset 12, all
// little-endian) followed by the payload. "Global\\X" names a machine-wide section, a bare name
// one of the user's session; $TAVRIX_SHM_NAMESPACE, when set, keeps the sections of tests and
// second instances apart. The first process creates and zero-fills the section and writes its
// header; others wait (boundedly) for that header and use the creator's size. A section is gone
// when the last process holding it closes it. Every local user may read and write it.
// The mapping itself is shared by all threads; the object is owned by one holder.
class SharedMemory {
public:
    static constexpr std::size_t kHeaderSize = 12;
    static constexpr std::uint32_t kKind = 1;
    // How long an opener waits for the creator's header before refusing the section.
    static constexpr int kHeaderWaitMilliseconds = 2000;

    // What to do with a section that no other process holds when it is opened (its holders
    // ended without closing it): keep its content, or zero the payload before anyone joins.
    enum class Leftovers { Keep, Clear };
    // Whether a missing section is created, or only an existing one is opened (for readers).
    enum class Creation { CreateOrOpen, OpenExisting };

    // Creates or opens and maps the section. On failure nothing is mapped and Error() says why.
    SharedMemory(const std::string& name, std::size_t payloadSize,
                 Leftovers leftovers = Leftovers::Keep, Creation creation = Creation::CreateOrOpen);
    ~SharedMemory();
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;

    // The payload's first byte; null when nothing is mapped.
    void* Payload() const { return m_View == nullptr ? nullptr : m_View + kHeaderSize; }
    // The creator's payload size; 0 when nothing is mapped.
    std::size_t PayloadSize() const { return m_PayloadSize; }
    // True when this object created the section rather than opening an existing one.
    bool Created() const { return m_Created; }
    // True when the section was opened with no other holder (left by ended processes).
    bool Leftover() const { return m_Leftover; }
    const std::string& Name() const { return m_Name; }
    // Why nothing is mapped; empty when the section is mapped.
    const std::string& Error() const { return m_Error; }

    // Removes the name now when no other process holds the section (for a holder that keeps its
    // mapping until the process ends); the mapping stays usable. Only at process exit: when
    // other holders remain, this holder may no longer count as one.
    void ReleaseName();

    // The operating system's object name for a section name ("/TXMemVw", "/ns.TXMemVw.u1000").
    static std::string ObjectName(const std::string& name);
    // Where the system shows the section as a file ("/dev/shm/TXMemVw"); on Windows, where
    // sections are no files, its object name ("Global\\TXMemVw").
    static std::string ObjectFile(const std::string& name);
    // Whether a section of that name exists now (it is not created).
    static bool Exists(const std::string& name);

private:
    std::string m_Name;
    std::string m_ObjectName;
    int m_Descriptor = -1;
    unsigned char* m_View = nullptr;
    std::size_t m_ViewSize = 0;
    std::size_t m_PayloadSize = 0;
    bool m_Created = true;
    bool m_Leftover = false;
    int m_OwnerProcess = 0;  // a forked child leaves the name to the process that opened it
    std::string m_Error;
};

}  // namespace QNM::Platform
