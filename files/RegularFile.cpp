// Refusing pipes, devices and folders before they are opened, and reading the very file that was looked at.
#include "files/RegularFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

bool openRegularFile(const char* path, std::ifstream& in, std::ios::openmode mode, std::string& why)
{
    // Looked at before it is opened; the open does not wait either, should a
    // pipe have come in its place meanwhile, and the stream then reads the
    // file the descriptor holds.
    struct stat info;
    int fd = -1;
    const char* notRegular = nullptr;
    if (stat(path, &info) != 0)
        why = std::strerror(errno);
    else if ((notRegular = notRegularFileReason(info.st_mode)))
        why = notRegular;
    else if ((fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)) < 0 || fstat(fd, &info) != 0)
        why = std::strerror(errno);
    else if ((notRegular = notRegularFileReason(info.st_mode)))
        why = notRegular;
    else {
        errno = 0;
        in.open("/proc/self/fd/" + std::to_string(fd), mode);
        if (!in.is_open())
            why = std::strerror(errno ? errno : EIO);
    }
    if (fd >= 0)
        close(fd);
    return in.is_open();
}
