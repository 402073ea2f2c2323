// Linux has no windows of its own to serve while a thread waits: a plain condition variable.
#include "platform/ServingCondition.h"

#include <condition_variable>

namespace QNM::Platform {

struct ServingCondition::Waiters {
    std::condition_variable condition;
};

ServingCondition::ServingCondition() : m_Waiters(std::make_unique<Waiters>()) {}
ServingCondition::~ServingCondition() = default;

void ServingCondition::NotifyAll() {
    m_Waiters->condition.notify_all();
}

void ServingCondition::Wait(std::unique_lock<std::mutex>& lock) {
    m_Waiters->condition.wait(lock);
}

}  // namespace QNM::Platform
