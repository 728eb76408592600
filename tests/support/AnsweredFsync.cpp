// Preloaded into tarvel-render by an end-to-end test: the sync of a save's hidden temporary file waits for the test
// to say how it ends, one byte a sync read from the named pipe that TARVEL_FSYNC_ANSWERS names: 0 lets it through,
// any other byte is the error number it fails with. Every other sync goes straight through.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

// The saves write beside the file under a hidden name that starts so.
bool isSaveTemporary(int fd)
{
    char link[64], target[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, target, sizeof target - 1);
    if (length <= 0)
        return false;
    target[length] = '\0';
    const char* name = strrchr(target, '/');
    return name && strncmp(name + 1, ".tarvel-", 8) == 0;
}

// The test's answer; the test keeps the pipe open for writing, so the open does not wait.
int answer(const char* pipe)
{
    const int fd = open(pipe, O_RDONLY | O_CLOEXEC);
    unsigned char byte = EIO;
    while (fd >= 0 && read(fd, &byte, 1) < 0 && errno == EINTR) {
    }
    if (fd >= 0)
        close(fd);
    return byte;
}

} // namespace

extern "C" int fsync(int fd)
{
    using Fsync = int (*)(int);
    static const Fsync realFsync = reinterpret_cast<Fsync>(dlsym(RTLD_NEXT, "fsync"));
    const char* pipe = getenv("TARVEL_FSYNC_ANSWERS");
    if (!pipe || !isSaveTemporary(fd))
        return realFsync(fd);
    const int err = answer(pipe);
    if (err == 0)
        return realFsync(fd);
    errno = err;
    return -1;
}
