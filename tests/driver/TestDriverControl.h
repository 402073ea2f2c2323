// Reaches the TestDriver_* controls of a tiny driver library that the wrapper has loaded.
#pragma once

#include <dlfcn.h>
#include <pthread.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "driver/abi/TavrixDriver.h"

class TestDriverControl {
public:
    // Opens the file a second time (the loader hands back the same library).
    explicit TestDriverControl(const std::string& file)
        : m_Handle(dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL)) {
        if (m_Handle == nullptr) throw std::runtime_error("cannot open " + file);
        Call<void>("TestDriver_Reset");
    }
    ~TestDriverControl() { dlclose(m_Handle); }
    TestDriverControl(const TestDriverControl&) = delete;
    TestDriverControl& operator=(const TestDriverControl&) = delete;

    template <class R, class... Args>
    R Call(const char* name, Args... args) {
        auto fn = reinterpret_cast<R (*)(Args...)>(dlsym(m_Handle, name));
        if (fn == nullptr) throw std::runtime_error(std::string("no control ") + name);
        return fn(args...);
    }

    std::int32_t Count(const char* name) { return Call<std::int32_t>(name); }
    bool LastCallerIs(pthread_t thread) {
        return Call<int>("TestDriver_LastCallerIs", thread) != 0;
    }

private:
    void* m_Handle;
};

inline std::string TestDriverFolder(const char* variant) {
    return std::string(TEST_DRIVERS_DIR) + "/" + variant;
}
inline std::string TestDriverFile(const char* variant) {
    return TestDriverFolder(variant) + "/libTavrix.so";
}
