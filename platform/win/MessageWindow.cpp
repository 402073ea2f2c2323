// Windows message window: the same queue as the other systems for the service's own sends and
// posts, and beside it a real message-only window, whose handle is what the driver library
// gets. The pump waits in GetMessageA, so messages that the library sends to that window with
// SendMessageA run the procedure on the owning thread while the pump runs, exactly as the system
// delivers them; every send or post to the queue also posts a wake-up message to the window, so
// the pump sees it. The window outlives a close or a quit message from others: only the owner's
// quit request ends the pump and the window.
#include "platform/MessageWindow.h"

#include <windows.h>

#include <utility>

#include "platform/MessageWindowSentCall.h"
#include "platform/win/WindowClass.h"

namespace QNM::Platform {

namespace {

constexpr const char* kClassName = "TAVRIX_WND_CLASS";
constexpr const char* kWindowName = "TavrixWnd";
// Messages from other programs' range (the application range 0x8000 to 0xBFFF) reach the
// procedure; the system's own messages get the default handling.
constexpr UINT kFirstApplicationMessage = 0x8000;
constexpr UINT kLastApplicationMessage = 0xBFFF;

UINT WakeMessage() {
    static const UINT message = ::RegisterWindowMessageA("TavrixMessageWindowWake");
    return message;
}

LRESULT CALLBACK SystemWindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* procedure =
        reinterpret_cast<MessageWindow::Procedure*>(::GetWindowLongPtrA(window, GWLP_USERDATA));
    if (procedure != nullptr && message >= kFirstApplicationMessage &&
        message <= kLastApplicationMessage) {
        return static_cast<LRESULT>((*procedure)(message, wparam, lparam));
    }
    // Only its owner ends the window (when the pump ends): a close that anyone else sends is
    // refused, where the default handling would destroy the window under the running pump.
    if (message == WM_CLOSE) return 0;
    return ::DefWindowProcA(window, message, wparam, lparam);
}

bool RegisterWindowClass() {
    static const bool registered =
        Win::RegisterModuleWindowClass(kClassName, &SystemWindowProcedure);
    return registered;
}

void PostWake(void* window) {
    if (window != nullptr) ::PostMessageA(static_cast<HWND>(window), WakeMessage(), 0, 0);
}

}  // namespace

MessageWindow::MessageWindow(Procedure procedure)
    : m_Owner(std::this_thread::get_id()), m_Procedure(std::move(procedure)) {
    WakeMessage();
    if (!RegisterWindowClass()) return;
    HWND window = ::CreateWindowExA(0, kClassName, kWindowName, 0, 0, 0, 0, 0, HWND_MESSAGE,
                                    nullptr, Win::ThisModule(), nullptr);
    if (window == nullptr) return;
    // The procedure is const for the window's life; the system window reads it on this thread.
    ::SetWindowLongPtrA(window, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(const_cast<Procedure*>(&m_Procedure)));
    m_SystemWindow = window;
}

MessageWindow::~MessageWindow() {
    {
        MutexLock lock(m_Mutex);
        EndLocked();
    }
    if (m_SystemWindow != nullptr && IsOwnerThread()) {
        HWND window = static_cast<HWND>(m_SystemWindow);
        ::SetWindowLongPtrA(window, GWLP_USERDATA, 0);
        ::DestroyWindow(window);
        m_SystemWindow = nullptr;
    }
}

// The pump may be waiting in the system's loop: a wake-up message brings it out.
void MessageWindow::AnnounceLocked() {
    PostWake(m_SystemWindow);
}

void MessageWindow::BeforeSleeping(const SentCall& /*call*/) {}

bool MessageWindow::Pump() {
    if (!IsOwnerThread()) return false;
    MutexLock lock(m_Mutex);
    if (m_Ended) return false;
    for (;;) {
        if (!m_Queue.empty()) {
            const Entry entry = m_Queue.front();
            m_Queue.pop_front();
            if (entry.kind == Kind::Quit) {
                EndLocked();
                lock.Unlock();
                if (m_SystemWindow != nullptr) {
                    // What the library sends from now on fails at once; a send that waits now
                    // is answered by the system when the window goes.
                    HWND window = static_cast<HWND>(m_SystemWindow);
                    ::SetWindowLongPtrA(window, GWLP_USERDATA, 0);
                    ::DestroyWindow(window);
                    m_SystemWindow = nullptr;
                    MSG message{};
                    while (::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
                    }
                }
                return true;
            }
            Dispatch(entry);
            continue;
        }
        if (m_SystemWindow == nullptr) {
            // No system window (it could not be created): the queue alone.
            while (m_Queue.empty()) m_Arrived.Wait(lock);
            continue;
        }
        // Wait in the system's loop; messages the library sends are run inside GetMessageA.
        lock.Unlock();
        MSG message{};
        const BOOL got = ::GetMessageA(&message, nullptr, 0, 0);
        if (got > 0 && message.message != WakeMessage()) {
            ::TranslateMessage(&message);
            ::DispatchMessageA(&message);
        }
        lock.Lock();
        // got == 0: a quit message of the system's (PostQuitMessage of a library that shares
        // this thread, or anyone's WM_QUIT). The pump ends only on its own quit request, which
        // goes through the queue, so this one is not ours and is passed over; the system has
        // cleared it by handing it out.
    }
}

bool SystemHasWindows() {
    return true;
}

bool SendToSystemWindow(void* window, std::uint32_t message, std::uintptr_t wparam,
                        std::intptr_t lparam, std::intptr_t* result) {
    if (!IsSystemWindow(window)) return false;
    ::SetLastError(ERROR_SUCCESS);
    const LRESULT answer = ::SendMessageA(static_cast<HWND>(window), message, wparam, lparam);
    if (answer == 0 && ::GetLastError() != ERROR_SUCCESS) return false;
    if (result != nullptr) *result = static_cast<std::intptr_t>(answer);
    return true;
}

bool PostToSystemWindow(void* window, std::uint32_t message, std::uintptr_t wparam,
                        std::intptr_t lparam) {
    return window != nullptr &&
           ::PostMessageA(static_cast<HWND>(window), message, wparam, lparam) != 0;
}

bool IsSystemWindow(void* window) {
    return window != nullptr && ::IsWindow(static_cast<HWND>(window)) != 0;
}

}  // namespace QNM::Platform
