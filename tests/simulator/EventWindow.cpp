/*
 * Turns the messages the library posts or sends to a window into a recorded list of events, and
 * lets a handler act inside each one. The library may come in through the two static functions,
 * which recover the object from the context pointer; Procedure then records the event. A test sets
 * its handler, runs Pump until Finish or the time limit, and reads the events or Trace afterwards.
 */
#include "tests/simulator/EventWindow.h"

#include <condition_variable>
#include <mutex>
#include <string_view>
#include <thread>

#include "driver/events/EventNames.h"
#include "tests/simulator/DriverApi.h"

using QNM::Driver::TavrixEventName;

namespace SimulatorTest {

// The event's method name without its "Transport": "NewState", "ReadyToFeed".
std::string EventName(std::int32_t code) {
    constexpr std::string_view kPrefix = "Transport";
    std::string_view name = TavrixEventName(code);
    if (name.starts_with(kPrefix)) name.remove_prefix(kPrefix.size());
    return std::string(name);
}

EventWindow::EventWindow()
    : m_Window([this](std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam) {
          return Procedure(message, wparam, lparam);
      }),
      m_Handle{this, &EventWindow::PostMessage, &EventWindow::SendMessage} {}

EventWindow::~EventWindow() {
    Api().Tavrix_DLLShutDown();
    Api().Tavrix_DLLStartUp();
}

int EventWindow::PostMessage(void* context, std::uint32_t message, std::uintptr_t wparam,
                             std::intptr_t lparam) {
    return static_cast<EventWindow*>(context)->m_Window.Post(message, wparam, lparam) ? 0 : 1;
}

std::intptr_t EventWindow::SendMessage(void* context, std::uint32_t message, std::uintptr_t wparam,
                                       std::intptr_t lparam) {
    return static_cast<EventWindow*>(context)->m_Window.Send(message, wparam, lparam).value_or(0);
}

std::intptr_t EventWindow::Procedure(std::uint32_t message, std::uintptr_t wparam,
                                     std::intptr_t lparam) {
    if (message != TAVRIX_MESSAGE_EVENT) return 0;
    Event event;
    event.code = static_cast<std::int32_t>(wparam);
    event.argument = static_cast<std::int32_t>(static_cast<std::uint32_t>(lparam));
    // The whole lparam is the address; the 32 bits kept in argument would cut it on a 64-bit
    // system. The text is copied, so it can still be read after the event.
    if (event.code == TAVRIX_EVENT_PASS_THROUGH && lparam != 0)
        event.passThroughName = reinterpret_cast<const char*>(lparam);
    // Asked before the handler runs, so the handler's own calls cannot change the recorded state.
    Api().Tavrix_GetState(&event.stateDuringEvent);
    m_Events.push_back(event);
    if (m_Handler) m_Handler(*this, event);
    return 0;
}

bool EventWindow::Pump(std::chrono::seconds limit) {
    bool finished = false;
    std::thread watchdog;
    // The watchdog ends a pump that runs too long; a normal finish ends it early.
    struct Stop {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
    } stop;
    watchdog = std::thread([&] {
        std::unique_lock lock(stop.mutex);
        // The condition is checked before waiting, so a pump that ends before this thread gets
        // here is not missed.
        if (!stop.cv.wait_for(lock, limit, [&] { return stop.done; })) m_Window.PostQuit();
    });
    m_Window.Pump();
    {
        std::lock_guard lock(stop.mutex);
        finished = m_Window.HasEnded() && m_Finished;
        stop.done = true;
    }
    stop.cv.notify_all();
    watchdog.join();
    return finished;
}

void EventWindow::Finish() {
    // Set before the quit, because Pump reads the flag once the window's loop ends; the other way
    // round a finished run could count as timed out.
    m_Finished = true;
    m_Window.PostQuit();
}

std::string EventWindow::Trace() const {
    std::string trace;
    for (const Event& e : m_Events) {
        if (!trace.empty()) trace += ' ';
        if (e.code == TAVRIX_EVENT_NEW_STATE) {
            // Appended piece by piece: GCC 12 reports a false -Wrestrict overlap for a chain
            // of std::string concatenations that begins with a literal.
            trace += 'S';
            // The low half is the new state, the high half the previous one: 0x00030004 gives
            // S4/3.
            trace += std::to_string(e.argument & 0xFFFF);
            trace += '/';
            trace += std::to_string((e.argument >> 16) & 0xFFFF);
        } else {
            trace += EventName(e.code);
        }
    }
    return trace;
}

}  // namespace SimulatorTest
