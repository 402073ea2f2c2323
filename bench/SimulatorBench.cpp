// Items per second delivered by the simulated library with feed rate 0,
// through a message window whose procedure answers at once: events only, and
// with every image of every item read as Base64 inside its output event.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/abi/TavrixDriver.h"
#include "platform/MessageWindow.h"

namespace {

// One function pointer per export, generated from the list in the driver header. Library binds
// from the same list, so the members and the looked-up names cannot drift apart.
struct Api {
#define TAVRIX_BENCH_SLOT(number, name, params) name##_fn name = nullptr;
    TAVRIX_DRIVER_EXPORTS(TAVRIX_BENCH_SLOT)
#undef TAVRIX_BENCH_SLOT
};

// Loads the library on the first call and keeps it loaded for the rest of the process, so the
// pointers stay valid across sessions.
const Api& Library() {
    static const Api api = [] {
        const std::string folder =
            std::filesystem::temp_directory_path() / ("tavrix_bench_" + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
        // Set before dlopen, so that even code run while the library loads sees these values.
        setenv("TAVRIX_COMMON_DATA_DIR", folder.c_str(), 1);
        setenv("TAVRIX_SHM_NAMESPACE", ("simbench" + std::to_string(getpid())).c_str(), 1);
        Api a;
        // RTLD_NOW resolves the library's symbols here, so a missing one fails at load and not in
        // the middle of a session.
        void* handle = dlopen(TAVRIX_SIMULATOR_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) std::abort();
// The export's name serves both as member and as look-up string. A name the library lacks leaves a
// null pointer.
#define TAVRIX_BENCH_BIND(number, name, params) \
    a.name = reinterpret_cast<name##_fn>(dlsym(handle, #name));
        TAVRIX_DRIVER_EXPORTS(TAVRIX_BENCH_BIND)
#undef TAVRIX_BENCH_BIND
        return a;
    }();
    return api;
}

// One session: start-up, enable, feed `items`, shut down. Returns the seconds
// from the start of feeding to the last item in its pocket.
double RunSession(int items, bool readImages, std::size_t& imageBytes) {
    const Api& api = Library();
    api.Tavrix_DLLStartUp();
    api.Tavrix_SetGenericOption("Simulator", "FeedRate", "0");
    api.Tavrix_SetGenericOption("Simulator", "HopperItems", "-1");
    using Clock = std::chrono::steady_clock;
    Clock::time_point start, end;
    std::string buffer;
    // The handler needs the window to quit it, but is created before the window exists; this
    // pointer is filled in before any event is pumped.
    QNM::Platform::MessageWindow* self = nullptr;
    QNM::Platform::MessageWindow window([&](std::uint32_t, std::uintptr_t code,
                                            std::intptr_t argument) -> std::intptr_t {
        switch (code) {
            case TAVRIX_EVENT_NEW_STATE:
                // Only the low 16 bits are compared, so 0x00030005 would count as 5.
                if ((argument & 0xFFFF) == TAVRIX_STATE_CHANGE_OPTIONS) api.Tavrix_EnableOptions();
                break;
            case TAVRIX_EVENT_READY_TO_FEED:
                // This event drives both ends of the session: coming from the enabling state it
                // starts the clock and the feeding, with any other argument it shuts down.
                if (argument == TAVRIX_STATE_ENABLING_OPTIONS) {
                    start = Clock::now();
                    api.Tavrix_StartFeeding(0, items);
                } else {
                    api.Tavrix_ShutDown();
                }
                break;
            case TAVRIX_EVENT_ITEM_IN_POCKET:
                // Overwritten by each item, so it ends up holding the time of the last one.
                end = Clock::now();
                break;
            case TAVRIX_EVENT_SET_ITEM_OUTPUT:
                if (!readImages) break;
                for (int side = 0; side < TAVRIX_SIDE_COUNT; ++side) {
                    for (int type = 0; type < TAVRIX_COLOR_TYPE_COUNT; ++type) {
                        std::int32_t n = 0;
                        api.Tavrix_GetImageByteCount(side, type, &n);
                        // No image for this side and colour type.
                        if (n == 0) continue;
                        // Four characters per started 3 bytes, two more per started 72 bytes, and
                        // one at the end. For n = 100 that is 4 * 34 + 2 * 2 + 1 = 141.
                        buffer.resize(
                            static_cast<std::size_t>(4 * ((n + 2) / 3) + 2 * ((n + 71) / 72) + 1));
                        api.Tavrix_GetImageBase64(side, type, buffer.data(),
                                                  static_cast<std::int32_t>(buffer.size()));
                        // Counts the bytes of the image itself, not its longer Base64 text.
                        imageBytes += static_cast<std::size_t>(n);
                    }
                }
                break;
            case TAVRIX_EVENT_SHUT_DOWN:
                // Makes Pump return, which lets RunSession finish.
                self->PostQuit();
                break;
            default:
                break;
        }
        return 0;
    });
    self = &window;
    // A C view of the window: a context pointer and two functions. The lambdas capture nothing, so
    // they convert to plain function pointers and get the window back through the context. A
    // successful post gives 0, and a send without a result also gives 0. The handle outlives the
    // library's shutdown below.
    TavrixWindow handle{
        &window,
        [](void* c, std::uint32_t m, std::uintptr_t w, std::intptr_t l) {
            return static_cast<QNM::Platform::MessageWindow*>(c)->Post(m, w, l) ? 0 : 1;
        },
        [](void* c, std::uint32_t m, std::uintptr_t w, std::intptr_t l) {
            return static_cast<QNM::Platform::MessageWindow*>(c)->Send(m, w, l).value_or(0);
        }};
    // Set before start-up, so that the first events already have a target. Pump then handles
    // events on this thread until the shut-down event quits it.
    api.Tavrix_SetMsgWindow(&handle, TAVRIX_MESSAGE_EVENT);
    api.Tavrix_StartUp();
    window.Pump();
    api.Tavrix_DLLShutDown();
    return std::chrono::duration<double>(end - start).count();
}

void Feed(benchmark::State& state, bool readImages) {
    const int items = static_cast<int>(state.range(0));
    double seconds = 0;
    std::size_t imageBytes = 0;
    for (auto _ : state) {
        const double s = RunSession(items, readImages, imageBytes);
        // Only the feeding time is reported, without start-up and shutdown; this takes effect
        // through UseManualTime in the registrations.
        state.SetIterationTime(s);
        seconds += s;
    }
    // With 5000 items, 3 iterations and 2 seconds of feeding in all, this gives 7500.
    state.counters["items_per_second"] = benchmark::Counter(
        static_cast<double>(items) * static_cast<double>(state.iterations()) / seconds);
    if (readImages)
        state.counters["image_bytes_per_item"] =
            static_cast<double>(imageBytes) /
            (static_cast<double>(items) * static_cast<double>(state.iterations()));
}

void BM_SimulatorFeedEventsOnly(benchmark::State& state) {
    Feed(state, false);
}
void BM_SimulatorFeedWithAllImages(benchmark::State& state) {
    Feed(state, true);
}

}  // namespace

BENCHMARK(BM_SimulatorFeedEventsOnly)
    ->Arg(5000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
// Two sessions of 500 items, 1000 in all, against 15000 above, since each output event here reads
// every image.
BENCHMARK(BM_SimulatorFeedWithAllImages)
    ->Arg(500)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
