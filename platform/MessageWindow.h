// A message queue bound to the thread that created it: synchronous sends,
// asynchronous posts and a pump that runs the window procedure on its owner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/ServingCondition.h"

namespace platform {

class MessageWindow {
public:
    // The window procedure; runs only on the owning thread.
    using Procedure = std::function<std::intptr_t(std::uint32_t message, std::uintptr_t wparam,
                                                  std::intptr_t lparam)>;

    // Binds the window to the calling thread.
    explicit MessageWindow(Procedure procedure);
    // Ends the window. Every sender must have returned before it is destroyed.
    ~MessageWindow();
    MessageWindow(const MessageWindow&) = delete;
    MessageWindow& operator=(const MessageWindow&) = delete;

    // Runs the procedure and returns its result. On the owning thread the procedure is
    // called directly; from another thread the message is queued and the caller blocks
    // until the owner's pump has run it. Empty when the pump has ended (or ends while
    // the message waits): the procedure was not run.
    std::optional<std::intptr_t> Send(std::uint32_t message, std::uintptr_t wparam,
                                      std::intptr_t lparam);

    // Queues the message and returns at once; false when the pump has ended.
    bool Post(std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam);

    // Queues the quit request: the pump ends when it reaches it. Any thread.
    void PostQuit();

    // The owner's message loop: dispatches queued messages in order until the quit
    // request is reached. A quit message of the window system (WM_QUIT, whoever posted it) is
    // not a quit request and does not end it. False at once when called off the owning thread or
    // after the pump has ended; true when it ended on the quit request.
    bool Pump();

    // On the owning thread, while the pump is held inside a procedure: runs the messages with
    // this number that other threads sent, in the order sent (posted messages and other
    // numbers wait for the pump), and sleeps in between, for as long as keepServing() is true.
    // While it sleeps, what other threads send to windows of the window system that this thread
    // owns still runs (see ServingCondition).
    // keepServing is tested with the window's lock held, so whoever makes it false and then
    // calls Wake is never missed. Returns at once off the owning thread or after the pump ended.
    void ServeSentWhile(std::uint32_t message, const std::function<bool()>& keepServing);

    // Wakes ServeSentWhile to test its condition again. Any thread.
    void Wake();

    bool IsOwnerThread() const { return std::this_thread::get_id() == m_Owner; }
    // The window system's own handle of this window, for a library that sends its messages with
    // the system's calls (on Windows a message-only window: what the library sends to it reaches
    // the procedure on the owning thread while the pump runs); null where the system has no
    // windows and the queue itself is the window.
    void* SystemHandle() const { return m_SystemWindow; }
    bool HasEnded() const;
    // Messages queued and not yet taken by the pump (sends, posts and quit requests).
    std::size_t QueuedCount() const;

private:
    struct SentCall;  // lives on the sender's stack while it waits

    enum class Kind { Sent, Posted, Quit };
    struct Entry {
        Kind kind;
        std::uint32_t message;
        std::uintptr_t wparam;
        std::intptr_t lparam;
        SentCall* call;  // only for Kind::Sent
    };

    void EndLocked();  // needs m_Mutex; fails every queued send, drops posts
    // Runs a dequeued entry's procedure without m_Mutex and completes its sender; rethrows.
    void Dispatch(std::unique_lock<std::mutex>& lock, const Entry& entry);
    // Queues an entry and lets the pump know (needs m_Mutex); how the pump is told is the
    // system's own (AnnounceLocked).
    void QueueLocked(const Entry& entry);
    void AnnounceLocked();
    // The system's own pause of a sender between queueing its call and sleeping until it is
    // done (needs m_Mutex through `lock`).
    void BeforeSleeping(std::unique_lock<std::mutex>& lock, const SentCall& call);

    const std::thread::id m_Owner;   // set at construction, never changed
    const Procedure m_Procedure;     // called only on m_Owner
    mutable std::mutex m_Mutex;      // guards m_Queue and m_Ended
    ServingCondition m_Arrived;      // signalled with m_Mutex when m_Queue grows
    std::deque<Entry> m_Queue;       // m_Mutex
    bool m_Ended = false;            // m_Mutex; once true, stays true
    void* m_SystemWindow = nullptr;  // created and destroyed on m_Owner; null where none
};

// Whether the system has its own windows (Windows), so a window's handle for a library is the
// system's handle (MessageWindow::SystemHandle), rather than a structure of this process.
bool SystemHasWindows();

// For a driver library: sends a message to a window of the window system by its handle (on
// Windows SendMessageA, which runs that window's procedure on the thread that owns it and
// returns what it returned). False, with nothing sent, where the system has no windows or the
// handle names no window.
bool SendToSystemWindow(void* window, std::uint32_t message, std::uintptr_t wparam,
                        std::intptr_t lparam, std::intptr_t* result = nullptr);

// Posts a message to a window of the window system by its handle (PostMessageA); false where
// the system has no windows or the post failed.
bool PostToSystemWindow(void* window, std::uint32_t message, std::uintptr_t wparam,
                        std::intptr_t lparam);

// Whether the handle names an existing window of the window system; false where there are none.
bool IsSystemWindow(void* window);

}  // namespace platform
