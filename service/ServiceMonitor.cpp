/*
 * Tells the service manager how the running service fares and checks the settings files before the
 * start. ServiceMonitor runs a watcher thread, which decides on keep-alives and status lines, and
 * with a loaded driver a second thread that puts the possibly slow question to the driver. The two
 * meet only in Shared: the watcher marks a question as asked, the answering side marks it as
 * answered, and the watcher's next round judges the marks. Ready starts the threads, Stopping ends
 * the watcher and reports the stop, and Finish waits for the driver question still under way.
 */
#include "service/ServiceMonitor.h"

#include <CivetServer.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iostream>
#include <iterator>
#include <utility>

#include "logging/LogKeys.h"
#include "logging/LogSettings.h"
#include "logging/LogWriter.h"
#include "platform/Platform.h"
#include "platform/ThreadSafety.h"
#include "service/EventLog.h"
#include "service/ServiceInfo.h"
#include "support/SystemErrorText.h"

namespace QNM::Service {

using Util::SystemErrorText;

using QNM::Logging::ServiceLog;

// Shared by the watcher, the driver probe thread, the message loop probe's answer and the
// thread that stops the monitor; every member under `mutex`, which is never held while a probe
// runs or a notification is sent.
struct ServiceMonitor::Shared {
    Platform::Mutex mutex;
    Platform::ConditionVariable changed;                  // notified when any member below changes
    bool stopping TAVRIX_GUARDED_BY(mutex) = false;       // no more keep-alives and status lines
    bool finishing TAVRIX_GUARDED_BY(mutex) = false;      // the driver probe thread ends
    // Begins true, so the first round counts the loop as alive and sends the first probe.
    bool loopAnswered TAVRIX_GUARDED_BY(mutex) = true;    // no message loop probe outstanding
    bool driverAnswered TAVRIX_GUARDED_BY(mutex) = true;  // no transport state query outstanding
    bool driverAsked TAVRIX_GUARDED_BY(mutex) = false;    // the driver probe is to ask once more
    // False when the last query came back empty; transportState then keeps the last state that was
    // known.
    bool driverReachable TAVRIX_GUARDED_BY(mutex) = true;
    bool statusChanged TAVRIX_GUARDED_BY(mutex) = false;  // a new transport state to report
    std::optional<std::int32_t> transportState TAVRIX_GUARDED_BY(mutex);
};

namespace {

// The index is the state's number, so 5 reads "Feeding"; a change of order would misname the
// states.
constexpr const char* kTransportStateNames[] = {
    "ShutDown",    "StartingUp", "ChangeOptions", "EnablingOptions",
    "ReadyToFeed", "Feeding",    "Exception",     "ShuttingDown",
};

// Half the watchdog's interval, so that one late round does not yet miss it: 30 s gives a round
// every 15 s. The lower bound of 1 ms matters for tiny intervals: 1 microsecond halves to 0 in
// whole numbers, and the watcher would then spin.
std::chrono::steady_clock::duration ProbePeriod(std::chrono::microseconds watchdog) {
    if (watchdog.count() <= 0) return ServiceMonitor::kTransportPoll;
    return std::max<std::chrono::steady_clock::duration>(watchdog / 2,
                                                         std::chrono::milliseconds(1));
}

}  // namespace

// Shared is held by shared pointer because a queued message loop answer may run after the monitor
// is gone.
ServiceMonitor::ServiceMonitor(ServiceProbes probes, Notifier notify)
    : m_Probes(std::move(probes)),
      m_Notify(std::move(notify)),
      m_Shared(std::make_shared<Shared>()) {}

// Both calls do no harm when the owner made them before. The joins inside are required: destroying
// a std::thread that is still joinable ends the process. The destructor therefore blocks until a
// driver query in flight has returned.
ServiceMonitor::~ServiceMonitor() {
    Stopping();
    Finish();
}

// With a client, a loaded driver and state 5 this gives "Client connected; transport state 5
// (Feeding)". A state outside the table, such as 8 or -1, is shown as the bare number.
std::string ServiceMonitor::StatusText(bool clientConnected, bool driverLoaded,
                                       std::optional<std::int32_t> transportState,
                                       bool eventOutstanding) {
    std::string text = clientConnected ? "Client connected" : "No client connected";
    if (!driverLoaded) {
        text += "; driver library not loaded, running without a scanner";
    } else if (!transportState) {
        text += "; transport state not known yet";
    } else {
        text += "; transport state " + std::to_string(*transportState);
        if (*transportState >= 0 &&
            *transportState < static_cast<std::int32_t>(std::size(kTransportStateNames))) {
            text += " (";
            text += kTransportStateNames[*transportState];
            text += ")";
        }
    }
    if (eventOutstanding) text += "; an event waits for the client's answer";
    return text;
}

void ServiceMonitor::Ready(bool driverLoaded, std::chrono::microseconds watchdog) {
    // A second call while the watcher runs does nothing; assigning to a joinable std::thread would
    // end the process.
    if (m_Watcher.joinable()) return;
    // These members are written before the threads start and only read by them, which is why they
    // need no lock.
    m_DriverLoaded = driverLoaded;
    m_Watchdog = watchdog;
    m_ReadyStatus = StatusText(m_Probes.clientConnected(), m_DriverLoaded, std::nullopt,
                               m_Probes.eventOutstanding());
    m_Notify("READY=1\nSTATUS=" + m_ReadyStatus);
    if (m_DriverLoaded) m_DriverProbe = std::thread([this] { AskDriver(); });
    m_Watcher = std::thread([this] { Watch(); });
}

// The first call does the work and later ones return at once, so STOPPING=1 is sent at most once.
void ServiceMonitor::Stopping() {
    Shared& shared = *m_Shared;
    {
        Platform::MutexLock lock(shared.mutex);
        if (shared.stopping) return;
        shared.stopping = true;
    }
    shared.changed.NotifyAll();
    // Only a monitor that reported ready reports the stop, and after its last keep-alive.
    if (!m_Watcher.joinable()) return;
    // Joined without the mutex, which the watcher needs to see `stopping` and leave its loop. Once
    // it has ended, no keep-alive or status line can follow STOPPING=1.
    m_Watcher.join();
    m_Notify("STOPPING=1\nSTATUS=Stopping: bringing the scanner to rest");
}

// Sets `stopping` too, so it also ends a monitor whose Stopping was not called; in that case
// STOPPING=1 is not sent.
void ServiceMonitor::Finish() {
    Shared& shared = *m_Shared;
    {
        Platform::MutexLock lock(shared.mutex);
        shared.stopping = true;
        shared.finishing = true;
    }
    shared.changed.NotifyAll();
    if (m_Watcher.joinable()) m_Watcher.join();
    // The query itself is not interrupted: AskDriver sees `finishing` only after transportState
    // has returned.
    if (m_DriverProbe.joinable()) m_DriverProbe.join();
}

// Each turn reads the client and event probes, then, if a round is due, judges the previous
// round's questions and asks new ones, then sends a changed status line and sleeps. The mutex is
// released around every probe and notification.
void ServiceMonitor::Watch() {
    const auto period = ProbePeriod(m_Watchdog);
    const bool watchdog = m_Watchdog.count() > 0;
    const std::shared_ptr<Shared> owner = m_Shared;  // kept alive for the probe's answer
    Shared& shared = *owner;
    // The first round is due at once, so the first keep-alive follows READY=1 without waiting half
    // an interval.
    auto nextProbe = std::chrono::steady_clock::now();
    std::string lastStatus = m_ReadyStatus;
    Platform::MutexLock lock(shared.mutex);
    while (!shared.stopping) {
        const auto now = std::chrono::steady_clock::now();
        lock.Unlock();
        const bool client = m_Probes.clientConnected();
        const bool event = m_Probes.eventOutstanding();
        lock.Lock();
        if (now >= nextProbe) {
            // Counted from this round and not from the planned time, so a delayed thread does not
            // run several rounds in a row to catch up.
            nextProbe = now + period;
            // While an event waits for the admitted client, the driver thread and the message
            // loop both wait for that client: probes queue behind the wait, and that is no hang.
            const bool waitingForClient = event && client;
            // The marks belong to the questions of the round before. With a watchdog of 30 s,
            // rounds fall at 0, 15, 30 and 45 s: if the loop hangs at 20 s, the round at 30 s
            // still finds its probe answered and feeds, and the one at 45 s does not.
            const bool loopAlive = !watchdog || shared.loopAnswered;
            const bool driverAlive =
                !m_DriverLoaded || (shared.driverAnswered && shared.driverReachable);
            const bool feed = watchdog && ((loopAlive && driverAlive) || waitingForClient);
            // At most one probe is outstanding, so a blocked loop does not collect a queue of
            // them.
            const bool askLoop = watchdog && shared.loopAnswered;
            if (askLoop) shared.loopAnswered = false;
            // Done without a watchdog as well, since the status line needs the state; here too a
            // new query waits for the last answer.
            if (m_DriverLoaded && shared.driverAnswered) {
                shared.driverAnswered = false;
                shared.driverAsked = true;
                shared.changed.NotifyAll();
            }
            lock.Unlock();
            if (feed) m_Notify("WATCHDOG=1");
            if (askLoop) {
                // The answer holds its own reference to Shared and touches nothing of the monitor,
                // so it may come late.
                m_Probes.probeMessageLoop([owner] {
                    Shared& answered = *owner;
                    {
                        Platform::MutexLock answeredLock(answered.mutex);
                        answered.loopAnswered = true;
                    }
                    answered.changed.NotifyAll();
                });
            }
            lock.Lock();
        }
        // Cleared under the same lock that reads the state. A state arriving while the
        // notification below is sent sets it again, and the wait is then skipped.
        shared.statusChanged = false;
        const std::string status = StatusText(client, m_DriverLoaded, shared.transportState, event);
        if (status != lastStatus) {
            lastStatus = status;
            lock.Unlock();
            m_Notify("STATUS=" + status);
            lock.Lock();
        }
        // Whichever comes first: with a watchdog of 1 s the next round is due after 500 ms,
        // earlier than the status poll.
        const auto wake = std::min<std::chrono::steady_clock::time_point>(
            nextProbe, std::chrono::steady_clock::now() + kStatusPoll);
        // Probe answers notify the same condition but do not end the wait; a stop or a new
        // transport state does.
        while (!shared.stopping && !shared.statusChanged) {
            if (!shared.changed.WaitUntil(lock, wake)) break;
        }
    }
}

// Has its own thread so that a query that hangs holds up neither the watcher nor Stopping; the
// watcher merely finds driverAnswered still false.
void ServiceMonitor::AskDriver() {
    const std::shared_ptr<Shared> owner = m_Shared;
    Shared& shared = *owner;
    Platform::MutexLock lock(shared.mutex);
    for (;;) {
        while (!shared.driverAsked && !shared.finishing) shared.changed.Wait(lock);
        // Checked before the request is taken, so no new query begins once Finish was called.
        if (shared.finishing) return;
        shared.driverAsked = false;
        lock.Unlock();
        const std::optional<std::int32_t> state = m_Probes.transportState();
        lock.Lock();
        // An empty result counts as answered but not as alive: the keep-alive is withheld, while
        // the question is asked again in the next round.
        shared.driverReachable = state.has_value();
        if (state && state != shared.transportState) {
            shared.transportState = state;
            shared.statusChanged = true;
            shared.changed.NotifyAll();
        }
        // Set under the same lock as driverReachable, so the watcher sees an answer together with
        // its result.
        shared.driverAnswered = true;
    }
}

// ---------------------------------------------------------------------------------------
// The running service

namespace {

// Says it on standard error (the journal under systemd) and in the service's log.
void Report(const std::string& line) {
    std::cerr << line << std::endl;
    ServiceLog().Write(line);
    CopyToEventLog(line);
}

// "FF FE" or "FE FF" when the file begins with a UTF-16 byte-order mark; empty otherwise.
std::string Utf16Mark(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char first[2] = {0, 0};
    // A file that cannot be opened or has fewer than two bytes has no mark.
    if (!in.read(first, 2)) return {};
    // Where char is signed, the byte FF reads as -1 and would not equal 0xFF without the cast.
    const auto a = static_cast<unsigned char>(first[0]);
    const auto b = static_cast<unsigned char>(first[1]);
    if (a == 0xFF && b == 0xFE) return "FF FE";
    if (a == 0xFE && b == 0xFF) return "FE FF";
    return {};
}

// The flag is one for the process, and the exchange lets a single thread log even when two fail
// together; later failures only return false.
bool NotifyOrLogOnce(const std::string& assignments) {
    static std::atomic<bool> failureLogged{false};
    std::string error;
    if (Platform::NotifyServiceManager(assignments, &error)) return true;
    if (!failureLogged.exchange(true)) {
        ServiceLog().Write("WARNING: the service manager could not be notified: ", error);
    }
    return false;
}

}  // namespace

// The driver warning comes before the check for a listener, so it is given without a service
// manager too.
std::unique_ptr<ServiceMonitor> ReportServiceReady(ServiceProbes probes, bool driverLoaded) {
    if (!driverLoaded) {
        Report(std::string("WARNING: the driver library ") + Platform::kDriverLibraryFileName +
               " did not load (looked for in the folder of PathForLoadingTavrix, beside the "
               "executable, then by the loader's search); the service runs without a scanner "
               "and every driver call fails. The log ring TXMemVw has the loader's reasons.");
    }
    if (!Platform::ServiceManagerListens()) return nullptr;
    auto monitor = std::make_unique<ServiceMonitor>(std::move(probes), NotifyOrLogOnce);
    monitor->Ready(driverLoaded, Platform::WatchdogInterval());
    return monitor;
}

// An unusable server settings file stops the start; problems with the logging files and the log
// key are only warned of and leave the result true.
bool CheckSettingsBeforeStart() {
    const std::string path = GetOptionsFile(kServerSettingsFileName);
    const std::string shown = SettingsFileShown(path);
    if (const std::uint32_t code = Platform::ReadWriteOpenError(path); code != 0) {
        Report("ERROR: the settings file " + shown +
               " cannot be opened for reading and writing by this process (" +
               SystemErrorText(code) +
               "). Not starting: its settings (listening ports, access list, TLS) would be "
               "ignored and the built-in ones used. The service's user needs read and write "
               "access to it.");
        return false;
    }
    // Follows the open check because Utf16Mark returns empty for a file it cannot open.
    if (const std::string mark = Utf16Mark(path); !mark.empty()) {
        Report("ERROR: the settings file " + shown + " is saved as UTF-16 (it begins with the " +
               "byte-order mark " + mark +
               "), which the service does not read: its keys would not be found and the "
               "built-in settings used. Not starting. Save it as UTF-8 (or ANSI), for example "
               "with Notepad's \"Save as\", encoding UTF-8.");
        return false;
    }
    for (const auto channel :
         {QNM::Logging::LogChannel::Service, QNM::Logging::LogChannel::Library}) {
        const std::string logSettings = QNM::Logging::ReadLogSettings(channel).settingsPath;
        if (const std::uint32_t code = Platform::ReadWriteOpenError(logSettings); code != 0) {
            Report("WARNING: the logging settings file " + SettingsFileShown(logSettings) +
                   " cannot be opened for reading and writing by this process (" +
                   SystemErrorText(code) + "); its ring has the built-in size.");
        }
    }
    const std::string& keyProblem = QNM::Logging::ProcessLogKeys().problem;
    if (!keyProblem.empty()) {
        Report("WARNING: " + keyProblem +
               ": its log lines cannot be read by anyone else. Give the service's user the key "
               "file (owner, mode 0600).");
    }
    return true;
}

}  // namespace QNM::Service
