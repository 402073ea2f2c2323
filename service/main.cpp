// Process entry of TavrixRemoteService. On Windows the entry takes the command line in wide
// characters, as the framework's Windows entry expects, so that a display name or description
// given at registration keeps every character (the framework turns the arguments into UTF-8).
#include <Poco/Exception.h>
#include <Poco/UnicodeConverter.h>

#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "logging/LogWriter.h"
#include "platform/Daemon.h"
#include "platform/DynamicLoader.h"
#include "platform/Environment.h"
#include "platform/Paths.h"
#include "platform/ServiceManager.h"
#include "service/DriverBounds.h"
#include "service/EventLog.h"
#include "service/InstallerSteps.h"
#include "service/Server.h"
#include "service/ServiceInfo.h"
#include "service/ServiceManagerSetup.h"
#include "service/TavrixRemotePocoService.h"

namespace QNM::Service {

namespace {

[[maybe_unused]] std::string ArgumentText(const char* argument) {
    return argument;
}

[[maybe_unused]] std::string ArgumentText(const wchar_t* argument) {
    std::string text;
    Poco::UnicodeConverter::toUTF8(argument, text);
    return text;
}

// The option that makes the service a daemon (Linux; the framework's own daemon start is not
// used: its starting process ends with 0 before the daemon has even read its settings).
constexpr const char* kDaemonOption = "--daemon";

// The service as the Windows service manager runs it (see Platform::RunUnderServiceManager).
Platform::ServiceRun ServiceRunOf(TavrixRemotePocoService& application) {
    Platform::ServiceRun run;
    run.main = [&application](const std::vector<std::string>& arguments) {
        return application.RunAsService(arguments);
    };
    run.stopRequested = [] { Poco::Util::ServerApplication::terminate(); };
    run.startBound = [] { return ServiceStartBound(GetOptionsFile(kServerSettingsFileName)); };
    run.firstStopStep = kStopAfterDriverBound;
    run.exitCodesWithoutRecovery = SettingsMistakeExitCodes();
    return run;
}

template <class Char>
int RunService(int argc, Char** argv) {
    // Before any library loads: no library is ever taken from the current directory (a
    // service's is the system folder) or from PATH by its bare name.
    if (std::string error; !Platform::UseSafeLibrarySearchOrder(error)) {
        const std::string line = "WARNING: the safe library search order is not set: " + error;
        std::cerr << line << std::endl;
        CopyToEventLog(line);
    }
    int result = Poco::Util::Application::EXIT_SOFTWARE;
    // The service's one owner of its state; destroyed after the application, embedded server
    // first.
    TavrixRemoteServer server;
    try {
        TavrixRemotePocoService application(server);
        std::vector<std::string> arguments;
        for (int i = 0; i < argc; ++i) arguments.push_back(ArgumentText(argv[i]));
        // The installer package's steps (checking and writing its properties, completing the
        // registration its tables made) are no run of the service.
        if (const std::optional<int> step = RunInstallerStep(arguments)) return *step;
        application.ChooseOptionStyle(arguments);
        // An option the framework would refuse ends the program with 78 on both systems.
        if (const std::string mistake = application.OptionMistake(arguments); !mistake.empty()) {
            std::cerr << mistake << std::endl;
            CopyToEventLog("ERROR: " + mistake);
            return Poco::Util::Application::EXIT_CONFIG;
        }
        // The daemon's arguments without the daemon option; the starter waits for its report
        // and ends with its status.
        std::vector<Char*> kept;
        for (int i = 0; i < argc; ++i) {
            if (arguments[i] != kDaemonOption) kept.push_back(argv[i]);
        }
        kept.push_back(nullptr);
        if (kept.size() != static_cast<std::size_t>(argc) + 1) {
            const Platform::DaemonStart start = Platform::BecomeDaemon();
            if (start.starter) return start.starterStatus;
            if (!start.error.empty()) {
                std::cerr << "ERROR: the service cannot start as a daemon: " << start.error
                          << std::endl;
                return Poco::Util::Application::EXIT_OSERR;
            }
            application.RunAsDaemon();
        }
        const auto action = application.RequestedAction(arguments);
        if (action != TavrixRemotePocoService::Action::Run ||
            !Platform::RunUnderServiceManager(ServiceRunOf(application), result)) {
            result = application.run(static_cast<int>(kept.size()) - 1, kept.data());
        }
        // What the framework's registration and removal leave out.
        if (result == Poco::Util::Application::EXIT_OK &&
            action == TavrixRemotePocoService::Action::Register) {
            result = CompleteServiceRegistration(ServiceName(), Platform::ExecutablePath());
        }
        if (result == Poco::Util::Application::EXIT_OK &&
            action == TavrixRemotePocoService::Action::Unregister) {
            result = CompleteServiceRemoval(ServiceName());
        }
    } catch (const Poco::Exception& error) {
        std::cerr << error.displayText() << std::endl;
        CopyToEventLog("ERROR: " + error.displayText());
        result = Poco::Util::Application::EXIT_SOFTWARE;
    }
    // A daemon that ends before it was ready: its starter ends with the same status.
    Platform::DaemonStartEnded(result);
    if (server.DriverLeftBehind()) {
        // A thread may still be inside the driver library, using the parts of the server: none
        // of them may be destroyed, and the library may not be unloaded under it.
        const std::string line =
            "The driver library's thread has not returned: the process ends "
            "now with exit code " +
            std::to_string(result) +
            ", leaving the library loaded and the service's parts as they "
            "are.";
        std::cerr << line << std::endl;
        QNM::Logging::ServiceLog().Write(line);
        std::cout.flush();
        Platform::EndProcessNow(result);
    }
    return result;
}

}  // namespace

}  // namespace QNM::Service

#if defined(_WIN32)
int wmain(int argc, wchar_t** argv) {
    return QNM::Service::RunService(argc, argv);
}
#else
int main(int argc, char** argv) {
    return QNM::Service::RunService(argc, argv);
}
#endif
