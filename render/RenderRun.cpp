// The parent shares frames out through a counter in shared memory and reads the workers' reports from one pipe.
#include "render/RenderRun.h"

#include "render/FrameRenderer.h"
#include "render/VideoOutput.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t interruptSignal = 0;

void noteInterrupt(int signal) { interruptSignal = signal; }

bool interrupted() { return interruptSignal != 0; }

// No SA_RESTART: the parent's read of the reports returns at once to act on it.
void catchInterrupts()
{
    struct sigaction action {};
    action.sa_handler = noteInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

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
         std::atomic<int>* nextFrame, int reports, VideoOutput& video, int jobs)
{
    video.enterWorker();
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
                  std::atomic<int>* nextFrame, int readEnd, int writeEnd, VideoOutput& video, int jobs)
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
    _exit(work(options, keys, motion, nextFrame, writeEnd, video, jobs));
}

class Progress {
public:
    Progress(int total, bool shown) : total(total), shown(shown), start(std::chrono::steady_clock::now()) {}

    void frameDone()
    {
        ++done;
        draw();
    }
    void finish()
    {
        if (shown && done > 0)
            std::fputc('\n', stderr);
    }
    // A line printed while the bar is up goes above it.
    void print(const std::string& line)
    {
        if (shown)
            std::fputs("\r\033[K", stderr);
        std::fputs(line.c_str(), stderr);
        std::fputc('\n', stderr);
        draw();
    }

private:
    void draw()
    {
        if (!shown || done == 0)
            return;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double rate = seconds > 0 ? done / seconds : 0;
        const int width = 30;
        const int filled = int(double(done) / total * width);
        std::string bar = std::string(filled, '#') + std::string(width - filled, '.');
        char line[200];
        std::snprintf(line, sizeof line, "\r[%s] %d/%d frames, %.1f frames/s, %.0f s left\033[K", bar.c_str(), done,
                      total, rate, rate > 0 ? (total - done) / rate : 0.0);
        std::fputs(line, stderr);
        std::fflush(stderr);
    }

    int total;
    bool shown;
    int done = 0;
    std::chrono::steady_clock::time_point start;
};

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
    Progress& progress;
    VideoOutput& video;
    bool timings;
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
};

// Each worker holds a colour and a depth buffer, the read-back and the encoder's
// buffers, about 18 bytes a pixel (measured at 16384x16384), besides its context. By default
// no more are started than fit in half the memory, so that very large frames on
// every core do not drive the machine into swap.
int defaultJobs(int width, int height)
{
    const double perWorker = 18.0 * width * height + 64.0 * 1024 * 1024;
    const double memory = double(sysconf(_SC_PHYS_PAGES)) * double(sysconf(_SC_PAGESIZE));
    const double fitting = memory > 0 ? memory / 2 / perWorker : 1;
    return std::max(1, int(std::min(double(sysconf(_SC_NPROCESSORS_ONLN)), fitting)));
}

} // namespace

int runRender(const RenderOptions& options, const std::vector<Pose>& keys, const PoseMotion& motion)
{
    const int frames = options.lastFrame - options.firstFrame + 1;
    int jobs = options.jobs > 0 ? options.jobs : defaultJobs(options.width, options.height);
    jobs = std::max(1, std::min(jobs, frames));

    // The counter lives in memory that every worker shares with the parent.
    static_assert(std::atomic<int>::is_always_lock_free, "a counter shared between processes needs no lock");
    void* shared = mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    int pipeEnds[2];
    if (shared == MAP_FAILED || pipe(pipeEnds) != 0) {
        std::fprintf(stderr, "tarvel-render: cannot start the rendering processes: %s\n", std::strerror(errno));
        return 1;
    }
    auto* nextFrame = new (shared) std::atomic<int>(options.firstFrame);
    VideoOutput video(options);
    RenderFailure videoFailure;
    if (!video.prepare(jobs, videoFailure)) {
        std::fprintf(stderr, "tarvel-render: %s\n", videoFailure.message.c_str());
        return videoFailure.status;
    }

    catchInterrupts();
    std::fflush(stdout);
    std::fflush(stderr);
    std::vector<pid_t> workers;
    for (int i = 0; i < jobs && !interrupted(); ++i) {
        pid_t pid = startWorker(options, keys, motion, nextFrame, pipeEnds[0], pipeEnds[1], video, jobs);
        if (pid < 0)
            break;
        workers.push_back(pid);
    }
    close(pipeEnds[1]);

    Progress progress(frames, isatty(STDERR_FILENO) == 1);
    ReportReader reader{progress, video, options.timings, {}, {}};
    video.start(reader.failure);
    std::string pending;
    bool stopping = false;
    char buffer[4096];
    for (;;) {
        if ((interrupted() || reader.failure.status != 0) && !stopping) {
            stopping = true;
            for (pid_t pid : workers)
                kill(pid, SIGTERM);
        }
        ssize_t got = read(pipeEnds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        pending.append(buffer, std::size_t(got));
        std::string::size_type end;
        while ((end = pending.find('\n')) != std::string::npos) {
            reader.handle(pending.substr(0, end));
            pending.erase(0, end + 1);
        }
    }
    close(pipeEnds[0]);

    bool workerLost = workers.empty();
    for (pid_t pid : workers) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0) && !stopping)
            workerLost = true;
    }
    progress.finish();
    munmap(shared, sizeof(std::atomic<int>));
    if (!interrupted() && reader.failure.status == 0 && !workerLost)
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
    if (workerLost) {
        std::fprintf(stderr, "tarvel-render: a rendering process ended before its frames were done\n");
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
