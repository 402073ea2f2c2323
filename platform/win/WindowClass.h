// Windows only, private to platform/win: the window classes of this module (the executable, or
// the library that platform is linked into), registered once each, for the message-only windows
// of the message window and of a library's own windows.
#pragma once

#include <windows.h>

namespace QNM::Platform::Win {

// The module that holds this code.
HINSTANCE ThisModule();

// Registers the class `name` with `procedure` in this module; true when it is registered (by this
// call or an earlier one). Callers keep the answer of their first call.
bool RegisterModuleWindowClass(const char* name, WNDPROC procedure);

}  // namespace QNM::Platform::Win
