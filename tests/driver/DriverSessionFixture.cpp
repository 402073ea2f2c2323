/*
 * An in-memory connection keeps the text frames the handler writes, and a client is driven through
 * connect, ready and close by direct calls. Construction sets the hooks, starts the session, then
 * admits the client; destruction closes the connection while the members still exist. One mutex
 * guards the recorded texts, so a test can wait for them while another thread writes.
 */
#include "tests/driver/DriverSessionFixture.h"

#include <utility>

#include "tests/driver/DriverTestEnvironment.h"
#include "websocket/WebSocketOpcodes.h"

using QNM::Session::DriverSettings;
using QNM::Session::DriverStartResult;
using QNM::WebSocket::WebSocketHandler;

namespace drivertest {

const char* RecordingIo::Header(const mg_connection*, const char* name) {
    return std::string(name) == "Sec-WebSocket-Key" ? "dGhlIHNhbXBsZSBub25jZQ==" : nullptr;
}

int RecordingIo::WriteRaw(mg_connection*, const char* data, std::size_t size) {
    const std::string frame(data, size);
    // A payload length of 126 in the second byte means two more length bytes follow: 5 characters
    // start at offset 2, 200 at offset 4. Writes not starting with 0x81 are dropped but still
    // reported as fully written.
    std::size_t header = 2;
    if (size >= 2 && (static_cast<unsigned char>(frame[1]) & 0x7F) == 126) header = 4;
    if (size >= header && frame[0] == '\x81') Record(frame.substr(header));
    return static_cast<int>(size);
}

int RecordingIo::WriteFrame(mg_connection*, int opcode, const char* data, std::size_t size) {
    if (opcode == QNM::WebSocket::Opcodes::kText) Record(std::string(data, size));
    return static_cast<int>(size);
}

std::vector<std::string> RecordingIo::Texts() {
    std::lock_guard lock(m_Lock);
    return m_Texts;
}

std::vector<std::string> RecordingIo::WaitForTexts(std::size_t count, std::chrono::seconds bound) {
    std::unique_lock lock(m_Lock);
    // The predicate is checked before sleeping, so texts recorded earlier count at once.
    m_Written.wait_for(lock, bound, [&] { return m_Texts.size() >= count; });
    return m_Texts;
}

void RecordingIo::Record(std::string text) {
    {
        std::lock_guard lock(m_Lock);
        m_Texts.push_back(std::move(text));
    }
    m_Written.notify_all();
}

DriverSessionOn::DriverSessionOn(const char* variant) : control(TestDriverFile(variant)) {
    WebSocketHandler::Hooks hooks;
    hooks.admitted = [this] { events.NewClient(); };
    hooks.eventStillOwed = [this](std::uint32_t id) { return events.IsOwed(id); };
    client.SetHooks(std::move(hooks));

    started = session.Start(DriverSettings{TestDriverFolder(variant), "", "test"}, false) ==
              DriverStartResult::Loaded;

    admitted = client.handleConnection(nullptr, kConnection);
    if (admitted) client.handleReadyState(nullptr, kConnection);
}

DriverSessionOn::~DriverSessionOn() {
    Leave();
}

void DriverSessionOn::Leave() {
    if (!admitted) return;
    // Cleared before the close, so the destructor cannot close the connection a second time.
    admitted = false;
    client.handleClose(nullptr, kConnection);
}

std::uint32_t DriverSessionOn::LastNumbered() {
    return events.LastRequestId();
}

bool DriverSessionOn::EventStarting() {
    return events.EventStarting();
}

}  // namespace drivertest
