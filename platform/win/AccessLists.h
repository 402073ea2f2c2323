// Windows only, private to platform/win: the access lists (SDDL texts) that the service gives
// the files and folders it makes.
#pragma once

namespace QNM::Platform::Win {

// Full access for the owner, the local system account and the administrators; protected, so
// nothing is inherited from the folder (whose list lets every user read). The log key file.
inline constexpr const wchar_t* kOwnerOnlyAccess = L"D:P(A;;FA;;;OW)(A;;FA;;;SY)(A;;FA;;;BA)";

// The data folders: the local system account and the administrators full access, the users
// read, run and list (FRFX); protected from what is above, inherited by files and folders made
// inside (OICI).
inline constexpr const wchar_t* kProtectedFolderAccess =
    L"D:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FRFX;;;BU)";

}  // namespace QNM::Platform::Win
