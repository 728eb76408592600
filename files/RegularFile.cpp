// Refusing devices and folders before they are read, and reading files and named pipes, waiting on a pipe as long as its writer takes.
#include "files/RegularFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/statfs.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Enough for any file's first look and a good piece of a stream.
const std::size_t kBufferSize = std::size_t(64) << 10;

bool isReadable(mode_t mode) { return S_ISREG(mode) || S_ISFIFO(mode); }

} // namespace

bool isUnnamedPipe(int fd)
{
    struct statfs kind;
    return fstatfs(fd, &kind) == 0 && kind.f_type == PIPEFS_MAGIC;
}

const char* notRegularFileReason(mode_t mode)
{
    if (S_ISREG(mode))
        return nullptr;
    if (S_ISDIR(mode))
        return std::strerror(EISDIR);
    if (S_ISFIFO(mode))
        return "Is a named pipe, not a regular file";
    if (S_ISSOCK(mode))
        return "Is a socket, not a regular file";
    if (S_ISBLK(mode))
        return "Is a block device, not a regular file";
    if (S_ISCHR(mode))
        return "Is a character device, not a regular file";
    return "Is not a regular file";
}

BoundedInput::BoundedInput(std::size_t bound) : bound(bound), buffer(kBufferSize)
{
    setg(buffer.data(), buffer.data(), buffer.data());
}

BoundedInput::~BoundedInput()
{
    if (fd >= 0)
        close(fd);
}

bool BoundedInput::open(const char* path, std::string& why)
{
    // Looked at before it is opened, so that a device is never opened at all;
    // the open itself does not wait either, should a pipe have come in its
    // place meanwhile, and what is read is the file the descriptor holds.
    if (fd >= 0)
        close(fd);
    fd = -1;
    wait.reset();
    struct stat info;
    if (stat(path, &info) != 0) {
        why = std::strerror(errno);
        return false;
    }
    if (!isReadable(info.st_mode)) {
        why = notRegularFileReason(info.st_mode);
        return false;
    }
    const int opened = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (opened < 0) {
        why = std::strerror(errno);
        return false;
    }
    const bool looked = fstat(opened, &info) == 0;
    if (!looked || !isReadable(info.st_mode)) {
        why = looked ? notRegularFileReason(info.st_mode) : std::strerror(errno);
        close(opened);
        return false;
    }
    fd = opened;
    pipe = S_ISFIFO(info.st_mode);
    // An unnamed pipe (standard input) had its writer from the start: a plain
    // open never waits for one, and an empty read is its end.
    writerSeen = pipe && isUnnamedPipe(fd);
    if (pipe)
        wait = std::make_unique<PipeWaitScope>(path, false);
    return true;
}

bool BoundedInput::writerLeft() const
{
    // A writer that opened and closed its end since this one was opened leaves
    // the pipe hung up; before any writer came it is not.
    pollfd ended = {fd, POLLIN, 0};
    return poll(&ended, 1, 0) > 0 && (ended.revents & POLLHUP) != 0;
}

ssize_t BoundedInput::readSome(char* into, std::size_t size)
{
    // Without a writer a pipe reads as ended at once: until one has come, that
    // is where a plain open would still be waiting for it.
    for (;;) {
        const ssize_t got = ::read(fd, into, size);
        if (got > 0 || (got < 0 && errno == EAGAIN))
            writerSeen = true;
        if (got > 0 || (got == 0 && (!pipe || writerSeen || writerLeft())))
            return got;
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && errno != EAGAIN) {
            failed = std::strerror(errno);
            return -1;
        }
        if (!wait->pass(fd, POLLIN)) {
            failed = pipeWaitGivenUpReason(false);
            return -1;
        }
    }
}

bool BoundedInput::fillMore()
{
    if (ended || fd < 0)
        return false;
    if (taken >= bound) {
        // Only whether there is more: one byte tells.
        char probe;
        overBound = readSome(&probe, 1) > 0;
        ended = true;
        if (wait)
            wait->end();
        return false;
    }
    char* end = egptr();
    const std::size_t room = std::min(std::size_t(buffer.data() + buffer.size() - end), bound - taken);
    const ssize_t got = readSome(end, room);
    if (got <= 0) {
        ended = true;
        if (wait)
            wait->end();
        return false;
    }
    taken += std::size_t(got);
    setg(eback(), gptr(), end + got);
    return true;
}

BoundedInput::int_type BoundedInput::underflow()
{
    if (gptr() == egptr()) {
        setg(buffer.data(), buffer.data(), buffer.data());
        if (!fillMore())
            return traits_type::eof();
    }
    return traits_type::to_int_type(*gptr());
}

std::size_t BoundedInput::lookAhead(std::size_t count)
{
    count = std::min(count, buffer.size());
    while (std::size_t(egptr() - gptr()) < count) {
        // The unread bytes go to the front, so the rest of the buffer is room.
        const std::size_t unread = std::size_t(egptr() - gptr());
        std::memmove(buffer.data(), gptr(), unread);
        setg(buffer.data(), buffer.data(), buffer.data() + unread);
        if (!fillMore())
            break;
    }
    return std::min(count, std::size_t(egptr() - gptr()));
}
