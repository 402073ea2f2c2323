// Process entry of TavrixRemoteService.
#include <Poco/Exception.h>

#include <iostream>

#include "service/Server.h"
#include "service/TavrixRemotePocoService.h"

int main(int argc, char** argv) {
    int result = Poco::Util::Application::EXIT_SOFTWARE;
    try {
        TavrixRemotePocoService application;
        result = application.run(argc, argv);
    } catch (const Poco::Exception& error) {
        std::cerr << error.displayText() << std::endl;
        result = Poco::Util::Application::EXIT_SOFTWARE;
    }
    // The embedded server stops before the handler and queue it calls into are destroyed.
    CloseServer();
    return result;
}
