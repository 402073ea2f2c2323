// The recording library's one instance: its settings, the real driver it forwards every call
// to, the window it puts between the driver and the service to see each event, and the session
// being recorded. Calls come on the service's driver thread; events on the driver's threads.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "driver/abi/TavrixDriver.h"
#include "recorder/CallArguments.h"
#include "recorder/RecorderSettings.h"
#include "recorder/SessionWriter.h"
#include "support/DynamicLibrary.h"

namespace QNM::Recording {

// What the exports answer when there is no real driver to forward to.
inline constexpr std::int32_t kNoDriver = 1;

class Recorder {
public:
    static Recorder& Instance();

    // The real driver's export of that table number (1 to 94); null when the driver could not
    // be loaded (the reason is reported once).
    void* Function(int number);

    // A session begins with the first call after the library's load or after a
    // Tavrix_DLLShutDown, and ends with Tavrix_DLLShutDown.
    void EndSession();

    // Marks a call that is about to be forwarded (on the calling thread).
    void BeginCall();
    // Records a call that has returned.
    void RecordCall(const char* name, const std::vector<CallArgument>& arguments,
                    std::int32_t result);

    // The window handed to the real driver in place of the service's: events reach it, are
    // recorded, and go on to the service's window at once.
    TavrixWindowHandle RelayWindow(TavrixWindowHandle serviceWindow, std::int32_t message);
    // An event message (or any other) from the driver to the relay window.
    std::intptr_t Relay(std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam,
                        bool posted);

private:
    Recorder() = default;
    void LoadOnce();
    SessionWriter* Session();
    std::int64_t Now() const;
    void Report(const std::string& text);
    EntryValue OutputOf(const char* name, const CallArgument& argument, std::int32_t result);

    std::once_flag m_Loaded;
    RecorderSettings m_Settings;                               // written once under m_Loaded
    Util::DynamicLibrary m_Driver;                             // loaded once under m_Loaded
    std::array<void*, TAVRIX_EXPORT_COUNT + 1> m_Functions{};  // written once under m_Loaded

    std::mutex m_Mutex;
    std::unique_ptr<SessionWriter> m_Session;  // m_Mutex
    // An event sent by another thread while a call is in progress reaches the service only
    // once the call's thread serves its window again: after the call returns, or inside the
    // call when the call waits serving its window (then a call made inside the event comes
    // first). Its line waits until then, so that the recording has the service's order.
    struct PendingEvent {
        Entry entry;
        std::int64_t seq = 0;  // its line, once written
    };
    std::vector<std::shared_ptr<PendingEvent>> m_Pending;  // m_Mutex
    std::thread::id m_CallThread;                          // m_Mutex
    int m_CallDepth = 0;                                   // m_Mutex
    void FlushPending();                                   // m_Mutex held
    std::chrono::steady_clock::time_point m_Begin;         // m_Mutex; set with m_Session

    // The service's window and event message, set by the driver thread's Tavrix_SetMsgWindow
    // before the driver sends any event.
    std::atomic<TavrixWindowHandle> m_ServiceWindow{nullptr};
    std::atomic<std::uint32_t> m_EventMessage{TAVRIX_MESSAGE_EVENT};
    void* m_OwnWindow = nullptr;            // the driver thread's: Windows only
    TavrixWindow m_Relay{};                 // Linux: handed to the driver; fixed once set
    std::atomic<std::int64_t> m_ItemId{0};  // the item the latest item event named
};

}  // namespace QNM::Recording
