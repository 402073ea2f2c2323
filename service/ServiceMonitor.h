// What the service tells the service manager that started it (systemd with Type=notify):
// READY=1 once the endpoint serves, STOPPING=1 when a stop begins, a STATUS= line with the
// client and the transport state, and watchdog keep-alives while the message loop and the
// driver thread are alive. Started any other way (no $NOTIFY_SOCKET) nothing of this runs.
// Also the checks that turn bad installations into clear messages on standard error (the
// journal, under systemd) before the server starts.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace QNM::Service {

// The parts of the running service that the monitor looks at.
struct ServiceProbes {
    // Whether a WebSocket client is admitted.
    std::function<bool()> clientConnected;
    // Whether an event request waits for the client's answer: the driver thread and the message
    // loop then wait for the client, which is not a hang.
    std::function<bool()> eventOutstanding;
    // Queues `answered` to run on the message loop's thread, after what is queued before it.
    std::function<void(std::function<void()> answered)> probeMessageLoop;
    // Asks the driver for the transport state on the driver thread and waits for the answer;
    // empty when the driver thread no longer pumps its messages.
    std::function<std::optional<std::int32_t>()> transportState;
};

class ServiceMonitor {
public:
    // Sends one notification; true when it was sent.
    using Notifier = std::function<bool(const std::string& assignments)>;

    // How often the client's presence is looked at for the status line, and how often the
    // transport state is asked for when there is no watchdog.
    static constexpr std::chrono::milliseconds kStatusPoll{1000};
    static constexpr std::chrono::milliseconds kTransportPoll{30000};

    ServiceMonitor(ServiceProbes probes, Notifier notify);
    // Ends the monitor (Stopping, then Finish).
    ~ServiceMonitor();
    ServiceMonitor(const ServiceMonitor&) = delete;
    ServiceMonitor& operator=(const ServiceMonitor&) = delete;

    // Sends READY=1 with the first status line and starts watching. Without a driver library
    // the driver thread has ended and only the message loop is watched. A zero `watchdog`
    // sends no keep-alives; otherwise one every half interval while both parts answer.
    void Ready(bool driverLoaded, std::chrono::microseconds watchdog);

    // Sends STOPPING=1 with a status line and stops the keep-alives and status lines.
    void Stopping();

    // Waits for a transport state query still in flight; call once the driver thread has
    // stopped pumping (or was never asked), so the query has returned.
    void Finish();

    // The status line: the client, then the transport (or that no driver library is loaded),
    // then whether an event waits for the client's answer.
    static std::string StatusText(bool clientConnected, bool driverLoaded,
                                  std::optional<std::int32_t> transportState,
                                  bool eventOutstanding);

private:
    struct Shared;  // lives as long as a probe can still answer into it

    void Watch();
    void AskDriver();

    ServiceProbes m_Probes;
    Notifier m_Notify;
    std::shared_ptr<Shared> m_Shared;
    bool m_DriverLoaded = false;
    std::chrono::microseconds m_Watchdog{0};
    std::string m_ReadyStatus;  // the status line sent with READY=1
    std::thread m_Watcher;
    std::thread m_DriverProbe;
};

// The service's own use of the monitor, called by the service application's main once the
// endpoint serves: warns when the driver library did not load, and when a service manager
// listens, starts a monitor over `probes` (the running service's parts) that has sent READY=1.
// Null when no service manager listens. The caller owns the monitor: Stopping when a stop
// begins, Finish once the server has stopped.
std::unique_ptr<ServiceMonitor> ReportServiceReady(ServiceProbes probes, bool driverLoaded);

// False, after saying why on standard error and in the log, when the server settings file
// exists but cannot be opened for reading and writing: the settings reader would then take it
// for absent and the server would start on its built-in settings (every address, no access
// list, no TLS) instead of the administrator's. Unusable logging settings files and log key
// file are reported as warnings (their rings still work).
bool CheckSettingsBeforeStart();

}  // namespace QNM::Service
