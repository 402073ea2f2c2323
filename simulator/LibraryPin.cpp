#include "simulator/LibraryPin.h"

#include <dlfcn.h>

namespace TavrixSimulator {

void PinLibrary() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&PinLibrary), &info) == 0 || info.dli_fname == nullptr)
        return;
    // Takes one more reference that is never released, and marks the library
    // as never to be unloaded.
    dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

}  // namespace TavrixSimulator
