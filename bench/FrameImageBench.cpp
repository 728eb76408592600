// Saving one frame of the model window: encoding alone, and encoding plus the safe save to disk.
#include "files/FrameImage.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const int kWidth = 340;
const int kHeight = 296;

// Smooth shading with a little noise, closer to a rendered frame than flat colour or pure noise.
std::vector<unsigned char> renderedLookingFrame()
{
    std::vector<unsigned char> pixels(std::size_t(kWidth) * kHeight * 3);
    std::mt19937 random(3);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            for (int c = 0; c < 3; ++c)
                pixels[(std::size_t(y) * kWidth + x) * 3 + c] = (x * (c + 1) / 3 + y / 2 + (random() & 7)) & 0xff;
    return pixels;
}

void encodeFrame(benchmark::State& state, FrameFormat format)
{
    const std::vector<unsigned char> pixels = renderedLookingFrame();
    std::vector<unsigned char> bytes;
    std::string error;
    for (auto _ : state) {
        encodeFrameImage(pixels.data(), kWidth, kHeight, format, 95, bytes, error);
        benchmark::DoNotOptimize(bytes.data());
    }
    state.counters["bytes"] = double(bytes.size());
}

void saveFrame(benchmark::State& state, const char* extension)
{
    const std::vector<unsigned char> pixels = renderedLookingFrame();
    const std::string path = "/tmp/tarvel-bench-frame-" + std::to_string(getpid()) + extension;
    std::string error;
    for (auto _ : state)
        benchmark::DoNotOptimize(writeFrameImage(path.c_str(), pixels.data(), kWidth, kHeight, extension, 95, error));
    std::remove(path.c_str());
}

BENCHMARK_CAPTURE(encodeFrame, png, FrameFormat::Png)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(encodeFrame, jpeg, FrameFormat::Jpeg)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(saveFrame, png, ".png")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(saveFrame, jpeg, ".jpg")->Unit(benchmark::kMillisecond);

} // namespace
