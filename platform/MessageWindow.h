// A message queue bound to the thread that created it: synchronous sends,
// asynchronous posts and a pump that runs the window procedure on its owner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <thread>

#include "platform/ServingCondition.h"
#include "platform/ThreadSafety.h"

namespace QNM::Platform {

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
                                      std::intptr_t lparam) TAVRIX_EXCLUDES(m_Mutex);

    // Queues the message and returns at once; false when the pump has ended.
    bool Post(std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam)
        TAVRIX_EXCLUDES(m_Mutex);

    // Queues the quit request: the pump ends when it reaches it. Any thread.
    void PostQuit() TAVRIX_EXCLUDES(m_Mutex);

    // The owner's message loop: dispatches queued messages in order until the quit
    // request is reached. A quit message of the window system (WM_QUIT, whoever posted it) is
    // not a quit request and does not end it. False at once when called off the owning thread or
    // after the pump has ended; true when it ended on the quit request.
    bool Pump() TAVRIX_EXCLUDES(m_Mutex);

    // On the owning thread, while the pump is held inside a procedure: runs the messages with
    // this number that other threads sent, in the order sent (posted messages and other
    // numbers wait for the pump), and sleeps in between, for as long as keepServing() is true.
    // While it sleeps, what other threads send to windows of the window system that this thread
    // owns still runs (see ServingCondition).
    // keepServing is tested with the window's lock held, so whoever makes it false and then
    // calls Wake is never missed. Returns at once off the owning thread or after the pump ended.
    void ServeSentWhile(std::uint32_t message, const std::function<bool()>& keepServing)
        TAVRIX_EXCLUDES(m_Mutex);

    // Wakes ServeSentWhile to test its condition again. Any thread.
    void Wake() TAVRIX_EXCLUDES(m_Mutex);

    bool IsOwnerThread() const { return std::this_thread::get_id() == m_Owner; }
    // The window system's own handle of this window, for a library that sends its messages with
    // the system's calls (on Windows a message-only window: what the library sends to it reaches
    // the procedure on the owning thread while the pump runs); null where the system has no
    // windows and the queue itself is the window.
    void* SystemHandle() const { return m_SystemWindow; }
    bool HasEnded() const TAVRIX_EXCLUDES(m_Mutex);
    // The queue's mutex, named only by the lock order that the parts above state against it
    // (TAVRIX_ACQUIRED_BEFORE); the functions above take it and exclude it.
    Mutex& QueueMutex() TAVRIX_RETURN_CAPABILITY(m_Mutex) { return m_Mutex; }
    // Messages queued and not yet taken by the pump (sends, posts and quit requests).
    std::size_t QueuedCount() const TAVRIX_EXCLUDES(m_Mutex);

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

    // Fails every queued send, drops posts.
    void EndLocked() TAVRIX_REQUIRES(m_Mutex);
    // Runs a dequeued entry's procedure with m_Mutex let go meanwhile (the caller's scoped
    // lock still holds it afterwards) and completes its sender; rethrows.
    void Dispatch(const Entry& entry) TAVRIX_REQUIRES(m_Mutex);
    // Queues an entry and lets the pump know; how the pump is told is the system's own
    // (AnnounceLocked).
    void QueueLocked(const Entry& entry) TAVRIX_REQUIRES(m_Mutex);
    void AnnounceLocked() TAVRIX_REQUIRES(m_Mutex);
    // The system's own pause of a sender between queueing its call and sleeping until it is
    // done; may let m_Mutex go in between, and holds it again on return.
    void BeforeSleeping(const SentCall& call) TAVRIX_REQUIRES(m_Mutex);

    const std::thread::id m_Owner;  // set at construction, never changed
    const Procedure m_Procedure;    // called only on m_Owner
    // Guards the queue and the end; the last lock its users take (the driver's wrapper holds
    // none of its own across a send), held only to queue, take or complete an entry.
    mutable Mutex m_Mutex{ListedLock::WindowQueue};
    ServingCondition m_Arrived;  // signalled with m_Mutex when m_Queue grows
    std::deque<Entry> m_Queue TAVRIX_GUARDED_BY(m_Mutex);
    bool m_Ended TAVRIX_GUARDED_BY(m_Mutex) = false;  // once true, stays true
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

}  // namespace QNM::Platform
