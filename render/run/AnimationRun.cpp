// The frames of one animated glTF, captured in order, and its save.
#include "render/run/AnimationRun.h"

#include "files/SafeSave.h"
#include "render/base/TaskPool.h"
#include "render/frame/FrameRenderer.h"
#include "render/job/FrameNames.h"
#include "render/mesh/MeshAnimation.h"
#include "render/mesh/MeshExport.h"
#include "render/run/ProgressBar.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace {

volatile std::sig_atomic_t stopSignal = 0;

void noteStop(int signal) { stopSignal = signal; }

bool stopRequested() { return stopSignal != 0; }

// Exit status of a rendering process that was asked to stop and did.
constexpr int kStopped = 3;

// The rendering process's work: every frame captured, then the file saved; its exit status.
// frameNow is the frame it captures, in memory its parent shares.
int captureAndSave(const RenderOptions& options, const std::vector<Pose>& keys, const PoseMotion& motion,
                   std::atomic<int>& frameNow)
{
    std::vector<std::string> keyPoses;
    keyPoses.reserve(keys.size());
    for (const Pose& key : keys)
        keyPoses.push_back(exactPositionTextOf(key));
    const double framesPerSecond = static_cast<double>(options.fpsNumerator) / options.fpsDenominator;
    MeshAnimationRecorder recorder(framesPerSecond, std::move(keyPoses));
    FrameRenderer renderer(options, keys, motion);
    RenderFailure failure;
    ProgressBar progress(options.frameCount, STDERR_FILENO);
    FrameTimings sum;
    if (renderer.open(failure)) {
        for (int frame = 1; frame <= options.frameCount && !stopRequested() && failure.status == 0; ++frame) {
            MeshModel model;
            FrameTimings timings;
            frameNow.store(frame);
            if (!renderer.captureFrame(frame, model, timings, failure, stopRequested))
                break;
            std::string error;
            if (!recorder.add(std::move(model), error))
                failure = {1, options.imageName + ": " + error};
            sum.draw += timings.draw;
            sum.scene += timings.scene;
            progress.frameDone();
        }
    }
    if (failure.status == 0 && !stopRequested()) {
        recorder.finish();
        TaskPool pool(1);
        std::string error;
        bool stopped = false;
        if (!saveMeshFile(meshFormatOf(options.imageFormat), options.imageName, recorder.model(),
                          {options.printHeight, options.withTrack}, pool, stopRequested, error, stopped,
                          &recorder.animation()) &&
            !stopped)
            failure = {1, error};
    }
    progress.finish();
    if (stopRequested())
        return kStopped;
    if (failure.status != 0) {
        std::fprintf(stderr, "tarvel-render: %s\n", failure.message.c_str());
        if (failure.status == 2)
            std::fprintf(stderr, "%s\n", kTryHelp);
        return failure.status;
    }
    if (!options.sceneName.empty())
        std::fprintf(stderr, "Warning: Ray file may render differently.\n");
    if (options.timings)
        std::fprintf(stderr, "mean of %d frames: capture %.2f ms, scene %.2f ms\n", options.frameCount,
                     sum.draw / options.frameCount, sum.scene / options.frameCount);
    return 0;
}

} // namespace

// The frames are captured in a process of their own, as every rendering process
// is forked before any OpenGL exists: OpenGL never lives in the process that
// answers for the run, and nothing of it outlives the capture.
int runAnimation(const RenderOptions& options, const std::vector<Pose>& keys, const PoseMotion& motion)
{
    // No SA_RESTART: the wait for the rendering process returns at once to pass a signal on.
    struct sigaction action {};
    action.sa_handler = noteStop;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);
    std::fflush(stdout);
    std::fflush(stderr);
    void* shared = mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) {
        std::fprintf(stderr, "tarvel-render: cannot start the rendering process: %s\n", std::strerror(errno));
        return 1;
    }
    auto* frameNow = new (shared) std::atomic<int>(0);
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0) {
        std::fprintf(stderr, "tarvel-render: cannot start the rendering process: %s\n", std::strerror(errno));
        return 1;
    }
    if (child == 0) {
        // Killed with its parent, it stops as after Ctrl-C.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(kStopped);
        _exit(captureAndSave(options, keys, motion, *frameNow));
    }
    // Looked at a few times a second rather than waited for, so that a signal that comes just before a
    // wait is passed on all the same.
    int status = 0;
    bool passedOn = false;
    for (;;) {
        const pid_t ended = waitpid(child, &status, WNOHANG);
        if (ended == child || (ended < 0 && errno != EINTR))
            break;
        if (stopRequested() && !passedOn) {
            kill(child, SIGTERM);
            passedOn = true;
        }
        const timespec pause{0, 50L * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    // A process killed in the middle of a save leaves its hidden temporary: of the frame's scene file, or of
    // the animation.
    if (WIFSIGNALED(status)) {
        removeLeftTemporaries(options.imageName.c_str());
        if (!options.sceneName.empty() && frameNow->load() > 0)
            removeLeftTemporaries(frameFileName(options.sceneName, frameNow->load()).c_str());
    }
    munmap(shared, sizeof(std::atomic<int>));
    if (stopRequested()) {
        const int signal = stopSignal;
        std::signal(signal, SIG_DFL);
        raise(signal);
        return 128 + signal;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) != kStopped)
        return WEXITSTATUS(status);
    const std::string how = WIFSIGNALED(status)
        ? "was killed by signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")"
        : "was stopped";
    std::fprintf(stderr, "tarvel-render: the rendering process %s; %s was not written\n", how.c_str(),
                 options.imageName.c_str());
    return 1;
}
