// Private to the message window's sources: the record a sending thread waits on while the
// owner's pump runs its message.
#pragma once

#include <condition_variable>
#include <cstdint>

#include "platform/MessageWindow.h"

namespace platform {

struct MessageWindow::SentCall {
    std::condition_variable finished;  // signalled with the window's mutex
    bool done = false;                 // window's mutex
    bool ran = false;                  // window's mutex
    std::intptr_t result = 0;          // written before done is set
};

}  // namespace platform
