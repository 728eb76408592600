// Makes write, fsync or close fail on purpose, for tests of what a save does when the kernel says no.
#ifndef TESTS_SUPPORT_FAILINGCALLS_H
#define TESTS_SUPPORT_FAILINGCALLS_H

// The calls are defined in this test library, so every use of them by the
// program lands here first and is forwarded to the C library unless a
// FailingCall is armed for it.
enum class SystemCall { Write, Fsync, Close };

// While it exists, the call fails with err `times` times once `passing` uses of
// it have gone through, and then goes through again. A failing close still
// closes the descriptor, as the kernel does.
class FailingCall {
public:
    FailingCall(SystemCall call, int err, int passing = 0, int times = 1);
    ~FailingCall();
    FailingCall(const FailingCall&) = delete;
    FailingCall& operator=(const FailingCall&) = delete;

    // How many uses of the call failed so far.
    int failures() const { return failed; }

    static FailingCall* active;
    // True, with errno set, when this use of call is to fail.
    bool failsNow(SystemCall used);

private:
    SystemCall call;
    int err;
    int passing;
    int times;
    int failed = 0;
};

#endif
