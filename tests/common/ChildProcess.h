// Other programs of this build started by a test: the logging tests' helper, the log reader.
// Their standard output and error are collected together while they run.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace TavrixTest {

// The full path of a file of this build given relative to the test program's own folder
// ("../drivers/full", with '/' between the names on every system).
std::string FileBeside(const std::string& relative);

// The full path of a program of this build in the test program's own folder ("name" gets the
// system's suffix for programs, ".exe" on Windows).
std::string ProgramBeside(const std::string& name);

class ChildProcess {
public:
    // Starts `program` with `arguments`; Started() tells whether it could be started.
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments);
    // Ends a program still running and waits for it.
    ~ChildProcess();
    ChildProcess(ChildProcess&&) noexcept;
    ChildProcess& operator=(ChildProcess&&) noexcept;

    bool Started() const;
    // The program's process id (0 when it was never started).
    std::uint32_t ProcessId() const;
    // Waits for the program's end; its exit code (-1 when it was never started).
    int Wait();
    // Ends the program at once (it gets no chance to clean up) and waits for it.
    void Kill();
    // What it has written so far; after Wait or Kill, all it wrote. Line ends are "\n" (a
    // Windows program's "\r\n" is given as "\n").
    std::string Output() const;

private:
    struct State;
    std::unique_ptr<State> m_State;
};

// Runs a program to its end; its exit code (-1 when it could not be started) and, when
// `output` is given, what it wrote.
int RunProgram(const std::string& program, const std::vector<std::string>& arguments,
               std::string* output = nullptr);

}  // namespace TavrixTest
