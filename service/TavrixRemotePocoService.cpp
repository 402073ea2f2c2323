#include "service/TavrixRemotePocoService.h"

#if defined(_WIN32)
#include <Poco/NamedEvent.h>
#include <Poco/Process.h>
#endif
#include <Poco/Util/HelpFormatter.h>
#include <Poco/Util/IntValidator.h>
#include <Poco/Util/Option.h>
#include <Poco/Util/OptionCallback.h>
#include <Poco/Util/OptionException.h>
#include <Poco/Util/OptionProcessor.h>

#include <filesystem>
#include <iostream>
#include <system_error>

#include "TavrixPackageVersion.h"
#include "logging/LogWriter.h"
#include "platform/Daemon.h"
#include "platform/FolderAccess.h"
#include "platform/Platform.h"
#include "service/DataFolders.h"
#include "service/DriverBounds.h"
#include "service/EventLog.h"
#include "service/Server.h"
#include "service/ServiceInfo.h"
#include "service/ServiceMonitor.h"
#include "service/StartupReport.h"
#include "session/TavrixDriverSession.h"

namespace QNM::Service {

using Driver::DriverLoadReport;
using Session::SecondsText;

using QNM::Logging::FunctionTrace;
using QNM::Logging::ServiceLog;

namespace {

// What --help says after the options: the settings file this process would read, the
// environment variables it reads, and its exit codes.
std::string HelpFooter() {
    const std::string settings = GetOptionsFile(kServerSettingsFileName);
    const std::string shown = SettingsFileShown(settings);
    std::string text = "Settings file: " + shown;
    if (shown != settings) text += " (read through " + settings + ")";
    text +=
        "\n  (beside the executable when a TavrixServerConfig.ini is there, else below the common "
        "data folder); section [Server Connection]: ListeningPorts, AllowedOrigins, "
        "AccessControlList, SslCertificatePath, AccessLogFile, ErrorLogFile; section [Tavrix "
        "Options]: PathForLoadingTavrix, DriverStartTimeout.\n"
        "Environment:\n"
        "  TAVRIX_COMMON_DATA_DIR    the common data folder (settings, logging settings, log key "
        "file), else the system's\n"
        "  TAVRIX_PROGRAM_FILES_DIR  the programs folder, else the system's\n"
        "  TAVRIX_SHM_NAMESPACE      a namespace of the log rings (tavrix-logread needs the same)\n"
        "  NOTIFY_SOCKET, WATCHDOG_USEC  set by systemd: readiness, status and watchdog reports\n"
        "Exit codes:\n"
        "  0   stopped on request\n"
        "  64  an argument that is no option\n"
        "  70  the embedded server could not start (port in use, certificate), the driver library "
        "did not finish its start, or its stop did not return\n"
        "  71  no daemon could be started (Linux)\n"
        "  78  a wrong option, a pid file that cannot be written, or a settings file the service "
        "cannot use\n"
        "With --daemon (Linux) the starting command waits until the service serves or has failed, "
        "prints what the service printed until then, and ends with the same exit code.";
    return text;
}

// Room beyond the driver's stop budget in the wait hint of that step of a stop.
constexpr std::chrono::seconds kStopProgressMargin{2};
}  // namespace

bool TavrixRemotePocoService::ReadsUnixStyleOptions(const std::vector<std::string>& arguments) {
#if defined(_WIN32)
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        if (!arguments[i].empty() && arguments[i].front() == '-') return true;
    }
    return false;
#else
    (void)arguments;
    return true;
#endif
}

void TavrixRemotePocoService::ChooseOptionStyle(const std::vector<std::string>& arguments) {
    m_UnixStyleOptions = ReadsUnixStyleOptions(arguments);
    setUnixOptions(m_UnixStyleOptions);
}

std::string TavrixRemotePocoService::OptionMistake(const std::vector<std::string>& arguments) {
    Poco::Util::OptionSet known;
    defineOptions(known);
    Poco::Util::OptionProcessor processor(known);
    processor.setUnixStyle(m_UnixStyleOptions);
    try {
        for (std::size_t i = 1; i < arguments.size(); ++i) {
            std::string name;
            std::string value;
            // Both options end the reading of the command line where they stand.
            if (processor.process(arguments[i], name, value) &&
                (name == "help" || name == "version")) {
                return {};
            }
        }
        processor.checkRequired();
    } catch (const Poco::Util::OptionException& mistake) {
        return mistake.displayText();
    }
    return {};
}

TavrixRemotePocoService::Action TavrixRemotePocoService::RequestedAction(
    const std::vector<std::string>& arguments) {
    Poco::Util::OptionSet known;
    defineOptions(known);
    Poco::Util::OptionProcessor processor(known);
    processor.setUnixStyle(m_UnixStyleOptions);
    Action action = Action::Run;
    try {
        for (std::size_t i = 1; i < arguments.size(); ++i) {
            std::string name;
            std::string value;
            if (!processor.process(arguments[i], name, value)) continue;
            if (name == "help" || name == "version") return Action::Run;
            if (name == "registerService") action = Action::Register;
            if (name == "unregisterService") action = Action::Unregister;
        }
    } catch (const Poco::Util::OptionException&) {
        return Action::Run;  // OptionMistake says what is wrong
    }
    return action;
}

int TavrixRemotePocoService::RunAsService(const std::vector<std::string>& arguments) {
    // As the framework's own service entry does, with the framework's exit codes.
    try {
        config().setBool("application.runAsService", true);
        init(arguments);
        return run();
    } catch (const Poco::Exception& error) {
        const std::string line = "ERROR: the service cannot start: " + error.displayText();
        ServiceLog().Write(line);
        CopyToEventLog(line);
        return Poco::Util::Application::EXIT_CONFIG;
    }
}

void TavrixRemotePocoService::WaitForStopRequest() {
#if defined(_WIN32)
    // Not the framework's own wait: its console handler answers the console's close at once,
    // and Windows then ends the process before the driver is shut down (see main).
    Poco::NamedEvent stop(Poco::ProcessImpl::terminationEventName(Poco::Process::id()));
    stop.wait();
#else
    waitForTerminationRequest();
#endif
}

void TavrixRemotePocoService::initialize(Poco::Util::Application& self) {
    if (versionRequested) {
        // Printing the version touches neither the log rings nor the key file.
        ServerApplication::initialize(self);
        return;
    }
    // Both log channels attach to their rings here, on the main thread: not later on one of
    // the embedded server's threads, whose stacks are small.
    QNM::Logging::LibraryLog();
    FunctionTrace trace(ServiceLog(), false, "TavrixRemotePocoService::initialize");
    loadConfiguration();
    ServerApplication::initialize(self);
    ServiceLog().Write("starting up");
}

void TavrixRemotePocoService::uninitialize() {
    if (versionRequested) {
        ServerApplication::uninitialize();
        return;
    }
    FunctionTrace trace(ServiceLog(), false, "TavrixRemotePocoService::uninitialize");
    ServiceLog().Write("shutting down");
    ServerApplication::uninitialize();
}

void TavrixRemotePocoService::handleOption(const std::string& name, const std::string& value) {
    ServerApplication::handleOption(name, value);
    // Registering (an administrator's act) makes the data folders with their access list, so
    // that no standard user can make them first.
    if (name == "registerService") {
        for (const std::string& failure : PrepareDataFolders()) {
            std::cerr << "WARNING: " << failure << std::endl;
        }
    }
}

void TavrixRemotePocoService::defineOptions(Poco::Util::OptionSet& options) {
    ServerApplication::defineOptions(options);
    options.addOption(
        Poco::Util::Option("help", "h", "display help information on command line arguments")
            .required(false)
            .repeatable(false)
            .callback(Poco::Util::OptionCallback<TavrixRemotePocoService>(
                this, &TavrixRemotePocoService::handleHelp)));
    options.addOption(Poco::Util::Option("version", "", "display the version and exit")
                          .required(false)
                          .repeatable(false)
                          .callback(Poco::Util::OptionCallback<TavrixRemotePocoService>(
                              this, &TavrixRemotePocoService::handleVersion)));
}

void TavrixRemotePocoService::handleHelp(const std::string& /*name*/,
                                         const std::string& /*value*/) {
    helpRequested = true;
    displayHelp();
    stopOptionsProcessing();
}

void TavrixRemotePocoService::handleVersion(const std::string& /*name*/,
                                            const std::string& /*value*/) {
    versionRequested = true;
    std::cout << commandName() << ' ' << kPackageVersion << std::endl;
    stopOptionsProcessing();
}

void TavrixRemotePocoService::displayHelp() {
    Poco::Util::HelpFormatter helpFormatter(options());
    helpFormatter.setCommand(commandName());
    helpFormatter.setUnixStyle(m_UnixStyleOptions);
    helpFormatter.setUsage("OPTIONS");
    helpFormatter.format(std::cout);
    // Not through the formatter, which would break a path with blanks across lines.
    std::cout << "\n" << HelpFooter() << std::endl;
}

int TavrixRemotePocoService::main(const std::vector<std::string>& args) {
    if (helpRequested || versionRequested) return Poco::Util::Application::EXIT_OK;
    // The service takes options only: anything else is a mistake (an option of the other
    // style, say), which must not start the service.
    if (!args.empty()) {
        const std::string line = "ERROR: unknown argument \"" + args.front() + "\"; " +
                                 (m_UnixStyleOptions ? "--help" : "/help") + " lists the options.";
        std::cerr << line << std::endl;
        ServiceLog().Write(line);
        CopyToEventLog(line);
        return Poco::Util::Application::EXIT_USAGE;
    }
    if (m_RunsAsDaemon) {
        // A daemon holds no folder of the one who started it (a pid file given by a relative
        // name is written by now).
        std::error_code ignored;
        std::filesystem::current_path("/", ignored);
    }
    // Settings that a standard user could have planted end the start of a privileged process or
    // of the service here, as does a settings file the service cannot use (no restart helps).
    const bool startedByServiceManager =
        Platform::ServiceManagerListens() || config().getBool("application.runAsService", false);
    if (!CheckDataFoldersBeforeStart(Platform::RunsPrivileged(), startedByServiceManager) ||
        !CheckSettingsBeforeStart()) {
        return Poco::Util::Application::EXIT_CONFIG;
    }
    // Every thread started from here inherits the blocked termination signals, so the
    // framework's wait below is the one that receives them.
    Platform::BlockTerminationSignals();
    // From here Ctrl+C, Ctrl+Break and the console's close (Windows) ask for the stop; the close
    // waits for it.
    Platform::HandleConsoleStop([] { ServerApplication::terminate(); });
    bool driverLoaded = false;
    try {
        driverLoaded = m_Server.StartServer(true);
    } catch (const ServerStartFailure&) {
        // The server's reason is on standard error and in the log already.
        return Poco::Util::Application::EXIT_SOFTWARE;
    }
    const DriverLoadReport driver = m_Server.LoadReport();
    const std::string fallback =
        DriverFallbackWarning(driver, SettingsFileShown(GetOptionsFile(kServerSettingsFileName)));
    if (!fallback.empty()) ReportWarnings({fallback});
    ReportReady(*m_Server.EmbeddedServer(), m_Server.ServerOptions(), driver);
    std::unique_ptr<ServiceMonitor> monitor = ReportServiceReady(m_Server.Probes(), driverLoaded);
    std::cout.flush();
    Platform::DaemonReady();
    Platform::ReportServiceRunning();
    WaitForStopRequest();
    // The console's close leaves the process 5 s: the driver's part of the stop gets less then.
    const bool consoleClosing = Platform::ConsoleClosing();
    const std::chrono::milliseconds budget =
        consoleClosing ? ConsoleCloseStopBudget() : DriverStopBudget();
    if (consoleClosing) {
        ServiceLog().Write("The console closes: the driver's stop takes at most ",
                           SecondsText(budget), ".");
    }
    Platform::ReportStopProgress(budget + kStopProgressMargin);
    if (monitor) monitor->Stopping();
    m_Server.StopServer(budget);
    if (consoleClosing && !m_Server.DriverLeftBehind()) {
        // The last the person (or the console's log) sees: Windows ends the process now.
        const std::string line =
            "The console closes: the driver library is at rest and shut down; the process ends.";
        std::cout << line << std::endl;
        ServiceLog().Write(line);
    }
    Platform::ConsoleStopFinished();
    Platform::ReportStopProgress(kStopAfterDriverBound);
    if (m_Server.DriverLeftBehind()) {
        // The monitor's question for the transport state may wait on the driver thread for
        // ever: it is left as it is, like the driver, and the process ends without tearing
        // anything down (main).
        static_cast<void>(monitor.release());
        return Poco::Util::Application::EXIT_SOFTWARE;
    }
    // The port is let go before the service manager hears of the stop: a start right after it
    // binds the port again, and no client reaches a service that reports itself stopped.
    m_Server.CloseServer();
    if (monitor) monitor->Finish();
    return Poco::Util::Application::EXIT_OK;
}

}  // namespace QNM::Service
