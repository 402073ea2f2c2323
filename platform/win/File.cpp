// Windows files: the C library's descriptors over CreateFile (binary mode, not inherited),
// refusing anything that is not a regular file; paths go through the wide calls.
#include "platform/File.h"

#include <windows.h>
// After windows.h:
#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <sddl.h>
#include <sys/stat.h>

#include "platform/win/AccessLists.h"
#include "platform/win/WideText.h"

namespace QNM::Platform {

namespace {

using Win::kOwnerOnlyAccess;

// INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a missing path would pass
// for a folder. As it is, such a path answers false and the open that follows decides.
bool IsFolderOrDevice(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0;
}

// Gives a descriptor that the caller must close, or -1. The name is tested before the open, so
// that a folder or device is not opened at all, and the opened object is tested again after it.
int OpenRegular(const std::wstring& path) {
    if (IsFolderOrDevice(path)) return -1;
    const int descriptor = ::_wopen(path.c_str(), _O_RDWR | _O_BINARY | _O_NOINHERIT);
    if (descriptor < 0) return -1;
    struct _stat64 info {};
    // Asked of the descriptor, not the path: the name may have come to stand for something else
    // since the first test, and a pipe shows itself only here.
    if (::_fstat64(descriptor, &info) != 0 || (info.st_mode & _S_IFMT) != _S_IFREG) {
        ::_close(descriptor);
        return -1;
    }
    return descriptor;
}

}  // namespace

File::~File() {
    Close();
}

// An earlier file is closed first, so after a failed call the object is closed and does not still
// hold the old file.
bool File::OpenReadWrite(const std::string& path, bool createIfMissing) {
    Close();
    if (path.empty()) return false;
    const std::wstring wide = Win::WidePath(path);
    m_Descriptor = OpenRegular(wide);
    if (m_Descriptor >= 0 || !createIfMissing) return IsOpen();
    // Create only when nothing is there: an existing file is never emptied.
    const int created =
        ::_wopen(wide.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                 _S_IREAD | _S_IWRITE);
    // The creating descriptor can only write; it is closed and the file reopened, so a new file
    // gets the same mode and tests as an old one. If another process made the file in between,
    // _O_EXCL fails here and the second open takes that file.
    if (created >= 0) ::_close(created);
    m_Descriptor = OpenRegular(wide);
    return IsOpen();
}

// Returns 0 in three cases: the path is empty, nothing is there, or the file opens. It makes its
// own attempt and touches no File object, so it can be asked after OpenReadWrite has failed.
std::uint32_t ReadWriteOpenError(const std::string& path) {
    // The system's own codes (GetLastError), as the error texts expect them.
    if (path.empty()) return 0;
    const std::wstring wide = Win::WidePath(path);
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        // What CreateFile says for a folder; a device is no file to read settings from.
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return ERROR_ACCESS_DENIED;
        if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return ERROR_INVALID_FUNCTION;
    }
    const HANDLE handle = ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND
                   ? 0
                   : static_cast<std::uint32_t>(code);
    }
    const bool regular = ::GetFileType(handle) == FILE_TYPE_DISK;
    ::CloseHandle(handle);
    return regular ? 0 : static_cast<std::uint32_t>(ERROR_INVALID_FUNCTION);
}

// _read returns an int, so one call asks for at most 2147483647 bytes; a larger request comes back
// short and the caller has to read on. 0 means the end of the file, -1 an error or a closed file.
std::ptrdiff_t File::Read(char* buffer, std::size_t size) {
    if (m_Descriptor < 0) return -1;
    const unsigned chunk = size > 0x7FFFFFFFu ? 0x7FFFFFFFu : static_cast<unsigned>(size);
    const int n = ::_read(m_Descriptor, buffer, chunk);
    return n >= 0 ? n : -1;
}

bool File::Rewind() {
    return m_Descriptor >= 0 && ::_lseeki64(m_Descriptor, 0, SEEK_SET) == 0;
}

// The reset to -1 makes a second Close harmless: the C library reuses descriptor numbers, and the
// destructor could otherwise close someone else's file.
void File::Close() {
    if (m_Descriptor >= 0) {
        ::_close(m_Descriptor);
        m_Descriptor = -1;
    }
}

bool RestrictToOwner(const std::string& path) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(kOwnerOnlyAccess, SDDL_REVISION_1,
                                                                &descriptor, nullptr)) {
        return false;
    }
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL access = nullptr;
    bool done = false;
    if (::GetSecurityDescriptorDacl(descriptor, &present, &access, &defaulted) && present) {
        // The call takes a writable name, hence the copy. The access pointer lies inside the
        // descriptor, which is therefore freed only afterwards. Owner and group are passed as null
        // and stay as they are.
        std::wstring name = Win::WidePath(path);
        done =
            ::SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, access, nullptr) == ERROR_SUCCESS;
    }
    ::LocalFree(descriptor);
    return done;
}

bool CreatePrivateFile(const std::string& path, const std::string& content) {
    // The access list is part of the creation: no moment in which the folder's inherited list
    // (every user may read) applies.
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(kOwnerOnlyAccess, SDDL_REVISION_1,
                                                                &descriptor, nullptr)) {
        return false;
    }
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof attributes;
    attributes.lpSecurityDescriptor = descriptor;
    attributes.bInheritHandle = FALSE;
    // CREATE_NEW fails when the name is taken, so an existing file keeps its content and its list.
    // The share mode 0 keeps others from opening the file until it is written.
    const HANDLE file = ::CreateFileW(Win::WidePath(path).c_str(), GENERIC_WRITE, 0, &attributes,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ::LocalFree(descriptor);
    if (file == INVALID_HANDLE_VALUE) return false;
    // WriteFile counts in 32 bits, so longer content is refused, not cut. Empty content needs no
    // write and leaves an empty file, which counts as success.
    bool written = content.size() <= 0xFFFFFFFFu;
    if (written && !content.empty()) {
        DWORD count = 0;
        written = ::WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &count,
                              nullptr) != 0 &&
                  count == content.size();
    }
    ::CloseHandle(file);
    // Leaves no partly written file behind. The handle has to be closed first: it shares nothing,
    // so the deletion would fail while it is open.
    if (!written) ::DeleteFileW(Win::WidePath(path).c_str());
    return written;
}

}  // namespace QNM::Platform
