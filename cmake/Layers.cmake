# The layers of the source tree, bottom up: the one table of which folder may include which.
#
# Each row is a folder (a path below the source root; the longest row that a file's path begins
# with is its layer), what it may include, and whether it may include OS headers:
#
#   <folder> USES <lower folders...> [OS]
#
# A folder may include its own files and, through the rows it names, everything those rows may
# include. A row names only rows above it in this table, so the folders can never include each
# other in a circle. ANY lets a row include every folder (the tests and the benchmarks). OS marks
# the rows that may include headers of the operating system (<windows.h>, <unistd.h>, <sys/...>);
# of the service's own code only platform/ does.
#
# A new folder is one row here. cmake/CheckIncludes.cmake reads every #include "..." of these
# folders against this table when the project is configured (and the test tests/layers runs it
# on a copy with an upward include planted).
set(TAVRIX_LAYERS
  "platform USES OS"
  "driver/abi USES"
  "metrics USES platform"
  "support USES platform"
  "logging USES support"
  "tasks USES logging"
  "websocket USES logging metrics"
  "jsonrpc USES websocket"
  "driver USES driver/abi jsonrpc support"
  "driver/events USES driver"
  "methods USES driver"
  "session USES methods driver/events"
  "service USES session tasks"
  # Stand apart from the service: the driver libraries and the log tools.
  "recorder USES driver/abi driver/events support"
  "simulator USES recorder logging"
  "tools USES recorder logging driver/events"
  # Built by hand on a build machine (see its comment); a Windows program.
  "tools/qemu USES OS"
  "bench USES ANY OS"
  "tests USES ANY OS"
)


# The headers of the operating systems, as the check recognises them in #include <...>.
set(TAVRIX_OS_HEADER_PATTERNS
  "^(windows|winsock2|ws2tcpip|winsvc|winbase|winuser|winerror|winreg|wincrypt|winnls|wtsapi32)\\.h$"
  "^(shlobj|shellapi|shlwapi|objbase|aclapi|sddl|psapi|tlhelp32|dbghelp|userenv|lmcons|io|process|direct)\\.h$"
  "^(unistd|pthread|dlfcn|fcntl|poll|spawn|termios|pwd|grp|semaphore|dirent|signal|sched|syslog|malloc)\\.h$"
  "^(sys|netinet|arpa|systemd|linux)/"
)
