// Linux: the data folders' modes, and the owner and mode bits of a file or folder read for
// anyone other than root and this process's user who could change it.
#include "platform/FolderAccess.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace QNM::Platform {

namespace {

constexpr mode_t kFolderMode = 0755;

bool IsTrustedUser(uid_t user) {
    return user == 0 || user == ::geteuid();
}

bool IsTrustedGroup(gid_t group) {
    return group == 0 || group == ::getegid();
}

std::string UserName(uid_t user) {
    const passwd* entry = ::getpwuid(user);
    const std::string number = "uid " + std::to_string(user);
    return entry != nullptr ? std::string(entry->pw_name) + " (" + number + ")" : number;
}

std::string GroupName(gid_t id) {
    const struct group* entry = ::getgrgid(id);
    const std::string number = "gid " + std::to_string(id);
    return entry != nullptr ? std::string(entry->gr_name) + " (" + number + ")" : number;
}

}  // namespace

bool RunsPrivileged() {
    return ::geteuid() == 0;
}

bool MakeProtectedFolder(const std::string& path, bool protectExisting, std::string& error) {
    // The umask may take bits away from the mode, never add them.
    if (::mkdir(path.c_str(), kFolderMode) == 0) return true;
    const int code = errno;
    struct stat info {};
    if (code != EEXIST || ::stat(path.c_str(), &info) != 0) {
        error = path + " cannot be made: " + std::strerror(code);
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        error = path + " exists and is no folder";
        return false;
    }
    // Someone else's folder keeps its mode: the check names it, and an administrator decides.
    if (!protectExisting || !IsTrustedUser(info.st_uid)) return true;
    const mode_t narrowed = (info.st_mode & 07777) & ~static_cast<mode_t>(S_IWGRP | S_IWOTH);
    if (narrowed != (info.st_mode & 07777) && ::chmod(path.c_str(), narrowed) != 0) {
        error = path + ": its mode cannot be set: " + std::strerror(errno);
        return false;
    }
    return true;
}

std::string FolderOrFileAccessProblem(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return {};
    std::string problems;
    const auto add = [&problems](const std::string& piece) {
        problems += (problems.empty() ? "" : "; ") + piece;
    };
    if (!IsTrustedUser(info.st_uid)) {
        add("owned by " + UserName(info.st_uid) + ", who may change its mode");
    }
    if ((info.st_mode & S_IWGRP) != 0 && !IsTrustedGroup(info.st_gid)) {
        add("the group " + GroupName(info.st_gid) + " may write");
    }
    // A sticky folder that everyone may write lets each user remove only their own entries:
    // still anyone may add one.
    if ((info.st_mode & S_IWOTH) != 0) add("every user may write");
    return problems;
}

}  // namespace QNM::Platform
