// A promise without a value and its future, replaced as a pair for every wait.
#pragma once

#include <future>

namespace QNM::WebSocket {

struct PromiseAndFuture {
    std::promise<void> m_Promise;
    std::future<void> m_Future = m_Promise.get_future();
};

}  // namespace QNM::WebSocket
