// The service's folders in the common data folder (settings, logging, keys, dumps): made with
// the access list that lets only the administrators and the service change them, and the check,
// before every start, that nobody else can change them or the files in them that steer the
// service (a settings file there names the driver library that the service loads).
#pragma once

#include <string>
#include <vector>

namespace QNM::Service {

// Makes each data folder, and each missing folder above it below the common data folder, with
// the data folders' access list; existing folders of the administrators or the service get that
// list too (someone else's are left for the check to name). For a process with the machine's
// highest rights: at registration and at every start of such a process. One line for each
// folder that could not be made or protected; empty when all were.
std::vector<std::string> PrepareDataFolders();

// Each file and folder that steers the service and that someone other than the administrators
// and the service could change, as "<path>: <who may do what>": the server settings file in use
// and the folders above it below the common data folder (beside the executable: its folder),
// the logging settings files, the log key file and the dump folder, each with the folders above
// it. Empty when there is none.
std::vector<std::string> DataAccessProblems();

// What the start does about them. Privileged (the local system account, an elevated
// administrator, root) or started by a service manager: the data folders are made first (when
// privileged), and each problem is an error that refuses the start: such a process would follow
// settings that a standard user planted. Otherwise (a standard user's console, which has no more
// rights than whoever could change them) each is only a warning. Every line is written to
// standard error and the log. False when the start is refused.
bool CheckDataFoldersBeforeStart(bool privileged, bool startedByServiceManager);

}  // namespace QNM::Service
