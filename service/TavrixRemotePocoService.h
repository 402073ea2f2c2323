// The service application: wires the framework's life cycle to the server's StartServer and
// StopServer.
#pragma once

#include <Poco/Util/OptionSet.h>
#include <Poco/Util/ServerApplication.h>

#include <string>
#include <vector>

namespace QNM::Service {

class TavrixRemoteServer;

class TavrixRemotePocoService : public Poco::Util::ServerApplication {
public:
    // `server` is built by the process entry and outlives the application.
    explicit TavrixRemotePocoService(TavrixRemoteServer& server) : m_Server(server) {}
    ~TavrixRemotePocoService() override = default;

    // Whether the command line's options are read in the Linux style ("--name=value", "-h"),
    // else in the Windows style ("/name=value"). Linux: always. Windows, where the framework
    // reads the Windows style: when an argument after the program's name begins with "-", so
    // that the documented options work there too and "/registerService" keeps working.
    static bool ReadsUnixStyleOptions(const std::vector<std::string>& arguments);

    // Chooses the option style before `run` reads the options (see ReadsUnixStyleOptions).
    void ChooseOptionStyle(const std::vector<std::string>& arguments);

    // The framework's text for the first option of `arguments` (the program's name first) that
    // it would refuse (unknown, ambiguous, missing its value), read in the chosen style and up to
    // "--help" or "--version"; empty when there is none. Checked before `run` because the
    // framework's Windows entry ends such a command line with 70 instead of 78.
    std::string OptionMistake(const std::vector<std::string>& arguments);

    // This process is the daemon (main forked it): it tells its starter once it is ready, and
    // works from the root folder.
    void RunAsDaemon() { m_RunsAsDaemon = true; }

    // What the command line asks for: to run the service, or (Windows) to register or remove it.
    enum class Action { Run, Register, Unregister };
    Action RequestedAction(const std::vector<std::string>& arguments);

    // Runs the service as the Windows service manager's service thread does, with the start
    // arguments it was given (the service's name first); the exit code.
    int RunAsService(const std::vector<std::string>& arguments);

protected:
    void initialize(Poco::Util::Application& self) override;
    void uninitialize() override;
    void defineOptions(Poco::Util::OptionSet& options) override;
    void handleOption(const std::string& name, const std::string& value) override;
    int main(const std::vector<std::string>& args) override;

private:
    void handleHelp(const std::string& name, const std::string& value);
    void handleVersion(const std::string& name, const std::string& value);
    void displayHelp();
    // Waits for a stop: a termination signal (Linux); the service manager's stop, another
    // process's termination request, Ctrl+C, Ctrl+Break or the console's close (Windows).
    void WaitForStopRequest();

    TavrixRemoteServer& m_Server;
    bool m_UnixStyleOptions = true;
    bool m_RunsAsDaemon = false;
    bool helpRequested = false;
    bool versionRequested = false;
};

}  // namespace QNM::Service
