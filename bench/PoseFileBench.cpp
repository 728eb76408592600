// Opening a pose: a small position file or picture against ones of three gigabytes (holes for their bulk), which must cost the same.
#include "files/FrameImage.h"
#include "files/ImagePose.h"
#include "files/PoseFile.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct ControlTable {
    std::vector<double> values = std::vector<double>(14, 0.5);
    int ControlCount() const { return int(values.size()); }
    double ControlValue(int index) const { return values[index]; }
    void SetControlValue(int index, double value) { values[index] = value; }
};

const char* const kPose = "0.5 1.5 -12 0.25 1 -2 3\n0 0.1\n3 2.5\n9 1.25\n";

std::vector<unsigned char> posedPng()
{
    const std::vector<unsigned char> pixels(340 * 296 * 3, 0x60);
    std::vector<unsigned char> bytes;
    std::string error;
    encodeFrameImage(pixels.data(), 340, 296, FrameFormat::Png, 95, bytes, error);
    addPoseText(bytes, kPose);
    return bytes;
}

// A file that starts with these bytes, padded with a hole to size.
std::string fileOf(const std::string& name, const std::vector<unsigned char>& start, off_t size)
{
    const std::string path = "/tmp/tarvel-bench-" + std::to_string(getpid()) + "-" + name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(start.data()), start.size());
    if (size > off_t(start.size()) && truncate(path.c_str(), size) != 0)
        std::abort();
    return path;
}

void openPose(benchmark::State& state, const std::vector<unsigned char>& start, off_t size)
{
    const std::string path = fileOf(std::to_string(state.range(0)) + "-" + std::to_string(size), start, size);
    for (auto _ : state) {
        Camera camera;
        ControlTable controls;
        std::string reason;
        benchmark::DoNotOptimize(readPoseFile(path.c_str(), camera, controls, reason));
    }
    unlink(path.c_str());
}

const off_t kThreeGigabytes = off_t(3) << 30;

// range(0): 0 a position file, 1 a posed PNG; range(1): 0 the file alone, 1 padded to three gigabytes.
void BM_OpenPoseFile(benchmark::State& state)
{
    const std::string text = kPose;
    const std::vector<unsigned char> start =
        state.range(0) == 0 ? std::vector<unsigned char>(text.begin(), text.end()) : posedPng();
    openPose(state, start, state.range(1) ? kThreeGigabytes : off_t(start.size()));
}
BENCHMARK(BM_OpenPoseFile)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"png", "huge"})->Unit(benchmark::kMicrosecond);

} // namespace
