// A pose exported as a mesh (glb, gltf, obj, stl, 3mf) against the same pose rendered and saved as a 1920x1080 PNG,
// each the whole of tarvel-render's work for one frame: the draw pass, then encoding and the safe save.
#include "app/ModelerApplication.h"
#include "model/UnicycleControl.h"
#include "render/frame/FrameRenderer.h"
#include "render/mesh/MeshExport.h"
#include "render/pose/PoseInput.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

bool neverStop() { return false; }

struct Setup {
    ControlSpec controls[UNICYCLE_CONTROL_COUNT];
    std::vector<Pose> keys;
    PoseMotion motion = unicycleMotion();
    std::string folder;
};

Setup& setup();

// Nothing left in /tmp after the run.
void removeFolder()
{
    const std::string& folder = setup().folder;
    for (const char* name : {"frame.png", "model.glb", "model.gltf", "model.obj", "model.mtl", "model.stl", "model.3mf"})
        std::remove((folder + "/" + name).c_str());
    rmdir(folder.c_str());
}

Setup& setup()
{
    static Setup* s = nullptr;
    if (!s) {
        s = new Setup;
        fillUnicycleControls(s->controls);
        ModelerApplication::Instance()->InitControlsOnly(s->controls, UNICYCLE_CONTROL_COUNT);
        s->keys = {startUpPose(s->controls, UNICYCLE_CONTROL_COUNT)};
        char folder[] = "/tmp/tarvel-mesh-bench-XXXXXX";
        if (!mkdtemp(folder))
            std::exit(1);
        s->folder = folder;
        std::atexit(removeFolder);
    }
    return *s;
}

// The renderer reads its options afresh each frame, but one opened for pictures also draws
// and saves a picture with every mesh: one for pictures and one for meshes, in turn.
RenderOptions& options()
{
    static RenderOptions* o = nullptr;
    if (!o) {
        o = new RenderOptions;
        o->width = 1920;
        o->height = 1080;
    }
    return *o;
}

FrameRenderer& rendererFor(const std::string& name)
{
    static FrameRenderer* renderer = nullptr;
    static bool forMeshes = false;
    options().imageName = setup().folder + "/" + name;
    options().imageFormat = imageFormatOfName(name);
    const bool mesh = isMeshFormat(options().imageFormat);
    if (!renderer || mesh != forMeshes) {
        delete renderer;
        renderer = new FrameRenderer(options(), setup().keys, setup().motion);
        forMeshes = mesh;
        RenderFailure failure;
        if (!renderer->open(failure)) {
            std::fprintf(stderr, "%s\n", failure.message.c_str());
            std::exit(1);
        }
    }
    return *renderer;
}

double renderOnce(FrameRenderer& renderer, FrameTimings& timings)
{
    RenderFailure failure;
    const auto start = std::chrono::steady_clock::now();
    if (!renderer.render(1, timings, failure, neverStop)) {
        std::fprintf(stderr, "%s\n", failure.message.c_str());
        std::exit(1);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The PNG's seconds, measured once in this run, so that every mesh reports its ratio to it.
double pngSeconds()
{
    static double seconds = 0;
    if (seconds == 0) {
        FrameTimings timings;
        renderOnce(rendererFor("frame.png"), timings);
        const int runs = 7;
        for (int i = 0; i < runs; ++i)
            seconds += renderOnce(rendererFor("frame.png"), timings) / runs;
    }
    return seconds;
}

void exportPose(benchmark::State& state, const char* name)
{
    const double png = pngSeconds();
    FrameRenderer& renderer = rendererFor(name);
    double total = 0, draw = 0, files = 0;
    for (auto _ : state) {
        FrameTimings timings;
        total += renderOnce(renderer, timings);
        draw += timings.draw;
        files += timings.readBack + timings.encode + timings.save;
    }
    const double runs = double(state.iterations());
    state.counters["ratio to png"] = total / runs / png;
    // A mesh's draw is the captured pass, its files the text or bytes and their save.
    state.counters["draw ms"] = draw / runs;
    state.counters["files ms"] = files / runs;
}

void BM_Png1920x1080(benchmark::State& state) { exportPose(state, "frame.png"); }
void BM_Glb(benchmark::State& state) { exportPose(state, "model.glb"); }
void BM_Gltf(benchmark::State& state) { exportPose(state, "model.gltf"); }
void BM_Obj(benchmark::State& state) { exportPose(state, "model.obj"); }
void BM_Stl(benchmark::State& state) { exportPose(state, "model.stl"); }
void BM_ThreeMf(benchmark::State& state) { exportPose(state, "model.3mf"); }

BENCHMARK(BM_Png1920x1080)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Glb)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Gltf)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Obj)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Stl)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ThreeMf)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
