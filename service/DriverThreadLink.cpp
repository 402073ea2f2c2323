// No driver bridge is linked yet: the driver thread only reports that it has started
// without a driver library.
#include "service/DriverThreadLink.h"

#include "service/Server.h"

void ClearDriverDisconnecting() {}

std::thread StartDriverThread() {
    return std::thread([] { WaitForStartOfTavrixThread.m_Promise.set_value(); });
}

bool DriverLibraryLoaded() {
    return false;
}

void ShutDownDriverBeforeStop() {}

void EndDriverMessagePump() {}
