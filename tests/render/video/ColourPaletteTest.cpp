// A GIF frame's own 256 colours: few colours kept exactly, many kept close and dithered, rows turned top first.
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

TEST(ColourPalette, KeepsAFrameOfManyColoursCloseAndItsShadingSmoothWhereItDithers)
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
    double blockError = 0; // summed over the blocks
    const int block = 8;
    for (int by = 0; by < height; by += block)
        for (int bx = 0; bx < width; bx += block)
            for (int c = 0; c < 3; ++c) {
                long shown = 0, wanted = 0;
                for (int y = by; y < by + block; ++y)
                    for (int x = bx; x < bx + block; ++x) {
                        const int source = (height - 1 - y) * width + x;
                        const int got = q.channel(y * width + x, c), expected = pixels[std::size_t(3 * source + c)];
                        total += std::abs(got - expected);
                        largest = std::max(largest, std::abs(got - expected));
                        shown += got;
                        wanted += expected;
                    }
                blockError += std::abs(double(shown - wanted)) / (block * block);
            }
    // 256 colours over a square of 256 levels a side: 16 levels apart on each axis, so a pixel is a few levels
    // from its colour on average and at most a step off (4.1 and 16 measured); the error spread to the pixels
    // around it brings the mean of an 8x8 block within a level of the frame's (0.7 measured, where each pixel's
    // nearest colour without the spreading gives 2.7).
    EXPECT_LE(double(total) / (3.0 * width * height), 4.5);
    EXPECT_LE(largest, 24);
    const double blocks = 3.0 * (width / block) * (height / block);
    EXPECT_LE(blockError / blocks, 1.0);
}

} // namespace
