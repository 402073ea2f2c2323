/*
 * Binds the simulator's exports by name into one table shared by the whole process, and points the
 * environment at a folder and shared-memory name of the test's own. The export list drives both
 * the table's slots and the binding, so a new export needs no change here.
 */
#include "tests/simulator/DriverApi.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "platform/DynamicLoader.h"
#include "platform/Environment.h"
#include "tests/common/ChildProcess.h"

namespace SimulatorTest {

const DriverApi& Api() {
    static const DriverApi api = [] {
        DriverApi a;
        // The library beside the test program, as the service finds it beside itself.
        const std::string file = TavrixTest::FileBeside(TAVRIX_SIMULATOR_LIBRARY);
        std::string error;
        QNM::Platform::LibraryHandle handle = QNM::Platform::LoadLibraryFile(file, error);
        if (handle == nullptr) throw std::runtime_error("cannot load " + file + ": " + error);
// A missing export leaves its slot null and out of the count, so a test can notice it without a
// failed load.
#define TAVRIX_TEST_BIND(number, name, params)                                        \
    a.name = reinterpret_cast<name##_fn>(QNM::Platform::LookupSymbol(handle, #name)); \
    if (a.name != nullptr) ++a.bound;
        TAVRIX_DRIVER_EXPORTS(TAVRIX_TEST_BIND)
#undef TAVRIX_TEST_BIND
        return a;
    }();
    return api;
}

TestDataFolder::TestDataFolder() {
    static std::atomic<int> counter{0};
    // The process id separates test programs running at once, the counter the folders within one
    // process.
    const std::string unique =
        std::to_string(QNM::Platform::CurrentProcessId()) + "_" + std::to_string(counter++);
    m_Path = (std::filesystem::temp_directory_path() / ("tavrix_sim_" + unique)).string();
    std::filesystem::remove_all(m_Path);
    std::filesystem::create_directories(m_Path);
    QNM::Platform::SetEnvironmentValue("TAVRIX_COMMON_DATA_DIR", m_Path);
    QNM::Platform::SetEnvironmentValue("TAVRIX_SHM_NAMESPACE", "simtest" + unique);
}

TestDataFolder::~TestDataFolder() {
    std::error_code error;
    std::filesystem::remove_all(m_Path, error);
}

}  // namespace SimulatorTest
