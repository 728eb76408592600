// Long runs of the three saves, a tenth of them failing: resident memory, open descriptors and files left behind.
//
// Run: tests/support/with-display build/bench/bench/tarvel_bench --benchmark_filter=SaveSoak
// Each run is 1,000 saves into a fresh folder, over five names in turn; every tenth goes into a folder
// that does not exist and every tenth other to /dev/full, which fails only when written.
#include "BenchScene.h"

#include "app/ModelerApplication.h"
#include "draw/SceneFile.h"
#include "files/FrameImage.h"
#include "files/PositionFile.h"

#include <GL/gl.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

const int kWarmUpSaves = 100;
const int kSaves = 1000;
const int kNames = 5;

int openDescriptors()
{
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++count;
    }
    return count;
}

// The save's target for save number i; the folder is fresh for each run.
std::string targetOf(const std::string& folder, int i)
{
    if (i % 10 == 9)
        return folder + "/missing/file";
    if (i % 10 == 4)
        return "/dev/full";
    return folder + "/file-" + std::to_string(i % kNames);
}

// Everything in the folder but the names the saves use: temporary files not cleaned up.
int filesLeftBehind(const std::string& folder)
{
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().rfind("file-", 0) != 0 || entry.path().filename().string().size() != 6)
            ++count;
    return count;
}

void SaveSoak(benchmark::State& state, const std::function<bool(const char*)>& save)
{
    for (auto _ : state) {
        char name[] = "/tmp/tarvel-soak-XXXXXX";
        const std::string folder = mkdtemp(name);
        int failed = 0;
        for (int i = 0; i < kWarmUpSaves; ++i)
            failed += !save(targetOf(folder, i).c_str());
        const long settled = residentKiB();
        const int descriptors = openDescriptors();
        for (int i = kWarmUpSaves; i < kSaves; ++i)
            failed += !save(targetOf(folder, i).c_str());
        state.counters["resident KiB after 100"] = double(settled);
        state.counters["growth KiB over 900 more"] = double(residentKiB() - settled);
        state.counters["descriptors left open"] = double(openDescriptors() - descriptors);
        state.counters["files left behind"] = double(filesLeftBehind(folder));
        state.counters["failed saves"] = double(failed);
        std::filesystem::remove_all(folder);
    }
}

void BM_SaveSoakSceneFile(benchmark::State& state)
{
    UnicycleModel& model = benchModel(kWindowSize);
    std::string error;
    SaveSoak(state, [&](const char* path) { return exportSceneFile(model, path, error) == SceneExport::Written; });
}
BENCHMARK(BM_SaveSoakSceneFile)->Unit(benchmark::kSecond)->Iterations(1);

void BM_SaveSoakPositionFile(benchmark::State& state)
{
    UnicycleModel& model = benchModel(kWindowSize);
    SaveSoak(state, [&](const char* path) {
        return writePositionFileTo(path, model.camera, *ModelerApplication::Instance());
    });
}
BENCHMARK(BM_SaveSoakPositionFile)->Unit(benchmark::kSecond)->Iterations(1);

// Each save draws and reads back a frame first, as Save Image File does, and stores the pose beside it.
void BM_SaveSoakImage(benchmark::State& state)
{
    UnicycleModel& model = benchModel(kWindowSize);
    std::string error;
    SaveSoak(state, [&](const char* path) {
        model.draw();
        const std::vector<unsigned char> pixels = readBackPixels(kWindowSize);
        const std::string pose = positionFileText(model.camera, *ModelerApplication::Instance());
        return writeFrameImage(path, pixels.data(), kWindowSize.width, kWindowSize.height, ".png", 95, error, pose);
    });
}
BENCHMARK(BM_SaveSoakImage)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace
