// Process entry of TavrixRemoteService.
#include <Poco/Exception.h>

#include <iostream>

#include "service/Server.h"
#include "service/TavrixRemotePocoService.h"

int main(int argc, char** argv) {
    int result = Poco::Util::Application::EXIT_SOFTWARE;
    // The service's one owner of its state; destroyed after the application, embedded server
    // first.
    TavrixRemoteServer server;
    try {
        TavrixRemotePocoService application(server);
        result = application.run(argc, argv);
    } catch (const Poco::Exception& error) {
        std::cerr << error.displayText() << std::endl;
        result = Poco::Util::Application::EXIT_SOFTWARE;
    }
    return result;
}
