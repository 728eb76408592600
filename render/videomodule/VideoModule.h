// The video part of a run as the rest of the tool sees it, and the module it is loaded from: FFmpeg's libraries
// come into the process only when the output is a video.
// render/videomodule/: the interface of the video module and its loading. It uses frame/ and job/.
#ifndef RENDER_VIDEOMODULE_H
#define RENDER_VIDEOMODULE_H

#include "render/frame/FrameRenderer.h"
#include "render/job/RenderOptions.h"

#include <memory>

// What a run does with its video, in the order a run calls it (render/video/VideoOutput.h says more of each step).
class VideoRun {
public:
    virtual ~VideoRun() = default;

    virtual bool active() const = 0;
    // Before any worker is forked: the encoder, the file and the frames' shared slots are ready.
    virtual bool prepare(int jobs, RenderFailure& failure) = 0;
    // First thing in a worker.
    virtual void enterWorker() = 0;
    // The options a worker's FrameRenderer gets.
    virtual const RenderOptions& rendererOptions() const = 0;
    // In a worker: a frame drawn and handed to the encoder.
    virtual bool renderFrame(FrameRenderer& renderer, int frame, FrameTimings& timings, RenderFailure& failure,
                             bool (*stopRequested)()) = 0;
    // In the parent, once the workers run; then each frame a worker reports done; then the end.
    virtual bool start(RenderFailure& failure) = 0;
    virtual bool frameDone(int frame, RenderFailure& failure) = 0;
    virtual bool finish(RenderFailure& failure) = 0;
    // No file is left, nor a temporary.
    virtual void abandon() = 0;
};

// The module's one entry point, by this name: a new VideoRun for options that ask for a video. The version it was
// built as is beside it, so that a module of another build is refused rather than called.
using MakeVideoRun = VideoRun* (*)(const RenderOptions& options);
#define TARVEL_VIDEO_ENTRY tarvel_render_make_video_run
#define TARVEL_VIDEO_VERSION tarvel_render_video_version

// For a video output, the run's video from the module, which is loaded now; for any other output, one that does
// nothing and loads nothing. Null with the failure (status 1, naming the output) when the module or FFmpeg's
// libraries cannot be loaded.
std::unique_ptr<VideoRun> videoRunFor(const RenderOptions& options, RenderFailure& failure);

#endif
