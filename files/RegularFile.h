// Reading a file as a stream without waiting on it for ever: a regular file, or a pipe that something writes to.
#ifndef FILES_REGULARFILE_H
#define FILES_REGULARFILE_H

#include <chrono>
#include <cstddef>
#include <streambuf>
#include <string>
#include <sys/types.h>
#include <vector>

// Why a file of this mode is no file to save into or read from: null for a
// regular file, else the reason ("Is a named pipe, not a regular file", say).
const char* notRegularFileReason(mode_t mode);

// A pipe's writer may pause, but not for longer than this between two pieces,
// nor take longer than the whole allowance to write everything: the program
// waits on it inside a menu command.
const std::chrono::milliseconds kPipeQuietAllowance{1000};
const std::chrono::milliseconds kPipeWholeAllowance{5000};

// The bytes of one file as a stream buffer, read piece by piece and never more
// than a bound: what lies beyond it is not read. A read that fails, or a pipe
// that stays quiet too long, ends the stream early and leaves the reason in
// failure(); the end of the file, or of the bound, leaves it empty.
class BoundedInput : public std::streambuf {
public:
    explicit BoundedInput(std::size_t bound);
    ~BoundedInput() override;
    BoundedInput(const BoundedInput&) = delete;
    BoundedInput& operator=(const BoundedInput&) = delete;

    // A regular file, or a named pipe whose other end is open: what a plain
    // open would read. Whatever else is refused at once, a pipe that nothing
    // writes to included (a plain open would wait for a writer for ever), and a
    // device (it may never end). False, with the reason (without the name) in why.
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

    int fd = -1;
    std::size_t bound;
    std::size_t taken = 0; // bytes read from the file so far
    bool ended = false;
    bool overBound = false;
    std::string failed;
    std::chrono::steady_clock::time_point deadline;
    std::vector<char> buffer;
};

#endif
