// A thread of the tool's own: started with the interrupts blocked and a stack of a chosen size, and a start that
// fails with the system's reason instead of an exception.
#ifndef RENDER_THREAD_H
#define RENDER_THREAD_H

#include <cstddef>
#include <functional>
#include <pthread.h>
#include <string>

// The stack of the encoders' and writers' threads: their work (filtering rows,
// zlib, libjpeg, writing text) needs a few tens of kilobytes, and the default
// of 8 MiB a thread is what runs out first under an address-space limit.
constexpr std::size_t kSmallThreadStack = std::size_t(1) << 20;

class Thread {
public:
    Thread() = default;
    // Waits for the thread, if it started.
    ~Thread() { join(); }
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Runs body on a new thread whose stack is stackBytes (0 for the system's
    // default). SIGINT and SIGTERM are never delivered to it, so that they cut
    // short the system calls of the thread that handles them. 0, or the error
    // number of pthread_create (EAGAIN when a limit leaves no room).
    int start(std::function<void()> body, std::size_t stackBytes = kSmallThreadStack);
    void join();
    bool started() const { return running; }

private:
    static void* run(void* self);

    std::function<void()> body;
    pthread_t handle{};
    bool running = false;
};

// "cannot start WHAT: REASON", with the reason of an error that start() returned
// and, where one is set, the address-space limit that a thread's stack counts against.
std::string threadStartFailure(const std::string& what, int error);

// The address-space limit in MB (RLIMIT_AS, ulimit -v), -1 for none.
long long addressSpaceLimitMegabytes();
// "the address-space limit, RLIMIT_AS (ulimit -v), is N MB", or empty when there is none.
std::string addressSpaceLimit();

#endif
