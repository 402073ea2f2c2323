// No driver bridge is linked yet: there is no driver to bring to rest.
#include "websocket/DriverShutdownLink.h"

void ShutDownDriverForDepartedClient() {}
