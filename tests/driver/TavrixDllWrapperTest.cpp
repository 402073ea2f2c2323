// The driver wrapper against tiny driver libraries: missing exports, growing and computed
// buffers, window registration results, failing exports, the load places and path rules, and
// the load report (which file, whether the simulator).
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/TavrixDllWrapper.h"
#include "driver/abi/TavrixDriver.h"
#include "platform/MessageWindow.h"
#include "platform/Paths.h"
#include "platform/ThreadId.h"
#include "tests/common/PrivateTestEnvironment.h"
#include "tests/driver/DriverTestEnvironment.h"
#include "tests/driver/DriverThreadHarness.h"
#include "tests/driver/TestDriverControl.h"

using QNM::Driver::DriverLoadReport;
using QNM::Driver::TavrixDllWrapper;

namespace {

// Wrapper, driver thread and controls for one loaded tiny library.
class LoadedDriver {
public:
    // The members are built in the order they are declared, whatever this list says: the harness
    // comes last because it is handed the wrapper, and it is destroyed first, while the wrapper
    // and the controls still exist. With createWindow false the library is loaded but the wrapper
    // gets no window, so its calls have no way to the driver thread.
    explicit LoadedDriver(const char* variant, bool createWindow = true)
        : control(TestDriverFile(variant)),
          thread(wrapper, TestDriverFolder(variant), createWindow) {}
    TestDriverControl control;  // first: its reset comes before the load
    TavrixDllWrapper wrapper;
    DriverThreadHarness thread;
};

// One missing export must not spoil the others: ClearTrack fails with its own log line, while
// StartUp and GetTransportState on the same wrapper still reach the library.
TEST(TavrixDllWrapperTest, MissingExportFailsOnlyThatOperation) {
    LoadedDriver driver("no_clear_track");
    ASSERT_TRUE(driver.thread.Loaded());
    const std::size_t before = ServiceLogLines().size();
    EXPECT_FALSE(driver.wrapper.ClearTrack());
    const auto lines = ServiceLogLinesSince(before);
    EXPECT_TRUE(AnyLineContains(lines, "TavrixDllWrapper::ClearTrackMethod is not loaded"));
    // Both causes make the call return false, so the log has to tell them apart: the export is
    // missing here, the window is not.
    EXPECT_FALSE(AnyLineContains(lines, "Warning: Message handle is NULL"));
    EXPECT_EQ(driver.control.Count("TestDriver_ClearTrackCalls"), 0);
    EXPECT_TRUE(driver.wrapper.StartUp());
    EXPECT_EQ(driver.wrapper.GetTransportState(), TAVRIX_STATE_ENABLING_OPTIONS);

    // The same call on a library that has the export succeeds and is counted once, which shows
    // that the zero above comes from the missing export and not from a counter that stands still.
    LoadedDriver full("full");
    ASSERT_TRUE(full.thread.Loaded());
    EXPECT_TRUE(full.wrapper.ClearTrack());
    EXPECT_EQ(full.control.Count("TestDriver_ClearTrackCalls"), 1);
}

// The exports of the 94 that the library file lacks, in table order, as the system's own
// look-up finds them (independently of the wrapper).
std::string ExportsMissingFrom(const std::string& file) {
    std::string error;
    const QNM::Platform::LibraryHandle library = QNM::Platform::LoadLibraryFile(file, error);
    if (library == nullptr) return "cannot open " + file + ": " + error;
    std::string missing;
// Expanded once for each entry of the export table, so the names come out in table order. Only the
// name is used, turned into text by #name; the comma goes in front of every name but the first, as
// the wrapper's log line has it.
#define TAVRIX_TEST_MISSING(number, name, params)                 \
    if (QNM::Platform::LookupSymbol(library, #name) == nullptr) { \
        missing += missing.empty() ? "" : ", ";                   \
        missing += #name;                                         \
    }
    TAVRIX_DRIVER_EXPORTS(TAVRIX_TEST_MISSING)
#undef TAVRIX_TEST_MISSING
    QNM::Platform::FreeLibraryHandle(library, error);
    return missing;
}

// The list that the wrapper logs while loading is compared with one built by direct symbol
// look-ups, so a mistake in the wrapper's own table handling cannot hide itself.
TEST(TavrixDllWrapperTest, OneLineAtLoadNamesEveryMissingExport) {
    struct Case {
        const char* variant;
        bool lacksClearTrack;
    };
    for (const Case& c : {Case{"full", false}, Case{"no_clear_track", true}}) {
        SCOPED_TRACE(c.variant);
        const std::string missing = ExportsMissingFrom(TestDriverFile(c.variant));
        ASSERT_FALSE(missing.empty());  // the tiny libraries export only a handful
        EXPECT_EQ(missing.find("Tavrix_ClearTrack") != std::string::npos, c.lacksClearTrack);
        const std::size_t before = ServiceLogLines().size();
        // The capture has to start before Load, which writes the report. It is ended before the
        // first assertion that follows, because a failing ASSERT leaves the function at once and
        // would otherwise leave standard error captured.
        testing::internal::CaptureStderr();
        TavrixDllWrapper wrapper;
        const bool loaded = wrapper.Load(TestDriverFolder(c.variant));
        const std::string standardError = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(loaded);
        // The line as logged: its head, then the records that continue it.
        std::vector<std::string> reports;
        for (const std::string& line : ServiceLogLinesSince(before)) {
            // Cutting at the head drops whatever the log puts in front of it. A continuation is
            // joined to the latest report without its marker, and one that comes before any report
            // is passed over, since there is nothing to join it to.
            if (const std::size_t at = line.find("WARNING: the driver library "); at != line.npos) {
                reports.push_back(line.substr(at));
            } else if (const std::size_t more = line.find("(continued) ");
                       more != line.npos && !reports.empty()) {
                reports.back() += line.substr(more + std::strlen("(continued) "));
            }
        }
        ASSERT_EQ(reports.size(), 1u);
        const std::string expectedEnd = "(their calls answer \"Method is not loaded\"): " + missing;
        EXPECT_TRUE(reports[0].ends_with(expectedEnd)) << reports[0];
        EXPECT_TRUE(reports[0].starts_with("WARNING: the driver library " + wrapper.LoadedFrom() +
                                           " lacks "))
            << reports[0];
        // On standard error the list must stand unbroken up to the newline, while the log may
        // spread it over several records.
        EXPECT_NE(standardError.find(expectedEnd + "\n"), std::string::npos) << standardError;
        EXPECT_TRUE(wrapper.UnLoad());
    }
}

// The caller is compared with both threads: it must be the harness's driver thread and must not be
// the test's own thread, from which StartUp was called.
TEST(TavrixDllWrapperTest, ExportsRunOnTheDriverThreadOnly) {
    LoadedDriver driver("full");
    ASSERT_TRUE(driver.thread.Loaded());
    EXPECT_EQ(driver.control.Count("TestDriver_DllStartUpCalls"), 1);
    EXPECT_TRUE(driver.wrapper.StartUp());
    EXPECT_TRUE(driver.control.LastCallerIs(driver.thread.DriverThread()));
    EXPECT_FALSE(driver.control.LastCallerIs(QNM::Platform::CurrentThreadId()));
}

// The text of 5000 characters does not fit the first buffer of 4096 bytes, so the wrapper asks
// again with 8192 and gets it whole: two calls, whose sizes the library recorded under 0 and 1.
TEST(TavrixDllWrapperTest, GetInfoGrowsItsBufferUntilTheTextFits) {
    LoadedDriver driver("full");
    const std::string text = driver.wrapper.GetInfo("Transport", "Long");
    EXPECT_EQ(text, std::string(5000, 'i'));
    EXPECT_EQ(driver.control.Count("TestDriver_InfoCalls"), 2);
    EXPECT_EQ(driver.control.Call<std::int32_t>("TestDriver_InfoSize", 0), 4096);
    EXPECT_EQ(driver.control.Call<std::int32_t>("TestDriver_InfoSize", 1), 8192);
}

// With a length of INT_MAX no buffer is ever large enough. The wrapper must stop at
// kGetInfoBufferLimit after one call for each 4096 bytes of it, and return an empty text rather
// than a cut one.
TEST(TavrixDllWrapperTest, GetInfoGivesUpOnADriverThatAlwaysAsksForMore) {
    LoadedDriver driver("full");
    driver.control.Call<void>("TestDriver_SetInfoLength", std::int32_t{INT_MAX});
    EXPECT_EQ(driver.wrapper.GetInfo("Transport", "Endless"), "");
    EXPECT_EQ(driver.control.Count("TestDriver_InfoCalls"),
              TavrixDllWrapper::kGetInfoBufferLimit / 4096);
}

TEST(TavrixDllWrapperTest, ImageBufferSizeFollowsTheByteCount) {
    struct Case {
        std::int32_t byteCount;
        std::int32_t bufferSize;  // -1: the image export is not called
    };
    // The sizes agree with four characters for each started group of 3 bytes, two more for each
    // started run of 72 bytes, and one for the end. So 72 bytes give 96 + 2 + 1 = 99, and 73 give
    // 100 + 4 + 1 = 105. A count of zero or below asks for no image at all.
    const Case cases[] = {{0, -1}, {3, 7}, {72, 99}, {73, 105}, {-5, -1}};
    LoadedDriver driver("full");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.byteCount);
        // One driver serves all the cases, so its counters and recorded size must be cleared each
        // time; otherwise the -1 and the single call expected below would show leftovers of the
        // case before.
        driver.control.Call<void>("TestDriver_Reset");
        driver.control.Call<void>("TestDriver_SetImageByteCount", c.byteCount);
        const std::string image = driver.wrapper.GetImageBase64(0, 1);
        EXPECT_EQ(driver.control.Count("TestDriver_ImageBufferSize"), c.bufferSize);
        EXPECT_EQ(driver.control.Count("TestDriver_ImageCalls"), c.bufferSize < 0 ? 0 : 1);
        // The text is one character shorter than the buffer, whose last place is kept for the
        // terminating NUL.
        EXPECT_EQ(image.size(), c.bufferSize < 0 ? 0u : static_cast<std::size_t>(c.bufferSize - 1));
    }
}

// Status 1 alone counts as a refusal. Status 7 is there to show that other nonzero values still
// count as success, unlike the commands, where only 0 does.
TEST(TavrixDllWrapperTest, InitializeWindowReportsRefusalOnlyForStatusOne) {
    struct Case {
        std::int32_t status;
        bool expected;
    };
    for (const Case& c : {Case{1, false}, Case{0, true}, Case{7, true}}) {
        SCOPED_TRACE(c.status);
        TestDriverControl control(TestDriverFile("full"));
        // The status has to be set after the control is built, which resets the library, and
        // before the harness is, which registers the window while it starts.
        control.Call<void>("TestDriver_SetMsgWindowResult", c.status);
        TavrixDllWrapper wrapper;
        DriverThreadHarness thread(wrapper, TestDriverFolder("full"));
        ASSERT_TRUE(thread.Loaded());
        EXPECT_EQ(thread.WindowResult(), c.expected);
        // This holds for the refused case too: the library was given the handle, and the wrapper
        // keeps its window.
        EXPECT_EQ(control.Call<TavrixWindowHandle>("TestDriver_Window"), wrapper.WindowHandle());
    }
}

// The second call must keep the window that the library already knows and swap only the handler.
// An event sent afterwards therefore reaches the second handler, and the first one's count stays
// at 0.
TEST(TavrixDllWrapperTest, SecondInitializeWindowOnlyReplacesTheEventHandler) {
    TestDriverControl control(TestDriverFile("full"));
    // All on one thread, which owns the window: its sends run inline.
    TavrixDllWrapper wrapper;
    ASSERT_TRUE(wrapper.Load(TestDriverFolder("full")));
    int firstCalls = 0;
    std::int32_t secondCode = -1;
    std::intptr_t secondArgument = 0;
    ASSERT_TRUE(wrapper.InitializeWindow([&](std::int32_t, std::intptr_t) { ++firstCalls; }));
    const TavrixWindowHandle window = wrapper.WindowHandle();
    ASSERT_NE(window, nullptr);
    // What the library does with the handle: SendMessageA where the system has windows.
    const auto send = [window](std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam) {
        if (QNM::Platform::SystemHasWindows()) {
            EXPECT_TRUE(QNM::Platform::SendToSystemWindow(window, message, wparam, lparam));
        } else {
            // Without system windows the handle is the address of a TavrixWindow, and sending
            // means calling its function pointer with its own context.
            auto* structure = reinterpret_cast<TavrixWindow*>(window);
            structure->send_message(structure->context, message, wparam, lparam);
        }
    };
    ASSERT_TRUE(wrapper.InitializeWindow([&](std::int32_t code, std::intptr_t argument) {
        secondCode = code;
        secondArgument = argument;
    }));
    EXPECT_EQ(wrapper.WindowHandle(), window);
    // An address passes whole through the event message.
    const std::intptr_t address = static_cast<std::intptr_t>(0x7f1234567890LL);
    // The event code travels in wparam and its argument in lparam. The address needs more than 32
    // bits, so a narrowing anywhere on the way would change it and fail the comparison below.
    send(TAVRIX_MESSAGE_EVENT, 15, address);
    EXPECT_EQ(firstCalls, 0);
    EXPECT_EQ(secondCode, 15);
    EXPECT_EQ(secondArgument, address);
    // A stray call message without a call is ignored.
    send(TAVRIX_MESSAGE_CALL, 0, 0);
    EXPECT_TRUE(wrapper.UnLoad());
}

// Each family of operations treats the export's status in its own way, and a change to one family
// must not spread to the others. The tiny library gives fixed answers to chosen arguments: item 12
// and the text "PAID" succeed, item 13 and "VOID" fail.
TEST(TavrixDllWrapperTest, ResultsFollowTheExportNotItsStatusExceptWhereSaid) {
    LoadedDriver driver("full");
    // Commands: only status 0 is success.
    EXPECT_TRUE(driver.wrapper.SetItemID(12));
    EXPECT_FALSE(driver.wrapper.SetItemID(13));
    EXPECT_TRUE(driver.wrapper.SetEndorseText(1, 2, "PAID"));
    EXPECT_FALSE(driver.wrapper.SetEndorseText(1, 2, "VOID"));
    // Values: the delivered value whatever the status; the start value when nothing was written.
    EXPECT_EQ(driver.wrapper.GetFeedMode(), 9);
    EXPECT_EQ(driver.wrapper.GetExceptionType(), 0);
    // Status operations: the status itself, the value through the out-parameter.
    std::int32_t id = -1;
    // The status 3 is a failure, yet the 77 that the export wrote is still handed over; callers
    // have to look at the status before they use the value.
    EXPECT_EQ(driver.wrapper.GetItemID(id), 3);
    EXPECT_EQ(id, 77);
    // The transport state is -1 whenever the export fails, whatever it wrote.
    driver.control.Call<void>("TestDriver_SetState", std::int32_t{TAVRIX_STATE_READY_TO_FEED},
                              std::int32_t{2});
    // The state written was READY_TO_FEED with the status 2, so the failure wins over the value.
    // The same state with status 0 is passed on below.
    EXPECT_EQ(driver.wrapper.GetTransportState(), -1);
    driver.control.Call<void>("TestDriver_SetState", std::int32_t{TAVRIX_STATE_READY_TO_FEED},
                              std::int32_t{0});
    EXPECT_EQ(driver.wrapper.GetTransportState(), TAVRIX_STATE_READY_TO_FEED);
    // Texts end at the buffer's end when the driver writes no NUL.
    EXPECT_EQ(driver.wrapper.GetVersion(), std::string(4096, 'v'));
    EXPECT_EQ(driver.wrapper.CallPassthroughMethod("Ping(1)"), "Ping(1)");
}

TEST(TavrixDllWrapperTest, MissingExportsGiveTheirFamilyResults) {
    LoadedDriver driver("full");
    // The tiny library exports only a handful of the 94 functions.
    EXPECT_FALSE(driver.wrapper.EnableOptions());
    // A missing export does not give one common failure value: here the feed source is 0, while
    // the device and the test time are -1 and the texts are empty. Callers depend on the value of
    // the particular operation.
    EXPECT_EQ(driver.wrapper.GetItemFeedSource(), 0);
    EXPECT_EQ(driver.wrapper.GetExceptionDevice(), -1);
    EXPECT_EQ(driver.wrapper.IQAGetTestTime(0, 0, 1), -1);
    EXPECT_EQ(driver.wrapper.GetOcrText(1), "");
    EXPECT_EQ(driver.wrapper.GetGenericOption("A", "B"), "");
}

TEST(TavrixDllWrapperTest, WithoutAWindowCallsReturnTheirStartValues) {
    LoadedDriver driver("full", /*createWindow=*/false);
    ASSERT_TRUE(driver.thread.Loaded());
    EXPECT_EQ(driver.wrapper.WindowHandle(), nullptr);
    EXPECT_FALSE(driver.wrapper.CanReachDriver());
    EXPECT_FALSE(driver.wrapper.StartUp());
    EXPECT_EQ(driver.wrapper.GetTransportState(), -1);
    std::int32_t id = 5;
    // With no call made, the status is 1, and the out-parameter is still overwritten: the 5
    // becomes 0, so the caller never goes on with an old id.
    EXPECT_EQ(driver.wrapper.GetItemID(id), 1);
    EXPECT_EQ(id, 0);
    // The earlier calls also ran without a window, so the count is taken here to let only what
    // GetInfo logs satisfy the check below.
    const std::size_t before = ServiceLogLines().size();
    EXPECT_EQ(driver.wrapper.GetInfo("A", "B"), "");
    EXPECT_EQ(driver.control.Count("TestDriver_InfoCalls"), 0);
    EXPECT_TRUE(AnyLineContains(ServiceLogLinesSince(before), "Warning: Message handle is NULL"));
}

TEST(TavrixDllWrapperTest, AfterThePumpEndsCallsFailAtOnceAndTheLibraryIsShutDown) {
    TestDriverControl control(TestDriverFile("full"));
    TavrixDllWrapper wrapper;
    DriverThreadHarness thread(wrapper, TestDriverFolder("full"));
    ASSERT_TRUE(wrapper.CanReachDriver());
    // Stopping ends the pump and also shuts down and unloads the library, which is why the
    // shutdown count is already 1 when the test reads it.
    thread.Stop();
    EXPECT_TRUE(thread.PumpResult());
    EXPECT_EQ(control.Count("TestDriver_DllShutDownCalls"), 1);
    EXPECT_FALSE(wrapper.IsLoaded());
    EXPECT_FALSE(wrapper.CanReachDriver());
    // The window structure stays; a window of the system went with the pump.
    EXPECT_EQ(wrapper.WindowHandle() != nullptr, !QNM::Platform::SystemHasWindows());
    // No thread serves calls any more, so they must return their start values at once; a call that
    // waited for the driver thread would hang here.
    EXPECT_EQ(wrapper.GetTransportState(), -1);
    EXPECT_FALSE(wrapper.StartUp());
    wrapper.StopMessagePump();  // a second stop returns at once
}

// The control can call into the tiny library, but this wrapper never loaded it. UnLoad reports
// success without shutting down a library that is not its own, and the pump refuses to run.
TEST(TavrixDllWrapperTest, UnLoadWithoutALibraryDoesNothing) {
    TestDriverControl control(TestDriverFile("full"));
    TavrixDllWrapper wrapper;
    EXPECT_TRUE(wrapper.UnLoad());
    EXPECT_EQ(control.Count("TestDriver_DllShutDownCalls"), 0);
    EXPECT_FALSE(wrapper.RunMessagePump());
}

// A failed load leaves a wrapper that can still be called: each operation returns the same value
// as it does without a window, such as 1 from GetItemID and -1 for the transport state.
TEST(TavrixDllWrapperTest, LibraryNotFoundAnywhere) {
    TavrixDllWrapper wrapper;
    DriverThreadHarness thread(wrapper, QNM::Platform::NativePath("/nonexistent/folder"));
    EXPECT_FALSE(thread.Loaded());
    EXPECT_FALSE(wrapper.IsLoaded());
    EXPECT_FALSE(wrapper.StartUp());
    EXPECT_EQ(wrapper.GetTransportState(), -1);
    EXPECT_EQ(wrapper.GetVersion(), "");
    std::int32_t id = 0;
    EXPECT_EQ(wrapper.GetItemID(id), 1);
}

TEST(TavrixDllWrapperTest, DriverPathRules) {
#if defined(_WIN32)
    const std::string programs = "C:\\srv\\programs";
#else
    const std::string programs = "/srv/programs";
#endif
    // The default folder is built from this variable, so it must be set before GetTavrixPath runs
    // and stay set through the loop.
    const TavrixTest::ScopedEnvironmentValue environment("TAVRIX_PROGRAM_FILES_DIR", programs);
    const std::string exeFolder = QNM::Platform::ExecutableFolder();
    ASSERT_FALSE(exeFolder.empty());
    const std::string installed = programs + QNM::Platform::NativePath("/Veltrana/Tavrix");
    struct Case {
        const char* configured;
        std::string expected;
    };
    const Case cases[] = {
        {"", installed},
        {"Drivers", installed},
#if defined(_WIN32)
        {"Drivers\\", installed},
        {"D:\\d\\Drivers\\", "D:\\d\\Drivers"},
        {"D:\\d\\Drivers", "D:\\d\\Drivers"},
        {"\\\\server\\share\\Drivers", "\\\\server\\share\\Drivers"},
        {".\\sub", exeFolder + "\\sub"},
        {".\\sub\\", exeFolder + "\\sub"},
        {"D:Drivers", installed},  // relative to a drive's current folder: not a full path
#else
        {"Drivers/", installed},
        {"/d/Drivers/", "/d/Drivers"},
        {"/d/Drivers", "/d/Drivers"},
        {"./sub", exeFolder + "/sub"},
        {"./sub/", exeFolder + "/sub"},
        {"/", ""},
#endif
        {".", exeFolder},
    };
    // No library is loaded: the path rules need only the setting, the environment and the
    // executable's folder. An empty setting or a bare name gives the default folder, a full path
    // is kept without its trailing separator, and a leading dot stands for the executable's
    // folder. On POSIX "/" is all separator and comes out empty.
    TavrixDllWrapper wrapper;
    for (const Case& c : cases) {
        EXPECT_EQ(wrapper.GetTavrixPath(c.configured), c.expected) << '"' << c.configured << '"';
    }
}

TEST(TavrixDllWrapperTest, LoadReportNamesTheSettingsLibraryAndTellsTheSimulatorByItsVersion) {
    struct Case {
        const char* what;
        std::string folder;
        bool simulator;
    };
    const Case cases[] = {
        // The simulated scanner built with the service, in the build's program folder.
        {"the simulator", TavrixTest::FileBeside(TAVRIX_SIMULATOR_FOLDER_FROM_TESTS), true},
        // A library that is no simulator, whatever its file is called.
        {"a tiny test driver", TestDriverFolder("full"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TavrixDllWrapper wrapper;
        ASSERT_TRUE(wrapper.Load(c.folder));
        const DriverLoadReport report = wrapper.LoadReport();
        const std::string file =
            c.folder + QNM::Platform::kPathSeparator + QNM::Platform::kDriverLibraryFileName;
        EXPECT_EQ(report.setting, c.folder);
        EXPECT_EQ(report.firstFile, file);
        EXPECT_EQ(report.firstFailure, "");
        // The files themselves are compared, not their spelling, since the same library may be
        // named by differently written paths.
        EXPECT_TRUE(std::filesystem::equivalent(report.loadedFrom, file)) << report.loadedFrom;
        EXPECT_FALSE(report.FellBackFromSetting());
        // The version text of the tiny driver runs to thousands of characters, so a failure
        // message shows only its first 80.
        EXPECT_EQ(report.simulator, c.simulator) << report.version.substr(0, 80);
        EXPECT_FALSE(report.version.empty());
        EXPECT_TRUE(wrapper.UnLoad());
    }
}

TEST(TavrixDllWrapperTest, ConfiguredRelativeFolderFindsTheLibrary) {
    // "./x" is taken relative to the executable's folder, not the current one.
    // The tests run from <tests>/isolated; the libraries live in <tests>/drivers.
    const std::string relative = QNM::Platform::NativePath("./../drivers/full");
    // The leading dot is replaced by the executable's folder, so the setting leads to
    // <tests>/isolated/../drivers/full, which is <tests>/drivers/full.
    TavrixDllWrapper wrapper;
    EXPECT_TRUE(wrapper.Load(relative));
    EXPECT_TRUE(wrapper.UnLoad());
}

}  // namespace
