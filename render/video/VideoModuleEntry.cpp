// The video module's entry point: a run's VideoOutput behind the interface the rest of the tool calls.
#include "render/video/VideoOutput.h"
#include "render/videomodule/VideoModule.h"

#include "tarvel/Version.h"

namespace {

// Forwards each call unchanged to the VideoOutput it holds, which keeps all of the run's state and
// lives exactly as long as this object. Callers need only the VideoRun interface.
class ModuleVideoRun : public VideoRun {
public:
    explicit ModuleVideoRun(const RenderOptions& options) : output(options) {}
    bool active() const override { return output.active(); }
    bool prepare(int jobs, RenderFailure& failure) override { return output.prepare(jobs, failure); }
    void enterWorker() override { output.enterWorker(); }
    const RenderOptions& rendererOptions() const override { return output.rendererOptions(); }
    bool renderFrame(FrameRenderer& renderer, int frame, FrameTimings& timings, RenderFailure& failure,
                     bool (*stopRequested)()) override
    {
        return output.renderFrame(renderer, frame, timings, failure, stopRequested);
    }
    bool start(RenderFailure& failure) override { return output.start(failure); }
    bool frameDone(int frame, RenderFailure& failure) override { return output.frameDone(frame, failure); }
    bool finish(RenderFailure& failure) override { return output.finish(failure); }
    void abandon() override { output.abandon(); }

private:
    VideoOutput output;
};

} // namespace

extern "C" {
// A const at namespace scope is internal to its file by default; extern gives it external linkage,
// and the attribute exports it even in a build that hides symbols.
__attribute__((visibility("default"))) extern const char TARVEL_VIDEO_VERSION[] = TARVEL_VERSION;

// The caller owns the run returned. C linkage leaves the parameter types out of the symbol's name,
// so both sides must be built with the same RenderOptions and VideoRun.
__attribute__((visibility("default"))) VideoRun* TARVEL_VIDEO_ENTRY(const RenderOptions& options)
{
    return new ModuleVideoRun(options);
}
}
