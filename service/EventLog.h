// The service's lines in the Windows event log: the ready line, every warning and every error it
// says on its console (a start failure with its reason above all) go there too, so that a
// service that no one watches leaves its reasons behind. The source is the service's name.
// Nothing on Linux, where standard error is the journal.
#pragma once

#include <string>

namespace QNM::Service {

// The service's name: the executable's base name ("TavrixRemoteService"), the name the service
// is registered under and the event log's source.
std::string ServiceName();

// Writes `line` to the event log as well: a line that begins with "ERROR:" as an error, one that
// begins with "WARNING:" as a warning, any other as information.
void CopyToEventLog(const std::string& line);

}  // namespace QNM::Service
