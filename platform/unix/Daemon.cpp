// Linux daemons: fork with a pipe to the starter, which reads one report line ("ready" or
// "exit N") and ends with its status; a daemon gone without a report ended abnormally.
#include "platform/Daemon.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace QNM::Platform {

namespace {

// The daemon's end of the report pipe; -1 once reported, or in any other process. Written by
// the main thread only (BecomeDaemon, then one report).
std::atomic<int> ReportPipe{-1};

std::string ErrorText(const char* what) {
    const int code = errno;
    return std::string(what) + ": " + std::strerror(code) + " (" + std::to_string(code) + ")";
}

void Report(const std::string& line) {
    const int pipe = ReportPipe.exchange(-1);
    if (pipe < 0) return;
    std::size_t sent = 0;
    while (sent < line.size()) {
        const ssize_t n = ::write(pipe, line.data() + sent, line.size() - sent);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    ::close(pipe);
}

void ToDevNull(int descriptor) {
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devNull < 0) return;
    ::dup2(devNull, descriptor);
    ::close(devNull);
}

// The starter: reads the report to its end and turns it into the status to end with.
int AwaitReport(int pipe, pid_t daemon) {
    std::string report;
    char buffer[64];
    for (;;) {
        const ssize_t n = ::read(pipe, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        report.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe);
    if (report == "ready\n") return 0;
    if (report.rfind("exit ", 0) == 0) {
        return std::atoi(report.c_str() + 5);
    }
    // No report: the daemon was killed or crashed; its status, when it has one already.
    int waitStatus = 0;
    std::string how = "without a report";
    if (::waitpid(daemon, &waitStatus, WNOHANG) == daemon && WIFSIGNALED(waitStatus)) {
        how = "by signal " + std::to_string(WTERMSIG(waitStatus));
    }
    std::fprintf(stderr, "ERROR: the daemon (process %ld) ended during its start %s.\n",
                 static_cast<long>(daemon), how.c_str());
    return 1;
}

}  // namespace

DaemonStart BecomeDaemon() {
    DaemonStart start;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        start.error = ErrorText("cannot make the daemon's report pipe");
        return start;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = ::fork();
    if (child < 0) {
        start.error = ErrorText("cannot fork the daemon");
        ::close(ends[0]);
        ::close(ends[1]);
        return start;
    }
    if (child != 0) {
        ::close(ends[1]);
        start.starter = true;
        start.starterStatus = AwaitReport(ends[0], child);
        return start;
    }
    ::close(ends[0]);
    ReportPipe = ends[1];
    // A starter that was interrupted (Ctrl+C) has closed its end and the terminal may be gone:
    // writing there must fail, not end the daemon.
    ::signal(SIGPIPE, SIG_IGN);
    ::setsid();
    ::umask(027);
    ToDevNull(STDIN_FILENO);
    return start;
}

void DaemonReady() {
    if (ReportPipe.load() < 0) return;
    std::fflush(stdout);
    std::fflush(stderr);
    ToDevNull(STDOUT_FILENO);
    ToDevNull(STDERR_FILENO);
    Report("ready\n");
}

void DaemonStartEnded(int status) {
    if (ReportPipe.load() < 0) return;
    std::fflush(stdout);
    std::fflush(stderr);
    Report("exit " + std::to_string(status) + "\n");
}

}  // namespace QNM::Platform
