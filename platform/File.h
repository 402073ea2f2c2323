// A regular file opened for reading and writing, read in blocks; for settings readers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace QNM::Platform {

// Owns one open file; closed when destroyed. Used by one thread at a time.
class File {
public:
    File() = default;
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Opens an existing regular file for reading and writing. With `createIfMissing`
    // a missing file is first created empty; an existing file is never truncated.
    // False for folders, devices, pipes and anything that cannot be opened.
    bool OpenReadWrite(const std::string& path, bool createIfMissing);

    bool IsOpen() const { return m_Descriptor >= 0; }

    // Reads up to `size` bytes; the count read, 0 at the end of the file, -1 on error.
    std::ptrdiff_t Read(char* buffer, std::size_t size);

    // Goes back to the first byte; false on error.
    bool Rewind();

    void Close();

private:
    int m_Descriptor = -1;
};

// Why an existing entry at `path` cannot be opened as a regular file for reading and writing:
// 0 when it can be, and when nothing exists there (a dangling link included); otherwise the
// system's error code (EINVAL for an entry that is not a regular file; on Windows the code
// GetLastError gives: ERROR_ACCESS_DENIED for a folder or a read-only file,
// ERROR_INVALID_FUNCTION for a device). For telling an
// administrator why a settings file would be treated as absent.
std::uint32_t ReadWriteOpenError(const std::string& path);

// Lets only the file's owner read and write it (a key file): on Linux mode 0600; on Windows an
// access list of its own, not inherited from the folder, that grants full access to the owner,
// the local system account and the administrators and nothing to anyone else. False when that
// fails.
bool RestrictToOwner(const std::string& path);

// Creates a new file at `path` that only its owner may read and write (the access of
// RestrictToOwner), with `content`, the access given in the very call that creates it: no other
// user can open it at any moment. False when something is there already or the file cannot be
// made or written (a partly written file is removed).
bool CreatePrivateFile(const std::string& path, const std::string& content);

}  // namespace QNM::Platform
