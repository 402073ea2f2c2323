// Folders and files that only the administrators and the service may change: making the
// service's data folders with an access list of their own, and finding a folder or file that
// someone else could change (a settings file planted by a standard user names the driver library
// that the service loads).
#pragma once

#include <string>

namespace QNM::Platform {

// Whether this process runs with the machine's highest rights: on Windows as the local system
// account or with an elevated administrator's token; on Linux as root.
bool RunsPrivileged();

// Makes the folder `path` (its parent must exist) with the data folders' access list, and when
// it exists and `protectExisting` is set, gives it that list when its owner is trusted (the
// local system account, the administrators, this process's user; someone else's folder is left
// as it is for FolderOrFileAccessProblem to name). The list: on Windows the local system account
// and the administrators full access, the users read and list, nothing inherited from above and
// everything inherited below; on Linux mode 0755. False with the system's reason in `error`.
bool MakeProtectedFolder(const std::string& path, bool protectExisting, std::string& error);

// Why the folder or file at `path` could be changed by someone other than the local system
// account, the administrators (root on Linux) and this process's own user: the owner or the
// account with its access ("owned by X", "BUILTIN\\Users may write, create, delete"); empty when
// nobody else can, and when nothing is there.
std::string FolderOrFileAccessProblem(const std::string& path);

#if defined(_WIN32)
// The data folders' access list as an SDDL text (for the static checks of the tests).
const char* ProtectedFolderAccessSddl();
// The key file's access list as an SDDL text.
const char* OwnerOnlyAccessSddl();
// What FolderOrFileAccessProblem says of an object whose owner and access list this SDDL text
// gives ("O:...D:..."); "no valid descriptor" for a text the system cannot read.
std::string DescriptorAccessProblem(const std::string& sddl);
#endif

}  // namespace QNM::Platform
