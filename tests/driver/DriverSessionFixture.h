// A driver session on one of the tiny test libraries, its parts connected as the service's owner
// connects them, with one client admitted through a stand-in connection that records the text
// frames written to it: for the tests of what the driver thread does while a client is there.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "jsonrpc/EventSession.h"
#include "jsonrpc/MessageLoop.h"
#include "methods/TavrixCallMap.h"
#include "session/TavrixDriverSession.h"
#include "tests/driver/TestDriverControl.h"
#include "websocket/ConnectionIo.h"
#include "websocket/WebSocketHandler.h"

namespace drivertest {

// The stand-in connection's handle (never followed).
inline mg_connection* const kConnection = reinterpret_cast<mg_connection*>(0x1000);

// The admitted client's connection: an upgrade with a good key; the text frames written to it
// are recorded (pings are not), and a test can wait for the next one.
class RecordingIo final : public QNM::WebSocket::ConnectionIo {
public:
    const char* Header(const mg_connection*, const char* name) override;
    // The handler frames texts of up to 4 KiB itself: header and payload in one write.
    int WriteRaw(mg_connection*, const char* data, std::size_t size) override;
    int WriteFrame(mg_connection*, int opcode, const char* data, std::size_t size) override;

    std::vector<std::string> Texts();
    // The texts once there are at least `count` of them, or all there are after `bound`.
    std::vector<std::string> WaitForTexts(std::size_t count, std::chrono::seconds bound);

private:
    void Record(std::string text);

    std::mutex m_Lock;
    std::condition_variable m_Written;  // m_Lock; a text was recorded
    std::vector<std::string> m_Texts;   // m_Lock
};

// The session's parts, the driver thread started on the tiny library of `variant` (its folder
// written as PathForLoadingTavrix into the test's settings file), and one client admitted.
class DriverSessionOn {
public:
    explicit DriverSessionOn(const char* variant);
    // The client leaves (once) if it has not.
    ~DriverSessionOn();
    DriverSessionOn(const DriverSessionOn&) = delete;
    DriverSessionOn& operator=(const DriverSessionOn&) = delete;

    // The client's connection closes; later calls do nothing.
    void Leave();

    // The id of the request numbered last.
    std::uint32_t LastNumbered();
    // A numbered request is being written or waited for.
    bool EventStarting();

    RecordingIo io;
    QNM::WebSocket::WebSocketHandler client{io};
    QNM::JsonRpc::EventSession events;
    QNM::Methods::TavrixCallMap callMap;
    QNM::JsonRpc::MessageLoop loop{client, events, callMap};
    QNM::Session::TavrixDriverSession session{{client, events, loop, callMap}};
    TestDriverControl control;
    bool started = false;
    bool admitted = false;
};

}  // namespace drivertest
