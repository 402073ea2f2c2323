// The service application: wires the framework's life cycle to the server's StartServer and
// StopServer.
#pragma once

#include <Poco/Util/OptionSet.h>
#include <Poco/Util/ServerApplication.h>

#include <string>
#include <vector>

class TavrixRemoteServer;

class TavrixRemotePocoService : public Poco::Util::ServerApplication {
public:
    // `server` is built by the process entry and outlives the application.
    explicit TavrixRemotePocoService(TavrixRemoteServer& server) : m_Server(server) {}
    ~TavrixRemotePocoService() override = default;

protected:
    void initialize(Poco::Util::Application& self) override;
    void uninitialize() override;
    void defineOptions(Poco::Util::OptionSet& options) override;
    int main(const std::vector<std::string>& args) override;

private:
    void handleHelp(const std::string& name, const std::string& value);
    void handleVersion(const std::string& name, const std::string& value);
    void displayHelp();

    TavrixRemoteServer& m_Server;
    bool helpRequested = false;
    bool versionRequested = false;
};
