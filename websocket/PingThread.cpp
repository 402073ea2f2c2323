// The keep-alive pings of the admitted client.
#include <chrono>
#include <thread>

#include "logging/LogWriter.h"
#include "websocket/WebSocketHandler.h"
#include "websocket/WebSocketOpcodes.h"

namespace QNM::WebSocket {

using QNM::Logging::FunctionTrace;
using QNM::Logging::ServiceLog;

namespace {
constexpr auto kSleepStep = std::chrono::milliseconds(100);
// 100 steps of 100 ms put about ten seconds between pings, while a close is noticed within about
// one step, which keeps the join in handleClose short.
constexpr int kStepsPerPing = 100;
}  // namespace

void ping_thread(WebSocketHandler* handler) {
    FunctionTrace trace(ServiceLog(), false, "WebSocketHandler::ping_thread");
    ServiceLog().Write("WaitForStartOfPing.m_Promise.set_value()");
    // Releases handleReadyState, which waits on the paired future. A promise can be set only once,
    // so each start of this thread needs a new pair.
    handler->WaitForStartOfPing.m_Promise.set_value();
    int counter = 0;
    while (handler->m_Closing.load() == 0) {
        std::this_thread::sleep_for(kSleepStep);
        ++counter;
        if (counter % kStepsPerPing == 0) {
            // The close may have begun during the sleep just ended; this second look avoids
            // pinging a client that is leaving.
            if (handler->m_Closing.load() != 0) break;
            // handleClose joins this thread before it gives the connection up.
            handler->m_Io.WriteFrame(const_cast<mg_connection*>(handler->m_CurrentClient.load()),
                                     Opcodes::kPing, "", 0);
        }
    }
}

}  // namespace QNM::WebSocket
