// Windows library loading: LoadLibraryExW (the UTF-8 path turned wide), GetProcAddress and
// FreeLibrary; the error text is the system's own (FormatMessageA) for the code the loader left.
// A full path is loaded with the library's own folder searched for its imports; the process's
// search order leaves out the current directory and PATH once UseSafeLibrarySearchOrder has run.
// The search flags (LOAD_LIBRARY_SEARCH_*, SetDefaultDllDirectories) came with Windows 8 and
// update KB2533623 of Windows 7: they are looked up at run time, and without them a full path
// is loaded with the altered search path (its own folder first) and the current directory is
// taken out of the search (SetDllDirectoryW with an empty text).
#include "platform/DynamicLoader.h"

#include <windows.h>

#include <vector>

#include "platform/ErrorText.h"
#include "platform/Paths.h"
#include "platform/win/WideText.h"

namespace QNM::Platform {

namespace {

std::string LoaderErrorText(DWORD code, const char* fallback) {
    std::string text;
    if (!SystemMessageText(code, text)) text = fallback;
    return text + " (" + std::to_string(code) + ")";
}

// The folders searched for the libraries that a library loaded by its full path imports: its
// own folder first, then the executable's folder and the system's. (A full path must use
// backslashes with these flags.)
constexpr DWORD kFullPathSearch =
    LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;

using SetDefaultDirectories = BOOL(WINAPI*)(DWORD);

// SetDefaultDllDirectories where the system has it (and with it the search flags), else null.
SetDefaultDirectories DefaultDirectoriesSetter() {
    static const SetDefaultDirectories setter = [] {
        const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
        const FARPROC found =
            kernel == nullptr ? nullptr : ::GetProcAddress(kernel, "SetDefaultDllDirectories");
        return reinterpret_cast<SetDefaultDirectories>(reinterpret_cast<void*>(found));
    }();
    return setter;
}

}  // namespace

LibraryHandle LoadLibraryFile(const std::string& path, std::string& error) {
    // No dialog box for a missing or damaged file: the caller reports it.
    const UINT previous = ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    const bool fullPath = IsAbsolutePath(path);
    const std::string file = fullPath ? NativePath(path) : path;
    const DWORD fullPathFlags =
        DefaultDirectoriesSetter() != nullptr ? kFullPathSearch : LOAD_WITH_ALTERED_SEARCH_PATH;
    HMODULE library =
        ::LoadLibraryExW(Win::WidePath(file).c_str(), nullptr, fullPath ? fullPathFlags : 0);
    const DWORD code = ::GetLastError();
    ::SetErrorMode(previous);
    // Named like the other systems' loader texts: the file first.
    if (library == nullptr)
        error = path + ": " + LoaderErrorText(code, "The library could not be loaded.");
    return reinterpret_cast<LibraryHandle>(library);
}

bool FreeLibraryHandle(LibraryHandle library, std::string& error) {
    if (library == nullptr) return true;
    if (::FreeLibrary(static_cast<HMODULE>(library)) != 0) return true;
    error = LoaderErrorText(::GetLastError(), "The library could not be freed.");
    return false;
}

void* LookupSymbol(LibraryHandle library, const char* name) {
    if (library == nullptr || name == nullptr) return nullptr;
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(library), name));
}

std::string LibraryFilePath(LibraryHandle library) {
    if (library == nullptr) return std::string();
    return Win::ModulePath(library);
}

std::string LibraryPathContaining(const void* address) {
    HMODULE module = nullptr;
    if (::GetModuleHandleExA(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<LPCSTR>(address), &module) == 0)
        return std::string();
    return LibraryFilePath(module);
}

bool PinLibraryContaining(const void* address) {
    HMODULE module = nullptr;
    return ::GetModuleHandleExW(
               GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
               static_cast<LPCWSTR>(address), &module) != 0;
}

bool UseSafeLibrarySearchOrder(std::string& error) {
    if (const SetDefaultDirectories setter = DefaultDirectoriesSetter(); setter == nullptr) {
        // Windows 7 without KB2533623: at least the current directory is left out; PATH
        // stays in the search.
        if (::SetDllDirectoryW(L"") != 0) {
            error =
                "this Windows lacks SetDefaultDllDirectories (update KB2533623): PATH is "
                "still searched for libraries";
        } else {
            error = LoaderErrorText(::GetLastError(), "The library search order could not be set.");
        }
        return false;
    } else if (setter(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS) != 0) {
        return true;
    }
    error = LoaderErrorText(::GetLastError(), "The library search order could not be set.");
    return false;
}

bool IsLibraryLoaded(const std::string& path) {
    return ::GetModuleHandleW(Win::WidePath(path).c_str()) != nullptr;
}

const LibraryLoader& SystemLibraryLoader() {
    static const LibraryLoader loader{&LoadLibraryFile, &FreeLibraryHandle, &LookupSymbol};
    return loader;
}

}  // namespace QNM::Platform
