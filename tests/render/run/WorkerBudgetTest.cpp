// How many rendering processes fit: the arithmetic, the cgroup files it reads, and a thread limit met for real.
#include "render/run/WorkerBudget.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

TEST(WorkerNeeds, MesaRunsTwoThreadsPerRasterThreadAndTheEncoderTheProcessShareOfTheCores)
{
    // As counted in /proc at 15 cores: 47 threads in one process, 17 in each of three.
    EXPECT_EQ(workerNeeds(340, 296, 15, nullptr, 1).threads, 47);
    EXPECT_EQ(workerNeeds(340, 296, 15, nullptr, 3).threads, 17);
    EXPECT_EQ(workerNeeds(340, 296, 2, "", 1).threads, 8);
    EXPECT_EQ(workerNeeds(340, 296, 15, "1", 1).threads, 19); // the user's raster threads stay
    EXPECT_EQ(workerNeeds(340, 296, 64, nullptr, 1).threads, 130);
    EXPECT_EQ(workerNeeds(340, 296, 15, nullptr, 128).threads, 5);
    EXPECT_DOUBLE_EQ(workerNeeds(1000, 1000, 1, nullptr, 1).bytes, 18e6 + 64.0 * 1024 * 1024);
}

TEST(WorkerCount, TheDefaultIsOnePerCoreAsFarAsThreadsAndHalfTheMemoryAllow)
{
    const WorkerNeeds needs{10, 100};
    struct Case {
        int cores;
        long long threadRoom;
        double memory;
        int count;
    };
    const Case cases[] = {
        {2, -1, 0, 2},     {15, -1, 1e9, 15}, {15, 45, 1e9, 4}, {15, 9, 1e9, 1},
        {15, -1, 1000, 5}, {15, 30, 500, 2},  {1, -1, 0, 1},
    };
    for (const Case& c : cases) {
        SystemLimits limits;
        limits.cores = c.cores;
        limits.threadRoom = c.threadRoom;
        limits.memory = c.memory;
        EXPECT_EQ(defaultWorkerCount(limits, needs), c.count) << c.cores << " " << c.threadRoom << " " << c.memory;
    }
}

// Each count is checked with the needs of that many processes (fewer take more threads each), and the count a
// refusal advises is one that the same check accepts, the largest below the refused one.
TEST(WorkerCount, ACountThatDoesNotFitNamesWhatWasTypedTheLimitAndTheMostThatTheCheckAccepts)
{
    const double gigabyte = 1024.0 * 1024 * 1024;
    struct Case {
        int jobs;  // after the cap at the number of frames
        int typed; // -j, 0 for none
        long long threadRoom;
        double memory;
        int size;
        const char* problem;
    };
    const Case cases[] = {
        {60, 60, 300, 64 * gigabyte, 340, ""},
        {128, 128, 300, 64 * gigabyte, 340,
         "-j 128: 128 rendering processes need about 640 threads, but the per-user process limit (RLIMIT_NPROC, "
         "4,096) leaves room for 300; at most 60 fit"},
        // At 15 cores four processes take 11 threads each, one alone 47: none fits in 13, not even one.
        {4, 4, 13, 64 * gigabyte, 340,
         "-j 4: 4 rendering processes need about 44 threads, but the per-user process limit (RLIMIT_NPROC, 4,096) "
         "leaves room for 13"},
        // Three take 17 each, two 23 each.
        {3, 3, 47, 64 * gigabyte, 340,
         "-j 3: 3 rendering processes need about 51 threads, but the per-user process limit (RLIMIT_NPROC, 4,096) "
         "leaves room for 47; at most 2 fit"},
        {1, 0, 5, 64 * gigabyte, 340,
         "a rendering process needs about 47 threads, but the per-user process limit (RLIMIT_NPROC, 4,096) leaves "
         "room for 5"},
        // -j 1000 for twelve frames: twelve processes would start, and what was typed is named.
        {12, 1000, 47, 64 * gigabyte, 340,
         "-j 1000: 12 rendering processes, one a frame, need about 60 threads, but the per-user process limit "
         "(RLIMIT_NPROC, 4,096) leaves room for 47; at most 9 fit"},
        // 16384x16384 takes about 4,672 MB a process: an explicit count may use all the memory, not more.
        {14, 14, -1, 64 * gigabyte, 16384, ""},
        {15, 15, -1, 64 * gigabyte, 16384,
         "-j 15: 15 rendering processes need about 70,080 MB of memory at this size, but there is 65,536 MB; at "
         "most 14 fit"},
    };
    for (const Case& c : cases) {
        SystemLimits limits;
        limits.threadRoom = c.threadRoom;
        limits.threadLimit = "the per-user process limit (RLIMIT_NPROC, 4,096)";
        limits.memory = c.memory;
        const auto needsOf = [&](int processes) { return workerNeeds(c.size, c.size, 15, nullptr, processes); };
        const std::string problem = workerCountProblem(c.jobs, c.typed, limits, needsOf);
        EXPECT_EQ(problem, c.problem) << c.jobs;
        const std::string::size_type most = problem.find("at most ");
        if (most == std::string::npos)
            continue;
        const int advised = std::atoi(problem.c_str() + most + 8);
        EXPECT_EQ(workerCountProblem(advised, advised, limits, needsOf), "") << problem;
        for (int more = advised + 1; more < c.jobs; ++more)
            EXPECT_NE(workerCountProblem(more, more, limits, needsOf), "") << more;
    }
}

class CgroupFiles : public testing::Test {
protected:
    void SetUp() override
    {
        root = std::filesystem::temp_directory_path() / ("tarvel-cgroup-" + std::to_string(getpid()));
        std::filesystem::create_directories(root);
    }
    void TearDown() override { std::filesystem::remove_all(root); }

    void write(const std::string& path, const std::string& text)
    {
        std::filesystem::create_directories((root / path).parent_path());
        std::ofstream(root / path) << text;
    }

    std::filesystem::path root;
};

TEST_F(CgroupFiles, VersionTwoLimitsAreTheTightestOnTheWayUp)
{
    const std::string mounts = "24 1 0:21 / " + root.string() + " rw,nosuid - cgroup2 cgroup2 rw\n";
    const CgroupFolder cgroup = cgroupFolder(mounts, "0::/user.slice/run-1.scope\n", "cpu");
    ASSERT_EQ(cgroup.folder, root.string() + "/user.slice/run-1.scope");
    EXPECT_EQ(cgroupCpuLimit(cgroup), 0);
    EXPECT_EQ(cgroupTaskRoom(cgroup), -1);
    EXPECT_EQ(cgroupMemoryLimit(cgroup), 0);

    write("user.slice/run-1.scope/cpu.max", "max 100000\n");
    write("user.slice/cpu.max", "150000 100000\n"); // one and a half cores: two processes
    write("cpu.max", "800000 100000\n");
    write("user.slice/run-1.scope/pids.max", "max\n");
    write("user.slice/run-1.scope/pids.current", "7\n");
    write("user.slice/pids.max", "100\n");
    write("user.slice/pids.current", "40\n");
    write("user.slice/run-1.scope/memory.max", "1073741824\n");
    write("memory.max", "max\n");
    EXPECT_EQ(cgroupCpuLimit(cgroup), 2);
    EXPECT_EQ(cgroupTaskRoom(cgroup), 60);
    EXPECT_EQ(cgroupMemoryLimit(cgroup), 1073741824.0);
}

TEST_F(CgroupFiles, VersionOneControllersHaveMountsOfTheirOwnWhoseRootMayBeAFolder)
{
    const std::string mounts = "33 32 0:30 / " + root.string() + "/cpu,cpuacct rw - cgroup cgroup rw,cpu,cpuacct\n" +
        "40 32 0:37 /job " + root.string() + "/pids rw - cgroup cgroup rw,pids\n" + "42 32 0:39 / " + root.string() +
        "/unified rw - cgroup2 cgroup2 rw\n";
    const std::string list = "8:pids:/job/task\n4:cpu,cpuacct:/job\n0::/\n";
    const CgroupFolder cpu = cgroupFolder(mounts, list, "cpu");
    ASSERT_EQ(cpu.folder, root.string() + "/cpu,cpuacct/job");
    write("cpu,cpuacct/job/cpu.cfs_quota_us", "300000\n");
    write("cpu,cpuacct/job/cpu.cfs_period_us", "100000\n");
    write("cpu,cpuacct/cpu.cfs_quota_us", "-1\n");
    write("cpu,cpuacct/cpu.cfs_period_us", "100000\n");
    EXPECT_EQ(cgroupCpuLimit(cpu), 3);

    const CgroupFolder pids = cgroupFolder(mounts, list, "pids");
    ASSERT_EQ(pids.folder, root.string() + "/pids/task");
    write("pids/task/pids.max", "64\n");
    write("pids/task/pids.current", "70\n");
    EXPECT_EQ(cgroupTaskRoom(pids), 0);

    // A controller that neither version mounts: no folder, no limit.
    EXPECT_EQ(cgroupFolder(mounts, list, "memory").folder, root.string() + "/unified");
    EXPECT_EQ(cgroupFolder("", list, "memory").folder, "");
}

// In a child process of a user of its own (root is not held to the limit) with no room for one more thread.
TEST(ThreadsCanStart, AProcessLimitReachedIsTheReasonNotAWait)
{
    std::string reason;
    ASSERT_TRUE(threadsCanStart(8, reason)) << reason;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (getuid() == 0 && (setgid(64000 + getpid() % 1000) != 0 || setuid(64000 + getpid() % 1000) != 0))
            _exit(10);
        const rlimit none{0, 0};
        if (setrlimit(RLIMIT_NPROC, &none) != 0)
            _exit(11);
        std::string why;
        if (threadsCanStart(8, why))
            _exit(12);
        _exit(why == "cannot start the renderer's 8 threads: Resource temporarily unavailable (the per-user "
                     "process limit, RLIMIT_NPROC, is 0)"
                  ? 0
                  : 13);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10, 11: no user or limit of its own; 12: started; 13: another reason";
}

} // namespace
