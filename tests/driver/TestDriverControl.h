// Reaches the TestDriver_* controls of a tiny driver library that the wrapper has loaded.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "driver/abi/TavrixDriver.h"
#include "platform/DynamicLoader.h"
#include "platform/Paths.h"
#include "tests/common/ChildProcess.h"

class TestDriverControl {
public:
    // Opens the file a second time (the loader hands back the same library).
    explicit TestDriverControl(const std::string& file) {
        std::string error;
        m_Handle = QNM::Platform::LoadLibraryFile(file, error);
        if (m_Handle == nullptr) throw std::runtime_error("cannot open " + file + ": " + error);
        Call<void>("TestDriver_Reset");
    }
    ~TestDriverControl() {
        std::string error;
        QNM::Platform::FreeLibraryHandle(m_Handle, error);
    }
    TestDriverControl(const TestDriverControl&) = delete;
    TestDriverControl& operator=(const TestDriverControl&) = delete;

    template <class R, class... Args>
    R Call(const char* name, Args... args) {
        auto fn = reinterpret_cast<R (*)(Args...)>(QNM::Platform::LookupSymbol(m_Handle, name));
        if (fn == nullptr) throw std::runtime_error(std::string("no control ") + name);
        return fn(args...);
    }

    std::int32_t Count(const char* name) { return Call<std::int32_t>(name); }
    // Whether the library's last call came on the thread with this system id.
    bool LastCallerIs(std::uint32_t thread) {
        return Call<int>("TestDriver_LastCallerIs", thread) != 0;
    }

private:
    QNM::Platform::LibraryHandle m_Handle = nullptr;
};

// The tiny libraries' folders: <tests>/drivers/<variant>, beside the test programs' folder.
inline std::string TestDriverFolder(const char* variant) {
    return TavrixTest::FileBeside(std::string("../drivers/") + variant);
}
inline std::string TestDriverFile(const char* variant) {
    return TestDriverFolder(variant) + QNM::Platform::kPathSeparator +
           QNM::Platform::kDriverLibraryFileName;
}
