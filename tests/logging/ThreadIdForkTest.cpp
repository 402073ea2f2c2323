// Line stamps carry the writing thread's id: asked once per thread, and asked again in a forked
// child, whose thread has an id of its own.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <thread>

#include "platform/ThreadId.h"

namespace {

TEST(ThreadIdStamp, FollowsThreadsAndForks) {
    const std::uint32_t parent = QNM::Platform::CurrentThreadId();
    EXPECT_EQ(parent, static_cast<std::uint32_t>(::gettid()));
    std::uint32_t other = 0;
    std::thread([&other] { other = QNM::Platform::CurrentThreadId(); }).join();
    EXPECT_NE(other, parent);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const std::uint32_t mine = QNM::Platform::CurrentThreadId();
        ::_exit(mine == static_cast<std::uint32_t>(::gettid()) && mine != parent ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(QNM::Platform::CurrentThreadId(), parent);
}

}  // namespace
