// Interposed write, fsync and close that fail while a test asks them to and else forward to the C library.
#include "support/FailingCalls.h"

#include "support/NextDefinition.h"

#include <unistd.h>

#include <cerrno>

// Each interposed call asks the armed FailingCall, if there is one, whether this use is to fail,
// and otherwise goes on to the next definition, which it looks up once and keeps. The counts live
// in the object that active points to, so only one may be alive at a time.
FailingCall* FailingCall::active = nullptr;

FailingCall::FailingCall(SystemCall call, int err, int passing, int times)
    : call(call), err(err), passing(passing), times(times)
{
    active = this;
}

FailingCall::~FailingCall() { active = nullptr; }

bool FailingCall::failsNow(SystemCall used)
{
    if (used != call || failed == times)
        return false;
    // Passing uses are spent first: with passing 2 and times 1, the third use fails and the fourth
    // goes through.
    if (passing > 0) {
        --passing;
        return false;
    }
    ++failed;
    errno = err;
    return true;
}

namespace {

template <typename Fn>
Fn realCall(const char* name)
{
    return nextDefinition<Fn>("FailingCalls", name);
}

bool failsNow(SystemCall used) { return FailingCall::active && FailingCall::active->failsNow(used); }

} // namespace

extern "C" ssize_t write(int fd, const void* data, size_t size)
{
    static auto real = realCall<ssize_t (*)(int, const void*, size_t)>("write");
    return failsNow(SystemCall::Write) ? -1 : real(fd, data, size);
}

extern "C" int fsync(int fd)
{
    static auto real = realCall<int (*)(int)>("fsync");
    return failsNow(SystemCall::Fsync) ? -1 : real(fd);
}

extern "C" int close(int fd)
{
    static auto real = realCall<int (*)(int)>("close");
    if (!failsNow(SystemCall::Close))
        return real(fd);
    // The real close may change errno, so the chosen error is put back after it.
    const int err = errno;
    real(fd);
    errno = err;
    return -1;
}
