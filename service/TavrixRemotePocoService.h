// The service application: wires the framework's life cycle to StartServer and StopServer.
#pragma once

#include <Poco/Util/OptionSet.h>
#include <Poco/Util/ServerApplication.h>

#include <string>
#include <vector>

class TavrixRemotePocoService : public Poco::Util::ServerApplication {
public:
    TavrixRemotePocoService() = default;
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

    bool helpRequested = false;
    bool versionRequested = false;
};
