#include "service/TavrixRemotePocoService.h"

#include <Poco/Util/HelpFormatter.h>
#include <Poco/Util/IntValidator.h>
#include <Poco/Util/Option.h>
#include <Poco/Util/OptionCallback.h>
#include <Poco/Util/OptionException.h>
#include <Poco/Util/OptionProcessor.h>

#include <iostream>

#include "TavrixPackageVersion.h"
#include "driver/TavrixThread.h"
#include "logging/LogWriter.h"
#include "platform/FolderAccess.h"
#include "platform/Platform.h"
#include "service/DataFolders.h"
#include "service/Server.h"
#include "service/ServiceInfo.h"
#include "service/ServiceMonitor.h"
#include "service/StartupReport.h"

using QNM::Logging::FunctionTrace;
using QNM::Logging::ServiceLog;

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
        return Poco::Util::Application::EXIT_USAGE;
    }
    // Settings that a standard user could have planted end the start of a privileged process or
    // of the service here, as does a settings file the service cannot use (no restart helps).
    const bool startedByServiceManager =
        platform::ServiceManagerListens() || config().getBool("application.runAsService", false);
    if (!CheckDataFoldersBeforeStart(platform::RunsPrivileged(), startedByServiceManager) ||
        !CheckSettingsBeforeStart()) {
        return Poco::Util::Application::EXIT_CONFIG;
    }
    // Every thread started from here inherits the blocked termination signals, so the
    // framework's wait below is the one that receives them.
    platform::BlockTerminationSignals();
    bool driverLoaded = false;
    try {
        driverLoaded = m_Server.StartServer(true);
    } catch (const ServerStartFailure&) {
        // The server's reason is on standard error and in the log already.
        return Poco::Util::Application::EXIT_SOFTWARE;
    }
    const DriverLoadReport driver = m_Server.Driver.LoadReport();
    const std::string fallback =
        DriverFallbackWarning(driver, GetOptionsFile("TavrixServerConfig.ini"));
    if (!fallback.empty()) ReportWarnings({fallback});
    ReportReady(*m_Server.WebServer, m_Server.ServerOptions, driver);
    std::unique_ptr<ServiceMonitor> monitor = ReportServiceReady(m_Server.Probes(), driverLoaded);
    waitForTerminationRequest();
    if (monitor) monitor->Stopping();
    m_Server.StopServer();
    if (m_Server.Driver.DriverLeftBehind()) {
        // The monitor's question for the transport state may wait on the driver thread for
        // ever: it is left as it is, like the driver, and the process ends without tearing
        // anything down (main).
        static_cast<void>(monitor.release());
        return Poco::Util::Application::EXIT_SOFTWARE;
    }
    if (monitor) monitor->Finish();
    return Poco::Util::Application::EXIT_OK;
}
