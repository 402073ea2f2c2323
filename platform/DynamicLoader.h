// Loading a shared library, looking up its exports and freeing it, with the loader's error text.
#pragma once

#include <string>

namespace QNM::Platform {

// A loaded library; null when none.
using LibraryHandle = void*;

// The loader's operations as a table, so a caller can be given a different loader.
struct LibraryLoader {
    // Loads the library file; null on failure, with the loader's text in `error`.
    LibraryHandle (*load)(const std::string& path, std::string& error);
    // Frees a loaded library; false on failure, with the loader's text in `error`.
    bool (*free)(LibraryHandle library, std::string& error);
    // Address of an export of a loaded library; null when there is no such export.
    void* (*lookup)(LibraryHandle library, const char* name);
};

// A full path is loaded so that the library's own folder is searched for the libraries it
// imports (then the executable's folder and the system's); a bare name is searched for in the
// process's search order.
LibraryHandle LoadLibraryFile(const std::string& path, std::string& error);
bool FreeLibraryHandle(LibraryHandle library, std::string& error);
void* LookupSymbol(LibraryHandle library, const char* name);
// The file the loader took a loaded library from (its search resolved); empty when unknown.
std::string LibraryFilePath(LibraryHandle library);

// The file of the loaded library (or executable) that holds `address`; empty when unknown. A
// library finds its own folder with the address of one of its functions.
std::string LibraryPathContaining(const void* address);

// Keeps the library that holds `address` loaded until the process ends, whatever frees it
// later (for a library whose threads may outlive its unloading). False when that fails.
bool PinLibraryContaining(const void* address);

// Takes the current directory and PATH out of the process's library search order: a bare name
// is then looked for beside the executable and in the system's folders only (Windows; Linux's
// loader never searches the current directory, so there it does nothing). Called first thing
// by every program; false with the loader's text in `error` when the system refuses.
bool UseSafeLibrarySearchOrder(std::string& error);

// Whether the process holds the library of that file now (it is not loaded by asking).
bool IsLibraryLoaded(const std::string& path);
// The table of the three functions above.
const LibraryLoader& SystemLibraryLoader();

}  // namespace QNM::Platform
