// A message window on the test thread that receives the library's events,
// records them and lets the test act inside each event, as the service's
// driver thread does.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "driver/abi/TavrixDriver.h"
#include "platform/MessageWindow.h"

namespace SimulatorTest {

struct Event {
    std::int32_t code = 0;
    std::int32_t argument = 0;           // low 32 bits of lparam
    std::string passThroughName;         // code 15: the text at the address in lparam
    std::int32_t stateDuringEvent = -1;  // Tavrix_GetState inside the event
};

class EventWindow {
public:
    // Called inside every event, on the window's thread.
    using Handler = std::function<void(EventWindow&, const Event&)>;

    EventWindow();
    // Shuts the library down (and starts it again for the rest of the test)
    // before the window goes, so that no library thread is still inside a send.
    ~EventWindow();
    EventWindow(const EventWindow&) = delete;
    EventWindow& operator=(const EventWindow&) = delete;
    // What the library gets: the system's window where the system has windows (the library
    // sends to it with the system's calls), else the window structure.
    TavrixWindowHandle Handle() {
        if (QNM::Platform::SystemHasWindows()) {
            return static_cast<TavrixWindowHandle>(m_Window.SystemHandle());
        }
        return reinterpret_cast<TavrixWindowHandle>(&m_Handle);
    }
    void SetHandler(Handler handler) { m_Handler = std::move(handler); }

    // Pumps until Finish() is called (from the handler or another thread) or
    // the time runs out. True when finished in time. Once per window.
    bool Pump(std::chrono::seconds limit);
    void Finish();

    const std::vector<Event>& Events() const { return m_Events; }
    // Event codes in order, new-state events written as "S<new>/<previous>".
    std::string Trace() const;

private:
    static int PostMessage(void* context, std::uint32_t message, std::uintptr_t wparam,
                           std::intptr_t lparam);
    static std::intptr_t SendMessage(void* context, std::uint32_t message, std::uintptr_t wparam,
                                     std::intptr_t lparam);
    std::intptr_t Procedure(std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam);

    QNM::Platform::MessageWindow m_Window;
    TavrixWindow m_Handle;
    Handler m_Handler;            // window thread only
    std::vector<Event> m_Events;  // window thread only (read after Pump)
    std::atomic<bool> m_Finished{false};
};

// Texts of event codes for traces: "NewItem", "ItemInPocket", ...
std::string EventName(std::int32_t code);

}  // namespace SimulatorTest
