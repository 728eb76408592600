// Waiting for the program at a named pipe's other end for as long as it takes, in the way the waiting program chooses.
#ifndef FILES_PIPEWAIT_H
#define FILES_PIPEWAIT_H

#include <string>
#include <utility>

// What a wait for a named pipe's other end is for.
struct PipeWait {
    std::string path; // the pipe, as the command names it
    bool forReader;   // true: a program to read what is saved; false: one to write what is read
};

// How a program passes the time while a pipe's other end keeps it waiting. A
// save or a read of a named pipe waits where a plain open, write or read would,
// and for as long, but in short turns: pass() again and again while the wait
// lasts, then ended() once, whether the other end came or the wait was given up.
class PipeWaiter {
public:
    virtual ~PipeWaiter() = default;
    // Spends a short while (a tenth of a second or so), ending early once fd
    // is ready for events (poll's; fd -1: nothing to watch). False gives the wait up.
    virtual bool pass(const PipeWait& wait, int fd, short events) = 0;
    virtual void ended(const PipeWait& wait) = 0;
};

// The waiter every wait goes through; by default one that never gives up.
PipeWaiter& pipeWaiter();
// Set once at the start, before any thread saves or reads; null puts the default back.
void usePipeWaiter(PipeWaiter* waiter);

// The reason of a save or read whose wait was given up.
const char* pipeWaitGivenUpReason(bool forReader);

// One wait from its first turn to its end: ended() is told when it is over,
// or when the scope goes, if it passed at all.
class PipeWaitScope {
public:
    PipeWaitScope(std::string path, bool forReader) : wait{std::move(path), forReader} {}
    ~PipeWaitScope() { end(); }
    PipeWaitScope(const PipeWaitScope&) = delete;
    PipeWaitScope& operator=(const PipeWaitScope&) = delete;

    bool pass(int fd, short events);
    void end();

private:
    PipeWait wait;
    bool waiting = false;
};

#endif
