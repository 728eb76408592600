// Saving through a temporary file where the result cannot be told from the old file, else in place with the old bytes kept, every call checked.
#include "files/SafeSave.h"

#include "files/RegularFile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <map>
#include <new>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace {

// As many links as the kernel follows before it gives up with ELOOP.
const int kLinkDepth = 40;
// How long a pipe's reader may take nothing before the save gives up on it.
const int kPipeStallMilliseconds = 1000;
// The errno that stands for a pipe's reader that stopped reading.
const int kReaderStalled = ETIME;
// Reasons of the save's own, beyond any errno: another program wrote the file
// while its old bytes were read, or another save of it held it too long.
const int kChangedMeanwhile = 100000;
const int kHeldByAnotherSave = 100001;
// How long a save waits for another save of the same file written in place.
const int kLockWaitMilliseconds = 5000;
// The old bytes are read in pieces of this size, so that no read asks for more
// than a piece of memory at once.
const std::size_t kReadPiece = std::size_t(1) << 20;
// Hidden names a target's temporaries may take; more only when as many saves
// of one file run at once.
const int kTemporarySlots = 8;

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

std::string nameOf(const std::string& path)
{
    std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Readable where it may be, so that it can be synced; a folder the user may
// search and write but not read is still used to create and rename in.
int openFolder(const std::string& folder)
{
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno == EACCES)
        fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    return fd;
}

// The hidden name of a target's temporary in a slot: short whatever the
// target's name, so that any name the folder takes can be saved, and the same
// from save to save, so that the next save of the file finds what a killed one
// left.
std::string temporaryNameFor(const std::string& name, int slot)
{
    std::uint64_t hash = 14695981039346656037ull; // FNV-1a
    for (unsigned char c : name)
        hash = (hash ^ c) * 1099511628211ull;
    char text[40];
    std::snprintf(text, sizeof text, slot ? ".tarvel-%016llx-%d" : ".tarvel-%016llx", (unsigned long long)hash, slot);
    return text;
}

// A temporary in use is locked by its save; one that nobody holds is what a
// killed save left, and is removed. Only the user's own regular files are
// touched. True when the name is free now.
bool removeIfLeftBehind(int folder, const std::string& name)
{
    int fd = openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && errno == EACCES)
        fd = openat(folder, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT;
    struct stat info, named;
    bool removed = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() &&
        info.st_nlink == 1 && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_ino == info.st_ino &&
        named.st_dev == info.st_dev && unlinkat(folder, name.c_str(), 0) == 0;
    ::close(fd);
    return removed;
}

// Made beside the target as a plain create would make the target itself, so
// that the umask and the folder's default ACL apply alike, and locked. Open for
// reading too, whatever its mode, as a streamed video's index is written from
// what it reads back. On failure name is empty and errno says why.
int createTemporary(int folder, const std::string& targetName, std::string& name, int& lock)
{
    int err = EEXIST;
    for (int slot = 0; slot < kTemporarySlots; ++slot) {
        name = temporaryNameFor(targetName, slot);
        int fd = openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        err = fd < 0 ? errno : 0;
        if (err == EEXIST && removeIfLeftBehind(folder, name)) {
            fd = openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            err = fd < 0 ? errno : 0;
        }
        if (err == EEXIST)
            continue;
        if (err)
            break;
        // The lock lives on a second descriptor, so that it is held until the
        // rename although the writing one is closed before.
        lock = dup(fd);
        struct stat info, named;
        if (lock >= 0 && flock(lock, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &info) == 0 &&
            fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_ino == info.st_ino) {
            // Whatever a killed save left in the later slots goes too.
            for (int later = slot + 1; later < kTemporarySlots; ++later)
                if (!removeIfLeftBehind(folder, temporaryNameFor(targetName, later)))
                    break;
            return fd;
        }
        // Another save took it for a leftover in the instant between; it is theirs now.
        err = EEXIST;
        ::close(fd);
        if (lock >= 0)
            ::close(lock);
        lock = -1;
    }
    name.clear();
    errno = err;
    return -1;
}

// done, when given, counts the bytes that reached the file, a failure's too.
int writeAll(int fd, const char* data, std::size_t size, std::size_t* done = nullptr)
{
    while (size > 0) {
        ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return written < 0 ? errno : EIO;
        data += written;
        size -= std::size_t(written);
        if (done)
            *done += std::size_t(written);
    }
    return 0;
}

int writeAllAt(int fd, const char* data, std::size_t size, off_t offset, std::size_t* done = nullptr)
{
    if (lseek(fd, offset, SEEK_SET) != offset)
        return errno;
    return writeAll(fd, data, size, done);
}

// A descriptor's close is the last word on its writes (a network file system
// may report them only there), so it counts like the writes themselves.
int closeChecked(int& fd)
{
    const int result = ::close(fd);
    fd = -1;
    return result == 0 ? 0 : errno;
}

void closeQuietly(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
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

// The attribute flags that chattr sets (no dump, no atime, synchronous...),
// -1 where the file system has none.
long attributeFlags(int fd)
{
    int flags = 0;
    if (ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0)
        return flags;
    return errno == ENOTTY || errno == ENOTSUP || errno == EINVAL ? -1 : -2;
}

// The temporary gets the old file's flags where the owner may set them; a
// file whose flags cannot all be taken over is not replaced.
bool takeOverFlags(int temporary, int old)
{
    const long oldFlags = attributeFlags(old);
    long newFlags = attributeFlags(temporary);
    if (oldFlags == -2 || newFlags == -2)
        return false;
    if (oldFlags != newFlags && oldFlags >= 0) {
        int wanted = int(oldFlags);
        ioctl(temporary, FS_IOC_SETFLAGS, &wanted);
        newFlags = attributeFlags(temporary);
    }
    return oldFlags == newFlags;
}

// True once the temporary has the old file's mode and cannot otherwise be told
// from it: the same owner, group, extended attributes and attribute flags.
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
        readAttributes(temporary, newAttributes) && oldAttributes == newAttributes && takeOverFlags(temporary, old);
}

// The rename is on disk only once its folder is. A folder opened only to be
// worked in (see openFolder) is left to the kernel.
int syncFolder(int folder)
{
    if (fsync(folder) == 0 || errno == EINVAL || errno == EBADF)
        return 0;
    return errno;
}

// Writes, syncs and closes the temporary, then renames it over the target.
// The temporary is gone afterwards, whatever happened.
int replaceWith(int& temporary, int& lock, std::string& temporaryName, int folder, const std::string& targetName,
                const char* data, std::size_t size)
{
    int err = writeAll(temporary, data, size);
    if (!err && fsync(temporary) != 0)
        err = errno;
    const int closed = closeChecked(temporary);
    if (!err)
        err = closed;
    if (!err && renameat(folder, temporaryName.c_str(), folder, targetName.c_str()) != 0)
        err = errno;
    if (err)
        unlinkat(folder, temporaryName.c_str(), 0);
    temporaryName.clear();
    closeQuietly(lock);
    return err ? err : syncFolder(folder);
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

// A reader that closes its end gives EPIPE here and not the signal that would
// end the program: the signal is held back on this thread and taken away.
int writeToPipe(int& fd, const char* data, std::size_t size)
{
    sigset_t pipeSignal, before, pending;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &before);
    sigpending(&pending);
    const bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;

    int err = 0;
    while (size > 0 && !err) {
        ssize_t written = ::write(fd, data, size);
        if (written > 0) {
            data += written;
            size -= std::size_t(written);
        } else if (written < 0 && errno == EAGAIN) {
            pollfd ready = {fd, POLLOUT, 0};
            int polled = poll(&ready, 1, kPipeStallMilliseconds);
            if (polled == 0)
                err = kReaderStalled;
            else if (polled < 0 && errno != EINTR)
                err = errno;
        } else if (!(written < 0 && errno == EINTR)) {
            err = written < 0 ? errno : EIO;
        }
    }

    if (err == EPIPE && !alreadyPending) {
        const timespec now = {0, 0};
        sigtimedwait(&pipeSignal, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    const int closed = closeChecked(fd);
    return err ? err : closed;
}

// Reads content.size() bytes from the file's start, a piece at a time; 0 or
// the reason. A file shorter than a moment ago is being written by another program.
int readStart(int fd, std::vector<char>& content)
{
    std::size_t done = 0;
    while (done < content.size()) {
        const std::size_t piece = std::min(kReadPiece, content.size() - done);
        const ssize_t got = pread(fd, content.data() + done, piece, off_t(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return errno;
        if (got == 0)
            return kChangedMeanwhile;
        done += std::size_t(got);
    }
    return 0;
}

// Whether the file starts with these bytes and has this size: what a reader sees
// after a failed put-back, which may not have changed anything.
bool holds(int fd, const std::vector<char>& start, off_t size)
{
    struct stat info;
    if (fstat(fd, &info) != 0 || info.st_size != size)
        return false;
    std::vector<char> now(std::min(kReadPiece, start.size()));
    for (std::size_t done = 0; done < start.size();) {
        const std::size_t piece = std::min(now.size(), start.size() - done);
        const ssize_t got = pread(fd, now.data(), piece, off_t(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || std::memcmp(now.data(), start.data() + done, std::size_t(got)) != 0)
            return false;
        done += std::size_t(got);
    }
    return true;
}

// The same file, unchanged since before was taken: size, contents' time and change time.
bool unchangedSince(int fd, const struct stat& before)
{
    struct stat now;
    return fstat(fd, &now) == 0 && now.st_size == before.st_size && now.st_mtim.tv_sec == before.st_mtim.tv_sec &&
        now.st_mtim.tv_nsec == before.st_mtim.tv_nsec && now.st_ctim.tv_sec == before.st_ctim.tv_sec &&
        now.st_ctim.tv_nsec == before.st_ctim.tv_nsec;
}

// Saves of one file in place by this program and tarvel-render take turns: the
// lock lasts until the descriptor is closed, after the sync.
int lockForSaving(int fd)
{
    for (int waited = 0;; waited += 10) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            return 0;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return errno == ENOLCK || errno == EINVAL ? 0 : errno; // a file system without locks
        if (waited >= kLockWaitMilliseconds)
            return kHeldByAnotherSave;
        const timespec pause = {0, 10L * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
}

// Whether the disk clearly has no room for size bytes of the file, by its free
// blocks (root may take the reserved ones too): then a save fails before the
// file is touched at all, its times included. Blocks the file has already
// count as room, but on btrfs, where an overwrite takes new blocks.
bool clearlyNoRoom(int fd, const struct stat& info, std::size_t size)
{
    struct statvfs disk;
    struct statfs kind;
    if (fstatvfs(fd, &disk) != 0 || fstatfs(fd, &kind) != 0)
        return false;
    // A copy-on-write file system writes an overwrite to new blocks as well.
    const bool copyOnWrite = kind.f_type == BTRFS_SUPER_MAGIC;
    const double held = copyOnWrite ? 0 : double(info.st_blocks) * 512;
    // btrfs counts in its free blocks room that its metadata and profiles take; what it says is available is all.
    const double free = double(geteuid() == 0 && !copyOnWrite ? disk.f_bfree : disk.f_bavail) * double(disk.f_frsize);
    return double(size) > held + free;
}

// Frees what a reservation took beyond the old end: ext4 gives blocks past
// the end back on a truncate to the same size, tmpfs on a punched hole. A
// failed reservation that took no block is left alone, since the truncate
// would change the file's time, which only its owner may set back.
void giveBackReservation(int fd, const struct stat& before, off_t reservedSize)
{
    struct stat now;
    if (fstat(fd, &now) == 0 && now.st_blocks == before.st_blocks && now.st_size == before.st_size)
        return;
    if (ftruncate(fd, before.st_size) == 0 && reservedSize > before.st_size)
        fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, before.st_size, reservedSize - before.st_size);
}

// The old times too, where the user may set them: the file is as it was.
void restoreTimes(int fd, const struct stat& info)
{
    const timespec times[2] = {info.st_atim, info.st_mtim};
    futimens(fd, times);
}

// Writes the old bytes back over whatever of the new ones reached the file (the
// start that the new content covers; the old end is still on disk) and gives it
// its old size, through a descriptor opened after the failure: a sync reports a
// write error once to every descriptor open when it happened, and this one is
// to report only its own. A write that fails where the file holds its old bytes
// all the same (the failed save's write changed nothing, as on a full btrfs)
// has lost nothing.
int putBack(int kept, const std::vector<char>& oldStart, std::size_t overwritten, const struct stat& info,
            off_t reservedSize)
{
    int fd = ::open(("/proc/self/fd/" + std::to_string(kept)).c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        fd = dup(kept);
    if (fd < 0)
        return errno;
    const std::size_t back = std::min(overwritten, oldStart.size());
    int err = writeAllAt(fd, oldStart.data(), back, 0);
    if ((err == ENOSPC || err == EDQUOT) && !holds(fd, oldStart, info.st_size)) {
        // A copy-on-write file system (btrfs) writes even an overwrite to new
        // blocks, and frees the ones it replaced only when it commits: once it
        // has, the room the failed save took is there for the old bytes.
        syncfs(fd);
        err = writeAllAt(fd, oldStart.data(), back, 0);
    }
    if (err && holds(fd, oldStart, info.st_size)) {
        giveBackReservation(fd, info, reservedSize);
        restoreTimes(fd, info);
        ::close(fd);
        return 0;
    }
    if (!err && ftruncate(fd, info.st_size) != 0)
        err = errno;
    if (!err && reservedSize > info.st_size)
        fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, info.st_size, reservedSize - info.st_size);
    if (!err && fsync(fd) != 0)
        err = errno;
    if (!err)
        restoreTimes(fd, info);
    const int closed = closeChecked(fd);
    return err ? err : closed;
}

} // namespace

SafeSave::~SafeSave() { abandon(); }

bool SafeSave::fail(int err)
{
    const char* why = err == kReaderStalled ? "The pipe's reader stopped reading"
        : err == kChangedMeanwhile          ? "changed by another program during the save"
        : err == kHeldByAnotherSave         ? "another save of the file did not end within 5 seconds"
                                            : std::strerror(err);
    reason = targetPath + ": " + why;
    if (!putBackFailure.empty())
        reason += "; the old content could not be put back: " + putBackFailure;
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
    putBackFailure.clear();
    targetPath = path;
    std::string resolved;
    if (int err = resolveLinks(path, resolved))
        return fail(err);
    targetPath = resolved;
    targetName = nameOf(targetPath);

    struct stat info;
    if (stat(targetPath.c_str(), &info) == 0) {
        // Whatever is no file to save into is refused before it is opened.
        if (!S_ISREG(info.st_mode) && !S_ISCHR(info.st_mode) && !S_ISFIFO(info.st_mode))
            return refuse(notRegularFileReason(info.st_mode));
        // Without truncating: a refused or failed save must leave the file
        // alone. Without waiting: a pipe that nobody reads says so at once.
        targetFd = ::open(targetPath.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (targetFd < 0 && errno == ENXIO && S_ISFIFO(info.st_mode))
            return refuse("Is a named pipe that no program reads");
        if (targetFd < 0 || fstat(targetFd, &targetInfo) != 0)
            return fail(errno);
        if (!S_ISREG(targetInfo.st_mode) && !S_ISCHR(targetInfo.st_mode) && !S_ISFIFO(targetInfo.st_mode))
            return refuse(notRegularFileReason(targetInfo.st_mode)); // replaced since the stat
        if (S_ISREG(targetInfo.st_mode)) {
            target = Target::ExistingFile;
            folderFd = openFolder(folderOf(targetPath));
            // Where the file cannot be read its old bytes cannot be kept; it is
            // saved all the same, as a plain open would, and a failure says so.
            keepFd = ::open(targetPath.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            struct stat kept;
            if (keepFd >= 0 && (fstat(keepFd, &kept) != 0 || kept.st_ino != targetInfo.st_ino ||
                                kept.st_dev != targetInfo.st_dev))
                closeQuietly(keepFd);
        } else if (S_ISFIFO(targetInfo.st_mode)) {
            target = Target::Pipe;
        } else {
            target = Target::Device;
            if (fcntl(targetFd, F_SETFL, 0) != 0)
                return fail(errno);
        }
    } else if (errno == ENOENT) {
        target = Target::NewFile;
        folderFd = openFolder(folderOf(targetPath));
        if (folderFd < 0)
            return fail(errno);
        temporaryFd = createTemporary(folderFd, targetName, temporaryName, temporaryLock);
        if (temporaryFd < 0)
            return fail(errno);
    } else {
        return fail(errno);
    }

    collected = open_memstream(&bytes, &byteCount);
    return collected ? true : fail(errno);
}

bool SafeSave::openStreamed(const char* path)
{
    if (!open(path))
        return false;
    // A file that a new one can replace gets its temporary now; a new file has its own already.
    if (target == Target::ExistingFile)
        makeReplacement();
    if (temporaryFd < 0)
        return true; // in memory, as open() collects
    const int writing = dup(temporaryFd);
    FILE* file = writing >= 0 ? fdopen(writing, "w") : nullptr;
    if (!file) {
        if (writing >= 0)
            ::close(writing);
        return true;
    }
    std::fclose(collected);
    std::free(bytes);
    bytes = nullptr;
    byteCount = 0;
    collected = file;
    streamed = true;
    return true;
}

// What was streamed into the temporary: flushed, synced and renamed into place.
int SafeSave::finishStreamed()
{
    errno = 0;
    int err = std::fflush(collected) != 0 || std::ferror(collected) ? (errno ? errno : EIO) : 0;
    if (std::fclose(collected) != 0 && !err)
        err = errno ? errno : EIO;
    collected = nullptr;
    if (err)
        return err;
    return replaceWith(temporaryFd, temporaryLock, temporaryName, folderFd, targetName, nullptr, 0);
}

int SafeSave::putOnDisk(const char* data, std::size_t size)
{
    // Short of memory the save fails as any save does: the program and its unsaved work go on.
    try {
        return putOnDiskAs(data, size);
    } catch (const std::bad_alloc&) {
        return ENOMEM;
    }
}

int SafeSave::putOnDiskAs(const char* data, std::size_t size)
{
    switch (target) {
    case Target::Device:
        return writeToDevice(targetFd, data, size);
    case Target::Pipe:
        return writeToPipe(targetFd, data, size);
    case Target::NewFile:
        return replaceWith(temporaryFd, temporaryLock, temporaryName, folderFd, targetName, data, size);
    case Target::ExistingFile:
        break;
    }
    return replaceExisting(data, size);
}

// Renaming a new file over the old one survives a crash halfway, but only
// where nobody could tell the new file from the old one.
int SafeSave::replaceExisting(const char* data, std::size_t size)
{
    if (makeReplacement()) {
        const int err = replaceWith(temporaryFd, temporaryLock, temporaryName, folderFd, targetName, data, size);
        // No room for a second copy: there may be room where the old one is.
        if (err != ENOSPC && err != EDQUOT)
            return err;
    }
    return writeInPlace(data, size);
}

bool SafeSave::makeReplacement()
{
    if (targetInfo.st_nlink != 1 || targetInfo.st_uid != geteuid() || folderFd < 0)
        return false;
    temporaryFd = createTemporary(folderFd, targetName, temporaryName, temporaryLock);
    if (temporaryFd >= 0 && takeOverIdentity(temporaryFd, targetFd, targetInfo))
        return true;
    dropTemporary();
    return false;
}

void SafeSave::dropTemporary()
{
    closeQuietly(temporaryFd);
    if (!temporaryName.empty() && folderFd >= 0)
        unlinkat(folderFd, temporaryName.c_str(), 0);
    temporaryName.clear();
    closeQuietly(temporaryLock);
}

// The file keeps its inode and so everything about it. Everything that can
// fail without harm comes first: the lock, the old bytes the new content will
// cover (only those: the old end stays on disk until the last step), and the
// new length reserved without changing the size, so that a full disk or quota
// fails before a byte is overwritten. Then one write and one sync, and for a
// shorter content the cut and its sync; if any of them, or the close, fails,
// the old bytes go back. They are kept in memory, not in a copy beside the
// file: a file is written in place just where such a copy could not be made (a
// folder the user may not write, no room for a second copy), and the new bytes
// are in memory already.
int SafeSave::writeInPlace(const char* data, std::size_t size)
{
    // On the descriptor that stays open to the end, through the cut.
    if (const int err = lockForSaving(keepFd >= 0 ? keepFd : targetFd))
        return err;
    struct stat before;
    if (fstat(targetFd, &before) != 0)
        return errno;
    std::vector<char> oldStart;
    if (keepFd >= 0) {
        try {
            oldStart.resize(std::min(size, std::size_t(before.st_size)));
        } catch (const std::bad_alloc&) {
            return ENOMEM;
        }
        if (const int err = readStart(keepFd, oldStart))
            return err;
        if (!unchangedSince(keepFd, before))
            return kChangedMeanwhile;
    }

    if (clearlyNoRoom(targetFd, before, size))
        return ENOSPC;
    if (size > 0 && fallocate(targetFd, FALLOC_FL_KEEP_SIZE, 0, off_t(size)) != 0) {
        const int err = errno;
        // A file system that cannot reserve is written all the same: a full
        // disk then fails a write, and the old bytes go back.
        if (err != EOPNOTSUPP && err != ENOSYS) {
            giveBackReservation(targetFd, before, off_t(size));
            restoreTimes(targetFd, before);
            return err;
        }
    }

    std::size_t written = 0;
    int err = writeAllAt(targetFd, data, size, 0, &written);
    if (!err && fsync(targetFd) != 0)
        err = errno;
    // The old end goes only once the new bytes are known to be on disk and
    // closed, through the descriptor that reads the old bytes where there is one.
    const bool shorter = off_t(size) < before.st_size;
    if (!err && shorter && keepFd < 0 && ftruncate(targetFd, off_t(size)) != 0)
        err = errno;
    const int closed = closeChecked(targetFd);
    if (!err)
        err = closed;
    bool cut = false;
    if (!err && shorter && keepFd >= 0) {
        cut = ftruncate(keepFd, off_t(size)) == 0;
        err = !cut ? errno : fsync(keepFd) != 0 ? errno : 0;
    }
    if (!err)
        return 0;

    if (keepFd < 0) {
        putBackFailure = "the file cannot be read";
    } else if (cut) {
        putBackFailure = "its old end was cut off already";
    } else if (const int restored =
                   putBack(keepFd, oldStart, written, before, std::max(off_t(size), before.st_size))) {
        putBackFailure = std::strerror(restored);
    }
    return err;
}

bool SafeSave::commit()
{
    if (!collected)
        return reason.empty() ? fail(EBADF) : false;
    if (streamed) {
        if (const int err = finishStreamed())
            return fail(err);
        abandon();
        return true;
    }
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

bool SafeSave::commit(const void* data, std::size_t size)
{
    if (!collected)
        return reason.empty() ? fail(EBADF) : false;
    if (streamed)
        return std::fwrite(data, 1, size, collected) == size ? commit() : fail(errno ? errno : EIO);
    std::fclose(collected);
    collected = nullptr;
    const int err = putOnDisk(static_cast<const char*>(data), size);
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
    streamed = false;
    std::free(bytes);
    bytes = nullptr;
    byteCount = 0;
    closeQuietly(targetFd);
    closeQuietly(keepFd);
    dropTemporary();
    closeQuietly(folderFd);
}

void removeLeftTemporaries(const char* path)
{
    std::string resolved;
    if (resolveLinks(path, resolved) != 0)
        return;
    const int folder = openFolder(folderOf(resolved));
    if (folder < 0)
        return;
    for (int slot = 0; slot < kTemporarySlots; ++slot)
        removeIfLeftBehind(folder, temporaryNameFor(nameOf(resolved), slot));
    ::close(folder);
}

bool saveBytes(const char* path, const void* data, std::size_t size, std::string& error)
{
    SafeSave save;
    if (!save.open(path)) {
        error = save.error();
        return false;
    }
    if (!save.commit(data, size)) {
        error = save.error();
        return false;
    }
    return true;
}
