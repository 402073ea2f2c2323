// Windows named sections: page-file-backed file mappings in the "Global\" or the session
// namespace, with a security descriptor that lets every local user's process open and map them
// for reading and writing. The system removes a section when its last handle is closed.
#include "platform/SharedMemory.h"

#include <windows.h>
// After windows.h:
#include <sddl.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/ErrorText.h"

namespace QNM::Platform {

namespace {

constexpr const char* kGlobalPrefix = "Global\\";
// Everyone (local processes of every user) may open and map the section for reading and
// writing (SECTION_MAP_READ | SECTION_MAP_WRITE | SECTION_QUERY), and nothing else; the creator
// keeps its own full handle.
constexpr const char* kSectionAccess = "D:P(A;;0x7;;;WD)";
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

std::string CodeText(DWORD code) {
    std::string text;
    if (!SystemMessageText(code, text)) text = "error";
    return text + " (" + std::to_string(code) + ")";
}

// Kernel handles fit in 32 bits on every Windows (so 32-bit and 64-bit processes can share
// them); the section handle is kept in the descriptor field.
int HandleToDescriptor(HANDLE handle) {
    return static_cast<int>(HandleToLong(handle));
}
HANDLE DescriptorToHandle(int descriptor) {
    return LongToHandle(descriptor);
}

}  // namespace

std::string SharedMemory::ObjectName(const std::string& name) {
    std::string prefix;
    std::string base = name;
    const std::size_t prefixLength = std::strlen(kGlobalPrefix);
    if (name.compare(0, prefixLength, kGlobalPrefix) == 0) {
        prefix = kGlobalPrefix;
        base = name.substr(prefixLength);
    }
    for (char& c : base) {
        if (c == '\\') c = '_';
    }
    const char* space = std::getenv("TAVRIX_SHM_NAMESPACE");
    if (space != nullptr && *space != '\0') {
        std::string ns(space);
        for (char& c : ns) {
            if (c == '\\') c = '_';
        }
        base = ns + "." + base;
    }
    return prefix + base;
}

std::string SharedMemory::ObjectFile(const std::string& name) {
    // Sections are no files on Windows: the name that the system knows it by.
    return ObjectName(name);
}

bool SharedMemory::Exists(const std::string& name) {
    HANDLE handle = ::OpenFileMappingA(FILE_MAP_READ, FALSE, ObjectName(name).c_str());
    if (handle == nullptr) return false;
    ::CloseHandle(handle);
    return true;
}

SharedMemory::SharedMemory(const std::string& name, std::size_t payloadSize,
                           Leftovers /*leftovers*/, Creation creation)
    : m_Name(name),
      m_ObjectName(ObjectName(name)),
      m_OwnerProcess(static_cast<int>(::GetCurrentProcessId())) {
    // A section that no process holds no longer exists on Windows: there are no leftovers.
    if (std::uint64_t{payloadSize} > kMaxSectionSize || payloadSize > 0xFFFFFFFFu - kHeaderSize) {
        m_Error = "section " + m_Name + ": payload of " + std::to_string(payloadSize) +
                  " bytes is too large";
        return;
    }
    const std::uint64_t total = std::uint64_t{payloadSize} + kHeaderSize;

    HANDLE section = nullptr;
    bool existed = false;
    if (creation == Creation::CreateOrOpen) {
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        if (!::ConvertStringSecurityDescriptorToSecurityDescriptorA(kSectionAccess, SDDL_REVISION_1,
                                                                    &descriptor, nullptr)) {
            m_Error = "section " + m_Name +
                      ": cannot build its security descriptor: " + CodeText(::GetLastError());
            return;
        }
        SECURITY_ATTRIBUTES attributes{};
        attributes.nLength = sizeof attributes;
        attributes.lpSecurityDescriptor = descriptor;
        attributes.bInheritHandle = TRUE;
        section = ::CreateFileMappingA(
            INVALID_HANDLE_VALUE, &attributes, PAGE_READWRITE, static_cast<DWORD>(total >> 32),
            static_cast<DWORD>(total & 0xFFFFFFFFu), m_ObjectName.c_str());
        const DWORD code = ::GetLastError();
        ::LocalFree(descriptor);
        if (section != nullptr) {
            existed = code == ERROR_ALREADY_EXISTS;
        } else if (code != ERROR_ACCESS_DENIED) {
            m_Error = "section " + m_Name + ": cannot create: " + CodeText(code);
            return;
        }
    }
    if (section == nullptr) {
        // Made by another user's process (whose descriptor grants mapping only), or only an
        // existing one is wanted.
        section = ::OpenFileMappingA(FILE_MAP_READ | FILE_MAP_WRITE, TRUE, m_ObjectName.c_str());
        if (section == nullptr) {
            const DWORD code = ::GetLastError();
            m_Error = code == ERROR_FILE_NOT_FOUND
                          ? "section " + m_Name + " does not exist"
                          : "section " + m_Name + ": cannot open: " + CodeText(code);
            return;
        }
        existed = true;
    }

    void* view = ::MapViewOfFile(section, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0);
    if (view == nullptr) {
        m_Error = "section " + m_Name + ": cannot map: " + CodeText(::GetLastError());
        ::CloseHandle(section);
        return;
    }
    MEMORY_BASIC_INFORMATION region{};
    const std::size_t viewSize =
        ::VirtualQuery(view, &region, sizeof region) == sizeof region ? region.RegionSize : 0;
    unsigned char* bytes = static_cast<unsigned char*>(view);

    if (!existed) {
        StoreLittle(bytes + 4, static_cast<std::uint32_t>(payloadSize));
        StoreLittle(bytes + 8, static_cast<std::uint32_t>(kHeaderSize));
        std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(bytes))
            .store(kKind, std::memory_order_release);
        m_View = bytes;
        m_ViewSize = viewSize;
        m_Descriptor = HandleToDescriptor(section);
        m_PayloadSize = payloadSize;
        m_Created = true;
        return;
    }

    // Someone else's: wait (boundedly) for its creator's header, then use the creator's size.
    if (viewSize < kHeaderSize) {
        ::UnmapViewOfFile(view);
        ::CloseHandle(section);
        m_Error = "section " + m_Name + ": refused: smaller than its header";
        return;
    }
    const auto kindReady = [bytes] {
        return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(bytes))
                   .load(std::memory_order_acquire) == kKind;
    };
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kHeaderWaitMilliseconds);
    while (!kindReady() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const std::uint32_t foundPayload = LoadLittle(bytes + 4);
    const std::uint32_t foundOffset = LoadLittle(bytes + 8);
    if (!kindReady() || foundOffset != kHeaderSize ||
        std::uint64_t{foundOffset} + foundPayload > std::uint64_t{viewSize}) {
        ::UnmapViewOfFile(view);
        ::CloseHandle(section);
        m_Error = "section " + m_Name + ": refused: no valid header (payload " +
                  std::to_string(foundPayload) + " at " + std::to_string(foundOffset) +
                  ", view of " + std::to_string(viewSize) + " bytes)";
        return;
    }
    m_View = bytes;
    m_ViewSize = viewSize;
    m_Descriptor = HandleToDescriptor(section);
    m_PayloadSize = foundPayload;
    m_Created = false;
}

void SharedMemory::ReleaseName() {
    // The system removes the name with the last handle; nothing to do.
}

SharedMemory::~SharedMemory() {
    if (m_View != nullptr) ::UnmapViewOfFile(m_View);
    if (m_Descriptor != -1) ::CloseHandle(DescriptorToHandle(m_Descriptor));
}

}  // namespace QNM::Platform
