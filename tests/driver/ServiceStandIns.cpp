// What the server start provides to the driver thread, for tests that run the driver thread
// without the service: the settings file comes from $TAVRIX_TEST_SERVER_CONFIG.
#include <cstdlib>
#include <string>

#include "driver/TavrixThread.h"

std::string GetOptionsFile(const std::string& fileName) {
    const char* path = std::getenv("TAVRIX_TEST_SERVER_CONFIG");
    return path != nullptr ? std::string(path) : "/nonexistent/" + fileName;
}

std::string webserver_version() {
    return "2.2.1.9";
}
