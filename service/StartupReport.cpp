/*
 * Puts the outcome of a start, driver timeouts and the present health into words for the console,
 * the service log, the event log and the health answer. While the embedded server starts, its log
 * callback feeds a process-wide collection; StartEmbeddedServer opens and closes that collection
 * around the constructor and builds the failure reason from it. The functions that compose text
 * are kept apart from those that write it out, and ReportReady joins the two for the ready line.
 */
#include "service/StartupReport.h"

#include <chrono>
#include <cstdlib>
#include <iostream>

#include "TavrixPackageVersion.h"
#include "logging/LogWriter.h"
#include "metrics/ServiceMetrics.h"
#include "platform/ErrorText.h"
#include "platform/ThreadSafety.h"
#include "service/DriverBounds.h"
#include "service/EventLog.h"
#include "service/Server.h"
#include "service/ServerConfiguration.h"

namespace QNM::Service {

using Driver::DriverLoadReport;
using Session::SecondsText;
using WebSocket::HealthSnapshot;
using WebSocket::kNoClient;

using QNM::Logging::ServiceLog;

namespace {

// The messages the embedded server logs while it starts; it reports why a start failed only
// through them (its start-up error text is only the summary).
// The server calls back on its own threads, through a plain function: one collection per
// process, reached through ServerStartMessages().
class StartMessages {
public:
    // Clears what an earlier start left, so a reason is built from this start's messages alone.
    void Begin() TAVRIX_EXCLUDES(m_Lock) {
        Platform::MutexLock lock(m_Lock);
        m_Collecting = true;
        m_Collected.clear();
    }
    void Add(const char* message) TAVRIX_EXCLUDES(m_Lock) {
        Platform::MutexLock lock(m_Lock);
        // Messages outside a start are not kept here, so the collection does not grow while the
        // service runs; OnServerMessage logs them all the same.
        if (m_Collecting) m_Collected.emplace_back(message);
    }
    std::vector<std::string> End() TAVRIX_EXCLUDES(m_Lock) {
        Platform::MutexLock lock(m_Lock);
        m_Collecting = false;
        // The result is moved out before the lock is released. What the move leaves behind does
        // not matter, since Begin clears it.
        return std::move(m_Collected);
    }

private:
    Platform::Mutex m_Lock;  // held only to change the collection
    bool m_Collecting TAVRIX_GUARDED_BY(m_Lock) = false;
    std::vector<std::string> m_Collected TAVRIX_GUARDED_BY(m_Lock);
};

StartMessages& ServerStartMessages() {
    // Made on first use, which C++ guards when several server threads arrive together.
    static StartMessages messages;
    return messages;
}

int OnServerMessage(const mg_connection* /*connection*/, const char* message) {
    if (message == nullptr) return 0;
    ServiceLog().Write("embedded server: ", message);
    // The server's own refusal of an address that its access list does not allow.
    if (std::string_view(message).ends_with(" is not allowed to connect")) {
        Metrics::Metrics().Refused(Metrics::Refusal::AccessList);
    }
    ServerStartMessages().Add(message);
    return 0;  // the server still writes its own error log when one is configured
}

const CivetCallbacks* ServerCallbacks() {
    // Static, so the pointer handed to the server stays valid as long as the process runs.
    static const CivetCallbacks callbacks = [] {
        CivetCallbacks made;
        made.log_message = &OnServerMessage;
        return made;
    }();
    return &callbacks;
}

// The list alternates names and values, so names stand at even places. The first match counts, a
// last name without a value is passed over, and an absent name gives an empty text.
std::string OptionValue(const std::vector<std::string>& options, const std::string& name) {
    for (std::size_t i = 0; i + 1 < options.size(); i += 2) {
        if (options[i] == name) return options[i + 1];
    }
    return std::string();
}

// The embedded server ends a failed socket call's message with the system's error code and a
// text, "cannot bind to 127.0.0.1:8080: 98 (Address already in use)"; on Windows that text is
// the C library's for an unrelated code. The system's own text for the code takes its place, and
// when the system has none, the code stands alone.
std::string WithSystemErrorText(const std::string& message) {
    if (message.empty() || message.back() != ')') return message;
    const std::size_t open = message.rfind(" (");
    if (open == std::string::npos) return message;
    // When the message begins with " (", open - 1 wraps round to the largest value and the search
    // covers the whole text; the next check then returns the message unchanged.
    const std::size_t digits = message.rfind(' ', open - 1);
    if (digits == std::string::npos || digits + 1 >= open) return message;
    const std::string number = message.substr(digits + 1, open - digits - 1);
    // Nine digits at most, as 999999999 still fits into 32 bits.
    if (number.find_first_not_of("0123456789") != std::string::npos || number.size() > 9)
        return message;
    const auto code = static_cast<std::uint32_t>(std::strtoul(number.c_str(), nullptr, 10));
    std::string text;
    if (!Platform::SystemMessageText(code, text)) return message.substr(0, open);
    return message.substr(0, open) + " (" + text + ")";
}

// At most 64 characters of a text the driver gave, each control character shown as "?".
std::string PrintableExcerpt(const std::string& text) {
    constexpr std::size_t kLongest = 64;
    std::string shown = text.substr(0, kLongest);
    for (char& c : shown) {
        // The cast keeps bytes from 0x80 up, which a signed char makes negative, from being taken
        // for control characters; UTF-8 letters thus stay.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    }
    // 64 bytes are shown whole; of 65 the first 64 are shown, followed by dots.
    return text.size() > kLongest ? shown + "..." : shown;
}

}  // namespace

void ReportWarnings(const std::vector<std::string>& warnings) {
    for (const std::string& line : warnings) {
        std::cerr << line << std::endl;
        ServiceLog().Write(line);
        CopyToEventLog(line);
    }
}

// The last message is taken as the server's summary and goes in brackets behind the causes: "A",
// "B", "C" become "A; B [C]". Without messages the exception's text serves.
std::string StartFailureReason(const std::vector<std::string>& messages,
                               const std::string& fallback) {
    if (messages.empty()) return fallback;
    std::string reason;
    for (std::size_t i = 0; i + 1 < messages.size(); ++i) {
        if (!reason.empty()) reason += "; ";
        reason += WithSystemErrorText(messages[i]);
    }
    // Reached with a single message, which then stands without brackets.
    if (reason.empty()) return messages.back();
    return reason + " [" + messages.back() + "]";
}

// Returns a running server or throws ServerStartFailure, so the caller gets no null from it. Begin
// must come before the constructor, because the messages arrive while it runs.
std::unique_ptr<CivetServer> StartEmbeddedServer(const std::vector<std::string>& options,
                                                 const std::string& settingsFile) {
    ServerStartMessages().Begin();
    std::unique_ptr<CivetServer> server;
    std::string failure;
    try {
        server = std::make_unique<CivetServer>(options, ServerCallbacks());
    } catch (const std::exception& error) {
        failure = error.what();
    }
    // Ends the collection before success and failure part, so neither leaves it open.
    std::vector<std::string> messages = ServerStartMessages().End();
    if (server) return server;
    bool namesSettings = false;
    const std::string reason = ServerConfiguration::WithSettingNames(
        StartFailureReason(messages, failure), &namesSettings);
    const std::string line =
        "ERROR: the embedded server cannot start: " + reason +
        ". The service ends (exit code 70)." +
        (namesSettings ? " The settings are in section [Server Connection] of " + settingsFile + "."
                       : std::string());
    std::cerr << line << std::endl;
    ServiceLog().Write(line);
    CopyToEventLog(line);
    // The full line has been written by now; the exception carries only the reason.
    throw ServerStartFailure(reason);
}

// Only reports; ending the process with the exit code named in the text is left to the caller.
void ReportDriverStartTimeout(std::chrono::milliseconds bound,
                              const std::string& whatHasNotReturned,
                              const std::string& settingsPath) {
    const std::string line =
        "ERROR: the driver library did not finish starting within " + SecondsText(bound) + " (" +
        whatHasNotReturned +
        "; a driver may wait for a scanner, or show a dialog that nobody sees). The service "
        "ends (exit code 70). " +
        kDriverStartTimeoutKey + " in section [" + kTavrixOptionsSection + "] of " + settingsPath +
        " sets how long the start waits.";
    std::cerr << line << std::endl;
    ServiceLog().Write(line);
    CopyToEventLog(line);
}

// Names no exit code, unlike the start's timeout, because the stop goes on without the driver.
void ReportDriverStopTimeout(std::chrono::milliseconds budget,
                             const std::string& whatHasNotReturned) {
    const std::string line = "ERROR: the driver library did not finish stopping within " +
                             SecondsText(budget) + " (" + whatHasNotReturned +
                             "). The service stops without it.";
    std::cerr << line << std::endl;
    ServiceLog().Write(line);
    CopyToEventLog(line);
}

// Builds the text from its arguments alone and writes nothing.
std::string ReadyLine(const std::vector<ListeningPort>& configured,
                      const std::vector<BoundPort>& bound, const DriverLoadReport& driver) {
    std::string line = "TavrixRemoteService ready: listening on ";
    // Bound ports are paired with the configured ones by position, which holds only if the counts
    // agree. An entry with port 0 that the system bound to 49152 is then shown with 49152; with
    // two entries and one bound port the configured texts are used.
    const bool matched = bound.size() == configured.size();
    for (std::size_t i = 0; i < configured.size(); ++i) {
        const ListeningPort& entry = configured[i];
        if (i != 0) line += ", ";
        const std::string port = matched ? std::to_string(bound[i].port) : entry.port;
        line += std::string(entry.tls ? "wss" : "ws") + "://" + UrlHost(entry) + ":" + port + "/";
        if (entry.redirect) line += " (redirects to TLS)";
        if (entry.host.empty()) line += " (every address)";
    }
    if (!driver.Loaded()) return line + "; driver library not loaded, running without a scanner";
    line += "; driver library loaded from " + driver.loadedFrom;
    // Asked before the version, so the simulator is named as such even when it has a version text.
    if (driver.simulator) return line + " (the simulated scanner)";
    if (driver.version.empty()) return line + " (a scanner's driver, no version text)";
    return line + " (a scanner's driver, version \"" + PrintableExcerpt(driver.version) + "\")";
}

void ReportReady(const CivetServer& server, const std::vector<std::string>& options,
                 const DriverLoadReport& driver) {
    // Room for 16 ports. With more configured than that the counts differ, and ReadyLine shows the
    // configured texts.
    std::vector<mg_server_port> ports(16);
    const int count =
        mg_get_server_ports(server.getContext(), static_cast<int>(ports.size()), ports.data());
    std::vector<BoundPort> bound;
    // A count of zero or below adds nothing.
    for (int i = 0; i < count; ++i) bound.push_back(BoundPort{ports[i].port, ports[i].is_ssl != 0});
    const std::string line =
        ReadyLine(ParseListeningPorts(OptionValue(options, "listening_ports")), bound, driver);
    std::cout << line << std::endl;
    ServiceLog().Write(line);
    CopyToEventLog(line);
}

// An empty result means that there was no fallback and nothing to warn of. The simulator gets its
// own wording, since the service then looks healthy while no real scanner is driven.
std::string DriverFallbackWarning(const DriverLoadReport& driver, const std::string& settingsFile) {
    if (!driver.FellBackFromSetting()) return {};
    return "WARNING: PathForLoadingTavrix=" + driver.setting + " (section [Tavrix Options] of " +
           settingsFile + ") names " + driver.firstFile +
           ", which did not load: " + driver.firstFailure +
           ". The driver library loaded instead is " + driver.loadedFrom +
           (driver.simulator ? ", the simulated scanner: no real scanner is driven."
                             : ", not the one the settings name.") +
           " Correct the setting and restart the service.";
}

// The values are asked for one after another, not at one instant, so the client or the driver's
// state may change in between.
HealthSnapshot CurrentHealth(TavrixRemoteServer& server) {
    HealthSnapshot snapshot;
    snapshot.version = kPackageVersion;
    snapshot.starting = server.DriverStarting();
    snapshot.clientConnected = server.CurrentClient() != kNoClient;
    // Both must hold: with a peer but no current client, the address and the duration stay unset.
    if (const auto peer = server.CurrentPeer(); peer && snapshot.clientConnected) {
        if (!peer->address.empty()) snapshot.clientAddress = peer->address;
        // The steady clock keeps the duration right when the system time is changed; part seconds
        // are dropped, so 59.9 s gives 59.
        snapshot.clientConnectedSeconds = std::chrono::duration_cast<std::chrono::seconds>(
                                              std::chrono::steady_clock::now() - peer->since)
                                              .count();
    }
    snapshot.driverLoaded = server.DriverLoaded();
    // Without a driver the library, version, simulator and fallback fields keep their initial
    // values.
    if (snapshot.driverLoaded) {
        const DriverLoadReport driver = server.LoadReport();
        snapshot.driverLibrary = driver.loadedFrom;
        snapshot.driverVersion = driver.version;
        snapshot.simulatedScanner = driver.simulator;
        snapshot.driverLibraryFallback = driver.FellBackFromSetting();
    }
    snapshot.transportState = server.LastReportedTransportState();
    snapshot.eventOutstanding = server.EventOutstanding();
    return snapshot;
}

}  // namespace QNM::Service
