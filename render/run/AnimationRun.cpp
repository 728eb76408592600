// The frames of one animated glTF, captured in order, and its save.
#include "render/run/AnimationRun.h"

#include "render/base/TaskPool.h"
#include "render/frame/FrameRenderer.h"
#include "render/mesh/MeshAnimation.h"
#include "render/mesh/MeshExport.h"
#include "render/run/ProgressBar.h"

#include <csignal>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <utility>

namespace {

volatile std::sig_atomic_t stopSignal = 0;

void noteStop(int signal) { stopSignal = signal; }

bool stopRequested() { return stopSignal != 0; }

} // namespace

int runAnimation(const RenderOptions& options, const std::vector<Pose>& keys, const PoseMotion& motion)
{
    struct sigaction action {};
    action.sa_handler = noteStop;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);

    std::vector<std::string> keyPoses;
    keyPoses.reserve(keys.size());
    for (const Pose& key : keys)
        keyPoses.push_back(exactPositionTextOf(key));
    MeshAnimationRecorder recorder(options.fps, std::move(keyPoses));
    FrameRenderer renderer(options, keys, motion);
    RenderFailure failure;
    ProgressBar progress(options.frameCount, STDERR_FILENO);
    FrameTimings sum;
    if (renderer.open(failure)) {
        for (int frame = 1; frame <= options.frameCount && !stopRequested() && failure.status == 0; ++frame) {
            MeshModel model;
            FrameTimings timings;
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
    if (stopRequested()) {
        const int signal = stopSignal;
        std::signal(signal, SIG_DFL);
        raise(signal);
        return 128 + signal;
    }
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
