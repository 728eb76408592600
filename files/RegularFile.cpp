// Refusing devices, folders and pipes without a writer before they are read, and reading the rest without waiting for ever.
#include "files/RegularFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Enough for any file's first look and a good piece of a stream.
const std::size_t kBufferSize = std::size_t(64) << 10;

bool isReadable(mode_t mode) { return S_ISREG(mode) || S_ISFIFO(mode); }

} // namespace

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
    deadline = std::chrono::steady_clock::now() + kPipeWholeAllowance;
    if (!S_ISFIFO(info.st_mode))
        return true;

    // A writer waiting in its own open counts as the other end already; with
    // none, a read ends at once, where a plain open would wait for one.
    const ssize_t got = ::read(fd, buffer.data(), std::min(buffer.size(), bound));
    if (got > 0) {
        taken = std::size_t(got);
        setg(buffer.data(), buffer.data(), buffer.data() + got);
        return true;
    }
    if (got < 0 && (errno == EAGAIN || errno == EINTR))
        return true;
    why = got == 0 ? "Is a named pipe that nothing writes to" : std::strerror(errno);
    close(fd);
    fd = -1;
    return false;
}

ssize_t BoundedInput::readSome(char* into, std::size_t size)
{
    using namespace std::chrono;
    for (;;) {
        const ssize_t got = ::read(fd, into, size);
        if (got >= 0)
            return got;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN) {
            failed = std::strerror(errno);
            return -1;
        }
        const milliseconds left = duration_cast<milliseconds>(deadline - steady_clock::now());
        if (left <= milliseconds(0)) {
            failed = "the pipe was still writing after " + std::to_string(kPipeWholeAllowance.count() / 1000) +
                " seconds";
            return -1;
        }
        pollfd wait = {fd, POLLIN, 0};
        const int ready = poll(&wait, 1, int(std::min(left, kPipeQuietAllowance).count()));
        if (ready < 0 && errno != EINTR) {
            failed = std::strerror(errno);
            return -1;
        }
        if (ready != 0)
            continue;
        // A writer that leaves without writing raises no event for a reader
        // that came while it was there: one more read tells the end from a pause.
        const ssize_t last = ::read(fd, into, size);
        if (last >= 0)
            return last;
        if (errno == EAGAIN && left > kPipeQuietAllowance) {
            failed = "nothing more came from the pipe for a second";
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
        return false;
    }
    char* end = egptr();
    const std::size_t room = std::min(std::size_t(buffer.data() + buffer.size() - end), bound - taken);
    const ssize_t got = readSome(end, room);
    if (got <= 0) {
        ended = true;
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
