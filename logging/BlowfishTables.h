// The published initial Blowfish P-array and S-boxes (digits of pi).
#pragma once

#include <cstdint>

namespace QNM::Logging::detail {

extern const std::uint32_t kBlowfishInitialP[18];
extern const std::uint32_t kBlowfishInitialS[4][256];

}  // namespace QNM::Logging::detail
