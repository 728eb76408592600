// Saving through a temporary file beside the target, with every write checked.
#include "files/SafeSave.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Follows symbolic links, so that a save replaces the file a link names and
// not the link itself. A dangling link gives the path it points to.
std::string resolveLinks(const std::string& path)
{
    std::string current = path;
    for (int depth = 0; depth < 40; ++depth) {
        struct stat info;
        if (lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
            return current;
        char target[PATH_MAX];
        ssize_t length = readlink(current.c_str(), target, sizeof target - 1);
        if (length < 0)
            return current;
        target[length] = '\0';
        if (target[0] == '/') {
            current = target;
        } else {
            std::string::size_type slash = current.rfind('/');
            current = (slash == std::string::npos ? std::string() : current.substr(0, slash + 1)) + target;
        }
    }
    return current;
}

std::string folderOf(const std::string& path)
{
    std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseNameOf(const std::string& path)
{
    std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

mode_t currentUmask()
{
    mode_t mask = umask(0);
    umask(mask);
    return mask;
}

} // namespace

SafeSave::~SafeSave()
{
    abandon();
}

bool SafeSave::fail(const std::string& what, int err)
{
    reason = what + ": " + std::strerror(err);
    return false;
}

bool SafeSave::open(const char* path)
{
    abandon();
    reason.clear();
    targetPath = resolveLinks(path);
    tempPath.clear();

    struct stat info;
    bool exists = stat(targetPath.c_str(), &info) == 0;
    if (exists && !S_ISREG(info.st_mode)) {
        file = std::fopen(targetPath.c_str(), "w");
        return file ? true : fail(targetPath, errno);
    }

    std::string temp = folderOf(targetPath) + "/." + baseNameOf(targetPath) + ".XXXXXX";
    int fd = mkstemp(&temp[0]);
    if (fd < 0)
        return fail(targetPath, errno);
    mode_t mode = exists ? (info.st_mode & 07777) : (0666 & ~currentUmask());
    if (fchmod(fd, mode) != 0 || !(file = fdopen(fd, "w"))) {
        int err = errno;
        close(fd);
        unlink(temp.c_str());
        return fail(targetPath, err);
    }
    tempPath = temp;
    return true;
}

bool SafeSave::commit()
{
    if (!file)
        return reason.empty() ? fail(targetPath, EBADF) : false;

    // A write that failed earlier leaves only the stream's error flag behind;
    // its reason (a full disk, say) is the errno that the writer's last, failed
    // call left, since the flush that follows may well succeed with nothing to write.
    const int writeError = errno;
    int err = 0;
    errno = 0;
    if (std::fflush(file) != 0)
        err = errno ? errno : EIO;
    else if (std::ferror(file))
        err = writeError ? writeError : EIO;
    // A device or pipe cannot be synced; only a real file needs to reach the disk.
    if (!err && fsync(fileno(file)) != 0 && errno != EINVAL && errno != EROFS && errno != ENOTSUP)
        err = errno;
    if (std::fclose(file) != 0 && !err)
        err = errno ? errno : EIO;
    file = nullptr;

    if (!err && !tempPath.empty() && std::rename(tempPath.c_str(), targetPath.c_str()) != 0)
        err = errno;
    if (err) {
        if (!tempPath.empty())
            unlink(tempPath.c_str());
        tempPath.clear();
        return fail(targetPath, err);
    }
    tempPath.clear();
    return true;
}

void SafeSave::abandon()
{
    if (file) {
        std::fclose(file);
        file = nullptr;
    }
    if (!tempPath.empty()) {
        unlink(tempPath.c_str());
        tempPath.clear();
    }
}

bool saveBytes(const char* path, const void* data, std::size_t size, std::string& error)
{
    SafeSave save;
    if (!save.open(path)) {
        error = save.error();
        return false;
    }
    // A short write leaves the stream's error set, and commit() reports it.
    if (size > 0)
        std::fwrite(data, 1, size, save.stream());
    if (!save.commit()) {
        error = save.error();
        return false;
    }
    return true;
}
