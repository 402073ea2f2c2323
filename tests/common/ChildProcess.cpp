// Child programs through POCO's process and pipe classes, the same on every system.
#include "tests/common/ChildProcess.h"

#include <Poco/Exception.h>
#include <Poco/Pipe.h>
#include <Poco/Process.h>

#include <mutex>
#include <optional>
#include <thread>

#include "platform/Paths.h"

namespace TavrixTest {

// Builds paths from the test program's folder and runs child programs, collecting what they write.
// The constructor launches the program and starts a reader thread that drains the pipe until its
// end. Wait, Kill, the destructor and move assignment go through State::Finish, which waits for
// the program and then joins the reader, so the output is complete afterwards. The mutex guards
// only the output, so calls that finish a child must come from one thread at a time.
std::string FileBeside(const std::string& relative) {
    return QNM::Platform::ExecutableFolder() + QNM::Platform::kPathSeparator +
           QNM::Platform::NativePath(relative);
}

std::string ProgramBeside(const std::string& name) {
#if defined(_WIN32)
    const std::string suffix = ".exe";
#else
    const std::string suffix;
#endif
    return FileBeside(name + suffix);
}

// Kept on the heap because the reader thread holds a reference to it, which must stay valid when
// the ChildProcess is moved.
struct ChildProcess::State {
    std::optional<Poco::ProcessHandle> handle;
    Poco::Pipe pipe;
    std::thread reader;  // drains the pipe into `output` until the program's end
    mutable std::mutex mutex;
    std::string output;  // mutex
    int exitCode = -1;
    bool waited = false;

    void Finish(bool kill) {
        // Runs once per started program: later calls keep the first exit code, and without a
        // handle it stays -1.
        if (!handle || waited) return;
        if (kill) {
            try {
                Poco::Process::kill(*handle);
            } catch (const Poco::Exception&) {
                // Already gone.
            }
        }
        try {
            exitCode = handle->wait();
        } catch (const Poco::Exception&) {
            exitCode = -1;
        }
        waited = true;
        // Joined after the wait, since the reader ends only when the pipe's write end is closed.
        // Until then it must keep reading, or a program that fills the pipe would block and never
        // exit.
        if (reader.joinable()) reader.join();
    }
};

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments)
    : m_State(std::make_unique<State>()) {
    State& state = *m_State;
#if defined(TAVRIX_TEST_EMULATOR)
    // A cross build's programs run under the emulator that runs its tests (qemu-i386 for the
    // 32-bit Linux twin): the system cannot start them itself.
    const std::vector<std::string> emulator TAVRIX_TEST_EMULATOR;
    // The emulator's first word becomes the command; its other words go before the program and the
    // program's own arguments.
    const std::string& command = emulator.front();
    std::vector<std::string> commandArguments(emulator.begin() + 1, emulator.end());
    commandArguments.push_back(program);
    commandArguments.insert(commandArguments.end(), arguments.begin(), arguments.end());
#else
    const std::string& command = program;
    const std::vector<std::string>& commandArguments = arguments;
#endif
    try {
        // One pipe serves both standard output and standard error, so they arrive as a single
        // stream.
        state.handle.emplace(Poco::Process::launch(command, Poco::Process::Args(commandArguments),
                                                   nullptr, &state.pipe, &state.pipe));
    } catch (const Poco::Exception&) {
        // The handle stays empty and no reader starts, so Started gives false and Wait gives -1.
        return;
    }
    // This process must close its own copy of the write end, or the reader would never see the end
    // of the pipe and the join in Finish would hang.
    state.pipe.close(Poco::Pipe::CLOSE_WRITE);
    state.reader = std::thread([&state] {
        char buffer[4096];
        for (;;) {
            int n = 0;
            try {
                n = state.pipe.readBytes(buffer, sizeof buffer);
            } catch (const Poco::Exception&) {
                // A failed read counts as the end of the output.
                n = 0;
            }
            if (n <= 0) return;
            std::lock_guard lock(state.mutex);
            state.output.append(buffer, static_cast<std::size_t>(n));
        }
    });
}

ChildProcess::~ChildProcess() {
    // A moved-from object has no State and nothing to finish.
    if (m_State) m_State->Finish(true);
}

ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    // The old program must be finished first: its reader still uses the old State, and destroying
    // a joinable std::thread ends the test program.
    if (m_State) m_State->Finish(true);
    m_State = std::move(other.m_State);
    return *this;
}

bool ChildProcess::Started() const {
    return m_State->handle.has_value();
}

std::uint32_t ChildProcess::ProcessId() const {
    if (!m_State || !m_State->handle) return 0;
    return static_cast<std::uint32_t>(m_State->handle->id());
}

int ChildProcess::Wait() {
    m_State->Finish(false);
    return m_State->exitCode;
}

void ChildProcess::Kill() {
    m_State->Finish(true);
}

std::string ChildProcess::Output() const {
    std::string text;
    {
        std::lock_guard lock(m_State->mutex);
        text = m_State->output;
    }
    // After the '\r' is erased, the position points at the '\n' and the search goes on from there:
    // "a\r\nb" becomes "a\nb", while a lone '\r' stays.
    std::string::size_type at = 0;
    while ((at = text.find("\r\n", at)) != std::string::npos) text.erase(at, 1);
    return text;
}

int RunProgram(const std::string& program, const std::vector<std::string>& arguments,
               std::string* output) {
    ChildProcess child(program, arguments);
    const int code = child.Wait();
    // Read after Wait, when the reader has been joined and the text is complete.
    if (output != nullptr) *output = child.Output();
    return code;
}

}  // namespace TavrixTest
