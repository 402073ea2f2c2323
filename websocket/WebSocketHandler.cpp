#include "websocket/WebSocketHandler.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

#include "logging/LogWriter.h"
#include "metrics/ServiceMetrics.h"
#include "websocket/HandshakeCheck.h"
#include "websocket/Utf8Text.h"
#include "websocket/WebSocketOpcodes.h"

namespace QNM::WebSocket {

using QNM::Logging::FunctionTrace;
using QNM::Logging::ServiceLog;

namespace {

// Answers up to this size go out as one write of header and payload together (one TCP
// segment); larger ones are written by the server library in two parts, without a copy.
constexpr std::size_t kSingleWriteLimit = 4096;

// Sends one unmasked final text frame; returns the payload bytes written, or the server
// library's failure result.
int WriteTextFrame(ConnectionIo& io, mg_connection* connection, const std::string& text) {
    const std::size_t size = text.size();
    if (size > kSingleWriteLimit) {
        return io.WriteFrame(connection, Opcodes::kText, text.data(), size);
    }
    char frame[kSingleWriteLimit + 4];
    std::size_t header = 2;
    frame[0] = static_cast<char>(Opcodes::kFinalFragmentBit | Opcodes::kText);
    if (size < 126) {
        frame[1] = static_cast<char>(size);
    } else {
        frame[1] = 126;
        frame[2] = static_cast<char>((size >> 8) & 0xFF);
        frame[3] = static_cast<char>(size & 0xFF);
        header = 4;
    }
    if (size != 0) std::memcpy(frame + header, text.data(), size);
    const int written = io.WriteRaw(connection, frame, header + size);
    if (written < static_cast<int>(header)) return -1;
    return written - static_cast<int>(header);
}

// How long an upgrade waits for a client that is leaving (its close has begun) to be gone,
// so that a client that reconnects at once is admitted rather than refused.
constexpr auto kLeavingClientWait = std::chrono::seconds(30);

// A complete HTTP answer refusing an upgrade, with a short plain-text reason. The server's own
// error page cannot be used here: at this stage of an upgrade it omits the status line.
void AnswerRefusal(ConnectionIo& io, mg_connection* connection, const char* status,
                   const std::string& reason) {
    const std::string body = std::string(status).substr(4) + ": " + reason + "\n";
    const std::string answer = "HTTP/1.1 " + std::string(status) +
                               "\r\nContent-Type: text/plain\r\n"
                               "Content-Length: " +
                               std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    io.WriteRaw(connection, answer.data(), answer.size());
}

void AnswerBadRequest(ConnectionIo& io, mg_connection* connection, const char* reason) {
    AnswerRefusal(io, connection, "400 Bad Request", reason);
}

std::string OpcodeHex(int opcode) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04x", static_cast<unsigned>(opcode));
    return text;
}

}  // namespace

WebSocketHandler::WebSocketHandler(ConnectionIo& io)
    : m_Io(io),
      m_OpcodeNames{{Opcodes::kContinuation, "MG_WEBSOCKET_OPCODE_CONTINUATION"},
                    {Opcodes::kText, "MG_WEBSOCKET_OPCODE_TEXT"},
                    {Opcodes::kBinary, "MG_WEBSOCKET_OPCODE_BINARY"},
                    {Opcodes::kPing, "MG_WEBSOCKET_OPCODE_PING"},
                    {Opcodes::kPong, "MG_WEBSOCKET_OPCODE_PONG"}} {}

WebSocketHandler::~WebSocketHandler() {
    m_Closing.store(1);
    if (PingThread.joinable()) PingThread.join();
}

bool WebSocketHandler::IsOriginAllowed(const mg_connection* connection) const {
    if (m_AllowedOrigins.empty()) return true;
    const char* origin = m_Io.Header(connection, "Origin");
    // Browsers always send Origin; a client without it is not a web page.
    if (origin == nullptr) return true;
    return std::find(m_AllowedOrigins.begin(), m_AllowedOrigins.end(), origin) !=
           m_AllowedOrigins.end();
}

bool WebSocketHandler::handleConnection(CivetServer* server, const mg_connection* connection) {
    FunctionTrace trace(ServiceLog(), true, "WebSocketHandler::handleConnection",
                        static_cast<const void*>(server), static_cast<const void*>(connection));
    // The server composes its handshake answer from the key after this returns; a key it
    // cannot use is answered here, as any malformed request is. Each refusal is counted before
    // it is answered, so that a monitor asked after the answer already sees it.
    if (!IsWellFormedWebSocketKey(m_Io.Header(connection, "Sec-WebSocket-Key"))) {
        ServiceLog().Write("Refused connection: malformed Sec-WebSocket-Key. Returning 1");
        Metrics::Metrics().Refused(Metrics::Refusal::BadHandshake);
        AnswerBadRequest(m_Io, const_cast<mg_connection*>(connection),
                         "malformed Sec-WebSocket-Key");
        return trace.Returned(false);
    }
    if (!IsOriginAllowed(connection)) {
        const char* origin = m_Io.Header(connection, "Origin");
        ServiceLog().Write("Refused connection: Origin \"", origin,
                           "\" is not allowed. Returning 1");
        // A page that is refused learns why; its origin is not echoed back.
        Metrics::Metrics().Refused(Metrics::Refusal::Origin);
        AnswerRefusal(m_Io, const_cast<mg_connection*>(connection), "403 Forbidden",
                      "this page's origin is not in the service's AllowedOrigins setting");
        return trace.Returned(false);
    }
    if (!Claim(connection)) {
        ServiceLog().Write("Refused connection: There is already a client connected. Returning 1");
        Metrics::Metrics().Refused(Metrics::Refusal::SecondClient);
        AnswerRefusal(m_Io, const_cast<mg_connection*>(connection), "409 Conflict",
                      "another client is connected; the service serves one client at a time");
        return trace.Returned(false);
    }
    // The claim makes this the one thread that admits a client until it has left again.
    if (m_Hooks.admitted) m_Hooks.admitted();
    {
        AdmittedPeer peer{m_Io.PeerAddress(connection), std::chrono::steady_clock::now()};
        Platform::MutexLock lock(m_SessionLock);
        m_Session.store(++m_LastSession);
        Platform::MutexLock peerLock(m_PeerLock);
        m_Peer = std::move(peer);
    }
    m_CloseSentTo.store(nullptr);
    Metrics::Metrics().clientSessions.Add();
    return trace.Returned(true);
}

bool WebSocketHandler::Claim(const mg_connection* connection) {
    const mg_connection* none = nullptr;
    if (m_CurrentClient.compare_exchange_strong(none, connection)) return true;
    // A client whose close has begun is gone shortly: wait for it instead of refusing.
    Platform::MutexLock lock(m_HandshakeLock);
    const auto deadline = std::chrono::steady_clock::now() + kLeavingClientWait;
    while (m_CurrentClient.load() != nullptr && m_Closing.load() != 0 &&
           m_HandshakeChanged.WaitUntil(lock, deadline)) {
    }
    if (m_CurrentClient.load() != nullptr) return false;
    none = nullptr;
    return m_CurrentClient.compare_exchange_strong(none, connection);
}

void WebSocketHandler::handleReadyState(CivetServer* server, mg_connection* connection) {
    FunctionTrace trace(ServiceLog(), false, "WebSocketHandler::handleReadyState",
                        static_cast<const void*>(server), static_cast<const void*>(connection));
    if (connection != m_CurrentClient.load()) return;
    // Frames may go out only after the server has answered the upgrade request.
    {
        Platform::MutexLock lock(m_HandshakeLock);
        m_HandshakeDone.store(true);
    }
    m_HandshakeChanged.NotifyAll();
    WaitForStartOfPing = PromiseAndFuture{};
    PingThread = std::thread(ping_thread, this);
    ServiceLog().Write("WaitForStartOfPing.m_Future.wait()");
    WaitForStartOfPing.m_Future.wait();
    ServiceLog().Write("Ping thread started.");
}

bool WebSocketHandler::handleData(CivetServer* server, mg_connection* connection, int bits,
                                  char* data, std::size_t length) {
    const bool finalFragment = (bits & Opcodes::kFinalFragmentBit) != 0;
    const int opcode = bits & Opcodes::kOpcodeMask;
    static const std::string kNoName;
    const auto name = m_OpcodeNames.find(opcode);
    const std::string& opcodeName = name == m_OpcodeNames.end() ? kNoName : name->second;
    FunctionTrace trace(ServiceLog(), true, "WebSocketHandler::handleData",
                        static_cast<const void*>(server), static_cast<const void*>(connection),
                        finalFragment, opcodeName, length);
    if (!finalFragment) return trace.Returned(true);

    switch (opcode) {
        case Opcodes::kText: {
            std::string text(data, length);
            ServiceLog().Write("Received TEXT: ", text);
            if (connection != m_CurrentClient.load()) {
                ServiceLog().Write("Received websocket data from unknown connection\n");
                break;
            }
            ServiceLog().Write("Calling CommandQueue.push().");
            try {
                m_CommandQueue.push(std::move(text));
            } catch (const std::exception& error) {
                ServiceLog().Write("ERROR: ", error.what());
                return trace.Returned(false);
            }
            ServiceLog().Write("CommandQueue.push() returned.");
            if (m_Hooks.messageQueued) m_Hooks.messageQueued();
            break;
        }
        case Opcodes::kClose: {
            ServiceLog().Write("CLOSE...");
            if (connection == m_CurrentClient.load()) m_Closing.store(1);
            if (connection != m_CloseSentTo.load()) {
                static const char kNormalClosure[] = {'\x03', '\xE8'};
                m_Io.WriteFrame(connection, Opcodes::kClose, kNormalClosure, sizeof kNormalClosure);
            }
            return trace.Returned(false);
        }
        case Opcodes::kPing:
            m_Io.WriteFrame(connection, Opcodes::kPong, data, length);
            break;
        case Opcodes::kContinuation:
        case Opcodes::kBinary:
        case Opcodes::kPong:
            break;
        default:
            ServiceLog().Write("Unknown flags: ", OpcodeHex(opcode));
            break;
    }
    return trace.Returned(true);
}

std::size_t WebSocketHandler::DropMessagesOfLeavingClient() {
    Platform::MutexLock lock(m_SessionLock);
    m_Session.store(kNoClient);
    {
        Platform::MutexLock peerLock(m_PeerLock);
        m_Peer.reset();
    }
    std::size_t dropped = 0;
    std::string text;
    while (m_CommandQueue.pop(text)) ++dropped;
    return dropped;
}

void WebSocketHandler::handleClose(CivetServer* server, const mg_connection* connection) {
    FunctionTrace trace(ServiceLog(), false, "WebSocketHandler::handleClose",
                        static_cast<const void*>(server), static_cast<const void*>(connection));
    if (connection == nullptr || connection != m_CurrentClient.load()) return;
    m_Closing.store(1);
    // What the client sent and nobody has taken yet is not carried out after it left.
    const std::size_t dropped = DropMessagesOfLeavingClient();
    if (dropped > 0) {
        ServiceLog().Write("Dropped ", dropped, " unhandled message(s) of the departed client.");
    }
    ServiceLog().Write("PingThread.join()");
    if (PingThread.joinable()) PingThread.join();
    ServiceLog().Write("Ping thread returned.");
    if (!m_ServiceStopping.load() && m_Hooks.departed) m_Hooks.departed();
    {
        Platform::MutexLock writeLock(m_WriteLock);
        Platform::MutexLock lock(m_HandshakeLock);
        // Ready for the next client before it can be claimed: no handshake yet, not closing.
        m_HandshakeDone.store(false);
        m_Closing.store(0);
        m_CurrentClient.store(nullptr);
    }
    m_HandshakeChanged.NotifyAll();
}

void WebSocketHandler::WaitForTheUpgradeAnswer() {
    // An event of the driver can come between a client's admission and the server's answer to
    // its upgrade request. It belongs to that client: wait a little for the answer instead of
    // refusing the write and spending an event id the client never sees.
    constexpr auto kUpgradeAnswerWait = std::chrono::seconds(2);
    Platform::MutexLock lock(m_HandshakeLock);
    const auto deadline = std::chrono::steady_clock::now() + kUpgradeAnswerWait;
    while (!m_HandshakeDone.load() && m_CurrentClient.load() != nullptr &&
           !m_ServiceStopping.load() && m_HandshakeChanged.WaitUntil(lock, deadline)) {
    }
}

bool WebSocketHandler::WriteToWebsocket(std::string text) {
    return WriteToClient(kCurrentClient, std::move(text));
}

bool WebSocketHandler::WriteToClient(ClientSession to, std::string text) {
    return Write(to, std::move(text), 0);
}

bool WebSocketHandler::WriteEventRequest(ClientSession to, std::string text, std::uint32_t id) {
    return Write(to, std::move(text), id);
}

bool WebSocketHandler::Write(ClientSession to, std::string text, std::uint32_t eventId) {
    FunctionTrace trace(ServiceLog(), true, "WebSocketHandler::WriteToWebsocket", text);
    ServiceLog().Write("Sending TEXT: ", text);
    // Written for a client that is not (or no longer) the admitted one: not sent, and no wait
    // for the upgrade answer of a client admitted since.
    if (!IsCurrentSession(to)) {
        ServiceLog().Write("ERROR:  WriteToWebsocket() failure. Connection is terminated");
        return trace.Returned(false);
    }
    // Asked before the write lock is taken (the hook takes the session's own locks, which come
    // before it). A new client's admission is the only thing that forgets a request numbered
    // for the admitted one, and it gives the new client another session: a request still owed
    // here whose client is still admitted under the write lock below is that client's.
    if (eventId != 0 && m_Hooks.eventStillOwed && !m_Hooks.eventStillOwed(eventId)) {
        ServiceLog().Write("WARNING: event request ", eventId,
                           " was numbered for a client that has left; not sent");
        return trace.Returned(false);
    }
    MakeValidUtf8(text);
    if (!m_HandshakeDone.load()) WaitForTheUpgradeAnswer();
    Platform::MutexLock lock(m_WriteLock);
    const mg_connection* client = m_CurrentClient.load();
    if (client == nullptr || !m_HandshakeDone.load() || !IsCurrentSession(to)) {
        ServiceLog().Write("ERROR:  WriteToWebsocket() failure. Connection is terminated");
        return trace.Returned(false);
    }
    const int written = WriteTextFrame(m_Io, const_cast<mg_connection*>(client), text);
    const bool complete = text.empty()
                              ? written >= 0
                              : written >= 0 && static_cast<std::size_t>(written) == text.size();
    if (!complete) {
        ServiceLog().Write("ERROR:  WriteToWebsocket() failure. uiStringSize == ", text.size(),
                           ", iBytesWritten == ", written);
        return trace.Returned(false);
    }
    return trace.Returned(true);
}

std::optional<WebSocketHandler::AdmittedPeer> WebSocketHandler::CurrentPeer() const {
    Platform::MutexLock lock(m_PeerLock);
    return m_Peer;
}

bool WebSocketHandler::IsCurrentSession(ClientSession session) const {
    if (session == kCurrentClient) return true;
    return session != kNoClient && session == m_Session.load();
}

bool WebSocketHandler::PopClientMessage(std::string& out, ClientSession& from) {
    Platform::MutexLock lock(m_SessionLock);
    const bool popped = m_CommandQueue.pop(out);
    from = m_Session.load();
    return popped;
}

void WebSocketHandler::SetAllowedOrigins(std::vector<std::string> origins) {
    m_AllowedOrigins = std::move(origins);
}

void WebSocketHandler::SetServiceStopping() {
    {
        Platform::MutexLock lock(m_HandshakeLock);
        m_ServiceStopping.store(true);
    }
    m_HandshakeChanged.NotifyAll();
}

void WebSocketHandler::CloseClient() {
    FunctionTrace trace(ServiceLog(), false, "WebSocketHandler::CloseClient");
    Platform::MutexLock lock(m_WriteLock);
    const mg_connection* client = m_CurrentClient.load();
    if (client == nullptr || !m_HandshakeDone.load() || m_CloseSentTo.load() == client) return;
    static const char kGoingAway[] = {'\x03', '\xE9'};
    m_Closing.store(1);
    m_CloseSentTo.store(client);
    m_Io.WriteFrame(const_cast<mg_connection*>(client), Opcodes::kClose, kGoingAway,
                    sizeof kGoingAway);
}

}  // namespace QNM::WebSocket
