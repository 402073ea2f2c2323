// A driver thread for tests: loads the library into a wrapper, creates the message window
// and pumps it until the harness is destroyed.
#pragma once

#include <cstdint>
#include <future>
#include <string>
#include <thread>

#include "driver/TavrixDllWrapper.h"
#include "platform/ThreadId.h"

// Runs a wrapper's load, window creation and message pump on one thread of its own, while the
// test's thread waits in the constructor until the outcome is known. Without a window, or after a
// failed load, that thread waits for a release instead of pumping. Stopping picks the matching way
// to end it and joins. The wrapper is held by reference and must outlive the harness.
class DriverThreadHarness {
public:
    DriverThreadHarness(QNM::Driver::TavrixDllWrapper& wrapper, std::string path,
                        bool createWindow = true,
                        QNM::Driver::TavrixEventHandler_t handler = nullptr)
        : m_Wrapper(wrapper) {
        std::promise<void> started;
        m_Thread = std::thread([&, path, createWindow, handler]() mutable {
            m_DriverThread = QNM::Platform::CurrentThreadId();
            m_Loaded = m_Wrapper.Load(path);
            if (m_Loaded && createWindow) {
                m_WindowResult = m_Wrapper.InitializeWindow(std::move(handler));
                // Set before the promise, so Stop sees which branch the thread took. A failed
                // window creation still goes on to the pump.
                m_Pumping = true;
                started.set_value();
                m_PumpResult = m_Wrapper.RunMessagePump();
                return;
            }
            started.set_value();
            m_Release.get_future().wait();
            m_Wrapper.UnLoad();
        });
        started.get_future().wait();
    }
    ~DriverThreadHarness() { Stop(); }

    // Ends the pump (or releases a thread without one) and joins the thread.
    void Stop() {
        // A second call, such as the destructor's after an explicit Stop, ends here; setting the
        // release promise twice would throw.
        if (!m_Thread.joinable()) return;
        if (m_Pumping) {
            m_Wrapper.StopMessagePump();
        } else {
            m_Release.set_value();
        }
        m_Thread.join();
    }

    bool Loaded() const { return m_Loaded; }
    bool WindowResult() const { return m_WindowResult; }
    // Meaningful only after Stop has joined the thread; until the pump returns it stays false.
    bool PumpResult() const { return m_PumpResult; }
    std::uint32_t DriverThread() const { return m_DriverThread; }

private:
    QNM::Driver::TavrixDllWrapper& m_Wrapper;
    std::thread m_Thread;
    std::promise<void> m_Release;
    std::uint32_t m_DriverThread = 0;
    bool m_Loaded = false;
    bool m_WindowResult = false;
    bool m_Pumping = false;
    bool m_PumpResult = false;
};
