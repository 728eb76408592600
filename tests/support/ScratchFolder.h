// A test fixture with a fresh folder of its own, optionally a tiny full-able disk, removed afterwards.
#ifndef TESTS_SUPPORT_SCRATCHFOLDER_H
#define TESTS_SUPPORT_SCRATCHFOLDER_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/mount.h>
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
        if (mounted)
            umount(folder.c_str());
        std::filesystem::remove_all(folder);
    }
    // Mounts a 64 KiB tmpfs on the folder, so a test can fill the disk; needs root.
    bool mountTinyDisk()
    {
        mounted = geteuid() == 0 && mount("none", folder.c_str(), "tmpfs", 0, "size=64k") == 0;
        return mounted;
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
    bool mounted = false;
};

#endif
