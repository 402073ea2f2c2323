// The service's one WebSocket endpoint: admits one client at a time, queues its text
// messages for the message loop and is the one way to send a text frame to it.
#pragma once

#include <CivetServer.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/ThreadSafety.h"
#include "websocket/ClientSession.h"
#include "websocket/ConnectionIo.h"
#include "websocket/PromiseAndFuture.h"
#include "websocket/ThreadSafeQueue.h"

namespace QNM::WebSocket {

class WebSocketHandler : public CivetWebSocketHandler {
public:
    // What the session around the handler does at the handler's moments. Set before the server
    // starts; each is called on the thread named, and may be empty.
    struct Hooks {
        // A client was admitted (server's worker thread): restart the event bookkeeping.
        std::function<void()> admitted;
        // A text message of the client was queued (server's worker thread): have it handled.
        std::function<void()> messageQueued;
        // The admitted client has gone (server's worker thread), unless the service is
        // stopping: bring the driver to rest.
        std::function<void()> departed;
        // Whether the event request with this id is still owed an answer by the admitted
        // client (writer's thread, before it takes the write lock).
        std::function<bool(std::uint32_t id)> eventStillOwed;
    };

    // `io` reaches the connections; the embedded server's own functions by default.
    explicit WebSocketHandler(ConnectionIo& io = ServerConnectionIo());
    ~WebSocketHandler() override;
    WebSocketHandler(const WebSocketHandler&) = delete;
    WebSocketHandler& operator=(const WebSocketHandler&) = delete;

    // Upgrade request, before the handshake: true admits the connection as the client.
    bool handleConnection(CivetServer* server, const mg_connection* connection) override
        TAVRIX_EXCLUDES(m_SessionLock, m_HandshakeLock);
    // Handshake done: starts the ping thread for the admitted client.
    void handleReadyState(CivetServer* server, mg_connection* connection) override
        TAVRIX_EXCLUDES(m_HandshakeLock);
    // One frame; `bits` is the frame's first header byte. False closes the connection.
    bool handleData(CivetServer* server, mg_connection* connection, int bits, char* data,
                    std::size_t length) override;
    // The connection is gone: stops the ping thread and brings the driver to rest.
    void handleClose(CivetServer* server, const mg_connection* connection) override
        TAVRIX_EXCLUDES(m_SessionLock, m_WriteLock, m_HandshakeLock);

    // Sends the text as one text frame to the admitted client.
    bool WriteToWebsocket(std::string text) TAVRIX_EXCLUDES(m_WriteLock, m_HandshakeLock);
    // The same, but only while `to` is the admitted client (kCurrentClient: any client).
    bool WriteToClient(ClientSession to, std::string text)
        TAVRIX_EXCLUDES(m_WriteLock, m_HandshakeLock);
    // Writes an event request with this id to `to`, the client admitted when the driver raised
    // the event, while it is still the admitted client and the request is still owed (its
    // pending entry is there). kNoClient (nobody was admitted, or the client was leaving):
    // nothing is sent and nothing waited for.
    bool WriteEventRequest(ClientSession to, std::string text, std::uint32_t id)
        TAVRIX_EXCLUDES(m_WriteLock, m_HandshakeLock);

    // The admitted client's session; kNoClient when there is none or it is leaving.
    ClientSession CurrentSession() const { return m_Session.load(); }
    // The admitted client's address and when it was admitted (for the health answer): none
    // when no client is admitted or it is leaving. Never waits for a client or the driver.
    struct AdmittedPeer {
        std::string address;  // empty when the server did not tell
        std::chrono::steady_clock::time_point since;
    };
    std::optional<AdmittedPeer> CurrentPeer() const TAVRIX_EXCLUDES(m_PeerLock);
    // Whether `session` is still the admitted client (kCurrentClient always is).
    bool IsCurrentSession(ClientSession session) const;

    // Takes the next queued message (without blocking) together with the client that sent it.
    bool PopClientMessage(std::string& out, ClientSession& from) TAVRIX_EXCLUDES(m_SessionLock);

    // Set before the server starts.
    void SetHooks(Hooks hooks) { m_Hooks = std::move(hooks); }

    // Browser origins allowed to connect; empty allows every origin. Set before the server
    // starts.
    void SetAllowedOrigins(std::vector<std::string> origins);

    // The service is stopping and has shut the driver down itself: a client that goes away
    // from now on no longer starts a driver shutdown of its own.
    void SetServiceStopping() TAVRIX_EXCLUDES(m_HandshakeLock);

    // Starts the closing handshake with the admitted client: a close frame with status 1001
    // (going away). The server then ends the connection as for a client's own close.
    void CloseClient() TAVRIX_EXCLUDES(m_WriteLock);

    // The queue of the admitted client's text messages (see m_CommandQueue).
    using MessageQueue = ThreadSafeQueue<std::string>;
    // Queues `text` behind the client's messages: the shutdown routine's empty message, which
    // ends the driver thread's wait for the client's answer, or a test's message. Throws
    // MessageQueue::QueueException once the queue is stopped. Any thread.
    void QueueMessage(std::string text) { m_CommandQueue.push(std::move(text)); }
    // Takes the next queued message without waiting; false when there is none. Any thread.
    bool TakeQueuedMessage(std::string& out) { return m_CommandQueue.pop(out); }
    // The driver thread's wait for the client's next message while an event waits for its
    // answer (it serves what is sent to the driver thread's windows meanwhile): false once the
    // queue is stopped and empty, or once `stopWaiting` is true with the queue empty.
    bool WaitForMessage(std::string& out, const std::function<bool()>& stopWaiting) {
        return m_CommandQueue.WaitPop(out, stopWaiting);
    }
    // The service is stopping: the queue takes no more messages and lets every waiter go.
    // Never undone. Any thread.
    void StopQueue() { m_CommandQueue.shutdown(); }

    // The handler's own locks, named only by the lock order that the parts above state against
    // them (TAVRIX_ACQUIRED_BEFORE): nothing outside the handler takes them, and its functions
    // that take them exclude them.
    Platform::Mutex& SessionLock() TAVRIX_RETURN_CAPABILITY(m_SessionLock) { return m_SessionLock; }
    Platform::Mutex& WriteLock() TAVRIX_RETURN_CAPABILITY(m_WriteLock) { return m_WriteLock; }
    Platform::Mutex& CommandQueueLock() TAVRIX_RETURN_CAPABILITY(m_CommandQueue.QueueMutex()) {
        return m_CommandQueue.QueueMutex();
    }
    Platform::Mutex& PeerLock() TAVRIX_RETURN_CAPABILITY(m_PeerLock) { return m_PeerLock; }

    friend void ping_thread(WebSocketHandler* handler);

private:
    bool IsOriginAllowed(const mg_connection* connection) const;
    // Makes the connection the admitted client when there is none, or when the admitted one
    // is leaving and has gone within a short wait; false otherwise.
    bool Claim(const mg_connection* connection) TAVRIX_EXCLUDES(m_HandshakeLock);
    std::size_t DropMessagesOfLeavingClient() TAVRIX_EXCLUDES(m_SessionLock);
    void WaitForTheUpgradeAnswer() TAVRIX_EXCLUDES(m_HandshakeLock);
    // eventId 0: not an event request.
    bool Write(ClientSession to, std::string text, std::uint32_t eventId)
        TAVRIX_EXCLUDES(m_WriteLock, m_HandshakeLock);

    ConnectionIo& m_Io;                        // set at construction
    std::map<int, std::string> m_OpcodeNames;  // constant after construction
    // The admitted client. Claimed (compare and exchange) on the worker thread of its upgrade,
    // which serves all of its callbacks; cleared there only with m_WriteLock and
    // m_HandshakeLock held, so no write uses a connection after its handleClose.
    std::atomic<const mg_connection*> m_CurrentClient{nullptr};
    std::atomic<std::int32_t> m_Closing{0};  // written by the server's worker; read by the ping
    std::thread PingThread;                  // started and joined on the server's worker thread
    PromiseAndFuture WaitForStartOfPing;     // replaced by handleReadyState before the start
    // The admitted client's text messages, in arrival order: pushed by the server's worker,
    // taken by the message loop and, during an event, by the driver thread. Guarded by its own
    // mutex, taken after m_SessionLock and held only to push or pop.
    MessageQueue m_CommandQueue{Platform::ListedLock::CommandQueue};
    // Held across ending a session and draining, and across a pop with its session read.
    Platform::Mutex m_SessionLock TAVRIX_ACQUIRED_BEFORE(m_CommandQueue.QueueMutex()){
        Platform::ListedLock::Session};
    std::atomic<ClientSession> m_Session{kNoClient};  // changed with m_SessionLock held
    // The last session number given; the worker thread holding the claim, under m_SessionLock.
    ClientSession m_LastSession TAVRIX_GUARDED_BY(m_SessionLock) = kNoClient;
    // The admitted client's address and admission time: set and cleared with m_Session, read
    // by the health answer; held only to copy.
    mutable Platform::Mutex m_PeerLock TAVRIX_ACQUIRED_AFTER(m_SessionLock){
        Platform::ListedLock::Peer};
    std::optional<AdmittedPeer> m_Peer TAVRIX_GUARDED_BY(m_PeerLock);
    // Held across every text write and the clearing of m_CurrentClient; never while a hook of
    // the session runs.
    Platform::Mutex m_WriteLock{Platform::ListedLock::Write};
    // Taken to set m_HandshakeDone or clear m_CurrentClient before m_HandshakeChanged is
    // notified.
    Platform::Mutex m_HandshakeLock TAVRIX_ACQUIRED_AFTER(m_WriteLock){
        Platform::ListedLock::Handshake};
    // Set by the server thread once the upgrade is answered, under m_HandshakeLock; read
    // without it.
    std::atomic<bool> m_HandshakeDone{false};
    Platform::ConditionVariable m_HandshakeChanged;  // the admitted client became ready or left
    std::vector<std::string> m_AllowedOrigins;       // set before the server starts
    Hooks m_Hooks;                                   // set before the server starts
    std::atomic<bool> m_ServiceStopping{false};
    // The connection that CloseClient sent a close frame to (under m_WriteLock); its own close
    // frame then ends the handshake and gets no second one.
    std::atomic<const mg_connection*> m_CloseSentTo{nullptr};
};

// Runs while a client is admitted and pings it about every 10 seconds.
void ping_thread(WebSocketHandler* handler);

}  // namespace QNM::WebSocket
