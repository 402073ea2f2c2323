// The simulator's replay mode: with "ReplaySession" in section "Simulator" of the generic
// options naming a recorded session folder, the library answers each call the recording covers
// with the recorded result and outputs (texts, numbers, images, option files) and plays the
// recorded events, at the recorded pace or as fast as possible ("ReplayPace=fast"). A call the
// recording does not cover where the replay stands is logged as a mismatch and answered live.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "driver/abi/TavrixDriver.h"
#include "recorder/CallArguments.h"
#include "recorder/RecordedSession.h"
#include "simulator/Options.h"

namespace QNM::Simulator {

class Replay {
public:
    using Log = std::function<void(const std::string& line, bool error)>;

    // Reads the recording; null with the reason (naming the file and line) in `error`.
    static std::shared_ptr<Replay> Open(const ReplaySettings& settings, Log log,
                                        std::string& error);
    ~Replay();
    Replay(const Replay&) = delete;
    Replay& operator=(const Replay&) = delete;

    // Starts the thread that plays the events; it keeps the replay alive until it ends.
    void Start(const std::shared_ptr<Replay>& self);
    // Ends the playing; events in flight are let return.
    void Stop();

    // Where events go (the window of Tavrix_SetMsgWindow).
    void SetWindow(TavrixWindowHandle window, std::int32_t message);

    // The recorded result of the call, its outputs written; nullopt for a mismatch (logged).
    std::optional<std::int32_t> Answer(const char* name,
                                       const std::vector<Recording::CallArgument>& arguments);

private:
    Replay(Recording::RecordedSession session, const ReplaySettings& settings, Log log);
    void Run();
    bool Matches(const Recording::RecordedEntry& entry, const char* name,
                 const std::vector<Recording::CallArgument>& arguments) const;
    bool WriteOutputs(const Recording::RecordedEntry& entry,
                      const std::vector<Recording::CallArgument>& arguments);
    // Logs the calls of [from, to) that nobody made, and gives them up.
    void ReportSkipped(std::size_t from, std::size_t to);
    // The first event at or after the playing thread's position: calls after it wait for it.
    std::size_t NextUnplayedEvent() const;
    // The recording's line of an entry; one past the last line for the end.
    std::size_t LineAt(std::size_t index) const;
    std::string Describe(const char* name,
                         const std::vector<Recording::CallArgument>& arguments) const;

    const Recording::RecordedSession m_Session;
    const ReplaySettings m_Settings;
    const Log m_Log;

    std::mutex m_Mutex;
    std::condition_variable m_Wake;
    // Calls may come in another order around an event than they were recorded in (a request
    // that the service carried out inside an event may come after it, and the other way round):
    // a call is matched against the recorded calls from the first one not yet answered up to the
    // first event not yet played.
    std::vector<bool> m_Answered;           // m_Mutex; one per entry: answered, or given up
    std::size_t m_FirstOpenCall = 0;        // m_Mutex; no call before it is waited for
    std::size_t m_Position = 0;             // m_Mutex; the next entry the playing thread handles
    TavrixWindowHandle m_Window = nullptr;  // m_Mutex; owned by the service
    std::uint32_t m_Message = TAVRIX_MESSAGE_EVENT;  // m_Mutex
    bool m_Quit = false;                             // m_Mutex
    bool m_Playing = false;                          // m_Mutex; an event is being delivered
    std::thread m_Thread;                            // started and ended by the caller
};

}  // namespace QNM::Simulator
