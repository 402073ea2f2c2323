// Private to the message window's sources: the record a sending thread waits on while the
// owner's pump runs its message.
#pragma once

#include <cstdint>

#include "platform/MessageWindow.h"
#include "platform/ThreadSafety.h"

namespace QNM::Platform {

struct MessageWindow::SentCall {
    // The sender's record is reached only through the window's queue: every member is read
    // and written under the window's m_Mutex (which the analysis cannot name from here).
    ConditionVariable finished;  // signalled with the window's mutex
    bool done = false;
    bool ran = false;
    std::intptr_t result = 0;  // written before done is set
};

}  // namespace QNM::Platform
