// Keeps this library mapped until the process ends, for a transport thread
// that has to finish after Tavrix_DLLShutDown returned.
#pragma once

namespace QNM::Simulator {

void PinLibrary();

}  // namespace QNM::Simulator
