// PNG encoders on a real rendered frame: the modeler's (CImg), libpng at low zlib levels, the whole image deflated
// at once by libdeflate (tarvel-render's before the bands) or by ISA-L, and tarvel-render's bands (zlib) on 1 to N
// threads.
#include "app/ModelerApplication.h"
#include "files/FrameImage.h"
#include "model/UnicycleControl.h"
#include "render/base/TaskPool.h"
#include "render/frame/FrameRenderer.h"
#include "render/image/PngEncoder.h"
#include "render/pose/PoseInput.h"

#include <benchmark/benchmark.h>
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <png.h>
#include <string>
#include <utility>
#include <vector>

namespace {

// The start-up pose drawn offscreen as tarvel-render draws it, once per size.
const std::vector<unsigned char>& renderedFrame(int width, int height)
{
    static std::map<std::pair<int, int>, std::vector<unsigned char>> frames;
    auto found = frames.find({width, height});
    if (found != frames.end())
        return found->second;

    static ControlSpec controls[UNICYCLE_CONTROL_COUNT];
    static bool made = false;
    if (!made) {
        fillUnicycleControls(controls);
        ModelerApplication::Instance()->InitControlsOnly(controls, UNICYCLE_CONTROL_COUNT);
        made = true;
    }
    RenderOptions options;
    options.width = width;
    options.height = height;
    const std::vector<Pose> keys = {startUpPose(controls, UNICYCLE_CONTROL_COUNT)};
    const PoseMotion motion = unicycleMotion();
    FrameRenderer renderer(options, keys, motion);
    RenderFailure failure;
    if (!renderer.open(failure)) {
        std::fprintf(stderr, "%s\n", failure.message.c_str());
        std::exit(1);
    }
    const ByteBuffer& drawn = renderer.drawFrame(1);
    return frames[{width, height}] = std::vector<unsigned char>(drawn.begin(), drawn.end());
}

void report(benchmark::State& state, std::size_t bytes, int width, int height)
{
    state.counters["bytes"] = double(bytes);
    state.counters["Mpixel/s"] =
        benchmark::Counter(double(width) * height * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

// The modeler's Save Image File encoder.
void cimgPng(benchmark::State& state)
{
    const int width = int(state.range(0)), height = int(state.range(1));
    const std::vector<unsigned char>& pixels = renderedFrame(width, height);
    std::vector<unsigned char> bytes;
    std::string error;
    for (auto _ : state)
        encodeFrameImage(pixels.data(), width, height, FrameFormat::Png, 95, bytes, error);
    report(state, bytes.size(), width, height);
}

// libpng into memory at a given zlib level and filter set, the other way to go fast.
void appendToVector(png_structp png, png_bytep data, png_size_t length)
{
    auto* bytes = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(png));
    bytes->insert(bytes->end(), data, data + length);
}

void encodeWithLibpng(const std::vector<unsigned char>& pixels, int width, int height, int level, int filters,
                      std::vector<unsigned char>& bytes)
{
    bytes.clear();
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> rows(height);
    for (int y = 0; y < height; ++y)
        rows[y] = const_cast<png_bytep>(pixels.data() + std::size_t(height - 1 - y) * width * 3);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return;
    }
    png_set_write_fn(png, &bytes, appendToVector, nullptr);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, level);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, filters);
    png_set_rows(png, info, rows.data());
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
}

// range(2): zlib level; range(3): libpng's filter bits.
void libpngPng(benchmark::State& state)
{
    const int width = int(state.range(0)), height = int(state.range(1));
    const std::vector<unsigned char>& pixels = renderedFrame(width, height);
    std::vector<unsigned char> bytes;
    for (auto _ : state)
        encodeWithLibpng(pixels, width, height, int(state.range(2)), int(state.range(3)), bytes);
    report(state, bytes.size(), width, height);
}

// The rows bottom up, as PNG wants them, each behind its filter byte: None or Sub (the two the
// whole-image encoders are measured with).
void filterRows(const std::vector<unsigned char>& pixels, int width, int height, PngFilter filter,
                std::vector<unsigned char>& filtered)
{
    const std::size_t stride = std::size_t(width) * 3;
    for (int y = 0; y < height; ++y) {
        const unsigned char* row = pixels.data() + std::size_t(height - 1 - y) * stride;
        unsigned char* out = &filtered[(stride + 1) * y];
        *out++ = (unsigned char)filter;
        for (std::size_t i = 0; i < stride; ++i)
            out[i] = filter == PngFilter::Sub ? (unsigned char)(row[i] - (i >= 3 ? row[i - 3] : 0)) : row[i];
    }
}

// The whole image filtered, then deflated at once by libdeflate into one zlib stream: the encoder that the bands
// replaced, on one thread. range(2): libdeflate level; range(3): the PNG filter type.
void libdeflatePng(benchmark::State& state)
{
    const int width = int(state.range(0)), height = int(state.range(1));
    const std::vector<unsigned char>& pixels = renderedFrame(width, height);
    libdeflate_compressor* compressor = libdeflate_alloc_compressor(int(state.range(2)));
    const std::size_t stride = std::size_t(width) * 3;
    std::vector<unsigned char> filtered((stride + 1) * height), deflated;
    std::size_t size = 0;
    for (auto _ : state) {
        filterRows(pixels, width, height, PngFilter(state.range(3)), filtered);
        deflated.resize(libdeflate_zlib_compress_bound(compressor, filtered.size()));
        size = libdeflate_zlib_compress(compressor, filtered.data(), filtered.size(), deflated.data(), deflated.size());
        benchmark::DoNotOptimize(deflated.data());
    }
    libdeflate_free_compressor(compressor);
    report(state, size + 100, width, height);
}

// The Sub-filtered image deflated at once by ISA-L (raw deflate; the zlib wrapper and chunks cost next to
// nothing): fast, but the same rows did not always give the same bytes from one run to the next here, which
// the files of a sequence need. range(2): ISA-L level.
void isalWholeDeflate(benchmark::State& state)
{
    const int width = int(state.range(0)), height = int(state.range(1));
    const std::vector<unsigned char>& pixels = renderedFrame(width, height);
    const std::size_t stride = std::size_t(width) * 3;
    std::vector<unsigned char> filtered((stride + 1) * height), deflated(filtered.size() * 2 + 1024),
        levelBuffer(ISAL_DEF_LVL3_DEFAULT);
    std::size_t size = 0;
    for (auto _ : state) {
        filterRows(pixels, width, height, PngFilter::Sub, filtered);
        isal_zstream stream{};
        isal_deflate_stateless_init(&stream);
        stream.level = std::uint32_t(state.range(2));
        stream.level_buf = levelBuffer.data();
        stream.level_buf_size = std::uint32_t(levelBuffer.size());
        stream.next_in = filtered.data();
        stream.avail_in = std::uint32_t(filtered.size());
        stream.next_out = deflated.data();
        stream.avail_out = std::uint32_t(deflated.size());
        stream.end_of_stream = 1;
        isal_deflate_stateless(&stream);
        size = stream.total_out;
    }
    report(state, size + 100, width, height);
}

// tarvel-render's bands. range(2): zlib level; range(3): the PNG filter type; range(4): threads.
void zlibBandsPng(benchmark::State& state)
{
    const int width = int(state.range(0)), height = int(state.range(1));
    const std::vector<unsigned char>& pixels = renderedFrame(width, height);
    PngEncoder encoder(PngSettings{int(state.range(2)), PngFilter(state.range(3)), int(state.range(4))});
    std::vector<unsigned char> bytes;
    std::string error;
    for (auto _ : state)
        encoder.encode(pixels.data(), width, height, 3, "", "", bytes, error);
    report(state, bytes.size(), width, height);
}

// tarvel-render's own choice, on one thread as each worker of a sequence runs it and on every processor as one
// frame is written.
void chosenPng(benchmark::State& state)
{
    const int width = int(state.range(0)), height = int(state.range(1));
    const std::vector<unsigned char>& pixels = renderedFrame(width, height);
    PngEncoder encoder(PngSettings{PngSettings().level, PngFilter::Sub, int(state.range(2))});
    std::vector<unsigned char> bytes;
    std::string error;
    for (auto _ : state)
        encoder.encode(pixels.data(), width, height, 3, "", "", bytes, error);
    report(state, bytes.size(), width, height);
}

void sizes(benchmark::internal::Benchmark* b) { b->Args({340, 296})->Args({1920, 1080}); }

void chosenSettings(benchmark::internal::Benchmark* b)
{
    for (int threads : {1, usableProcessors()})
        b->Args({340, 296, threads})->Args({1920, 1080, threads})->Args({8192, 8192, threads});
}

void libpngSettings(benchmark::internal::Benchmark* b)
{
    for (int level : {1, 2, 3})
        for (int filter : {PNG_FILTER_SUB, PNG_FILTER_UP})
            b->Args({1920, 1080, level, filter});
}

void libdeflateSettings(benchmark::internal::Benchmark* b)
{
    b->Args({1920, 1080, 1, int(PngFilter::Sub)})->Args({8192, 8192, 1, int(PngFilter::Sub)});
    b->Args({1920, 1080, 1, int(PngFilter::None)});
}

void zlibSettings(benchmark::internal::Benchmark* b)
{
    for (int level : {1, 2, 3})
        for (PngFilter filter : {PngFilter::None, PngFilter::Sub, PngFilter::Up, PngFilter::Paeth})
            b->Args({1920, 1080, level, int(filter), 1});
}

BENCHMARK(cimgPng)->Apply(sizes)->ArgNames({"w", "h"})->Unit(benchmark::kMillisecond);
// Wall time, for the rate too: the encoder's threads are not the benchmark's thread.
BENCHMARK(chosenPng)
    ->Apply(chosenSettings)
    ->ArgNames({"w", "h", "threads"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(libpngPng)->Apply(libpngSettings)->ArgNames({"w", "h", "level", "filter"})->Unit(benchmark::kMillisecond);
BENCHMARK(libdeflatePng)
    ->Apply(libdeflateSettings)
    ->ArgNames({"w", "h", "level", "filter"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(isalWholeDeflate)
    ->Args({1920, 1080, 1})
    ->Args({1920, 1080, 3})
    ->Args({8192, 8192, 1})
    ->ArgNames({"w", "h", "level"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(zlibBandsPng)
    ->Apply(zlibSettings)
    ->ArgNames({"w", "h", "level", "filter", "threads"})
    ->Unit(benchmark::kMillisecond);

} // namespace
