// The default pipe waiter, which polls without end, and the scope that tells a waiter when a wait is over.
#include "files/PipeWait.h"

#include <poll.h>

namespace {

const int kTurnMilliseconds = 100;

class PollingWaiter : public PipeWaiter {
public:
    bool pass(const PipeWait&, int fd, short events) override
    {
        pollfd ready = {fd, events, 0};
        poll(fd >= 0 ? &ready : nullptr, fd >= 0 ? 1 : 0, kTurnMilliseconds);
        return true;
    }
    void ended(const PipeWait&) override {}
};

PollingWaiter pollingWaiter;
PipeWaiter* currentWaiter = &pollingWaiter;

} // namespace

PipeWaiter& pipeWaiter() { return *currentWaiter; }

void usePipeWaiter(PipeWaiter* waiter) { currentWaiter = waiter ? waiter : &pollingWaiter; }

const char* pipeWaitGivenUpReason(bool forReader)
{
    return forReader ? "cancelled while waiting for a program to read it"
                     : "cancelled while waiting for a program to write it";
}

bool PipeWaitScope::pass(int fd, short events)
{
    waiting = true;
    return pipeWaiter().pass(wait, fd, events);
}

void PipeWaitScope::end()
{
    if (waiting)
        pipeWaiter().ended(wait);
    waiting = false;
}
