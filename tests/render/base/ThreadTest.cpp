// The tool's threads when the system refuses one: a reason to report, never an exception that aborts the process.
#include "render/base/TaskPool.h"
#include "render/base/Thread.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {

// In a child process of a user of its own (root is not held to the limit) with no room for one more thread.
TEST(ToolThreads, AProcessLimitReachedIsAnErrorToReportAndThePoolStillWorks)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (getuid() == 0 && (setgid(64000 + getpid() % 1000) != 0 || setuid(64000 + getpid() % 1000) != 0))
            _exit(10);
        const rlimit none{0, 0};
        if (setrlimit(RLIMIT_NPROC, &none) != 0)
            _exit(11);
        Thread thread;
        if (thread.start([] {}) != EAGAIN || thread.started())
            _exit(12);
        if (threadStartFailure("the image writer's thread", EAGAIN).find(
                "cannot start the image writer's thread: Resource temporarily unavailable") != 0)
            _exit(13);
        TaskPool pool(4);
        if (pool.startError() != EAGAIN || pool.threads() != 1)
            _exit(14);
        std::atomic<int> parts{0};
        pool.run(5, [&](int, int thread) { parts += thread == 0; });
        _exit(parts == 5 ? 0 : 15);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10, 11: no user or limit of its own; 12: a thread started or another "
                                         "error; 13: another message; 14: the pool's threads; 15: its parts";
}

TEST(ToolThreads, StartWithTheStackAskedForAndJoinOnce)
{
    Thread thread;
    pthread_attr_t attributes;
    std::size_t stack = 0;
    ASSERT_EQ(thread.start([&] {
        pthread_getattr_np(pthread_self(), &attributes);
        pthread_attr_getstacksize(&attributes, &stack);
        pthread_attr_destroy(&attributes);
    }),
              0);
    EXPECT_TRUE(thread.started());
    thread.join();
    thread.join();
    EXPECT_FALSE(thread.started());
    EXPECT_GE(stack, kSmallThreadStack);
    EXPECT_LT(stack, 2 * kSmallThreadStack);
}

} // namespace
