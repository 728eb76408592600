// Reading the limits a rendering process meets: affinity, cgroup quotas, the per-user process limit, memory.
#include "render/run/WorkerBudget.h"

#include "render/base/Thread.h"

#include <dirent.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

// The cap covers an explicit setting as well as the share of cores: a setting of 64 counts as 32.
const int kMesaMaxRasterThreads = 32;

// A file that cannot be opened reads as an empty string, the same as an empty file; callers take
// both as no value.
std::string fileText(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The first word of a file: a number, "max", or empty when the file is not there.
std::string firstWord(const std::string& path)
{
    std::istringstream in(fileText(path));
    std::string word;
    in >> word;
    return word;
}

// The whole text must be one decimal number: "max" fails at its first letter, and a number too
// large for long long fails through errno. value may be overwritten even when the result is false.
bool parseNumber(const std::string& text, long long& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtoll(text.c_str(), &end, 10);
    return errno == 0 && *end == '\0';
}

// "/a/b" gives "/a", while "/a" gives "/", as does a name without a slash.
std::string parentFolder(const std::string& folder)
{
    const std::string::size_type slash = folder.rfind('/');
    return slash == std::string::npos || slash == 0 ? "/" : folder.substr(0, slash);
}

// Calls visit on the folder and each above it, up to the mount point.
template <class Visit>
void walkUp(const CgroupFolder& cgroup, Visit visit)
{
    if (cgroup.folder.empty())
        return;
    // The visit comes before the test, so the mount point itself is visited too: from
    // /sys/fs/cgroup/a with the mount point /sys/fs/cgroup, both folders are. Each parent is
    // shorter, so comparing lengths is enough; "/" needs its own test because it is its own
    // parent.
    for (std::string folder = cgroup.folder;; folder = parentFolder(folder)) {
        visit(folder);
        if (folder.size() <= cgroup.mountPoint.size() || folder == "/")
            break;
    }
}

std::string thousands(long long value)
{
    std::string digits = std::to_string(value);
    // Commas go in from the right, so the places still to come do not shift: 1234567 becomes
    // 1234,567 and then 1,234,567. The bound keeps a comma from following a minus sign, so -123
    // stays as it is.
    for (int at = int(digits.size()) - 3; at > (digits[0] == '-' ? 1 : 0); at -= 3)
        digits.insert(std::size_t(at), ",");
    return digits;
}

// Real-user threads the kernel counts against RLIMIT_NPROC: every task of every process of this real user.
long long threadsOfUser(uid_t user)
{
    long long threads = 0;
    DIR* proc = opendir("/proc");
    if (!proc)
        return 0;
    while (const dirent* entry = readdir(proc)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        std::istringstream status(fileText(std::string("/proc/") + entry->d_name + "/status"));
        std::string line;
        // A process that ends during the scan leaves an empty text; its user then stays -1, which
        // no uid equals once widened to long long, and it adds nothing.
        long long realUser = -1, count = 0;
        while (std::getline(status, line)) {
            // The line lists several ids, the real one first; atoll skips the blanks before it and
            // stops at the next.
            if (line.compare(0, 4, "Uid:") == 0)
                realUser = std::atoll(line.c_str() + 4);
            else if (line.compare(0, 8, "Threads:") == 0)
                count = std::atoll(line.c_str() + 8);
        }
        if (realUser == (long long)user)
            threads += count;
    }
    closedir(proc);
    return threads;
}

// CAP_SYS_ADMIN or CAP_SYS_RESOURCE, with which the kernel ignores RLIMIT_NPROC, as it does for root.
bool exemptFromProcessLimit()
{
    if (getuid() == 0)
        return true;
    std::istringstream status(fileText("/proc/self/status"));
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 7, "CapEff:") == 0) {
            // The mask is hexadecimal, with bit 21 for CAP_SYS_ADMIN and bit 24 for
            // CAP_SYS_RESOURCE: 0000000001000000 has only the second, which is enough.
            const unsigned long long caps = std::strtoull(line.c_str() + 7, nullptr, 16);
            return (caps >> 21 & 1) || (caps >> 24 & 1);
        }
    return false;
}

// Blocks until threadsCanStart unlocks the gate, then unlocks it at once so that the next waiting
// thread can pass.
void* waitForRelease(void* gate)
{
    pthread_mutex_lock(static_cast<pthread_mutex_t*>(gate));
    pthread_mutex_unlock(static_cast<pthread_mutex_t*>(gate));
    return nullptr;
}

} // namespace

WorkerNeeds workerNeeds(int width, int height, int affinityCores, const char* mesaThreadSetting, int processes)
{
    // 16 cores and 4 processes give a share of 4, so 2 * 4 + 2 + 4 = 14 threads; one process gets
    // all 16 cores, so 2 * 16 + 2 + 16 = 50.
    const int share = std::max(1, affinityCores / std::max(1, processes));
    int raster = processes > 1 ? share : affinityCores;
    // The setting replaces only the raster count; the image encoder's part stays at the share.
    // Text that is no number counts as 0.
    if (mesaThreadSetting && *mesaThreadSetting)
        raster = std::atoi(mesaThreadSetting);
    raster = std::max(0, std::min(raster, kMesaMaxRasterThreads));
    WorkerNeeds needs;
    needs.threads = 2 * raster + 2 + share;
    // Starting with 18.0 makes the whole product a double, so width * height cannot overflow an
    // int. 1920x1080 comes to about 104 million bytes.
    needs.bytes = 18.0 * width * height + 64.0 * 1024 * 1024;
    return needs;
}

int defaultWorkerCount(const SystemLimits& limits, const WorkerNeeds& needs)
{
    // Each limit can only lower the count, and an unknown one (threadRoom below 0, memory 0) is
    // passed over. With 8 cores, room for 100 threads and 14 threads a process, floor(100 / 14)
    // leaves 7.
    double count = std::max(1, limits.cores);
    if (limits.threadRoom >= 0)
        count = std::min(count, std::floor(double(limits.threadRoom) / needs.threads));
    if (limits.memory > 0)
        count = std::min(count, std::floor(limits.memory / 2 / needs.bytes));
    // One process is returned even when none fits; workerCountProblem is what reports missing
    // thread room.
    return std::max(1, int(count));
}

std::string workerCountProblem(int jobs, int typedJobs, const SystemLimits& limits,
                               const std::function<WorkerNeeds(int processes)>& needsOf)
{
    const bool jobsGiven = typedJobs > 0;
    // Fewer processes each run more threads, so each count is tried with its own needs.
    const auto threadsFit = [&](int count) {
        // The product is widened first, as a large -j times its threads could overflow an int.
        return limits.threadRoom < 0 || (long long)count * needsOf(count).threads <= limits.threadRoom;
    };
    const auto memoryFits = [&](int count) {
        // Without -j, memory is never a reason to refuse, so a lone default process passes however
        // large its frames are.
        return !jobsGiven || limits.memory <= 0 || count * needsOf(count).bytes <= limits.memory;
    };
    const auto mostThatFit = [&] {
        // Counts down one at a time instead of dividing, because the needs change with the count.
        // When not even one process fits, the hint is left out.
        int fit = jobs - 1;
        while (fit > 0 && !(threadsFit(fit) && memoryFits(fit)))
            --fit;
        return fit > 0 ? "; at most " + std::to_string(fit) + " fit" : std::string();
    };
    const std::string start = jobsGiven ? "-j " + std::to_string(typedJobs) + ": " : "";
    // With 16 typed but 4 jobs, the message starts "-j 16: 4 rendering processes, one a frame,
    // need".
    const std::string processes = jobs == 1 ? "a rendering process needs"
        : std::to_string(jobs) + " rendering processes" + (typedJobs > jobs ? ", one a frame," : "") + " need";
    const WorkerNeeds needs = needsOf(jobs);
    if (!threadsFit(jobs))
        return start + processes + " about " + thousands((long long)jobs * needs.threads) + " threads, but " +
            limits.threadLimit + " leaves room for " + thousands(std::max(0LL, limits.threadRoom)) + mostThatFit();
    if (!memoryFits(jobs)) {
        const auto megabytes = [](double bytes) { return thousands((long long)(bytes / (1024 * 1024))) + " MB"; };
        return start + processes + " about " + megabytes(jobs * needs.bytes) + " of memory at this size, but there is " +
            megabytes(limits.memory) + mostThatFit();
    }
    return "";
}

CgroupFolder cgroupFolder(const std::string& mountInfo, const std::string& cgroupList, const std::string& controller)
{
    // /proc/self/cgroup: "ID:CONTROLLERS:PATH", CONTROLLERS empty for v2.
    std::string v1Path, v2Path;
    bool haveV1 = false, haveV2 = false;
    std::istringstream lines(cgroupList);
    for (std::string line; std::getline(lines, line);) {
        // Only the first two colons separate fields, so a path may contain colons itself.
        const std::string::size_type first = line.find(':'), second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos)
            continue;
        // The commas around the list make the search match whole names: "cpu" is found in
        // ",cpu,cpuacct," but not in ",cpuset,".
        const std::string controllers = "," + line.substr(first + 1, second - first - 1) + ",";
        const std::string path = line.substr(second + 1);
        if (controllers == ",,") {
            v2Path = path;
            haveV2 = true;
        } else if (controllers.find("," + controller + ",") != std::string::npos) {
            v1Path = path;
            haveV1 = true;
        }
    }
    // mountinfo: "ID PARENT MAJ:MIN ROOT MOUNTPOINT OPTIONS ... - FSTYPE SOURCE SUPEROPTIONS".
    std::istringstream mounts(mountInfo);
    for (std::string line; std::getline(mounts, line);) {
        std::istringstream fields(line);
        std::string id, parent, device, root, mountPoint, word;
        fields >> id >> parent >> device >> root >> mountPoint;
        // A varying number of optional fields stands before the lone "-", so the type can only be
        // found by reading up to it.
        while (fields >> word && word != "-") {
        }
        std::string type, source, options;
        fields >> type >> source >> options;
        const bool v1Match = haveV1 && type == "cgroup" &&
            ("," + options + ",").find("," + controller + ",") != std::string::npos;
        // On a system with both versions mounted, v2 counts only when no v1 line names the
        // controller.
        const bool v2Match = !haveV1 && haveV2 && type == "cgroup2";
        if (!v1Match && !v2Match)
            continue;
        std::string path = v1Match ? v1Path : v2Path;
        // root is the part of the hierarchy that this mount shows. With root /box and path
        // /box/job, the folder lies at /job below the mount point.
        if (root != "/" && path.compare(0, root.size(), root) == 0)
            path = path.substr(root.size());
        // Left as "/", it would make a folder with a trailing slash, and walkUp would visit the
        // mount point twice.
        if (path == "/")
            path.clear();
        return {mountPoint + path, mountPoint};
    }
    // With an empty folder walkUp visits nothing, so the limit functions all answer "no limit".
    return {};
}

int cgroupCpuLimit(const CgroupFolder& cgroup)
{
    double cores = 0;
    walkUp(cgroup, [&](const std::string& folder) {
        long long quota = 0, period = 0;
        std::istringstream v2(fileText(folder + "/cpu.max"));
        std::string quotaText, periodText;
        v2 >> quotaText >> periodText;
        if (quotaText.empty()) { // v1
            quotaText = firstWord(folder + "/cpu.cfs_quota_us");
            periodText = firstWord(folder + "/cpu.cfs_period_us");
        }
        // "max" in v2 fails to parse and v1's -1 fails the test above 0, so folders without a
        // quota leave cores alone.
        if (parseNumber(quotaText, quota) && parseNumber(periodText, period) && quota > 0 && period > 0) {
            const double allowed = double(quota) / double(period);
            cores = cores == 0 ? allowed : std::min(cores, allowed);
        }
    });
    // The smallest quota is chosen before rounding: 150000 in a period of 100000 is 1.5 cores,
    // returned as 2. Without a quota, 0 stays 0.
    return int(std::ceil(cores));
}

long long cgroupTaskRoom(const CgroupFolder& cgroup)
{
    long long room = -1;
    walkUp(cgroup, [&](const std::string& folder) {
        long long limit = 0, current = 0;
        if (parseNumber(firstWord(folder + "/pids.max"), limit) &&
            parseNumber(firstWord(folder + "/pids.current"), current)) {
            // A limit can be set below the tasks already running, hence the floor at 0. With 10
            // left here and 5 in the folder above, the room is 5.
            const long long left = std::max(0LL, limit - current);
            room = room < 0 ? left : std::min(room, left);
        }
    });
    return room;
}

double cgroupMemoryLimit(const CgroupFolder& cgroup)
{
    double limit = 0;
    walkUp(cgroup, [&](const std::string& folder) {
        long long bytes = 0;
        std::string text = firstWord(folder + "/memory.max");
        // A v2 "max" is not empty, so the v1 file is not tried for it; it then fails to parse and
        // sets no limit.
        if (text.empty())
            text = firstWord(folder + "/memory.limit_in_bytes");
        // v1 writes "no limit" as the largest page-aligned number.
        if (parseNumber(text, bytes) && bytes > 0 && bytes < (1LL << 62))
            limit = limit == 0 ? double(bytes) : std::min(limit, double(bytes));
    });
    return limit;
}

SystemLimits readSystemLimits()
{
    SystemLimits limits;
    cpu_set_t affinity;
    CPU_ZERO(&affinity);
    limits.affinityCores = sched_getaffinity(0, sizeof affinity, &affinity) == 0 ? CPU_COUNT(&affinity)
                                                                                 : int(sysconf(_SC_NPROCESSORS_ONLN));
    // sysconf answers -1 on failure, which this raises to one core.
    limits.affinityCores = std::max(1, limits.affinityCores);
    limits.cores = limits.affinityCores;

    const std::string mountInfo = fileText("/proc/self/mountinfo");
    const std::string cgroupList = fileText("/proc/self/cgroup");
    const int quotaCores = cgroupCpuLimit(cgroupFolder(mountInfo, cgroupList, "cpu"));
    if (quotaCores > 0)
        limits.cores = std::min(limits.cores, quotaCores);

    rlimit processes{};
    if (getrlimit(RLIMIT_NPROC, &processes) == 0 && processes.rlim_cur != RLIM_INFINITY && !exemptFromProcessLimit()) {
        // The user may already run more threads than the limit, which leaves 0 and not a negative
        // number, since that would mean no limit.
        limits.threadRoom = std::max(0LL, (long long)processes.rlim_cur - threadsOfUser(getuid()));
        limits.threadLimit = "the per-user process limit (RLIMIT_NPROC, " + thousands((long long)processes.rlim_cur) + ")";
    }
    const long long tasks = cgroupTaskRoom(cgroupFolder(mountInfo, cgroupList, "pids"));
    // The tighter limit wins, and threadLimit changes with it so that messages name the one that
    // binds.
    if (tasks >= 0 && (limits.threadRoom < 0 || tasks < limits.threadRoom)) {
        limits.threadRoom = tasks;
        limits.threadLimit = "the cgroup's pids limit";
    }

    limits.memory = double(sysconf(_SC_PHYS_PAGES)) * double(sysconf(_SC_PAGESIZE));
    const double cgroupMemory = cgroupMemoryLimit(cgroupFolder(mountInfo, cgroupList, "memory"));
    if (cgroupMemory > 0 && (limits.memory <= 0 || cgroupMemory < limits.memory))
        limits.memory = cgroupMemory;
    return limits;
}

bool threadsCanStart(int count, std::string& reason)
{
    pthread_mutex_t gate = PTHREAD_MUTEX_INITIALIZER;
    // The stack every thread gets by default, as Mesa's do (the tool's own take
    // less): under an address-space limit the stacks are what runs out.
    pthread_attr_t usual;
    pthread_attr_init(&usual);
    // Locked before the first thread starts, so that none can end early: all count threads must
    // exist at the same time for the test to mean anything.
    pthread_mutex_lock(&gate);
    std::vector<pthread_t> started;
    int err = 0;
    for (int i = 0; i < count && err == 0; ++i) {
        pthread_t thread;
        err = pthread_create(&thread, &usual, waitForRelease, &gate);
        if (err == 0)
            started.push_back(thread);
    }
    // Needed after a failure too: the threads already started wait on the gate, and joining them
    // while it is locked would never return.
    pthread_mutex_unlock(&gate);
    for (pthread_t thread : started)
        pthread_join(thread, nullptr);
    pthread_attr_destroy(&usual);
    if (err == 0)
        return true;
    rlimit processes{};
    getrlimit(RLIMIT_NPROC, &processes);
    reason = "cannot start the renderer's " + std::to_string(count) + " threads: " + std::strerror(err);
    // pthread_create gives EAGAIN for several shortages alike, so the message lists the possible
    // causes.
    if (err == EAGAIN) {
        // The stacks count against an address-space limit, which is then the likelier cause.
        const std::string space = addressSpaceLimit();
        reason += " (" + (space.empty() ? "" : space + "; or ") +
            (processes.rlim_cur == RLIM_INFINITY || exemptFromProcessLimit()
                 ? "the cgroup's pids limit or the system's thread limit is reached)"
                 : "the per-user process limit, RLIMIT_NPROC, is " + thousands((long long)processes.rlim_cur) + ")");
    }
    return false;
}
