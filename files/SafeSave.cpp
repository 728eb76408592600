// Saving through a temporary file where the result cannot be told from the old file, else in place, every call checked.
#include "files/SafeSave.h"

#include "files/RegularFile.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <random>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace {

// As many links as the kernel follows before it gives up with ELOOP.
const int kLinkDepth = 40;

// Follows symbolic links, so that a save replaces the file a link names and
// not the link itself. A dangling link gives the path it points to, where a
// plain open would create the file too. 0, or the errno of the failure.
int resolveLinks(const std::string& path, std::string& resolved)
{
    resolved = path;
    for (int depth = 0; depth <= kLinkDepth; ++depth) {
        struct stat info;
        if (lstat(resolved.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
            return 0; // the open that follows reports whatever is wrong
        char target[PATH_MAX];
        ssize_t length = readlink(resolved.c_str(), target, sizeof target - 1);
        if (length < 0)
            return errno;
        target[length] = '\0';
        if (target[0] == '/') {
            resolved = target;
        } else {
            std::string::size_type slash = resolved.rfind('/');
            resolved = (slash == std::string::npos ? std::string() : resolved.substr(0, slash + 1)) + target;
        }
    }
    return ELOOP;
}

std::string folderOf(const std::string& path)
{
    std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Made beside the target as a plain create would make the target itself, so
// that the umask and the folder's default ACL apply alike. Its name is short
// whatever the target's, so any name the folder takes can be saved. On
// failure path is empty and errno says why.
int createTemporary(const std::string& folder, std::string& path)
{
    static std::minstd_rand pick(unsigned(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                                 unsigned(getpid()));
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        path = folder + "/.tarvel-";
        for (int i = 0; i < 8; ++i)
            path += letters[pick() % (sizeof letters - 1)];
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0)
            return fd;
        if (errno != EEXIST)
            break;
    }
    const int err = errno;
    path.clear(); // someone else's, if anything
    errno = err;
    return -1;
}

int writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return written < 0 ? errno : EIO;
        data += written;
        size -= std::size_t(written);
    }
    return 0;
}

// A descriptor's close is the last word on its writes (a network file system
// may report them only there), so it counts like the writes themselves.
int closeChecked(int& fd)
{
    const int result = ::close(fd);
    fd = -1;
    return result == 0 ? 0 : errno;
}

// Names and values of the extended attributes (ACLs among them); false when
// they cannot be read, which counts as unlike any other file.
bool readAttributes(int fd, std::map<std::string, std::string>& attributes)
{
    attributes.clear();
    ssize_t size = flistxattr(fd, nullptr, 0);
    if (size < 0)
        return errno == ENOTSUP;
    std::vector<char> names(std::size_t(size) + 1);
    size = flistxattr(fd, names.data(), names.size());
    if (size < 0)
        return false;
    for (ssize_t at = 0; at < size; at += ssize_t(std::strlen(&names[std::size_t(at)])) + 1) {
        const char* name = &names[std::size_t(at)];
        ssize_t length = fgetxattr(fd, name, nullptr, 0);
        if (length < 0)
            return false;
        std::string value(std::size_t(length), '\0');
        length = fgetxattr(fd, name, &value[0], value.size());
        if (length < 0)
            return false;
        value.resize(std::size_t(length));
        attributes[name] = value;
    }
    return true;
}

// True once the temporary has the old file's mode and cannot otherwise be told
// from it: the same owner, group and extended attributes.
bool takeOverIdentity(int temporary, int old, const struct stat& oldInfo)
{
    if (fchmod(temporary, oldInfo.st_mode & 07777) != 0)
        return false;
    struct stat info;
    if (fstat(temporary, &info) != 0)
        return false;
    std::map<std::string, std::string> oldAttributes, newAttributes;
    return info.st_uid == oldInfo.st_uid && info.st_gid == oldInfo.st_gid &&
        (info.st_mode & 07777) == (oldInfo.st_mode & 07777) && readAttributes(old, oldAttributes) &&
        readAttributes(temporary, newAttributes) && oldAttributes == newAttributes;
}

// The rename is on disk only once its folder is. A folder the user may search
// and write but not read cannot be opened to be synced; it is left to the
// kernel then.
int syncFolder(const std::string& folder)
{
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno == EACCES ? 0 : errno;
    int err = fsync(fd) != 0 && errno != EINVAL ? errno : 0;
    const int closed = closeChecked(fd);
    return err ? err : closed;
}

// Writes, syncs and closes the temporary, then renames it over the target.
// The temporary is gone afterwards, whatever happened.
int replaceWith(int& temporary, const std::string& temporaryPath, const std::string& targetPath, const char* data,
                std::size_t size)
{
    int err = writeAll(temporary, data, size);
    if (!err && fsync(temporary) != 0)
        err = errno;
    const int closed = closeChecked(temporary);
    if (!err)
        err = closed;
    if (!err && std::rename(temporaryPath.c_str(), targetPath.c_str()) != 0)
        err = errno;
    if (err) {
        unlink(temporaryPath.c_str());
        return err;
    }
    return syncFolder(folderOf(targetPath));
}

// The file keeps its inode and so everything about it. The new length is
// reserved first: a full disk or quota fails there, before a byte of the old
// content is overwritten.
int writeInPlace(int& fd, const char* data, std::size_t size)
{
    int err = size > 0 ? posix_fallocate(fd, 0, off_t(size)) : 0;
    if (!err && lseek(fd, 0, SEEK_SET) != 0)
        err = errno;
    if (!err)
        err = writeAll(fd, data, size);
    if (!err && ftruncate(fd, off_t(size)) != 0)
        err = errno;
    if (!err && fsync(fd) != 0)
        err = errno;
    const int closed = closeChecked(fd);
    return err ? err : closed;
}

int writeToDevice(int& fd, const char* data, std::size_t size)
{
    int err = writeAll(fd, data, size);
    // Most devices cannot be synced, and need not be.
    if (!err && fsync(fd) != 0 && errno != EINVAL && errno != EROFS && errno != ENOTSUP)
        err = errno;
    const int closed = closeChecked(fd);
    return err ? err : closed;
}

} // namespace

SafeSave::~SafeSave() { abandon(); }

bool SafeSave::fail(int err)
{
    reason = targetPath + ": " + std::strerror(err);
    abandon();
    return false;
}

bool SafeSave::refuse(const char* why)
{
    reason = targetPath + ": " + why;
    abandon();
    return false;
}

bool SafeSave::open(const char* path)
{
    abandon();
    reason.clear();
    targetPath = path;
    std::string resolved;
    if (int err = resolveLinks(path, resolved))
        return fail(err);
    targetPath = resolved;

    struct stat info;
    if (stat(targetPath.c_str(), &info) == 0) {
        // Opening a pipe for writing could wait for a reader; it, and whatever
        // else is no file to save into, is refused before it is opened.
        if (!S_ISREG(info.st_mode) && !S_ISCHR(info.st_mode))
            return refuse(notRegularFileReason(info.st_mode));
        // Without truncating: a refused or failed save must leave the file alone.
        targetFd = ::open(targetPath.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (targetFd < 0 || fstat(targetFd, &targetInfo) != 0)
            return fail(errno);
        if (!S_ISREG(targetInfo.st_mode) && !S_ISCHR(targetInfo.st_mode)) // replaced since the stat
            return refuse(notRegularFileReason(targetInfo.st_mode));
        target = S_ISREG(targetInfo.st_mode) ? Target::ExistingFile : Target::Device;
        if (target == Target::Device && fcntl(targetFd, F_SETFL, 0) != 0)
            return fail(errno);
    } else if (errno == ENOENT) {
        target = Target::NewFile;
        temporaryFd = createTemporary(folderOf(targetPath), temporaryPath);
        if (temporaryFd < 0)
            return fail(errno);
    } else {
        return fail(errno);
    }

    collected = open_memstream(&bytes, &byteCount);
    return collected ? true : fail(errno);
}

int SafeSave::putOnDisk(const char* data, std::size_t size)
{
    if (target == Target::Device)
        return writeToDevice(targetFd, data, size);
    if (target == Target::NewFile) {
        const int err = replaceWith(temporaryFd, temporaryPath, targetPath, data, size);
        temporaryPath.clear();
        return err;
    }

    // Renaming a new file over the old one survives a crash halfway, but only
    // where nobody could tell the new file from the old one.
    if (targetInfo.st_nlink == 1 && targetInfo.st_uid == geteuid()) {
        temporaryFd = createTemporary(folderOf(targetPath), temporaryPath);
        if (temporaryFd >= 0 && takeOverIdentity(temporaryFd, targetFd, targetInfo)) {
            const int err = replaceWith(temporaryFd, temporaryPath, targetPath, data, size);
            temporaryPath.clear();
            // No room for a second copy: there may be room where the old one is.
            if (err != ENOSPC && err != EDQUOT) {
                ::close(targetFd); // only looked at, never written
                targetFd = -1;
                return err;
            }
        }
        if (temporaryFd >= 0) {
            ::close(temporaryFd);
            temporaryFd = -1;
        }
        if (!temporaryPath.empty())
            unlink(temporaryPath.c_str());
        temporaryPath.clear();
    }
    return writeInPlace(targetFd, data, size);
}

bool SafeSave::commit()
{
    if (!collected)
        return reason.empty() ? fail(EBADF) : false;
    // A memory stream fails only for want of memory.
    const bool complete = !std::ferror(collected);
    const bool closed = std::fclose(collected) == 0;
    collected = nullptr;
    if (!complete || !closed)
        return fail(ENOMEM);

    const int err = putOnDisk(bytes, byteCount);
    if (err)
        return fail(err);
    abandon();
    return true;
}

void SafeSave::abandon()
{
    if (collected) {
        std::fclose(collected);
        collected = nullptr;
    }
    std::free(bytes);
    bytes = nullptr;
    byteCount = 0;
    for (int* fd : {&targetFd, &temporaryFd})
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    if (!temporaryPath.empty()) {
        unlink(temporaryPath.c_str());
        temporaryPath.clear();
    }
}

bool saveBytes(const char* path, const void* data, std::size_t size, std::string& error)
{
    SafeSave save;
    if (!save.open(path)) {
        error = save.error();
        return false;
    }
    if (size > 0)
        std::fwrite(data, 1, size, save.stream());
    if (!save.commit()) {
        error = save.error();
        return false;
    }
    return true;
}
