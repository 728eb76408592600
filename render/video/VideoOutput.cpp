// The video's way through a run: checks at the start, slots between the processes, encoding in order, a safe save.
#include "render/video/VideoOutput.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <malloc.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Two slots a worker keep every worker busy while the encoder catches up; very
// large frames get fewer, at most a quarter of the memory, and always one.
int slotCountFor(int jobs, std::size_t slotBytes)
{
    const double memory = double(sysconf(_SC_PHYS_PAGES)) * double(sysconf(_SC_PAGESIZE));
    const double fitting = memory > 0 ? memory / 4 / double(slotBytes) : 2;
    return std::max(1, int(std::min(2.0 * jobs, fitting)));
}

// The encoder is done with a frame: its slot goes to the frame a round later.
void passTurnOfSlot(void* slots, unsigned char* slot) { static_cast<VideoFrameSlots*>(slots)->passTurn(slot); }

// Enough that the encoder's threads take a core whenever they have work (measured by bench/render_video.py).
const int kWorkerNiceness = 5;

// Each segment's encoder allocates and frees its frames, blocks of a few
// megabytes; glibc raises its threshold for mapping a block to the largest
// freed, and then takes such blocks from a heap that it keeps, so that the
// encoding process grew with the number of segments (1.2 times from 240 to
// 2,400 frames of MP4). Fixed, the blocks are mapped and unmapped every time.
const std::size_t kLargestHeapBlock = std::size_t(256) << 10;

} // namespace

VideoOutput::VideoOutput(const RenderOptions& options)
    : wanted(isVideo(options.imageFormat)), withoutVideo(options), name(options.imageName)
{
    if (!wanted)
        return;
    withoutVideo.imageName.clear();
    withoutVideo.imageFormat = ImageFormat::None;
    settings.format = options.imageFormat;
    settings.width = options.width;
    settings.height = options.height;
    settings.fpsNumerator = options.fpsNumerator;
    settings.fpsDenominator = options.fpsDenominator;
    settings.quality = options.videoQuality;
    settings.preset = options.videoPreset;
    layout = videoFrameLayout(settings);
    firstFrame = nextFrame = options.firstFrame;
    const int frames = options.lastFrame - options.firstFrame + 1;
    done.assign(std::size_t(frames), false);
}

bool VideoOutput::fail(RenderFailure& failure, int status, const std::string& reason)
{
    if (failure.status == 0) {
        failure.status = status;
        // The save names the file it writes, which for a symbolic link is the file linked to.
        failure.message = reason.compare(0, name.size() + 1, name + ":") == 0 ? reason : name + ": " + reason;
    }
    abandon();
    return false;
}

bool VideoOutput::prepare(int jobs, RenderFailure& failure)
{
    if (!wanted)
        return true;
    std::string error;
    if (!VideoEncoder::check(settings, error))
        return fail(failure, 1, error);
    // Written into the temporary as it is encoded, so that memory does not grow with the frames.
    if (!save.openStreamed(name.c_str()))
        return fail(failure, 1, save.error());
    if (!slots.create(slotCountFor(jobs, layout.bytes), layout.bytes, firstFrame, error))
        return fail(failure, 1, error);
    return true;
}

void VideoOutput::enterWorker()
{
    if (!wanted)
        return;
    errno = 0;
    if (nice(kWorkerNiceness) == -1 && errno != 0)
        return; // at the usual priority, then: slower, but the same video
}

bool VideoOutput::renderFrame(FrameRenderer& renderer, int frame, FrameTimings& timings, RenderFailure& failure,
                              bool (*stopRequested)())
{
    timings = FrameTimings();
    Clock::time_point start = Clock::now();
    const auto& pixels = renderer.drawFrame(frame);
    timings.draw = millisecondsSince(start);
    unsigned char* slot = slots.waitForTurn(frame, stopRequested);
    if (!slot)
        return false;
    timings.save = millisecondsSince(start);
    if (!converter)
        converter.reset(new VideoFrameConverter(settings));
    if (!converter->convert(pixels.data(), slot)) {
        failure = {1, name + ": cannot convert the frames for the encoder (out of memory?)"};
        return false;
    }
    timings.encode = millisecondsSince(start);
    if (withoutVideo.sceneName.empty())
        return true;
    FrameTimings scene;
    const bool written = renderer.render(frame, scene, failure, stopRequested);
    timings.scene = scene.scene;
    return written;
}

bool VideoOutput::start(RenderFailure& failure)
{
    if (!wanted)
        return true;
    mallopt(M_MMAP_THRESHOLD, int(kLargestHeapBlock));
    std::string error;
    if (!encoder.open(settings, save.stream(), error))
        return fail(failure, 1, error);
    return true;
}

bool VideoOutput::frameDone(int frame, RenderFailure& failure)
{
    if (!wanted || frame < firstFrame || frame - firstFrame >= int(done.size()))
        return true;
    done[std::size_t(frame - firstFrame)] = true;
    while (nextFrame - firstFrame < int(done.size()) && done[std::size_t(nextFrame - firstFrame)]) {
        std::string error;
        if (!encoder.encode(slots.slotOf(nextFrame), passTurnOfSlot, &slots, error))
            return fail(failure, 1, error);
        ++nextFrame;
    }
    return true;
}

bool VideoOutput::finish(RenderFailure& failure)
{
    if (!wanted)
        return true;
    std::string error;
    if (std::find(done.begin(), done.end(), false) != done.end())
        return fail(failure, 1, "a frame never reached the encoder");
    if (!encoder.finish(error))
        return fail(failure, 1, error);
    if (!save.commit())
        return fail(failure, 1, save.error());
    return true;
}

void VideoOutput::abandon() { save.abandon(); }
