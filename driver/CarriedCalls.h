// The calls that the driver wrapper has queued for the driver thread and that have not run yet.
// The call message acts only on these: the parameter of a message of that number that anyone
// else sends (the library, another program) is compared, never followed.
#pragma once

#include <vector>

#include "platform/ThreadSafety.h"

namespace QNM::Driver {

class CarriedCalls {
public:
    // The sender, before it queues the call.
    void Add(const void* call) TAVRIX_EXCLUDES(m_Lock);
    // The sender, once its send has returned (the call ran, or never will).
    void Remove(const void* call) TAVRIX_EXCLUDES(m_Lock);
    // The driver thread, before it runs a call message: true, once, for a call added and
    // neither taken nor removed since.
    bool Take(const void* call) TAVRIX_EXCLUDES(m_Lock);

private:
    Platform::Mutex m_Lock{
        Platform::ListedLock::CarriedCalls};  // taken last; held only to look through the list
    std::vector<const void*> m_Live TAVRIX_GUARDED_BY(m_Lock);
};

}  // namespace QNM::Driver
