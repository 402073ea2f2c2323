// The WebSocket session's one call into the driver bridge: bring the driver to rest.
#pragma once

// Ends an event request still waiting for the client and shuts the driver down.
void ShutDownDriverForDepartedClient();
