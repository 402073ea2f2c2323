#include "tests/simulator/DriverApi.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace SimulatorTest {

const DriverApi& Api() {
    static const DriverApi api = [] {
        DriverApi a;
        void* handle = dlopen(TAVRIX_SIMULATOR_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) throw std::runtime_error(std::string("dlopen failed: ") + dlerror());
#define TAVRIX_TEST_BIND(number, name, params)                  \
    a.name = reinterpret_cast<name##_fn>(dlsym(handle, #name)); \
    if (a.name != nullptr) ++a.bound;
        TAVRIX_DRIVER_EXPORTS(TAVRIX_TEST_BIND)
#undef TAVRIX_TEST_BIND
        return a;
    }();
    return api;
}

TestDataFolder::TestDataFolder() {
    static std::atomic<int> counter{0};
    const std::string unique = std::to_string(getpid()) + "_" + std::to_string(counter++);
    m_Path = (std::filesystem::temp_directory_path() / ("tavrix_sim_" + unique)).string();
    std::filesystem::remove_all(m_Path);
    std::filesystem::create_directories(m_Path);
    setenv("TAVRIX_COMMON_DATA_DIR", m_Path.c_str(), 1);
    setenv("TAVRIX_SHM_NAMESPACE", ("simtest" + unique).c_str(), 1);
}

TestDataFolder::~TestDataFolder() {
    std::error_code error;
    std::filesystem::remove_all(m_Path, error);
}

}  // namespace SimulatorTest
