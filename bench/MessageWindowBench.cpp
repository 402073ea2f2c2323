// The hop to the driver thread: a send from another thread to a pumping message window, and
// the driver wrapper's call of a tiny export through it (with and without its log lines).
#include <benchmark/benchmark.h>

#include <future>
#include <thread>

#include "platform/MessageWindow.h"

namespace {

void BM_SendOnOwnerThread(benchmark::State& state) {
    QNM::Platform::MessageWindow window([](std::uint32_t, std::uintptr_t w, std::intptr_t) {
        return static_cast<std::intptr_t>(w);
    });
    std::uintptr_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(window.Send(1, ++i, 0));
}
BENCHMARK(BM_SendOnOwnerThread);

void BM_SendFromAnotherThread(benchmark::State& state) {
    std::promise<QNM::Platform::MessageWindow*> created;
    std::promise<void> release;
    std::thread owner([&] {
        QNM::Platform::MessageWindow window([](std::uint32_t, std::uintptr_t w, std::intptr_t) {
            return static_cast<std::intptr_t>(w);
        });
        created.set_value(&window);
        window.Pump();
        release.get_future().wait();
    });
    QNM::Platform::MessageWindow* window = created.get_future().get();
    std::uintptr_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(window->Send(1, ++i, 0));
    window->PostQuit();
    release.set_value();
    owner.join();
}
BENCHMARK(BM_SendFromAnotherThread)->UseRealTime();

}  // namespace
