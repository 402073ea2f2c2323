// Linux named sections: POSIX shared memory objects created with O_EXCL, mode 0666, lifetime
// kept by a shared flock on the object (the closer that can take it exclusively unlinks it).
#include "platform/SharedMemory.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace QNM::Platform {

namespace {

constexpr const char* kGlobalPrefix = "Global\\";
constexpr int kOpenAttempts = 8;
// Sections larger than this are refused rather than left to fail on first touch.
constexpr std::uint64_t kMaxSectionSize = std::uint64_t{1} << 36;

std::uint32_t LoadLittle(const unsigned char* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}

void StoreLittle(unsigned char* p, std::uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

std::string ErrnoText(int code) {
    char buffer[128];
    const char* text = ::strerror_r(code, buffer, sizeof buffer);
    return std::string(text) + " (" + std::to_string(code) + ")";
}

// Whether the name still refers to the object behind `descriptor`.
bool NameRefersTo(const std::string& objectName, int descriptor) {
    struct stat mine {};
    if (::fstat(descriptor, &mine) != 0) return false;
    const int other = ::shm_open(objectName.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (other < 0) return false;
    struct stat theirs {};
    const bool same = ::fstat(other, &theirs) == 0 && theirs.st_ino == mine.st_ino &&
                      theirs.st_dev == mine.st_dev;
    ::close(other);
    return same;
}

// Reads the 12-byte header without mapping; false while the object is shorter or Kind is not 1.
bool ReadHeader(int descriptor, std::size_t& objectSize, std::uint32_t& payloadSize,
                std::uint32_t& payloadOffset) {
    struct stat info {};
    if (::fstat(descriptor, &info) != 0 || info.st_size < 0) return false;
    // An object larger than this process can map (a 32-bit one) never becomes readable.
    if (static_cast<std::uint64_t>(info.st_size) > SIZE_MAX) return false;
    objectSize = static_cast<std::size_t>(info.st_size);
    if (objectSize < SharedMemory::kHeaderSize) return false;
    unsigned char header[SharedMemory::kHeaderSize];
    if (::pread(descriptor, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) {
        return false;
    }
    if (LoadLittle(header) != SharedMemory::kKind) return false;
    payloadSize = LoadLittle(header + 4);
    payloadOffset = LoadLittle(header + 8);
    return true;
}

}  // namespace

std::string SharedMemory::ObjectName(const std::string& name) {
    std::string base;
    const std::size_t prefixLength = std::strlen(kGlobalPrefix);
    if (name.compare(0, prefixLength, kGlobalPrefix) == 0) {
        base = name.substr(prefixLength);
    } else {
        base = name + ".u" + std::to_string(::getuid());
    }
    for (char& c : base) {
        if (c == '/' || c == '\\') c = '_';
    }
    const char* space = std::getenv("TAVRIX_SHM_NAMESPACE");
    std::string object = "/";
    if (space != nullptr && *space != '\0') {
        object += space;
        object += '.';
    }
    return object + base;
}

std::string SharedMemory::ObjectFile(const std::string& name) {
    return "/dev/shm" + ObjectName(name);
}

bool SharedMemory::Exists(const std::string& name) {
    const int descriptor = ::shm_open(ObjectName(name).c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (descriptor < 0) return false;
    ::close(descriptor);
    return true;
}

SharedMemory::SharedMemory(const std::string& name, std::size_t payloadSize, Leftovers leftovers,
                           Creation creation)
    : m_Name(name), m_ObjectName(ObjectName(name)), m_OwnerProcess(::getpid()) {
    // The header's size fields are 32 bits, and in a 32-bit process the header must still fit
    // in a size.
    if (std::uint64_t{payloadSize} > kMaxSectionSize || payloadSize > 0xFFFFFFFFu - kHeaderSize ||
        payloadSize > SIZE_MAX - kHeaderSize) {
        m_Error = "section " + m_Name + ": payload of " + std::to_string(payloadSize) +
                  " bytes is too large";
        return;
    }
    const std::size_t total = payloadSize + kHeaderSize;

    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        int descriptor = -1;
        if (creation == Creation::OpenExisting) {
            errno = EEXIST;
        } else {
            descriptor =
                ::shm_open(m_ObjectName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        }
        if (descriptor >= 0) {
            // Ours: join the holders first (so nobody takes it for a leftover), size it, give
            // every local user read and write, then write the header.
            ::flock(descriptor, LOCK_SH);
            ::fchmod(descriptor, 0666);
            const int reserve = ::posix_fallocate(descriptor, 0, static_cast<off_t>(total));
            if (reserve != 0) {
                m_Error = "section " + m_Name + ": cannot reserve " + std::to_string(total) +
                          " bytes: " + ErrnoText(reserve);
                ::shm_unlink(m_ObjectName.c_str());
                ::close(descriptor);
                return;
            }
            void* view = ::mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
            if (view == MAP_FAILED) {
                m_Error = "section " + m_Name + ": cannot map: " + ErrnoText(errno);
                ::shm_unlink(m_ObjectName.c_str());
                ::close(descriptor);
                return;
            }
            m_View = static_cast<unsigned char*>(view);
            m_ViewSize = total;
            StoreLittle(m_View + 4, static_cast<std::uint32_t>(payloadSize));
            StoreLittle(m_View + 8, static_cast<std::uint32_t>(kHeaderSize));
            std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(m_View))
                .store(kKind, std::memory_order_release);
            m_Descriptor = descriptor;
            m_PayloadSize = payloadSize;
            m_Created = true;
            return;
        }
        if (errno != EEXIST) {
            m_Error = "section " + m_Name + ": cannot create: " + ErrnoText(errno);
            return;
        }

        descriptor = ::shm_open(m_ObjectName.c_str(), O_RDWR | O_CLOEXEC, 0);
        if (descriptor < 0) {
            if (errno == ENOENT && creation == Creation::OpenExisting) {
                m_Error = "section " + m_Name + " does not exist";
                return;
            }
            if (errno == ENOENT) continue;  // its last holder closed it meanwhile
            m_Error = "section " + m_Name + ": cannot open: " + ErrnoText(errno);
            return;
        }

        // Wait for the creator's header.
        std::size_t objectSize = 0;
        std::uint32_t foundPayload = 0;
        std::uint32_t foundOffset = 0;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kHeaderWaitMilliseconds);
        bool ready = ReadHeader(descriptor, objectSize, foundPayload, foundOffset);
        bool replaced = false;
        for (int waited = 1; !ready && !replaced && std::chrono::steady_clock::now() < deadline;
             ++waited) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ready = ReadHeader(descriptor, objectSize, foundPayload, foundOffset);
            // Another opener may have replaced an unfinished object meanwhile.
            if (!ready && waited % 25 == 0) replaced = !NameRefersTo(m_ObjectName, descriptor);
        }
        if (!ready && (replaced || !NameRefersTo(m_ObjectName, descriptor))) {
            ::close(descriptor);  // the name now refers to another object (or none): start again
            continue;
        }
        if (!ready) {
            // Nobody holds it: a creator died before finishing it. Replace it.
            if (::flock(descriptor, LOCK_EX | LOCK_NB) == 0 &&
                NameRefersTo(m_ObjectName, descriptor)) {
                if (creation == Creation::OpenExisting) {
                    ::flock(descriptor, LOCK_UN);
                    ::close(descriptor);
                    m_Error = "section " + m_Name + ": refused: it has no valid header";
                    return;
                }
                ::shm_unlink(m_ObjectName.c_str());
                ::close(descriptor);
                continue;
            }
            ::close(descriptor);
            m_Error = "section " + m_Name + ": refused: no valid header after " +
                      std::to_string(kHeaderWaitMilliseconds) + " ms (object size " +
                      std::to_string(objectSize) + ")";
            return;
        }
        if (foundOffset != kHeaderSize ||
            std::uint64_t{foundOffset} + foundPayload > std::uint64_t{objectSize}) {
            ::close(descriptor);
            m_Error = "section " + m_Name + ": refused: header (payload " +
                      std::to_string(foundPayload) + " at " + std::to_string(foundOffset) +
                      ") does not fit the object of " + std::to_string(objectSize) + " bytes";
            return;
        }
        // No other holder: processes that held it ended without closing it.
        bool leftover = false;
        if (::flock(descriptor, LOCK_EX | LOCK_NB) == 0) {
            leftover = true;
        } else {
            ::flock(descriptor, LOCK_SH);
        }
        if (!NameRefersTo(m_ObjectName, descriptor)) {
            ::close(descriptor);  // closed by its last holder while we joined; start again
            continue;
        }
        void* view = ::mmap(nullptr, objectSize, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
        if (view == MAP_FAILED) {
            m_Error = "section " + m_Name + ": cannot map: " + ErrnoText(errno);
            ::close(descriptor);
            return;
        }
        m_View = static_cast<unsigned char*>(view);
        m_ViewSize = objectSize;
        m_Descriptor = descriptor;
        m_PayloadSize = foundPayload;
        m_Created = false;
        if (leftover) {
            m_Leftover = true;
            if (leftovers == Leftovers::Clear) std::memset(Payload(), 0, m_PayloadSize);
            ::flock(descriptor, LOCK_SH);  // let waiting joiners in
        }
        return;
    }
    m_Error = "section " + m_Name + ": gave up after " + std::to_string(kOpenAttempts) +
              " attempts to create or open it";
}

void SharedMemory::ReleaseName() {
    if (m_Descriptor < 0 || ::getpid() != m_OwnerProcess) return;
    if (::flock(m_Descriptor, LOCK_EX | LOCK_NB) == 0 && NameRefersTo(m_ObjectName, m_Descriptor)) {
        ::shm_unlink(m_ObjectName.c_str());
    }
}

SharedMemory::~SharedMemory() {
    if (m_View != nullptr) ::munmap(m_View, m_ViewSize);
    if (m_Descriptor < 0) return;
    // The last holder removes the name; a forked child shares its parent's lock and leaves it.
    if (::getpid() == m_OwnerProcess && ::flock(m_Descriptor, LOCK_EX | LOCK_NB) == 0 &&
        NameRefersTo(m_ObjectName, m_Descriptor)) {
        ::shm_unlink(m_ObjectName.c_str());
    }
    ::close(m_Descriptor);
}

}  // namespace QNM::Platform
