// The simulated driver library loaded as the service loads it, every export bound by name,
// in a private data folder and shared-memory namespace.
#pragma once

#include <string>

#include "driver/abi/TavrixDriver.h"
#include "platform/Paths.h"

namespace SimulatorTest {

struct DriverApi {
#define TAVRIX_TEST_SLOT(number, name, params) name##_fn name = nullptr;
    TAVRIX_DRIVER_EXPORTS(TAVRIX_TEST_SLOT)
#undef TAVRIX_TEST_SLOT
    int bound = 0;  // exports found
};

// Loads the library once per process and binds all exports.
const DriverApi& Api();

// A fresh temporary folder, set as TAVRIX_COMMON_DATA_DIR (with a unique
// TAVRIX_SHM_NAMESPACE) until destruction; removed afterwards.
class TestDataFolder {
public:
    TestDataFolder();
    ~TestDataFolder();
    TestDataFolder(const TestDataFolder&) = delete;
    TestDataFolder& operator=(const TestDataFolder&) = delete;
    const std::string& Path() const { return m_Path; }
    // <folder>/Veltrana/Tavrix/Simulator
    std::string SimulatorFolder() const {
        return m_Path + QNM::Platform::NativePath("/Veltrana/Tavrix/Simulator");
    }

private:
    std::string m_Path;
};

// Text export helper: calls f(buffer, size) with a 64 KiB buffer and returns the text.
template <class F>
std::string TextOf(F&& f, int* status = nullptr) {
    std::string buffer(65536, '\0');
    const int result = f(buffer.data(), static_cast<std::int32_t>(buffer.size()));
    if (status != nullptr) *status = result;
    return std::string(buffer.c_str());
}

}  // namespace SimulatorTest
