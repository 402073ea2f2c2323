#include "simulator/LibraryPin.h"

#include "platform/DynamicLoader.h"

namespace TavrixSimulator {

void PinLibrary() {
    platform::PinLibraryContaining(reinterpret_cast<const void*>(&PinLibrary));
}

}  // namespace TavrixSimulator
