// tarvel-render: the modeler's pictures and scene files from the command line, drawn offscreen without a display.
#include "app/MemoryReuse.h"
#include "app/ModelerApplication.h"
#include "model/UnicycleControl.h"
#include "render/command/RenderArguments.h"
#include "render/pose/PoseInput.h"
#include "render/run/RenderRun.h"
#include "tarvel/Version.h"

#include <cerrno>
#include <cstdio>
#include <malloc.h>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The C allocator gives each thread that allocates an arena of its own, up to
// eight a core, and each arena reserves 64 MiB of address space: with Mesa's
// raster threads and the image encoder's a single frame reserved over 2 GB, and
// an address-space limit (ulimit -v) of 2 GB stopped it. These few serve the
// threads as fast, since they allocate little once a run has started.
const int kAllocatorArenas = 4;

void listControls(const ControlSpec* controls, int count)
{
    std::printf("%5s  %-20s %8s %8s %6s %6s\n", "index", "label", "minimum", "maximum", "step", "start");
    for (int i = 0; i < count; ++i)
        std::printf("%5d  %-20s %8g %8g %6g %6g\n", i, controls[i].name, controls[i].minimum, controls[i].maximum,
                    controls[i].step, controls[i].value);
}

// What went to standard output must have arrived: a full disk or a closed
// output is a failure, not a silent success.
int finishStandardOutput()
{
    if (std::fflush(stdout) == 0 && !std::ferror(stdout))
        return 0;
    std::fprintf(stderr, "tarvel-render: standard output: %s\n", std::strerror(errno ? errno : EIO));
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    mallopt(M_ARENA_MAX, kAllocatorArenas);
    // Mesa's buffers of each frame, and the frame's own, are then reused by the next frame instead of being
    // unmapped and faulted in again: a tenth of a 1920x1080 frame's CPU time went to the kernel for that.
    keepFreedMemoryForReuse();
    ControlSpec controls[UNICYCLE_CONTROL_COUNT];
    fillUnicycleControls(controls);

    ParsedArguments parsed =
        parseRenderArguments(std::vector<std::string>(argv + 1, argv + argc), controls, UNICYCLE_CONTROL_COUNT);
    if (!parsed.ok) {
        std::fprintf(stderr, "tarvel-render: %s\n%s\n", parsed.error.c_str(), kTryHelp);
        return 2;
    }
    const RenderOptions& options = parsed.options;
    errno = 0;
    switch (options.action) {
    case RenderAction::Help: std::fputs(renderUsage().c_str(), stdout); return finishStandardOutput();
    case RenderAction::Version: std::printf("tarvel-render %s\n", TARVEL_VERSION); return finishStandardOutput();
    case RenderAction::ListControls: listControls(controls, UNICYCLE_CONTROL_COUNT); return finishStandardOutput();
    case RenderAction::Render: break;
    }

    // The sliders the model reads, made without opening any display.
    ModelerApplication::Instance()->InitControlsOnly(controls, UNICYCLE_CONTROL_COUNT);

    std::vector<Pose> keys;
    std::string error;
    if (!readKeyPoses(options.poseFiles, controls, UNICYCLE_CONTROL_COUNT, keys, error)) {
        std::fprintf(stderr, "tarvel-render: %s\n", error.c_str());
        return 1;
    }
    for (Pose& key : keys)
        for (const auto& setting : options.settings)
            key.SetControlValue(setting.first, setting.second);

    return runRender(options, keys, unicycleMotion());
}
