// The unicycle's draw pass against the bare cost of its OpenGL stream, its geometry alone, and its heap use.
//
// Run: tests/support/with-display build/test/bench/tarvel_bench --benchmark_filter=Unicycle
// (the soak of 10,000 passes takes a few minutes: leave it out with --benchmark_filter='Unicycle[^S]').
// All GL calls go through the test library's recording entry points; with no trace active
// they cost one branch each, and the pass and its floor pay it alike.
#include "app/ModelerApplication.h"
#include "app/ModelerFrame.h"
#include "model/MeshGenerators.h"
#include "model/UnicycleControl.h"
#include "model/UnicycleModel.h"
#include "support/GlTrace.h"
#include "support/OffscreenContext.h"

#include <GL/gl.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <unistd.h>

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

// One application with the unicycle's initial sliders and one offscreen context for all benchmarks.
struct Bench {
    ControlSpec rows[UNICYCLE_CONTROL_COUNT];
    OffscreenContext context{340, 296};
    UnicycleModel* model = nullptr;

    Bench()
    {
        if (!context.ok()) {
            std::fprintf(stderr, "no offscreen OpenGL context\n");
            std::exit(1);
        }
        fillUnicycleControls(rows);
        ModelerApplication::Instance()->Init(makeUnicycleView, rows, UNICYCLE_CONTROL_COUNT);
        model = static_cast<UnicycleModel*>(ModelerApplication::Instance()->Frame()->view);
    }
};

Bench& bench()
{
    static Bench* b = new Bench();
    return *b;
}

// The pass's stream, recorded once: batches with their modelview, vertices and normals.
const std::vector<TracedBatch>& recordedPass()
{
    static std::vector<TracedBatch>* batches = [] {
        GlTrace trace;
        bench().model->draw();
        glFinish();
        return new std::vector<TracedBatch>(trace.batches());
    }();
    return *batches;
}

void replay(const std::vector<TracedBatch>& batches)
{
    const double* loaded = nullptr;
    double nx = 0, ny = 0, nz = 0;
    bool normalSent = false;
    for (const TracedBatch& b : batches) {
        if (!loaded || std::memcmp(loaded, b.modelview, sizeof b.modelview) != 0) {
            glLoadMatrixd(b.modelview);
            loaded = b.modelview;
        }
        glBegin(b.mode);
        for (const TracedVertex& v : b.vertices) {
            if (!normalSent || v.nx != nx || v.ny != ny || v.nz != nz) {
                glNormal3d(v.nx, v.ny, v.nz);
                nx = v.nx;
                ny = v.ny;
                nz = v.nz;
                normalSent = true;
            }
            glVertex3d(v.x, v.y, v.z);
        }
        glEnd();
    }
}

// The same view set-up and the same point light as the pass, then the recorded stream.
void replayPass(UnicycleModel* model, const std::vector<TracedBatch>& batches)
{
    static const float white[4] = {1, 1, 1, 1}, origin[4] = {0, 0, 0, 1};
    model->ModelerView::draw();
    glLightfv(GL_LIGHT0, GL_DIFFUSE, white);
    glLightfv(GL_LIGHT0, GL_SPECULAR, white);
    glLightf(GL_LIGHT0, GL_CONSTANT_ATTENUATION, 1);
    glLightfv(GL_LIGHT0, GL_POSITION, origin);
    replay(batches);
}

std::size_t vertexCount(const std::vector<TracedBatch>& batches)
{
    std::size_t n = 0;
    for (const TracedBatch& b : batches)
        n += b.vertices.size();
    return n;
}

double secondsOf(const std::function<void()>& run)
{
    auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The pass and its floor take turns, so both see the same load of a shared machine; the
// reported time is the pass's, the ratio that of their totals. Both wait for the frame
// to be finished, rasterisation included.
void BM_UnicyclePassOverFloor(benchmark::State& state)
{
    UnicycleModel* model = bench().model;
    const std::vector<TracedBatch>& batches = recordedPass();
    model->draw();
    glFinish();
    double passSeconds = 0, floorSeconds = 0;
    std::size_t passAllocations = 0, floorAllocations = 0, passes = 0;
    for (auto _ : state) {
        std::size_t before = allocations;
        floorSeconds += secondsOf([&] {
            replayPass(model, batches);
            glFinish();
        });
        floorAllocations += allocations - before;
        before = allocations;
        double seconds = secondsOf([&] {
            model->draw();
            glFinish();
        });
        passAllocations += allocations - before;
        passSeconds += seconds;
        state.SetIterationTime(seconds);
        ++passes;
    }
    state.counters["vertices"] = double(vertexCount(batches));
    state.counters["floor ms"] = floorSeconds * 1000 / double(passes);
    state.counters["pass/floor"] = passSeconds / floorSeconds;
    state.counters["allocations/pass"] = double(passAllocations) / double(passes);
    state.counters["allocations/floor"] = double(floorAllocations) / double(passes);
}
BENCHMARK(BM_UnicyclePassOverFloor)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(6);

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
    bench();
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

long residentKiB()
{
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Resident memory after 10,000 passes against that after the first 1,000.
void BM_UnicycleSoak(benchmark::State& state)
{
    UnicycleModel* model = bench().model;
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
