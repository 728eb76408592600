// The unicycle's draw pass against the bare cost of its OpenGL stream, its geometry alone, and its heap use.
//
// Run: tests/support/with-display build/bench/bench/tarvel_bench --benchmark_filter=Unicycle
// (the soak of 10,000 passes takes a few minutes: leave it out with --benchmark_filter='Unicycle[^S]').
// All GL calls go through the test library's recording entry points; with no recording active
// they cost one branch each, and the pass and its floors pay it alike.
#include "BenchScene.h"

#include "app/ModelerApplication.h"
#include "model/MeshGenerators.h"
#include "model/UnicycleControl.h"
#include "support/GlStream.h"

#include <GL/gl.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

// Counts every heap allocation of the process, C and C++ alike (operator new comes here too).
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
}

namespace {
std::size_t allocations = 0;
}

extern "C" {
void* malloc(std::size_t n)
{
    ++allocations;
    return __libc_malloc(n);
}
void* calloc(std::size_t count, std::size_t n)
{
    ++allocations;
    return __libc_calloc(count, n);
}
void* realloc(void* p, std::size_t n)
{
    ++allocations;
    return __libc_realloc(p, n);
}
void* memalign(std::size_t alignment, std::size_t n)
{
    ++allocations;
    return __libc_memalign(alignment, n);
}
void* aligned_alloc(std::size_t alignment, std::size_t n)
{
    ++allocations;
    return __libc_memalign(alignment, n);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t n)
{
    ++allocations;
    void* p = __libc_memalign(alignment, n);
    if (!p)
        return 12; // ENOMEM
    *out = p;
    return 0;
}
}

namespace {

UnicycleModel* windowModel() { return &benchModel(kWindowSize); }

std::size_t vertexCount(const GlStream& stream)
{
    return stream.count(GlOp::Vertex3d) + stream.count(GlOp::Vertex3f) + stream.count(GlOp::Vertex2f);
}

double secondsOf(const std::function<void()>& run)
{
    auto start = std::chrono::steady_clock::now();
    run();
    glFinish();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The pass against two floors of the same picture: the pass's exact call stream,
// recorded once and replayed (materials, colours, texture coordinates, polygon
// modes, matrix pushes and pops, the view's set-up and lights), and that stream
// with its geometry in a vertex buffer. The three take turns, so all see the
// same load of a shared machine; the reported time is the pass's, the ratios
// those of the totals. Each waits for its frame to be finished, rasterising
// included. "exact" is 1 when the floor drew the pass's very pixels.
void drawPass(benchmark::State& state, DrawMode mode, PictureSize size)
{
    UnicycleModel& model = benchModel(size, mode);
    const std::vector<unsigned char> passPixels = readBackPixels(size);
    GlStream stream;
    {
        GlStreamRecorder recorder(stream);
        model.draw();
    }
    replay(stream);
    const bool replayExact = readBackPixels(size) == passPixels;
    VertexBufferStream buffered(stream);
    if (!buffered.ok()) {
        state.SkipWithError("the stream does not fit a vertex buffer");
        return;
    }
    buffered.draw();
    const bool bufferedExact = readBackPixels(size) == passPixels;

    double passSeconds = 0, floorSeconds = 0, bufferedSeconds = 0;
    std::size_t passAllocations = 0, floorAllocations = 0, passes = 0;
    for (auto _ : state) {
        const std::size_t floorBefore = allocations;
        floorSeconds += secondsOf([&] { replay(stream); });
        floorAllocations += allocations - floorBefore;
        bufferedSeconds += secondsOf([&] { buffered.draw(); });
        const std::size_t before = allocations;
        const double seconds = secondsOf([&] { model.draw(); });
        passAllocations += allocations - before;
        passSeconds += seconds;
        state.SetIterationTime(seconds);
        ++passes;
    }
    state.counters["calls"] = double(stream.ops.size());
    state.counters["vertices"] = double(vertexCount(stream));
    state.counters["floor ms"] = floorSeconds * 1000 / double(passes);
    state.counters["buffer ms"] = bufferedSeconds * 1000 / double(passes);
    state.counters["pass/floor"] = passSeconds / floorSeconds;
    state.counters["pass/buffer"] = passSeconds / bufferedSeconds;
    state.counters["floor exact"] = replayExact;
    state.counters["buffer exact"] = bufferedExact;
    // The floor's allocations are the GL implementation's own.
    state.counters["allocations/pass"] = double(passAllocations) / double(passes);
    state.counters["allocations/floor"] = double(floorAllocations) / double(passes);
    selectDrawMode(Normal);
}

const bool drawPassesRegistered = [] {
    const struct {
        const char* name;
        DrawMode mode;
    } modes[] = {{"Normal", Normal}, {"FlatShaded", FlatShaded}, {"Wireframe", Wireframe}};
    for (PictureSize size : {kWindowSize, kLargeSize})
        for (const auto& m : modes) {
            const std::string name = "UnicyclePass/" + std::string(m.name) + "/" + std::to_string(size.width) + "x" +
                std::to_string(size.height);
            benchmark::RegisterBenchmark(name.c_str(), drawPass, m.mode, size)
                ->Unit(benchmark::kMillisecond)
                ->UseManualTime()
                ->MinTime(2);
        }
    return true;
}();

// Takes the geometry and keeps a sum of it, so none of it can be optimised away.
struct TallySink {
    double sum = 0;
    std::size_t vertices = 0;
    void beginStrip() {}
    void beginLoop() {}
    void end() {}
    void normal(const Vec3& n) { sum += n.x + n.y + n.z; }
    void vertex(double x, double y, double z)
    {
        sum += x + y + z;
        ++vertices;
    }
    void ringColor() {}
};

// The mesh calls of one pass, as the unicycle's parts make them, without OpenGL.
void passGeometry(TallySink& sink)
{
    double shaftDepth = ModelerApplication::Instance()->ControlValue(SHAFT_DEPTH);
    double seatSize = ModelerApplication::Instance()->ControlValue(SEAT_SIZE);
    meshes::sweepTubeInto(sink, coilPath, wireSection, 0, 15.707963, 0, 6.2831852);
    meshes::revolveProfileInto(sink, seatProfile, -seatSize * 0.5, seatSize * 0.5, 0, 0, 1);
    meshes::sweepTubeInto(sink, rimPath, tyreSection, 0, 6.2831852, 0, 6.2831852);
    for (int spoke = 0; spoke < 10; ++spoke)
        meshes::sweepTubeInto(sink, spokePath, spokeSection, 0, 6.2831852, 0, 6.2831852);
    for (int arm = 0; arm < 2; ++arm)
        meshes::sweepRingsInto(sink, armPath, wireSection, 0, shaftDepth, 0, 6.2831852);
    meshes::sweepTubeInto(sink, trackPath, trackSection, 0, 25.1327408, -1, 1);
}

void BM_UnicycleGeometry(benchmark::State& state)
{
    windowModel();
    TallySink sink;
    passGeometry(sink);
    std::size_t vertices = sink.vertices;
    std::size_t before = allocations;
    std::size_t passes = 0;
    for (auto _ : state) {
        passGeometry(sink);
        ++passes;
    }
    benchmark::DoNotOptimize(sink.sum);
    state.counters["vertices"] = double(vertices);
    state.counters["ns/vertex"] = benchmark::Counter(double(vertices) * double(passes),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["allocations/pass"] = double(allocations - before) / double(passes);
}
BENCHMARK(BM_UnicycleGeometry)->Unit(benchmark::kMillisecond)->MinTime(2);

// Resident memory after 10,000 passes against that after the first 1,000.
void BM_UnicycleSoak(benchmark::State& state)
{
    UnicycleModel* model = windowModel();
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i)
            model->draw();
        glFinish();
        long settled = residentKiB();
        std::size_t before = allocations;
        for (int i = 0; i < 9000; ++i)
            model->draw();
        glFinish();
        state.counters["resident KiB after 1000"] = double(settled);
        state.counters["growth KiB over 9000 more"] = double(residentKiB() - settled);
        state.counters["allocations/pass"] = double(allocations - before) / 9000;
    }
}
BENCHMARK(BM_UnicycleSoak)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace
