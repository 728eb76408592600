// Saving one frame of the model window: encoding alone, storing the pose, and the safe save to disk.
//
// The frame is the unicycle as the modeler draws it at start-up, read back as Save Image File reads it.
#include "BenchScene.h"

#include "app/ModelerApplication.h"
#include "files/FrameImage.h"
#include "files/ImagePose.h"
#include "files/PositionFile.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::vector<unsigned char> renderedFrame(PictureSize size)
{
    UnicycleModel& model = benchModel(size);
    model.draw();
    return readBackPixels(size);
}

std::string startUpPose() { return positionFileText(benchModel(kWindowSize).camera, *ModelerApplication::Instance()); }

void FrameImageEncode(benchmark::State& state, FrameFormat format, PictureSize size)
{
    const std::vector<unsigned char> pixels = renderedFrame(size);
    std::vector<unsigned char> bytes;
    std::string error;
    for (auto _ : state) {
        encodeFrameImage(pixels.data(), size.width, size.height, format, 95, bytes, error);
        benchmark::DoNotOptimize(bytes.data());
    }
    state.counters["bytes"] = double(bytes.size());
}

// The pose going into an encoded frame: a copy of the file's bytes with the text inserted.
void FrameImageAddPose(benchmark::State& state, FrameFormat format)
{
    const std::vector<unsigned char> pixels = renderedFrame(kWindowSize);
    std::vector<unsigned char> encoded;
    std::string error;
    encodeFrameImage(pixels.data(), kWindowSize.width, kWindowSize.height, format, 95, encoded, error);
    const std::string pose = startUpPose();
    for (auto _ : state) {
        std::vector<unsigned char> bytes = encoded;
        addPoseText(bytes, pose);
        benchmark::DoNotOptimize(bytes.data());
    }
}

void FrameImageSave(benchmark::State& state, const char* extension)
{
    const std::vector<unsigned char> pixels = renderedFrame(kWindowSize);
    const std::string pose = startUpPose();
    const std::string path = "/tmp/tarvel-bench-frame-" + std::to_string(getpid()) + extension;
    std::string error;
    for (auto _ : state)
        benchmark::DoNotOptimize(writeFrameImage(path.c_str(), pixels.data(), kWindowSize.width, kWindowSize.height,
                                                 extension, 95, error, pose));
    std::remove(path.c_str());
}

BENCHMARK_CAPTURE(FrameImageEncode, png, FrameFormat::Png, kWindowSize)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FrameImageEncode, jpeg, FrameFormat::Jpeg, kWindowSize)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FrameImageEncode, png_1600x1200, FrameFormat::Png, kLargeSize)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FrameImageEncode, jpeg_1600x1200, FrameFormat::Jpeg, kLargeSize)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FrameImageAddPose, png, FrameFormat::Png)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(FrameImageAddPose, jpeg, FrameFormat::Jpeg)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(FrameImageSave, png, ".png")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FrameImageSave, jpeg, ".jpg")->Unit(benchmark::kMillisecond);

} // namespace
