// A test fixture with a fresh folder of its own, optionally a tiny full-able disk, removed afterwards.
#ifndef TESTS_SUPPORT_SCRATCHFOLDER_H
#define TESTS_SUPPORT_SCRATCHFOLDER_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

class ScratchFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/tarvel-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override
    {
        openUp(folder);
        if (diskHolder > 0) {
            // The mount point itself goes with the holder's mount namespace.
            for (const auto& entry : std::filesystem::directory_iterator(folder))
                std::filesystem::remove_all(entry.path());
            releaseTinyDisk();
        }
        std::filesystem::remove_all(folder);
    }

    // Mounts a 64 KiB tmpfs on the folder, so that a test can fill the disk;
    // `folder` then leads to it. The mount is made by a child process in a
    // mount namespace of its own, inside a user namespace of its own, which
    // lets an ordinary user make it too; the folder is reached through that
    // child's root, and the mount ends with the child.
    bool mountTinyDisk()
    {
        // Made before the fork: the child of a threaded process must not allocate.
        const std::string uidMap = std::to_string(geteuid()) + " " + std::to_string(geteuid()) + " 1";
        const std::string gidMap = std::to_string(getegid()) + " " + std::to_string(getegid()) + " 1";
        int ready[2], hold[2];
        if (pipe2(ready, O_CLOEXEC) != 0)
            return false;
        if (pipe2(hold, O_CLOEXEC) != 0) {
            close(ready[0]);
            close(ready[1]);
            return false;
        }
        diskHolder = fork();
        if (diskHolder == 0) {
            close(ready[0]);
            close(hold[1]);
            char mounted = enterMountNamespace(uidMap, gidMap) &&
                    mount("none", folder.c_str(), "tmpfs", 0, "size=64k,mode=0700") == 0
                ? 'y'
                : 'n';
            if (write(ready[1], &mounted, 1) == 1 && mounted == 'y') {
                char until;
                while (read(hold[0], &until, 1) < 0 && errno == EINTR) {
                } // the end of the test closes the other end
            }
            _exit(0);
        }
        close(ready[1]);
        close(hold[0]);
        holdOpen = hold[1];
        char mounted = 'n';
        const bool told = diskHolder > 0 && read(ready[0], &mounted, 1) == 1;
        close(ready[0]);
        if (!told || mounted != 'y') {
            releaseTinyDisk();
            return false;
        }
        plainFolder = folder;
        folder = "/proc/" + std::to_string(diskHolder) + "/root" + folder;
        return true;
    }

    std::vector<std::string> listing() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string folder;

private:
    // A test may leave folders nobody can write to; the owner opens them up
    // again, so that everything can be removed.
    static void openUp(const std::string& path)
    {
        std::error_code ignored;
        std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                     ignored);
        for (const auto& entry : std::filesystem::directory_iterator(path, ignored))
            if (entry.is_directory(ignored) && !entry.is_symlink(ignored))
                openUp(entry.path());
    }

    // Runs in the forked child, so it makes only system calls.
    static bool enterMountNamespace(const std::string& uidMap, const std::string& gidMap)
    {
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0) {
            if (!writeProcFile("/proc/self/setgroups", "deny") || !writeProcFile("/proc/self/uid_map", uidMap) ||
                !writeProcFile("/proc/self/gid_map", gidMap))
                return false;
        } else if (unshare(CLONE_NEWNS) != 0) { // root where user namespaces are barred
            return false;
        }
        // Nothing mounted here may reach the test's own mount namespace.
        return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    }
    static bool writeProcFile(const char* path, const std::string& text)
    {
        int fd = open(path, O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        const bool written = write(fd, text.data(), text.size()) == ssize_t(text.size());
        return close(fd) == 0 && written;
    }
    void releaseTinyDisk()
    {
        if (holdOpen >= 0)
            close(holdOpen);
        holdOpen = -1;
        if (diskHolder > 0)
            waitpid(diskHolder, nullptr, 0);
        diskHolder = -1;
        if (!plainFolder.empty())
            folder = plainFolder;
        plainFolder.clear();
    }

    pid_t diskHolder = -1;
    int holdOpen = -1;
    std::string plainFolder;
};

#endif
