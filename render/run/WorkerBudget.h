// How many rendering processes fit side by side: the cores this process may use, its thread limits and memory.
#ifndef RENDER_WORKERBUDGET_H
#define RENDER_WORKERBUDGET_H

#include <functional>
#include <string>

struct SystemLimits {
    int cores = 1;            // this process's CPU affinity, lowered by a cgroup's CPU quota
    int affinityCores = 1;    // the affinity alone, which is what Mesa counts for its threads
    long long threadRoom = -1; // threads (processes count as one) that may still start; -1 for no limit
    std::string threadLimit;  // what sets threadRoom, for messages
    double memory = 0;        // bytes: the machine's memory, or a cgroup's limit where smaller; 0 unknown
};

// What one rendering process takes.
struct WorkerNeeds {
    int threads = 1;
    double bytes = 0;
};

// What each of processes rendering processes takes. Mesa's llvmpipe starts two
// threads per raster thread (rasterising, and its compute pool) besides the
// process's own and the shader cache's, as counted in /proc; it runs
// LP_NUM_THREADS raster threads when set, else the process's share of the
// affinity's cores (all of them for one process), at most 32; the image
// encoder's pool takes that share again. The buffers take about 18 bytes a
// pixel (measured at 16384x16384), the rest of a process about 64 MB.
WorkerNeeds workerNeeds(int width, int height, int affinityCores, const char* mesaThreadSetting, int processes);

// One per usable core, as long as the threads fit in the room left and the
// processes in half the memory (so that very large frames do not drive the
// machine into swap); at least 1.
int defaultWorkerCount(const SystemLimits& limits, const WorkerNeeds& needs);

// Empty when jobs processes fit, each with the needs that needsOf gives for
// that many; else the reason, naming -j as typed (typedJobs, 0 for none; more
// than jobs when there are fewer frames), the limit, how much room it leaves
// and the most processes that this check accepts. An explicit -j may use all
// the memory.
std::string workerCountProblem(int jobs, int typedJobs, const SystemLimits& limits,
                               const std::function<WorkerNeeds(int processes)>& needsOf);

// The cgroup folders of this process for one controller, from the texts of
// /proc/self/mountinfo and /proc/self/cgroup: cgroup v1's folder for the
// controller when it has one, else cgroup v2's. mountPoint is where the
// hierarchy is mounted, where a walk up its folders stops. Empty when none.
struct CgroupFolder {
    std::string folder;
    std::string mountPoint;
};
CgroupFolder cgroupFolder(const std::string& mountInfo, const std::string& cgroupList, const std::string& controller);

// The limits a cgroup and every cgroup above it set; each the tightest found.
// Cores a CPU quota allows (rounded up), 0 for none.
int cgroupCpuLimit(const CgroupFolder& cgroup);
// Tasks that may still start under pids.max, -1 for no limit.
long long cgroupTaskRoom(const CgroupFolder& cgroup);
// Bytes of memory.max (v2) or memory.limit_in_bytes (v1), 0 for no limit.
double cgroupMemoryLimit(const CgroupFolder& cgroup);

// This process's limits, from the kernel, /proc and the cgroup file system.
SystemLimits readSystemLimits();

// Starts count threads that wait, then ends them: false with the reason when
// one cannot start, as when the process limit is reached. A rendering process
// asks before Mesa starts its own, which would wait for ever on a thread that
// never started.
bool threadsCanStart(int count, std::string& reason);

#endif
