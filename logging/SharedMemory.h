// QNM::Logging::SharedMemory: one named shared section with its 12-byte header (the platform's).
#pragma once

#include "platform/SharedMemory.h"

namespace QNM::Logging {

using SharedMemory = Platform::SharedMemory;

// Name prefix of machine-wide sections.
inline constexpr const char* kGlobalPrefix = "Global\\";

}  // namespace QNM::Logging
