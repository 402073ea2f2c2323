/*
 * Pins the library by handing the loader an address inside it.
 */
#include "simulator/LibraryPin.h"

#include "platform/DynamicLoader.h"

namespace QNM::Simulator {

void PinLibrary() {
    Platform::PinLibraryContaining(reinterpret_cast<const void*>(&PinLibrary));
}

}  // namespace QNM::Simulator
