// Threads through pthreads, whose failures are error numbers rather than std::thread's exceptions.
#include "render/base/Thread.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/resource.h>

int Thread::start(std::function<void()> work, std::size_t stackBytes)
{
    // The new thread is handed only this, so the work is kept in the object, which must stay alive
    // until join().
    body = std::move(work);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    if (stackBytes > 0)
        pthread_attr_setstacksize(&attributes, stackBytes);
    // A thread starts with the mask of the thread that makes it.
    sigset_t interrupts, previous;
    sigemptyset(&interrupts);
    sigaddset(&interrupts, SIGINT);
    sigaddset(&interrupts, SIGTERM);
    // Blocking before the thread exists leaves no moment in which it could take an interrupt; the
    // caller's own mask comes back right after, whether or not the start succeeded.
    pthread_sigmask(SIG_BLOCK, &interrupts, &previous);
    const int error = pthread_create(&handle, &attributes, run, this);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    pthread_attr_destroy(&attributes);
    running = error == 0;
    return error;
}

void Thread::join()
{
    // Makes a second join harmless: the destructor joins too, and pthread_join may be called only
    // once on a thread.
    if (!running)
        return;
    pthread_join(handle, nullptr);
    running = false;
}

void* Thread::run(void* self)
{
    static_cast<Thread*>(self)->body();
    return nullptr;
}

std::string threadStartFailure(const std::string& what, int error)
{
    // EAGAIN is the error a lack of room can cause, so the limit is mentioned for no other.
    const std::string limit = error == EAGAIN ? addressSpaceLimit() : "";
    return "cannot start " + what + ": " + std::strerror(error) + (limit.empty() ? "" : " (" + limit + ")");
}

long long addressSpaceLimitMegabytes()
{
    rlimit space{};
    if (getrlimit(RLIMIT_AS, &space) != 0 || space.rlim_cur == RLIM_INFINITY)
        return -1;
    return (long long)(space.rlim_cur / (rlim_t(1024) * 1024));
}

std::string addressSpaceLimit()
{
    const long long megabytes = addressSpaceLimitMegabytes();
    return megabytes < 0 ? "" : "the address-space limit, RLIMIT_AS (ulimit -v), is " + std::to_string(megabytes) + " MB";
}
