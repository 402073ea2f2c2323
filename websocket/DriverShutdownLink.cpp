/*
 * Hands the session's shut-down call straight on to the driver side.
 */
#include "websocket/DriverShutdownLink.h"

#include "driver/TavrixThread.h"

void ShutDownDriverForDepartedClient() {
    AttemptToShutDownTavrixBeforeExit();
}
