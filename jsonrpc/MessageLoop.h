// The message loop: takes the client's messages off the command queue and acts on them.
#pragma once

#include <string>

#include "websocket/ClientSession.h"

// Handles at most one queued message; the handler of signal 1 on the task signal table.
// Waits while an event request is outstanding (the driver thread then takes the messages).
void ProcessMessage();

// Parses one message of the client and answers it: the version probe, requests,
// notifications and the client's answers to event requests. This form is used by the
// event sender on the driver thread and treats the text as the admitted client's.
void HandleTavrixCommand(const std::string& text);

// The same for a message known to come from `from`: nothing of a client that has left is
// carried out, and answers go only to the client that sent the request.
void HandleTavrixCommand(const std::string& text, ClientSession from);
