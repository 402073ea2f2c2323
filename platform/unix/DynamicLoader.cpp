// Linux library loading with dlopen(RTLD_NOW | RTLD_LOCAL), dlsym and dlclose.
#include "platform/DynamicLoader.h"

#include <dlfcn.h>
#include <link.h>

namespace QNM::Platform {

namespace {

std::string TakeLoaderError(const char* fallback) {
    const char* text = ::dlerror();
    return text != nullptr ? std::string(text) : std::string(fallback);
}

}  // namespace

LibraryHandle LoadLibraryFile(const std::string& path, std::string& error) {
    ::dlerror();
    void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) error = TakeLoaderError("The library could not be loaded.");
    return library;
}

bool FreeLibraryHandle(LibraryHandle library, std::string& error) {
    if (library == nullptr) return true;
    ::dlerror();
    if (::dlclose(library) == 0) return true;
    error = TakeLoaderError("The library could not be freed.");
    return false;
}

void* LookupSymbol(LibraryHandle library, const char* name) {
    // A null handle would make dlsym search the whole process.
    if (library == nullptr || name == nullptr) return nullptr;
    ::dlerror();
    void* address = ::dlsym(library, name);
    ::dlerror();
    return address;
}

std::string LibraryFilePath(LibraryHandle library) {
    if (library == nullptr) return std::string();
    link_map* map = nullptr;
    if (::dlinfo(library, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr)
        return std::string();
    return map->l_name;
}

std::string LibraryPathContaining(const void* address) {
    Dl_info info{};
    if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr) return std::string();
    return info.dli_fname;
}

bool PinLibraryContaining(const void* address) {
    Dl_info info{};
    if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr) return false;
    // Takes one more reference that is never released, and marks the library as never to be
    // unloaded.
    return ::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
}

bool UseSafeLibrarySearchOrder(std::string& /*error*/) {
    // dlopen never looks in the current directory for a bare name; a library's own imports are
    // found through its run path ($ORIGIN for a library that brings its own).
    return true;
}

bool IsLibraryLoaded(const std::string& path) {
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    ::dlclose(handle);
    return true;
}

const LibraryLoader& SystemLibraryLoader() {
    static const LibraryLoader loader{&LoadLibraryFile, &FreeLibraryHandle, &LookupSymbol};
    return loader;
}

}  // namespace QNM::Platform
