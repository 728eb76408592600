// A whole sequence as one video file: made ready before the rendering processes start, fed by them in any order and
// encoded in order by the process that started them.
// render/video/: a sequence as one MP4, WebM or GIF, from frames in shared memory to the encoder and its GIF
// palette. It uses frame/, job/ and FFmpeg's libraries.
#ifndef RENDER_VIDEOOUTPUT_H
#define RENDER_VIDEOOUTPUT_H

#include "files/SafeSave.h"
#include "render/frame/FrameRenderer.h"
#include "render/job/RenderOptions.h"
#include "render/video/VideoEncoder.h"
#include "render/video/VideoFrames.h"

#include <memory>
#include <string>
#include <vector>

class VideoOutput {
public:
    // Does nothing at all unless the options ask for a video.
    explicit VideoOutput(const RenderOptions& options);

    bool active() const { return wanted; }

    // Before any worker is forked and any frame drawn: the encoder and the
    // container are there and take the size, the file can be written (it is
    // collected and put in place by finish, as pictures are), and the frames
    // have their shared slots. The encoder's threads start only in start(),
    // after the fork.
    bool prepare(int jobs, RenderFailure& failure);

    // First thing in a worker, before its OpenGL threads start: the worker and
    // they run at a lower priority than the encoders. Every frame waits for the
    // encoders' few threads, while the workers and theirs are many; given the
    // same share of the cores each, the encoders fell behind at 1920x1080.
    void enterWorker();

    // The options a worker's FrameRenderer gets: the video is written here, not by it.
    const RenderOptions& rendererOptions() const { return withoutVideo; }

    // In a worker: draws the frame, converts it into its slot once it is its
    // turn, then writes its scene file if there is one. False with the failure,
    // or with status 0 when stopped.
    bool renderFrame(FrameRenderer& renderer, int frame, FrameTimings& timings, RenderFailure& failure,
                     bool (*stopRequested)());

    // In the parent: opens the encoder, then takes each frame a worker reports
    // done, encoding every frame that is next in order.
    bool start(RenderFailure& failure);
    bool frameDone(int frame, RenderFailure& failure);
    // Every frame is in: the rest of the encoding, and the file in place.
    bool finish(RenderFailure& failure);
    // No file is left, nor a temporary.
    void abandon();

private:
    bool fail(RenderFailure& failure, int status, const std::string& reason);

    bool wanted;
    RenderOptions withoutVideo;
    std::string name;
    VideoSettings settings;
    VideoFrameLayout layout;
    VideoFrameSlots slots;
    std::unique_ptr<VideoFrameConverter> converter; // a worker's own
    SafeSave save;
    VideoEncoder encoder;
    std::vector<bool> done; // by frame, from the first
    int firstFrame = 1;
    int nextFrame = 1; // the next to encode
};

#endif
