// Linux files: open/read/lseek, refusing anything that is not a regular file.
#include "platform/File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace QNM::Platform {

namespace {

// Opens without blocking (a pipe would otherwise hold the caller) and keeps only regular files.
int OpenRegular(const std::string& path) {
    // O_RDWR makes a file the caller may only read fail here rather than at a later write.
    // O_CLOEXEC keeps the descriptor out of programs started by exec, and O_NOCTTY stops a
    // terminal at this path from becoming the controlling one.
    const int descriptor = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0) return -1;
    struct stat info {};
    // The type is read from the open descriptor, not from the path, so the object tested is the
    // one returned even if the name is changed in between.
    if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(descriptor);
        return -1;
    }
    const int flags = ::fcntl(descriptor, F_GETFL);
    if (flags >= 0) ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK);
    return descriptor;
}

}  // namespace

File::~File() {
    Close();
}

// Closes the file held before trying the new one, so after a failure the object holds no file at
// all, not the old one.
bool File::OpenReadWrite(const std::string& path, bool createIfMissing) {
    Close();
    if (path.empty()) return false;
    m_Descriptor = OpenRegular(path);
    if (m_Descriptor >= 0 || !createIfMissing) return IsOpen();
    // Create only when nothing is there: an existing file is never emptied.
    const int created =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    // The creating descriptor is write-only and is dropped; OpenRegular then opens the file for
    // both directions with its usual checks. If another process created the file first, O_EXCL
    // fails and the same second open picks up that file.
    if (created >= 0) ::close(created);
    m_Descriptor = OpenRegular(path);
    return IsOpen();
}

// Returns 0 for a path that opens as a regular file, and also for an empty or missing one;
// otherwise the errno of the open, or EINVAL for something that is not a regular file.
std::uint32_t ReadWriteOpenError(const std::string& path) {
    if (path.empty()) return 0;
    const int descriptor = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0) {
        const int code = errno;
        return code == ENOENT ? 0 : static_cast<std::uint32_t>(code);
    }
    struct stat info {};
    const bool regular = ::fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode);
    ::close(descriptor);
    return regular ? 0 : static_cast<std::uint32_t>(EINVAL);
}

// May return fewer bytes than asked for; 0 means the end of the file and -1 an error or no open
// file.
std::ptrdiff_t File::Read(char* buffer, std::size_t size) {
    if (m_Descriptor < 0) return -1;
    for (;;) {
        const ssize_t n = ::read(m_Descriptor, buffer, size);
        if (n >= 0) return n;
        if (errno != EINTR) return -1;
    }
}

bool File::Rewind() {
    return m_Descriptor >= 0 && ::lseek(m_Descriptor, 0, SEEK_SET) == 0;
}

void File::Close() {
    if (m_Descriptor >= 0) {
        ::close(m_Descriptor);
        m_Descriptor = -1;
    }
}

bool RestrictToOwner(const std::string& path) {
    return ::chmod(path.c_str(), S_IRUSR | S_IWUSR) == 0;
}

bool CreatePrivateFile(const std::string& path, const std::string& content) {
    // Mode 0600 from the creation on (the umask can only take bits away).
    const int descriptor = ::open(
        path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
    if (descriptor < 0) return false;
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(descriptor, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // A write may take only part: of 10 bytes, 6 may go first, and the next round sends 4 from
        // offset 6.
        done += static_cast<std::size_t>(n);
    }
    // A write error may surface only at close, so a failed close also counts as failure and the
    // file is removed.
    const bool closed = ::close(descriptor) == 0;
    if (done == content.size() && closed) return true;
    ::unlink(path.c_str());
    return false;
}

}  // namespace QNM::Platform
