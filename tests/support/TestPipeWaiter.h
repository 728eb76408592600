// A pipe waiter that a test drives turn by turn: it acts at one turn of a wait (bringing the other end, say) and gives up at another.
#ifndef TESTS_SUPPORT_TESTPIPEWAITER_H
#define TESTS_SUPPORT_TESTPIPEWAITER_H

#include "files/PipeWait.h"

#include <functional>
#include <poll.h>

// Every wait goes through it while it lives. Turns count from 1 in each wait.
class TestPipeWaiter : public PipeWaiter {
public:
    // giveUpAt: the turn that gives each wait up; 0 for none.
    explicit TestPipeWaiter(int giveUpAt = 0) : giveUpAt(giveUpAt) { usePipeWaiter(this); }
    ~TestPipeWaiter() override { usePipeWaiter(nullptr); }
    TestPipeWaiter(const TestPipeWaiter&) = delete;
    TestPipeWaiter& operator=(const TestPipeWaiter&) = delete;

    bool pass(const PipeWait& wait, int fd, short events) override
    {
        ++turn;
        last = wait;
        if (atTurn && turn == actAt)
            atTurn();
        pollfd ready = {fd, events, 0};
        poll(fd >= 0 ? &ready : nullptr, fd >= 0 ? 1 : 0, 10);
        return turn != giveUpAt;
    }
    void ended(const PipeWait&) override
    {
        turn = 0;
        ++waitsEnded;
    }

    int giveUpAt;
    int actAt = 3;
    std::function<void()> atTurn;
    int turn = 0;
    int waitsEnded = 0;
    PipeWait last{"", false}; // what the latest turn was told
};

#endif
