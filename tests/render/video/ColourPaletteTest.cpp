// A GIF frame's own 256 colours: few colours kept exactly, many kept close, rows turned top first.
#include "render/video/ColourPalette.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

struct Quantised {
    std::vector<unsigned char> indices;
    std::vector<std::uint32_t> palette;

    int channel(int index, int c) const
    {
        return int(palette[std::size_t(indices[std::size_t(index)])] >> (16 - 8 * c) & 0xFF);
    }
};

// pixels as OpenGL reads them: the bottom row first.
Quantised quantise(const std::vector<unsigned char>& pixels, int width, int height)
{
    Quantised result;
    result.indices.assign(std::size_t(width) * std::size_t(height), 0);
    result.palette.assign(ColourPalette::kColours, 0);
    ColourPalette palette;
    palette.quantise(pixels.data(), width, height, result.indices.data(), width, result.palette.data());
    return result;
}

TEST(ColourPalette, KeepsEveryColourOfAFrameWithFewAndTurnsItUpright)
{
    // 256 colours, each in a cell of its own (5 bits a channel), at odd levels that no cell's corner has.
    const int width = 16, height = 16;
    std::vector<unsigned char> pixels;
    for (int i = 0; i < width * height; ++i)
        for (int c = 0; c < 3; ++c)
            pixels.push_back(static_cast<unsigned char>(8 * ((i >> (3 * c)) % 8 + 4 * c) + 3 + c));
    const Quantised q = quantise(pixels, width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) {
                const int source = (height - 1 - y) * width + x; // the output's top row is the input's last
                ASSERT_EQ(q.channel(y * width + x, c), pixels[std::size_t(3 * source + c)]) << x << "," << y;
            }
    for (std::uint32_t colour : q.palette)
        EXPECT_EQ(colour >> 24, 0xFFu) << "every colour opaque, so that no GIF viewer shows one as transparent";
}

TEST(ColourPalette, KeepsAFrameOfManyColoursClose)
{
    // Every level of red against every level of green, and blue running across both: 65536 colours.
    const int width = 256, height = 256;
    std::vector<unsigned char> pixels;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int value : {x, y, (x + y) / 2})
                pixels.push_back(static_cast<unsigned char>(value));
    const Quantised q = quantise(pixels, width, height);
    long total = 0;
    int largest = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) {
                const int source = (height - 1 - y) * width + x;
                const int error = std::abs(q.channel(y * width + x, c) - pixels[std::size_t(3 * source + c)]);
                total += error;
                largest = std::max(largest, error);
            }
    // 256 boxes over a square of 256 levels a side: 16 levels a box on each axis, so 4 on average from its mean
    // and 8 at most (3.6 and 8 measured).
    EXPECT_LE(double(total) / (3.0 * width * height), 4.5);
    EXPECT_LE(largest, 12);
}

} // namespace
