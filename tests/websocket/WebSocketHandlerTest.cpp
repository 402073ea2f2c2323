// The WebSocket handler without a server: connections are stand-in pointers, and a stand-in
// connection writer records what would have gone out. Admission of one client at a time, the
// refusal of malformed upgrades, the wait of a write for the upgrade's answer, the refusal of
// event requests numbered for a client that has left, and the closing handshake.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "websocket/WebSocketHandler.h"

using QNM::WebSocket::ClientSession;
using QNM::WebSocket::ConnectionIo;
using QNM::WebSocket::kNoClient;
using QNM::WebSocket::WebSocketHandler;

namespace {

using namespace std::chrono_literals;

constexpr int kOpcodeClose = 0x8;
constexpr int kOpcodePong = 0xA;
constexpr int kText = 0x81;
constexpr int kClose = 0x88;
constexpr int kPing = 0x89;
constexpr const char* kGoodKey = "dGhlIHNhbXBsZSBub25jZQ==";

mg_connection* Connection(std::uintptr_t number) {
    return reinterpret_cast<mg_connection*>(number * 0x1000);
}

// Records every write; each connection has its own request headers.
class RecordingIo final : public ConnectionIo {
public:
    struct Write {
        mg_connection* connection;
        int opcode;  // 0 for raw bytes
        std::string data;
    };

    void SetHeader(mg_connection* connection, const std::string& name, const std::string& value) {
        std::lock_guard lock(m_Lock);
        m_Headers[connection][name] = value;
    }
    const char* Header(const mg_connection* connection, const char* name) override {
        std::lock_guard lock(m_Lock);
        const auto headers = m_Headers.find(const_cast<mg_connection*>(connection));
        if (headers == m_Headers.end()) return nullptr;
        const auto value = headers->second.find(name);
        return value == headers->second.end() ? nullptr : value->second.c_str();
    }
    int WriteRaw(mg_connection* connection, const char* data, std::size_t size) override {
        std::lock_guard lock(m_Lock);
        m_Writes.push_back(Write{connection, 0, std::string(data, size)});
        return static_cast<int>(size);
    }
    int WriteFrame(mg_connection* connection, int opcode, const char* data,
                   std::size_t size) override {
        std::lock_guard lock(m_Lock);
        m_Writes.push_back(Write{connection, opcode, std::string(data, size)});
        return static_cast<int>(size);
    }
    std::vector<Write> Writes() {
        std::lock_guard lock(m_Lock);
        return m_Writes;
    }

private:
    std::mutex m_Lock;
    std::map<mg_connection*, std::map<std::string, std::string>> m_Headers;  // m_Lock
    std::vector<Write> m_Writes;                                             // m_Lock
};

// The payload of a short text frame the handler composed itself (header of two bytes).
std::string TextPayload(const RecordingIo::Write& write) {
    if (write.opcode != 0 || write.data.size() < 2 || write.data[0] != '\x81') return "";
    return write.data.substr(2);
}

class WebSocketHandlerTest : public ::testing::Test {
protected:
    WebSocketHandlerTest() {
        handler.SetHooks(WebSocketHandler::Hooks{
            .admitted = [this] { ++admitted; },
            .messageQueued = [this] { ++queued; },
            .departed = [this] { ++departed; },
            .eventStillOwed = [this](std::uint32_t id) { return id == owedEventId; },
        });
    }
    // An upgrade request with a good key, as the server hands it to the handler.
    bool Upgrade(mg_connection* connection, const char* key = kGoodKey) {
        io.SetHeader(connection, "Sec-WebSocket-Key", key);
        return handler.handleConnection(nullptr, connection);
    }
    bool Frame(mg_connection* connection, int bits, std::string payload) {
        return handler.handleData(nullptr, connection, bits, payload.data(), payload.size());
    }

    RecordingIo io;
    WebSocketHandler handler{io};
    int admitted = 0;
    int queued = 0;
    int departed = 0;
    std::uint32_t owedEventId = 0;
};

TEST_F(WebSocketHandlerTest, AdmitsOneClientAtATimeAndQueuesOnlyItsText) {
    mg_connection* first = Connection(1);
    mg_connection* second = Connection(2);
    ASSERT_TRUE(Upgrade(first));
    EXPECT_EQ(admitted, 1);
    EXPECT_FALSE(Upgrade(second));  // refused while the first is admitted
    EXPECT_EQ(admitted, 1);
    handler.handleReadyState(nullptr, first);

    EXPECT_TRUE(Frame(second, kText, "from the refused one"));
    EXPECT_TRUE(Frame(first, kText, "{\"id\":1}"));
    EXPECT_EQ(queued, 1);
    std::string text;
    ASSERT_TRUE(handler.TakeQueuedMessage(text));
    EXPECT_EQ(text, "{\"id\":1}");
    EXPECT_FALSE(handler.TakeQueuedMessage(text));

    handler.handleClose(nullptr, second);  // not the client: nothing happens
    EXPECT_EQ(departed, 0);
    handler.handleClose(nullptr, first);
    EXPECT_EQ(departed, 1);
    EXPECT_TRUE(Upgrade(second));
    EXPECT_EQ(admitted, 2);
    handler.handleClose(nullptr, second);
}

TEST_F(WebSocketHandlerTest, SecondClientIsAnsweredWith409AtOnce) {
    mg_connection* first = Connection(1);
    mg_connection* second = Connection(2);
    ASSERT_TRUE(Upgrade(first));
    handler.handleReadyState(nullptr, first);
    EXPECT_FALSE(Upgrade(second));
    const auto writes = io.Writes();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].connection, second);
    EXPECT_EQ(writes[0].data,
              "HTTP/1.1 409 Conflict\r\nContent-Type: text/plain\r\nContent-Length: 79\r\n"
              "Connection: close\r\n\r\nConflict: another client is connected; the service "
              "serves one client at a time\n");
    EXPECT_EQ(handler.CurrentSession(), 1u);  // the first stays admitted
    handler.handleClose(nullptr, first);
}

// An upgrade that comes while the admitted client is closing waits for it to be gone.
TEST_F(WebSocketHandlerTest, UpgradeDuringTheFirstClientsCloseIsAdmittedOnceItIsGone) {
    mg_connection* first = Connection(1);
    mg_connection* second = Connection(2);
    ASSERT_TRUE(Upgrade(first));
    handler.handleReadyState(nullptr, first);
    EXPECT_FALSE(Frame(first, kClose, "\x03\xE8"));  // the client's close frame
    std::promise<bool> result;
    std::thread upgrade([&] { result.set_value(Upgrade(second)); });
    auto answer = result.get_future();
    EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    handler.handleClose(nullptr, first);
    EXPECT_TRUE(answer.get());
    upgrade.join();
    EXPECT_EQ(admitted, 2);
    handler.handleClose(nullptr, second);
}

// Upgrades on several server threads at once: exactly one is admitted.
TEST_F(WebSocketHandlerTest, OneOfManySimultaneousUpgradesIsAdmitted) {
    constexpr std::uintptr_t kClients = 6;
    for (std::uintptr_t n = 1; n <= kClients; ++n)
        io.SetHeader(Connection(n), "Sec-WebSocket-Key", kGoodKey);
    std::atomic<int> accepted{0};
    std::vector<std::thread> threads;
    for (std::uintptr_t n = 1; n <= kClients; ++n) {
        threads.emplace_back([&, n] {
            if (handler.handleConnection(nullptr, Connection(n))) ++accepted;
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(accepted.load(), 1);
    EXPECT_EQ(admitted, 1);
    std::size_t refusals = 0;
    for (const auto& write : io.Writes())
        if (write.data.rfind("HTTP/1.1 409 Conflict\r\n", 0) == 0) ++refusals;
    EXPECT_EQ(refusals, kClients - 1);
    for (std::uintptr_t n = 1; n <= kClients; ++n) handler.handleClose(nullptr, Connection(n));
}

TEST_F(WebSocketHandlerTest, MalformedKeyIsAnsweredWith400AndAdmitsNobody) {
    const std::vector<std::string> keys = {
        std::string(5000, 'A'), "short==", "!!!!!!!!!!!!!!!!!!!!!!==", "dGhlIHNhbXBsZSBub25jZQAA"};
    std::uintptr_t number = 10;
    for (const std::string& key : keys) {
        SCOPED_TRACE(key.substr(0, 30));
        mg_connection* connection = Connection(number++);
        EXPECT_FALSE(Upgrade(connection, key.c_str()));
        const auto writes = io.Writes();
        ASSERT_FALSE(writes.empty());
        EXPECT_EQ(writes.back().connection, connection);
        EXPECT_EQ(writes.back().data.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u);
    }
    EXPECT_EQ(admitted, 0);
    EXPECT_TRUE(Upgrade(Connection(1)));  // the next good upgrade is admitted
    handler.handleClose(nullptr, Connection(1));
}

TEST_F(WebSocketHandlerTest, PageOfAnOriginNotListedIsAnsweredWith403AndAdmitsNobody) {
    handler.SetAllowedOrigins({"https://teller.example"});
    // origin header (empty: none), admitted
    const std::vector<std::pair<std::string, bool>> cases = {
        {"https://evil.example", false},
        {"https://teller.example.evil", false},
        {"null", false},
        {"https://teller.example", true},
        {"", true},  // no browser page: not checked
    };
    std::uintptr_t number = 20;
    for (const auto& [origin, expected] : cases) {
        SCOPED_TRACE(origin);
        mg_connection* connection = Connection(number++);
        if (!origin.empty()) io.SetHeader(connection, "Origin", origin);
        const std::size_t writesBefore = io.Writes().size();
        EXPECT_EQ(Upgrade(connection), expected);
        const auto writes = io.Writes();
        if (expected) {
            EXPECT_EQ(writes.size(), writesBefore);
            handler.handleClose(nullptr, connection);
            continue;
        }
        ASSERT_EQ(writes.size(), writesBefore + 1);
        EXPECT_EQ(writes.back().connection, connection);
        EXPECT_EQ(writes.back().data,
                  "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain\r\nContent-Length: 77\r\n"
                  "Connection: close\r\n\r\nForbidden: this page's origin is not in the "
                  "service's AllowedOrigins setting\n");
    }
    EXPECT_EQ(admitted, 2);
}

TEST_F(WebSocketHandlerTest, WriteBeforeTheUpgradeIsAnsweredWaitsForIt) {
    mg_connection* client = Connection(1);
    ASSERT_TRUE(Upgrade(client));
    auto write = std::async(std::launch::async, [&] { return handler.WriteToWebsocket("event"); });
    // The frame must not reach the client before the server has answered its upgrade.
    EXPECT_EQ(write.wait_for(200ms), std::future_status::timeout);
    EXPECT_TRUE(io.Writes().empty());
    handler.handleReadyState(nullptr, client);
    EXPECT_TRUE(write.get());
    const auto writes = io.Writes();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(TextPayload(writes[0]), "event");
    handler.handleClose(nullptr, client);
}

TEST_F(WebSocketHandlerTest, WriteWaitingForTheUpgradeFailsWhenTheClientLeaves) {
    mg_connection* client = Connection(1);
    ASSERT_TRUE(Upgrade(client));
    auto write = std::async(std::launch::async, [&] { return handler.WriteToWebsocket("event"); });
    EXPECT_EQ(write.wait_for(200ms), std::future_status::timeout);
    handler.handleClose(nullptr, client);
    EXPECT_FALSE(write.get());
    EXPECT_TRUE(io.Writes().empty());
}

TEST_F(WebSocketHandlerTest, EventRequestOfAClientThatLeftIsNotSent) {
    mg_connection* client = Connection(1);
    ASSERT_TRUE(Upgrade(client));
    handler.handleReadyState(nullptr, client);
    const ClientSession session = handler.CurrentSession();
    owedEventId = 8;
    EXPECT_FALSE(handler.WriteEventRequest(session, "{\"id\":7}", 7));  // numbered before it
    EXPECT_TRUE(io.Writes().empty());
    EXPECT_TRUE(handler.WriteEventRequest(session, "{\"id\":8}", 8));
    const auto writes = io.Writes();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(TextPayload(writes[0]), "{\"id\":8}");
    handler.handleClose(nullptr, client);
    EXPECT_FALSE(handler.WriteEventRequest(session, "{\"id\":8}", 8));  // no client
    EXPECT_FALSE(handler.WriteToWebsocket("answer"));
}

// The owed-event question goes to the session's bookkeeping, whose locks come before the
// write lock: it is asked before the write lock is taken, so another writer (here the stop's
// close frame) is not held behind it.
TEST_F(WebSocketHandlerTest, EventOwedQuestionIsAskedWithoutTheWriteLock) {
    mg_connection* client = Connection(1);
    ASSERT_TRUE(Upgrade(client));
    handler.handleReadyState(nullptr, client);
    const ClientSession session = handler.CurrentSession();
    bool otherWriterFinished = false;
    // Outlives the question: were the write lock held around it, the close could only finish
    // once the write is done.
    std::future<void> closing;
    WebSocketHandler::Hooks hooks;
    hooks.eventStillOwed = [&](std::uint32_t) {
        closing = std::async(std::launch::async, [this] { handler.CloseClient(); });
        // Returns at once unless the write lock is held around this question.
        otherWriterFinished = closing.wait_for(30s) == std::future_status::ready;
        return true;
    };
    handler.SetHooks(std::move(hooks));
    EXPECT_TRUE(handler.WriteEventRequest(session, "{\"id\":1}", 1));
    closing.wait();
    EXPECT_TRUE(otherWriterFinished) << "a writer waited for the owed-event question";
    const auto writes = io.Writes();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].opcode, kOpcodeClose);
    EXPECT_EQ(TextPayload(writes[1]), "{\"id\":1}");
    handler.handleClose(nullptr, client);
}

// An event belongs to the client admitted when the driver raised it: one raised for a client
// that has left, or while nobody was admitted, reaches neither the next client nor waits for
// its upgrade, even when its id would match a request owed to that client.
TEST_F(WebSocketHandlerTest, EventRaisedBeforeAClientWasAdmittedNeverReachesIt) {
    mg_connection* first = Connection(1);
    mg_connection* second = Connection(2);
    ASSERT_TRUE(Upgrade(first));
    handler.handleReadyState(nullptr, first);
    const ClientSession firstSession = handler.CurrentSession();
    handler.handleClose(nullptr, first);
    const ClientSession nobody = handler.CurrentSession();
    EXPECT_EQ(nobody, kNoClient);

    ASSERT_TRUE(Upgrade(second));  // admitted, its upgrade not yet answered
    owedEventId = 1;
    struct Case {
        const char* what;
        ClientSession raisedFor;
    };
    for (const Case& c : {Case{"raised for the client that left", firstSession},
                          Case{"raised while nobody was admitted", nobody}}) {
        SCOPED_TRACE(c.what);
        auto write = std::async(std::launch::async, [&] {
            return handler.WriteEventRequest(c.raisedFor, "{\"id\":1}", 1);
        });
        // Refused at once, without waiting for the second client's upgrade answer.
        ASSERT_EQ(write.wait_for(1s), std::future_status::ready);
        EXPECT_FALSE(write.get());
    }
    handler.handleReadyState(nullptr, second);
    EXPECT_FALSE(handler.WriteEventRequest(firstSession, "{\"id\":1}", 1));
    EXPECT_TRUE(io.Writes().empty());
    EXPECT_TRUE(handler.WriteEventRequest(handler.CurrentSession(), "{\"id\":1}", 1));
    ASSERT_EQ(io.Writes().size(), 1u);
    EXPECT_EQ(io.Writes()[0].connection, second);
    handler.handleClose(nullptr, second);
}

TEST_F(WebSocketHandlerTest, ControlFramesAndTheServersOwnClosingHandshake) {
    mg_connection* client = Connection(1);
    ASSERT_TRUE(Upgrade(client));
    handler.handleReadyState(nullptr, client);
    EXPECT_TRUE(Frame(client, kPing, "abc"));
    handler.CloseClient();
    // The client's close frame completes the handshake the server began: no second close.
    EXPECT_FALSE(Frame(client, kClose, std::string("\x03\xE9", 2)));
    handler.handleClose(nullptr, client);
    const auto writes = io.Writes();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].opcode, kOpcodePong);
    EXPECT_EQ(writes[0].data, "abc");
    EXPECT_EQ(writes[1].opcode, kOpcodeClose);
    EXPECT_EQ(writes[1].data, std::string("\x03\xE9", 2));  // 1001, going away

    // A client that closes first gets the normal closure back.
    mg_connection* next = Connection(2);
    ASSERT_TRUE(Upgrade(next));
    handler.handleReadyState(nullptr, next);
    EXPECT_FALSE(Frame(next, kClose, ""));
    handler.handleClose(nullptr, next);
    const auto after = io.Writes();
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[2].connection, next);
    EXPECT_EQ(after[2].opcode, kOpcodeClose);
    EXPECT_EQ(after[2].data, std::string("\x03\xE8", 2));
}

}  // namespace
