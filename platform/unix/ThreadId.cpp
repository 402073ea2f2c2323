// Linux thread ids: gettid, asked once per thread (a system call costs about as much as a
// whole log line) and asked again in a forked child, whose threads have new ids.
#include "platform/ThreadId.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <system_error>

namespace QNM::Platform {

namespace {

std::atomic<unsigned> ForkGeneration{0};  // bumped in every forked child

void AfterForkInChild() {
    ForkGeneration.fetch_add(1, std::memory_order_relaxed);
}

const int kForkHandlerRegistered = ::pthread_atfork(nullptr, nullptr, AfterForkInChild);

}  // namespace

std::uint32_t CurrentThreadId() {
    thread_local std::uint32_t cached = 0;
    thread_local unsigned generation = 0;
    const unsigned now = ForkGeneration.load(std::memory_order_relaxed);
    if (cached == 0 || generation != now) {
        (void)kForkHandlerRegistered;
        cached = static_cast<std::uint32_t>(::gettid());
        generation = now;
    }
    return cached;
}

std::size_t ProcessThreadCount() {
    std::error_code error;
    std::size_t count = 0;
    for (std::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end;
         it.increment(error)) {
        ++count;
    }
    return error ? 0 : count;
}

}  // namespace QNM::Platform
