// The parent shares frames out through a counter in shared memory, reads the workers' reports from one pipe and
// sees every worker end: stopped, failed, or lost.
#include "render/run/RenderRun.h"

#include "files/PipeWait.h"
#include "files/SafeSave.h"
#include "render/base/Thread.h"
#include "render/frame/FrameRenderer.h"
#include "render/job/FrameNames.h"
#include "render/mesh/MeshExport.h"
#include "render/run/AnimationRun.h"
#include "render/run/ProgressBar.h"
#include "render/run/WorkerBudget.h"
#include "render/videomodule/VideoModule.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// How long a worker has to end after SIGTERM before it is killed: a frame in
// progress is abandoned at its next check, which comes at most one draw, one
// encode or one save later.
const std::chrono::seconds kStopGrace(3);

volatile std::sig_atomic_t interruptSignal = 0;

void noteInterrupt(int signal) { interruptSignal = signal; }
void noteChild(int) {}

bool interrupted() { return interruptSignal != 0; }

// A named pipe is waited on as long as its other end takes, as any tool waits,
// until an interrupt: the save or read then gives up within a turn and leaves
// nothing, and the run stops as after any interrupt. A worker's writer thread
// never gets the signal, so a turn is short rather than cut short.
class WaiterUntilInterrupt : public PipeWaiter {
public:
    bool pass(const PipeWait&, int fd, short events) override
    {
        if (interrupted())
            return false;
        pollfd ready = {fd, events, 0};
        poll(fd >= 0 ? &ready : nullptr, fd >= 0 ? 1 : 0, 100);
        return !interrupted();
    }
    void ended(const PipeWait&) override {}
};

WaiterUntilInterrupt waiterUntilInterrupt;

// No SA_RESTART: the parent's wait for reports returns at once to act on a signal or on a worker's end.
void catchSignals()
{
    usePipeWaiter(&waiterUntilInterrupt);
    struct sigaction action {};
    action.sa_handler = noteInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    action.sa_handler = noteChild;
    sigaction(SIGCHLD, &action, nullptr);
}

// The frame counter, followed in the same memory by the frame each worker took
// last, so that the frame a lost worker held can be named.
struct SharedRun {
    std::atomic<int> nextFrame;

    static std::size_t bytesFor(int workers)
    {
        return sizeof(SharedRun) + sizeof(std::atomic<int>) * std::size_t(workers);
    }
    std::atomic<int>* takenBy(int worker) { return reinterpret_cast<std::atomic<int>*>(this + 1) + worker; }
};

static_assert(std::atomic<int>::is_always_lock_free, "a counter shared between processes needs no lock");

// Each report is one line, short enough to reach the pipe in one piece whichever worker writes it.
void report(int pipe, const std::string& line)
{
    std::string text = line.substr(0, PIPE_BUF - 2);
    for (char& c : text)
        if (c == '\n')
            c = ' ';
    text += '\n';
    while (write(pipe, text.data(), text.size()) < 0 && errno == EINTR) {
    }
}

std::string framePart(int frame, const FrameTimings& t)
{
    char line[200];
    std::snprintf(line, sizeof line, "D %d %.3f %.3f %.3f %.3f %.3f", frame, t.draw, t.readBack, t.encode, t.save,
                  t.scene);
    return line;
}

// Takes frames from the shared counter until none is left; the exit status says how it ended.
int work(const RenderOptions& options, const std::vector<Pose>& keys, const PoseMotion& motion,
         std::atomic<int>* nextFrame, std::atomic<int>* taken, int rendererThreads, int reports, VideoRun& video,
         int jobs)
{
    video.enterWorker();
    // Mesa would wait for ever on a raster thread that could not start.
    std::string reason;
    if (!threadsCanStart(rendererThreads, reason)) {
        report(reports, "E 1 " + reason);
        return 1;
    }
    FrameRenderer renderer(video.rendererOptions(), keys, motion);
    RenderFailure failure;
    if (!renderer.open(failure, jobs)) {
        report(reports, "E " + std::to_string(failure.status) + " " + failure.message);
        return failure.status;
    }
    // A frame is reported once its files are in place, which may be while the next one is drawn.
    const FrameWritten written = [reports](int frame, const FrameTimings& timings) {
        report(reports, framePart(frame, timings));
    };
    const auto renderOne = [&](int frame) {
        if (!video.active())
            return renderer.render(frame, failure, interrupted, written);
        FrameTimings timings;
        if (!video.renderFrame(renderer, frame, timings, failure, interrupted))
            return false;
        written(frame, timings);
        return true;
    };
    while (!interrupted()) {
        const int frame = nextFrame->fetch_add(1);
        taken->store(frame);
        const bool last = frame > options.lastFrame;
        if (!(last ? renderer.finish(failure, written) : renderOne(frame))) {
            if (failure.status == 0)
                break; // stopped
            report(reports, "E " + std::to_string(failure.status) + " " + failure.message);
            return failure.status;
        }
        if (last)
            return 0;
    }
    return 3;
}

pid_t startWorker(const RenderOptions& options, const std::vector<Pose>& keys, const PoseMotion& motion,
                  SharedRun* shared, int index, int rendererThreads, int readEnd, int writeEnd, VideoRun& video,
                  int jobs)
{
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    close(readEnd);
    // A worker outlives no parent: killed with it, it stops as after Ctrl-C.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent)
        _exit(3);
    signal(SIGCHLD, SIG_DFL);
    _exit(work(options, keys, motion, &shared->nextFrame, shared->takenBy(index), rendererThreads, writeEnd, video,
               jobs));
}

struct TimingSums {
    FrameTimings sum;
    int frames = 0;

    void add(const FrameTimings& t)
    {
        sum.draw += t.draw;
        sum.readBack += t.readBack;
        sum.encode += t.encode;
        sum.save += t.save;
        sum.scene += t.scene;
        ++frames;
    }
};

std::string timingText(const FrameTimings& t, double divisor)
{
    char line[200];
    std::snprintf(line, sizeof line, "draw %.2f ms, read-back %.2f ms, encode %.2f ms, save %.2f ms, scene %.2f ms",
                  t.draw / divisor, t.readBack / divisor, t.encode / divisor, t.save / divisor, t.scene / divisor);
    return line;
}

// One report line from a worker: a frame done, or the failure that ended it.
struct ReportReader {
    ProgressBar& progress;
    VideoRun& video;
    bool timings;
    int firstFrame;
    std::vector<bool> done; // by frame, from firstFrame
    TimingSums sums;
    RenderFailure failure;

    void handle(const std::string& line)
    {
        if (line.compare(0, 2, "D ") == 0) {
            int frame = 0;
            FrameTimings t;
            if (std::sscanf(line.c_str() + 2, "%d %lf %lf %lf %lf %lf", &frame, &t.draw, &t.readBack, &t.encode,
                            &t.save, &t.scene) == 6) {
                sums.add(t);
                if (frame >= firstFrame && frame - firstFrame < int(done.size()))
                    done[std::size_t(frame - firstFrame)] = true;
                if (timings)
                    progress.print("frame " + std::to_string(frame) + ": " + timingText(t, 1));
            }
            progress.frameDone();
            if (failure.status == 0)
                video.frameDone(frame, failure);
        } else if (line.compare(0, 2, "E ") == 0 && failure.status == 0) {
            char* rest = nullptr;
            failure.status = int(std::strtol(line.c_str() + 2, &rest, 10));
            failure.message = rest && *rest == ' ' ? rest + 1 : rest;
        }
    }

    bool isDone(int frame) const
    {
        return frame >= firstFrame && frame - firstFrame < int(done.size()) && done[std::size_t(frame - firstFrame)];
    }

    // "7, 9-12", the frames not reported done.
    std::string missingFrames() const
    {
        std::string list;
        int count = 0;
        for (std::size_t i = 0; i < done.size(); ++i) {
            if (done[i] || (i > 0 && !done[i - 1]))
                continue;
            std::size_t end = i;
            while (end + 1 < done.size() && !done[end + 1])
                ++end;
            list += (list.empty() ? "" : ", ") + std::to_string(firstFrame + int(i));
            if (end > i)
                list += "-" + std::to_string(firstFrame + int(end));
            count += int(end - i) + 1;
        }
        return list.empty() ? "" : (count == 1 ? "frame " : "frames ") + list;
    }
};

struct Worker {
    pid_t pid;
    int index; // its place in SharedRun::takenBy
    bool running = true;
    bool killedHere = false; // by the parent, after the grace
    int status = 0;
};

// Why a worker ended without finishing and without a report, or empty.
std::string lossOf(const Worker& worker)
{
    if (WIFSIGNALED(worker.status))
        return "a rendering process was killed by signal " + std::to_string(WTERMSIG(worker.status)) + " (" +
            strsignal(WTERMSIG(worker.status)) + ")";
    if (WIFEXITED(worker.status) && WEXITSTATUS(worker.status) != 0)
        return "a rendering process ended with status " + std::to_string(WEXITSTATUS(worker.status));
    return "";
}

// The files a worker saves for a frame: its image, an OBJ's material library
// (saved first, beside it) and its scene file. A video is the parent's own.
std::vector<std::string> filesOfFrame(const RenderOptions& options, int frame)
{
    const auto nameOf = [&](const std::string& pattern) {
        return options.frameCount > 0 ? frameFileName(pattern, frame) : pattern;
    };
    std::vector<std::string> files;
    if (!options.imageName.empty() && !isVideo(options.imageFormat))
        files.push_back(nameOf(options.imageName));
    if (options.imageFormat == ImageFormat::Obj)
        files.push_back(materialLibraryPath(nameOf(options.imageName)));
    if (!options.sceneName.empty())
        files.push_back(nameOf(options.sceneName));
    return files;
}

// A killed worker may have left the hidden temporary files of the frame it was
// saving: that frame is among those not written, whose files no worker of this
// run saves any more.
void removeLeftovers(const RenderOptions& options, const std::vector<bool>& done, int firstFrame)
{
    for (std::size_t i = 0; i < done.size(); ++i)
        if (!done[i])
            for (const std::string& file : filesOfFrame(options, firstFrame + int(i)))
                removeLeftTemporaries(file.c_str());
}

// Whether path was renamed into place since start: a file of one name, the
// user's own, in a folder the user may write, changed since then. A worker may
// be killed after its frame's rename and before its report.
bool renamedIntoPlaceSince(const std::string& path, const timespec& start)
{
    struct stat info;
    const std::string::size_type slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1 &&
        info.st_uid == geteuid() && access(folder.c_str(), W_OK) == 0 &&
        (info.st_mtim.tv_sec > start.tv_sec ||
         (info.st_mtim.tv_sec == start.tv_sec && info.st_mtim.tv_nsec >= start.tv_nsec));
}

// Marks done each frame not reported whose every file was renamed into place
// during the run, so that a lost worker's line names only frames that are not
// there. A file written in place could be a mixture, and its frame stays named.
void noteFramesOnDisk(const RenderOptions& options, std::vector<bool>& done, int firstFrame, const timespec& start)
{
    if (isVideo(options.imageFormat))
        return;
    for (std::size_t i = 0; i < done.size(); ++i) {
        if (done[i])
            continue;
        const std::vector<std::string> files = filesOfFrame(options, firstFrame + int(i));
        done[i] = std::all_of(files.begin(), files.end(),
                              [&](const std::string& file) { return renamedIntoPlaceSince(file, start); });
    }
}

// SIGTERM asks every running worker to stop; SIGKILL ends those that were asked and are still there.
void signalRunning(std::vector<Worker>& workers, int signal)
{
    for (Worker& worker : workers)
        if (worker.running && !worker.killedHere) {
            kill(worker.pid, signal);
            worker.killedHere = signal == SIGKILL;
        }
}

// The first worker lost while the run was not stopping: why, and the frame it took last.
struct Loss {
    std::string reason; // empty while none is lost
    int frame = 0;
    bool signalled = false;

    // The reason, the frame where it counts, and the address-space limit for a
    // signal: Mesa and LLVM end a process with one when memory runs out.
    std::string told(bool withFrame) const
    {
        const long long space = signalled ? addressSpaceLimitMegabytes() : -1;
        return reason + (withFrame ? " while it drew frame " + std::to_string(frame) : "") +
            (space < 0 ? "" : " under an address-space limit of " + std::to_string(space) + " MB (ulimit -v)");
    }
};

// Notes each worker that has ended, the first one lost, and whether any was
// killed in the middle of whatever it did; how many still run.
int reapWorkers(std::vector<Worker>& workers, SharedRun& shared, bool stopping, Loss& lost, bool& killed)
{
    int running = 0;
    for (Worker& worker : workers) {
        if (worker.running && waitpid(worker.pid, &worker.status, WNOHANG) == worker.pid) {
            worker.running = false;
            killed = killed || WIFSIGNALED(worker.status);
            if (!stopping && lost.reason.empty()) {
                lost.reason = lossOf(worker);
                lost.frame = shared.takenBy(worker.index)->load();
                lost.signalled = WIFSIGNALED(worker.status);
            }
        }
        running += worker.running;
    }
    return running;
}

} // namespace

int runRender(const RenderOptions& options, const std::vector<Pose>& keys, const PoseMotion& motion)
{
    if (options.animatedMesh)
        return runAnimation(options, keys, motion);
    const int frames = options.lastFrame - options.firstFrame + 1;
    // Files changed since then may be this run's (see noteFramesOnDisk); a second back, for file systems that keep
    // their times coarser than the clock.
    timespec runStart{};
    clock_gettime(CLOCK_REALTIME, &runStart);
    --runStart.tv_sec;
    const SystemLimits limits = readSystemLimits();
    const char* mesaThreads = getenv("LP_NUM_THREADS");
    const auto needsOf = [&](int processes) {
        return workerNeeds(options.width, options.height, limits.affinityCores, mesaThreads, processes);
    };
    // Fewer processes each run more threads: the default is the most that fit with their own share.
    int jobs = std::max(1, std::min(options.jobs > 0 ? options.jobs : limits.cores, frames));
    while (options.jobs == 0 && jobs > 1 && defaultWorkerCount(limits, needsOf(jobs)) < jobs)
        --jobs;
    const WorkerNeeds needs = needsOf(jobs);
    const std::string problem = workerCountProblem(jobs, options.jobs, limits, needsOf);
    if (!problem.empty()) {
        std::fprintf(stderr, "tarvel-render: %s\n", problem.c_str());
        return 1;
    }

    const std::size_t sharedSize = SharedRun::bytesFor(jobs);
    void* memory = mmap(nullptr, sharedSize, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    int pipeEnds[2];
    if (memory == MAP_FAILED || pipe2(pipeEnds, O_CLOEXEC) != 0) {
        std::fprintf(stderr, "tarvel-render: cannot start the rendering processes: %s\n", std::strerror(errno));
        return 1;
    }
    auto* shared = static_cast<SharedRun*>(memory);
    shared->nextFrame.store(options.firstFrame);
    RenderFailure videoFailure;
    const std::unique_ptr<VideoRun> videoRun = videoRunFor(options, videoFailure);
    if (!videoRun) {
        std::fprintf(stderr, "tarvel-render: %s\n", videoFailure.message.c_str());
        return videoFailure.status;
    }
    VideoRun& video = *videoRun;
    if (!video.prepare(jobs, videoFailure)) {
        std::fprintf(stderr, "tarvel-render: %s\n", videoFailure.message.c_str());
        return videoFailure.status;
    }

    catchSignals();
    std::fflush(stdout);
    std::fflush(stderr);
    std::vector<Worker> workers;
    // The threads are tried only under a limit that could stop them: trying forty of them took a tenth of a small
    // picture's time.
    const int triedThreads = limits.threadRoom >= 0 || addressSpaceLimitMegabytes() >= 0 ? needs.threads - 1 : 0;
    int forkError = 0;
    for (int i = 0; i < jobs && !interrupted(); ++i) {
        pid_t pid =
            startWorker(options, keys, motion, shared, i, triedThreads, pipeEnds[0], pipeEnds[1], video, jobs);
        if (pid < 0) {
            forkError = errno;
            break;
        }
        workers.push_back(Worker{pid, i});
    }
    close(pipeEnds[1]);
    if (workers.empty() && !interrupted()) {
        std::fprintf(stderr, "tarvel-render: cannot start the rendering processes: %s\n", std::strerror(forkError));
        return 1;
    }

    ProgressBar progress(frames, STDERR_FILENO);
    ReportReader reader{progress, video, options.timings, options.firstFrame, std::vector<bool>(std::size_t(frames)),
                        {}, {}};
    video.start(reader.failure);
    std::string pending;
    bool stopping = false, pipeOpen = true;
    Clock::time_point killAt;
    Loss lost;
    bool killed = false, pipeQuiet = false;
    const auto lostFrame = [&] {
        return !lost.reason.empty() && lost.frame >= options.firstFrame && lost.frame <= options.lastFrame &&
            !reader.isDone(lost.frame);
    };
    char buffer[4096];
    for (;;) {
        // A video needs every frame in order: without the lost one the others
        // would wait for ever. The frame counts as lost once the lost worker's
        // reports, all in the pipe before it ended, have been read.
        const bool videoLost = video.active() && pipeQuiet && lostFrame();
        if ((interrupted() || reader.failure.status != 0 || videoLost) && !stopping) {
            stopping = true;
            killAt = Clock::now() + kStopGrace;
            signalRunning(workers, SIGTERM);
        }
        if (stopping && Clock::now() >= killAt)
            signalRunning(workers, SIGKILL);
        const int running = reapWorkers(workers, *shared, stopping, lost, killed);
        if (running == 0 && !pipeOpen)
            break;
        pollfd reports{pipeEnds[0], POLLIN, 0};
        const int ready = pipeOpen ? poll(&reports, 1, stopping ? 100 : 1000) : (poll(nullptr, 0, 100), 0);
        pipeQuiet = ready == 0;
        if (ready <= 0)
            continue; // a signal, a worker's end, or time to look again
        ssize_t got = read(pipeEnds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            pipeOpen = false;
            continue;
        }
        pending.append(buffer, std::size_t(got));
        std::string::size_type end;
        while ((end = pending.find('\n')) != std::string::npos) {
            reader.handle(pending.substr(0, end));
            pending.erase(0, end + 1);
        }
    }
    close(pipeEnds[0]);
    if (killed)
        removeLeftovers(options, reader.done, options.firstFrame);
    if (!lost.reason.empty())
        noteFramesOnDisk(options, reader.done, options.firstFrame, runStart);
    progress.finish();
    munmap(memory, sharedSize);
    const std::string missing = reader.missingFrames();
    if (!interrupted() && reader.failure.status == 0 && missing.empty())
        video.finish(reader.failure);
    video.abandon(); // whatever is not finished leaves no file

    if (interrupted()) {
        const int signal = interruptSignal;
        std::signal(signal, SIG_DFL);
        raise(signal);
        return 128 + signal;
    }
    if (reader.failure.status != 0) {
        std::fprintf(stderr, "tarvel-render: %s\n", reader.failure.message.c_str());
        if (reader.failure.status == 2)
            std::fprintf(stderr, "%s\n", kTryHelp);
        return reader.failure.status;
    }
    if (video.active() && (lostFrame() || !missing.empty())) {
        std::fprintf(stderr, "tarvel-render: %s; %s was not written\n",
                     (!lostFrame() ? std::string("the rendering processes ended early") : lost.told(true))
                         .c_str(),
                     options.imageName.c_str());
        return 1;
    }
    if (!missing.empty()) {
        std::fprintf(stderr, "tarvel-render: %s; %s not written\n",
                     (lost.reason.empty() ? std::string("the rendering processes ended early") : lost.told(false)).c_str(),
                     (missing + (missing.compare(0, 6, "frames") == 0 ? " were" : " was")).c_str());
        return 1;
    }
    // The modeler's warning, once for all the scene files, and only once they are
    // written: a failure stays the one line it is.
    if (!options.sceneName.empty())
        std::fprintf(stderr, "Warning: Ray file may render differently.\n");
    if (options.timings && reader.sums.frames > 0)
        std::fprintf(stderr, "mean of %d frames: %s\n", reader.sums.frames,
                     timingText(reader.sums.sum, reader.sums.frames).c_str());
    return 0;
}
