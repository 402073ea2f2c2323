// The calls queued for the driver thread and not yet run.
#include "driver/CarriedCalls.h"

#include <algorithm>

namespace QNM::Driver {

void CarriedCalls::Add(const void* call) {
    Platform::MutexLock lock(m_Lock);
    m_Live.push_back(call);
}

void CarriedCalls::Remove(const void* call) {
    Take(call);
}

bool CarriedCalls::Take(const void* call) {
    if (call == nullptr) return false;
    Platform::MutexLock lock(m_Lock);
    const auto found = std::find(m_Live.begin(), m_Live.end(), call);
    if (found == m_Live.end()) return false;
    m_Live.erase(found);
    return true;
}

}  // namespace QNM::Driver
