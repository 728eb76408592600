// Reading a file as a stream: a regular file, or a named pipe read as a plain read would, waiting on its writer.
#ifndef FILES_REGULARFILE_H
#define FILES_REGULARFILE_H

#include "files/PipeWait.h"

#include <cstddef>
#include <memory>
#include <streambuf>
#include <string>
#include <sys/types.h>
#include <vector>

// Why a file of this mode is no file to save into or read from: null for a
// regular file, else the reason ("Is a named pipe, not a regular file", say).
const char* notRegularFileReason(mode_t mode);

// Whether fd is a pipe made by pipe() (standard input, say), which has no name
// to wait on: a plain open of it never waits for its other end.
bool isUnnamedPipe(int fd);

// The bytes of one file as a stream buffer, read piece by piece and never more
// than a bound: what lies beyond it is not read. A named pipe is waited on,
// for a writer and for each piece, through the pipe waiter (see PipeWait.h),
// as long as it writes. A read that fails, or a wait given up, ends the stream
// early and leaves the reason in failure(); the end of the file, or of the
// bound, leaves it empty.
class BoundedInput : public std::streambuf {
public:
    explicit BoundedInput(std::size_t bound);
    ~BoundedInput() override;
    BoundedInput(const BoundedInput&) = delete;
    BoundedInput& operator=(const BoundedInput&) = delete;

    // A regular file, or a named pipe: what a plain open would read. Whatever
    // else is refused at once, a device included (it may never end). False,
    // with the reason (without the name) in why.
    bool open(const char* path, std::string& why);

    // Makes up to count of the next bytes ready without taking them, and says
    // how many there are: fewer only at the end of the stream.
    std::size_t lookAhead(std::size_t count);
    const unsigned char* next() const { return reinterpret_cast<const unsigned char*>(gptr()); }

    // True once the reading asked for a byte beyond the bound and the file had one.
    bool beyondBound() const { return overBound; }
    const std::string& failure() const { return failed; }

protected:
    int_type underflow() override;

private:
    // Fills the buffer's free end; false at the end of the stream.
    bool fillMore();
    // Up to size bytes; 0 at the end of the file, -1 on failure (failed says why).
    ssize_t readSome(char* into, std::size_t size);
    // Whether a pipe that reads as empty has seen its writer come and go.
    bool writerLeft() const;

    int fd = -1;
    std::size_t bound;
    std::size_t taken = 0; // bytes read from the file so far
    bool ended = false;
    bool overBound = false;
    std::string failed;
    bool pipe = false;
    bool writerSeen = false; // a pipe's writer had its end open once: an empty read is the end
    std::unique_ptr<PipeWaitScope> wait; // a pipe's, from its first wait to the end of the stream
    std::vector<char> buffer;
};

#endif
