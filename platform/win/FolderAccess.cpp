// Windows: the data folders' access lists (CreateDirectoryW with a security descriptor,
// SetNamedSecurityInfoW), and the reading of a file's or folder's owner and access list for
// rights that someone other than the trusted accounts holds.
#include "platform/FolderAccess.h"

#include <windows.h>
// After windows.h:
#include <aclapi.h>
#include <sddl.h>

#include <cwchar>
#include <vector>

#include "platform/ErrorText.h"
#include "platform/win/AccessLists.h"
#include "platform/win/WideText.h"

namespace QNM::Platform {

namespace {

// The rights with which an account could change a file or a folder's content, or its access.
constexpr ACCESS_MASK kChangingRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_DELETE_CHILD |
                                        DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE |
                                        GENERIC_ALL;
// The account that installs and updates Windows' own files (NT SERVICE\TrustedInstaller).
constexpr const wchar_t* kTrustedInstaller =
    L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

// On an English system code 5 gives "Access is denied. (5)"; a code without a system text gives
// "error" and the number.
std::string CodeText(DWORD code) {
    std::string text;
    if (!SystemMessageText(code, text)) text = "error";
    return text + " (" + std::to_string(code) + ")";
}

// A security descriptor made from an SDDL text, freed with the object.
class Descriptor {
public:
    // A text that does not convert leaves the pointer null, so users of the class test Get()
    // before they rely on it. GetLastError then still tells the reason.
    explicit Descriptor(const wchar_t* sddl) {
        if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1,
                                                                    &m_Descriptor, nullptr)) {
            m_Descriptor = nullptr;
        }
    }
    // Takes a descriptor that the system allocated with LocalAlloc.
    explicit Descriptor(PSECURITY_DESCRIPTOR taken, bool /*adopt*/) : m_Descriptor(taken) {}
    ~Descriptor() {
        if (m_Descriptor != nullptr) ::LocalFree(m_Descriptor);
    }
    // Two copies would free the same memory twice.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    PSECURITY_DESCRIPTOR Get() const { return m_Descriptor; }

private:
    PSECURITY_DESCRIPTOR m_Descriptor = nullptr;
};

// This process's user, read once.
const std::vector<BYTE>& ProcessUser() {
    // The result of the first call is kept for the life of the process, a failure (an empty
    // buffer) included.
    static const std::vector<BYTE> user = [] {
        std::vector<BYTE> buffer;
        HANDLE token = nullptr;
        if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return buffer;
        // The first query has no buffer and is expected to fail; it only reports the size needed,
        // which the second one then fills.
        DWORD needed = 0;
        ::GetTokenInformation(token, TokenUser, nullptr, 0, &needed);
        buffer.resize(needed);
        if (needed == 0 ||
            !::GetTokenInformation(token, TokenUser, buffer.data(), needed, &needed)) {
            buffer.clear();
        }
        ::CloseHandle(token);
        return buffer;
    }();
    return user;
}

PSID ProcessUserSid() {
    const std::vector<BYTE>& user = ProcessUser();
    if (user.empty()) return nullptr;
    // The SID lies in the same buffer as the TOKEN_USER, so the pointer stays valid only because
    // that buffer is static and never changed.
    return reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid;
}

// Compares in text form, for an account known here only by its SID text. A SID that cannot be
// converted matches nothing.
bool IsSidText(PSID sid, const wchar_t* text) {
    LPWSTR own = nullptr;
    if (!::ConvertSidToStringSidW(sid, &own)) return false;
    const bool same = std::wcscmp(own, text) == 0;
    ::LocalFree(own);
    return same;
}

// The accounts that may change the service's folders: the local system account, the
// administrators, Windows' installer, and the process's own user (the service's account).
bool IsTrusted(PSID sid) {
    // This test comes first because the comparisons below need a valid SID.
    if (sid == nullptr || !::IsValidSid(sid)) return false;
    // OWNER RIGHTS stands for the owner, whose own trust is checked apart.
    if (::IsWellKnownSid(sid, WinLocalSystemSid) ||
        ::IsWellKnownSid(sid, WinBuiltinAdministratorsSid) ||
        ::IsWellKnownSid(sid, WinCreatorOwnerRightsSid) || IsSidText(sid, kTrustedInstaller)) {
        return true;
    }
    // If the process's user could not be read, only the fixed accounts above are trusted.
    const PSID own = ProcessUserSid();
    return own != nullptr && ::EqualSid(sid, own);
}

// "DOMAIN\name", else the SID's text.
std::string AccountName(PSID sid) {
    // The lookup fails for a deleted account or a name longer than these buffers, and the SID's
    // text is used instead. On success the lengths no longer count the closing null, so a domain
    // length of 0 means that there is no domain.
    wchar_t name[256] = {};
    wchar_t domain[256] = {};
    DWORD nameLength = 256;
    DWORD domainLength = 256;
    SID_NAME_USE use{};
    if (::LookupAccountSidW(nullptr, sid, name, &nameLength, domain, &domainLength, &use)) {
        std::wstring full = domainLength > 0 ? std::wstring(domain) + L"\\" + name : name;
        return Win::Utf8FromWide(full);
    }
    LPWSTR text = nullptr;
    if (!::ConvertSidToStringSidW(sid, &text)) return "an unknown account";
    std::string result = Win::Utf8FromWide(text, std::wcslen(text));
    ::LocalFree(text);
    return result;
}

// Called for masks that hold at least one of kChangingRights, each of which has a phrase here; a
// right added there needs one too, or the text ends after "may". FILE_WRITE_DATA with DELETE gives
// "may write and create files, delete".
std::string RightsText(ACCESS_MASK mask) {
    // FILE_ALL_ACCESS is a set of many bits, so all of them are compared; a test for non-zero
    // would call a mere reader's mask full control.
    if ((mask & GENERIC_ALL) != 0 || (mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS) {
        return "has full control";
    }
    std::string text;
    const auto add = [&text](const char* piece) {
        text += (text.empty() ? "" : ", ") + std::string(piece);
    };
    if ((mask & (FILE_WRITE_DATA | FILE_APPEND_DATA | GENERIC_WRITE)) != 0) {
        add("write and create files");
    }
    if ((mask & (DELETE | FILE_DELETE_CHILD)) != 0) add("delete");
    if ((mask & WRITE_DAC) != 0) add("change the access list");
    if ((mask & WRITE_OWNER) != 0) add("take ownership");
    return "may " + text;
}

// Collects all findings in one text, parted by "; "; an empty text means that none was found. The
// owner is judged apart from the list, because Windows lets an owner change the list even without
// an entry. A null owner, as from an SDDL text without an owner part, adds nothing.
std::string AccessProblem(PSID owner, BOOL daclPresent, PACL dacl) {
    std::string problems;
    const auto add = [&problems](const std::string& piece) {
        problems += (problems.empty() ? "" : "; ") + piece;
    };
    if (owner != nullptr && !IsTrusted(owner)) {
        add("owned by " + AccountName(owner) + ", who may change its access list");
    }
    // A null list is not an empty one: null grants everything to everyone, while a list without
    // entries grants nothing and passes through the loop below without a finding.
    if (!daclPresent || dacl == nullptr) {
        add("it has no access list, so everyone has full control");
        return problems;
    }
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        if (!::GetAce(dacl, i, &entry)) continue;
        // Every kind of entry begins with this header, so the type can be read before the cast
        // below, which fits only the plain allowing kind.
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        // Entries that only folders and files made later inherit do not apply here.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE ||
            (header->AceFlags & INHERIT_ONLY_ACE) != 0) {
            continue;
        }
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        // SidStart is no pointer but the first part of the SID itself, which runs on past the end
        // of the struct; hence its address is taken.
        const PSID sid = reinterpret_cast<PSID>(&allowed->SidStart);
        // The users' entry of kProtectedFolderAccess (FRFX) holds none of the changing rights and
        // so is not reported.
        if ((allowed->Mask & kChangingRights) != 0 && !IsTrusted(sid)) {
            add(AccountName(sid) + " " + RightsText(allowed->Mask));
        }
    }
    return problems;
}

}  // namespace

// True for the local system account or a process in which the administrators group is enabled. If
// the user cannot be read, the group test alone decides.
bool RunsPrivileged() {
    const PSID user = ProcessUserSid();
    if (user != nullptr && ::IsWellKnownSid(user, WinLocalSystemSid)) return true;
    BYTE administrators[SECURITY_MAX_SID_SIZE] = {};
    DWORD size = sizeof administrators;
    if (!::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &size)) {
        return false;
    }
    // A filtered token (an administrator without elevation) holds the group for denying only,
    // which does not count here.
    BOOL member = FALSE;
    // The call's success and the membership are separate results, and both are needed for a yes.
    return ::CheckTokenMembership(nullptr, administrators, &member) && member;
}

// Returns true when the folder was made or was already there, and false with a text in error
// otherwise. Only the last folder of the path is made; a missing parent is an error.
bool MakeProtectedFolder(const std::string& path, bool protectExisting, std::string& error) {
    const Descriptor descriptor(Win::kProtectedFolderAccess);
    if (descriptor.Get() == nullptr) {
        error = "the folders' access list cannot be built: " + CodeText(::GetLastError());
        return false;
    }
    const std::wstring wide = Win::WidePath(path);
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof attributes;
    attributes.lpSecurityDescriptor = descriptor.Get();
    if (::CreateDirectoryW(wide.c_str(), &attributes)) return true;
    const DWORD code = ::GetLastError();
    if (code != ERROR_ALREADY_EXISTS) {
        error = path + " cannot be made: " + CodeText(code);
        return false;
    }
    // Windows reports ERROR_ALREADY_EXISTS for a file of that name as well, so what is there still
    // has to be looked at.
    const DWORD found = ::GetFileAttributesW(wide.c_str());
    if (found == INVALID_FILE_ATTRIBUTES || (found & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        error = path + " exists and is no folder";
        return false;
    }
    // From here on true does not mean that the folder carries the protected list;
    // FolderOrFileAccessProblem tells who can change it.
    if (!protectExisting) return true;
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR current = nullptr;
    if (::GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                nullptr, nullptr, nullptr, &current) != ERROR_SUCCESS) {
        error = path + ": its owner cannot be read";
        return false;
    }
    // The owner pointer lies inside this descriptor, so it must live until the owner has been
    // judged.
    const Descriptor held(current, true);
    // Someone else's folder keeps its list: the check names it, and an administrator decides.
    if (!IsTrusted(owner)) return true;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL access = nullptr;
    if (!::GetSecurityDescriptorDacl(descriptor.Get(), &present, &access, &defaulted) || !present) {
        error = "the folders' access list cannot be read back";
        return false;
    }
    std::wstring name = wide;
    // Replaces the whole list, and Windows passes the inheritable entries on to what is already in
    // the folder. The call returns its error code directly, so GetLastError is not asked.
    const DWORD result =
        ::SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                nullptr, nullptr, access, nullptr);
    if (result != ERROR_SUCCESS) {
        error = path + ": its access list cannot be set: " + CodeText(result);
        return false;
    }
    return true;
}

// A path whose attributes cannot be read, such as a missing one, gives the same empty text as one
// without findings; a caller who needs to know whether it exists must ask apart.
std::string FolderOrFileAccessProblem(const std::string& path) {
    const std::wstring wide = Win::WidePath(path);
    if (::GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES) return {};
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR found = nullptr;
    const DWORD result = ::GetNamedSecurityInfoW(
        wide.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
        &owner, nullptr, &dacl, nullptr, &found);
    if (result != ERROR_SUCCESS) return "its access list cannot be read: " + CodeText(result);
    const Descriptor held(found, true);
    // Read from the descriptor to learn whether a list is present at all, which AccessProblem
    // needs to know besides the pointer.
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL access = nullptr;
    ::GetSecurityDescriptorDacl(found, &present, &access, &defaulted);
    return AccessProblem(owner, present, access);
}

const char* ProtectedFolderAccessSddl() {
    // Converted once and kept, so the returned pointer stays valid until the program's static
    // objects are destroyed; the caller must not free it.
    static const std::string text =
        Win::Utf8FromWide(Win::kProtectedFolderAccess, std::wcslen(Win::kProtectedFolderAccess));
    return text.c_str();
}

const char* OwnerOnlyAccessSddl() {
    static const std::string text =
        Win::Utf8FromWide(Win::kOwnerOnlyAccess, std::wcslen(Win::kOwnerOnlyAccess));
    return text.c_str();
}

// Judges an SDDL text by the same rules as a real folder, with no file needed.
// "O:SYD:(A;;FW;;;BU)" has a trusted owner but gives a finding that the users' group may write and
// create files.
std::string DescriptorAccessProblem(const std::string& sddl) {
    const std::wstring wide = Win::WideFromUtf8(sddl);
    const Descriptor descriptor(wide.c_str());
    if (descriptor.Get() == nullptr) return "no valid descriptor";
    PSID owner = nullptr;
    BOOL ownerDefaulted = FALSE;
    ::GetSecurityDescriptorOwner(descriptor.Get(), &owner, &ownerDefaulted);
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL access = nullptr;
    ::GetSecurityDescriptorDacl(descriptor.Get(), &present, &access, &defaulted);
    return AccessProblem(owner, present, access);
}

}  // namespace QNM::Platform
