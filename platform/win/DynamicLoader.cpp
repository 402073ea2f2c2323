// Windows library loading: LoadLibraryExA, GetProcAddress and FreeLibrary; the error text is the
// system's own (FormatMessageA) for the code the loader left. A full path is loaded with the
// library's own folder searched for its imports; the process's search order leaves out the
// current directory and PATH once UseSafeLibrarySearchOrder has run.
#include "platform/DynamicLoader.h"

#include <windows.h>

#include <vector>

#include "platform/ErrorText.h"
#include "platform/Paths.h"

namespace platform {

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

}  // namespace

LibraryHandle LoadLibraryFile(const std::string& path, std::string& error) {
    // No dialog box for a missing or damaged file: the caller reports it.
    const UINT previous = ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    const bool fullPath = IsAbsolutePath(path);
    const std::string file = fullPath ? NativePath(path) : path;
    HMODULE library = ::LoadLibraryExA(file.c_str(), nullptr, fullPath ? kFullPathSearch : 0);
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
    std::vector<char> buffer(MAX_PATH);
    for (;;) {
        const DWORD n = ::GetModuleFileNameA(static_cast<HMODULE>(library), buffer.data(),
                                             static_cast<DWORD>(buffer.size()));
        if (n == 0) return std::string();
        if (n < buffer.size()) return std::string(buffer.data(), n);
        if (buffer.size() >= 32768) return std::string();
        buffer.resize(buffer.size() * 2);
    }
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
    return ::GetModuleHandleExA(
               GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
               static_cast<LPCSTR>(address), &module) != 0;
}

bool UseSafeLibrarySearchOrder(std::string& error) {
    if (::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS) != 0) return true;
    error = LoaderErrorText(::GetLastError(), "The library search order could not be set.");
    return false;
}

bool IsLibraryLoaded(const std::string& path) {
    return ::GetModuleHandleA(path.c_str()) != nullptr;
}

const LibraryLoader& SystemLibraryLoader() {
    static const LibraryLoader loader{&LoadLibraryFile, &FreeLibraryHandle, &LookupSymbol};
    return loader;
}

}  // namespace platform
