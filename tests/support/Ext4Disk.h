// A small ext4 file system of its own for a test, so that saving is tried on the disk most users have; or a
// btrfs, the copy-on-write disk of some desktops.
#ifndef TESTS_SUPPORT_EXT4DISK_H
#define TESTS_SUPPORT_EXT4DISK_H

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <linux/loop.h>
#include <sched.h>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

// Root loop-mounts a fresh 4 MiB image in a mount namespace of its own, held
// by a child process: the mount ends with the child, whatever becomes of the
// test. An ordinary user cannot mount ext4, so scripts/test, when it runs the
// suite as one, mounts a few such disks beforehand and names their folder in
// TARVEL_EXT4_DISKS; a test claims one with a lock and empties it.
class Ext4Disk {
public:
    // "ext4", or "btrfs" (16 MiB: the smallest it makes; TARVEL_BTRFS_DISKS for the lent ones).
    explicit Ext4Disk(std::string type = "ext4") : type(std::move(type)) {}
    Ext4Disk(const Ext4Disk&) = delete;
    Ext4Disk& operator=(const Ext4Disk&) = delete;
    ~Ext4Disk() { detach(); }

    // False, with the reason, when no ext4 disk can be had here.
    bool attach(std::string& why)
    {
        if (const char* disks = std::getenv(type == "btrfs" ? "TARVEL_BTRFS_DISKS" : "TARVEL_EXT4_DISKS"))
            return claim(disks, why);
        if (geteuid() == 0)
            return mountImage(why);
        why = "an ordinary user cannot mount " + type + "; scripts/test-as-user lends it disks";
        return false;
    }

    // An empty folder on the disk, the user's own.
    const std::string& folder() const { return where; }
    // For a step run as another user, who may not reach the disk through /proc:
    // the process whose mount namespace holds it (-1 for a lent disk, which
    // every user reaches by its path), and the folder's path in there.
    pid_t namespaceHolder() const { return holder; }
    const std::string& folderInside() const { return holder > 0 ? mountPoint : where; }

    // What a file may still take; ext4 keeps a few blocks more for its own metadata.
    long long freeBytes() const
    {
        // Blocks freed by a removal are counted once they are written.
        const int fd = ::open(where.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        struct statvfs info = {};
        const bool known = fd >= 0 && syncfs(fd) == 0 && fstatvfs(fd, &info) == 0;
        if (fd >= 0)
            ::close(fd);
        if (!known)
            return -1;
        return (long long)info.f_bavail * (long long)info.f_frsize;
    }

    void detach()
    {
        std::error_code ignored;
        if (lock >= 0) {
            std::filesystem::remove_all(where, ignored);
            ::close(lock);
            lock = -1;
        }
        if (holdOpen >= 0)
            ::close(holdOpen);
        holdOpen = -1;
        if (holder > 0)
            waitpid(holder, nullptr, 0);
        holder = -1;
        if (!mountPoint.empty())
            std::filesystem::remove_all(mountPoint, ignored);
        mountPoint.clear();
        where.clear();
    }

private:
    bool claim(const std::string& disks, std::string& why)
    {
        const int count = 4; // as many as scripts/test mounts
        for (int pass = 0; pass < 2 && lock < 0; ++pass)
            for (int k = 0; k < count && lock < 0; ++k) {
                const int fd = ::open((disks + "/" + std::to_string(k) + ".lock").c_str(), O_RDWR | O_CLOEXEC);
                if (fd < 0)
                    continue;
                // The first pass takes a free disk, the second waits for one.
                if (flock(fd, pass == 0 ? LOCK_EX | LOCK_NB : LOCK_EX) == 0) {
                    lock = fd;
                    where = disks + "/" + std::to_string(k);
                } else {
                    ::close(fd);
                }
            }
        if (lock < 0) {
            why = "no disk of " + disks + " could be locked";
            return false;
        }
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(where, ignored))
            std::filesystem::remove_all(entry.path(), ignored); // a killed test's leftovers
        where += "/test";
        if (mkdir(where.c_str(), 0755) != 0) {
            why = where + ": " + std::strerror(errno);
            return false;
        }
        return true;
    }

    bool mountImage(std::string& why)
    {
        char folderPattern[] = "/tmp/tarvel-ext4-XXXXXX";
        if (!mkdtemp(folderPattern)) {
            why = std::strerror(errno);
            return false;
        }
        mountPoint = folderPattern;
        const std::string image = mountPoint + ".img";
        const std::string make = type == "btrfs"
            ? "PATH=$PATH:/usr/sbin:/sbin truncate -s 16M " + image + " && mkfs.btrfs -q --mixed -f " + image +
                " >/dev/null 2>&1"
            : "PATH=$PATH:/usr/sbin:/sbin mkfs.ext4 -q -F -b 1024 -m 0 " + image + " 4096 2>&1";
        const int imageFd = ::open(image.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const bool made = imageFd >= 0 && std::system(make.c_str()) == 0;
        unlink(image.c_str()); // the loop device holds it open
        if (!made) {
            if (imageFd >= 0)
                ::close(imageFd);
            why = "mkfs." + type + " failed";
            return false;
        }

        int ready[2], hold[2];
        if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(hold, O_CLOEXEC) != 0) {
            ::close(imageFd);
            why = "no pipe";
            return false;
        }
        // ext4 makes a lost+found; btrfs has none.
        const std::string lostAndFound = type == "ext4" ? mountPoint + "/lost+found" : std::string();
        const char* const fileSystem = type.c_str();
        holder = fork();
        if (holder == 0) {
            // The child of a threaded process makes system calls only.
            ::close(ready[0]);
            ::close(hold[1]);
            char mounted = mountInOwnNamespace(imageFd, mountPoint.c_str(), fileSystem) &&
                    (lostAndFound.empty() || rmdir(lostAndFound.c_str()) == 0)
                ? 'y'
                : 'n';
            if (write(ready[1], &mounted, 1) == 1 && mounted == 'y') {
                char until;
                while (read(hold[0], &until, 1) < 0 && errno == EINTR) {
                }
            }
            _exit(0);
        }
        ::close(imageFd);
        ::close(ready[1]);
        ::close(hold[0]);
        holdOpen = hold[1];
        char mounted = 'n';
        const bool told = holder > 0 && read(ready[0], &mounted, 1) == 1;
        ::close(ready[0]);
        if (!told || mounted != 'y') {
            why = "the image could not be loop-mounted";
            detach();
            return false;
        }
        where = "/proc/" + std::to_string(holder) + "/root" + mountPoint;
        return true;
    }

    static bool mountInOwnNamespace(int image, const char* at, const char* fileSystem)
    {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return false;
        const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
        if (control < 0)
            return false;
        bool mounted = false;
        for (int attempt = 0; attempt < 20 && !mounted; ++attempt) {
            const int number = ioctl(control, LOOP_CTL_GET_FREE);
            if (number < 0)
                break;
            char device[32];
            std::snprintf(device, sizeof device, "/dev/loop%d", number);
            const int loop = ::open(device, O_RDWR | O_CLOEXEC);
            if (loop < 0)
                continue;
            loop_config config = {};
            config.fd = unsigned(image);
            config.info.lo_flags = LO_FLAGS_AUTOCLEAR; // gone with the mount
            // Another test may take the same free device first: then try the next.
            if (ioctl(loop, LOOP_CONFIGURE, &config) == 0)
                mounted = mount(device, at, fileSystem, 0, nullptr) == 0;
            ::close(loop);
        }
        ::close(control);
        return mounted;
    }

    std::string type;
    std::string where;
    std::string mountPoint;
    pid_t holder = -1;
    int holdOpen = -1;
    int lock = -1;
};

// In CI a test that needs the disk fails without it; elsewhere it is skipped.
#define ATTACH_EXT4_OR_SKIP(disk)                                                                                      \
    do {                                                                                                               \
        std::string whyNot;                                                                                            \
        if (!(disk).attach(whyNot)) {                                                                                  \
            const char* ci = std::getenv("CI");                                                                        \
            if (ci && std::string(ci) == "true")                                                                       \
                FAIL() << "no ext4 disk in CI: " << whyNot;                                                            \
            GTEST_SKIP() << "no ext4 disk: " << whyNot;                                                                \
        }                                                                                                              \
    } while (0)

#endif
