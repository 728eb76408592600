// Median cut in a cube of 5 bits a channel, each pixel mapped to the palette colour nearest its cell.
#include "render/video/ColourPalette.h"

#include <algorithm>

namespace {

const int kCellBits = 5;
const int kCells = 1 << (3 * kCellBits);

int cellOf(const unsigned char* rgb)
{
    return (rgb[0] >> 3) << (2 * kCellBits) | (rgb[1] >> 3) << kCellBits | rgb[2] >> 3;
}

int channelOfCell(int cell, int channel) { return cell >> ((2 - channel) * kCellBits) & ((1 << kCellBits) - 1); }

} // namespace

void ColourPalette::measure(Box& box) const
{
    int low[3] = {kCells, kCells, kCells}, high[3] = {-1, -1, -1};
    box.pixels = 0;
    for (int i = box.begin; i < box.end; ++i) {
        const int cell = cubeColours[std::size_t(i)];
        box.pixels += counts[std::size_t(cell)];
        for (int c = 0; c < 3; ++c) {
            low[c] = std::min(low[c], channelOfCell(cell, c));
            high[c] = std::max(high[c], channelOfCell(cell, c));
        }
    }
    box.longestChannel = 0;
    box.longestSide = 0;
    for (int c = 0; c < 3; ++c)
        if (high[c] - low[c] > box.longestSide) {
            box.longestSide = high[c] - low[c];
            box.longestChannel = c;
        }
}

// The upper half of the box's cells, by pixel count along its longest side, goes to upper.
bool ColourPalette::split(Box& box, Box& upper)
{
    if (box.end - box.begin < 2)
        return false;
    const int channel = box.longestChannel;
    std::sort(cubeColours.begin() + box.begin, cubeColours.begin() + box.end,
              [channel](int a, int b) { return channelOfCell(a, channel) < channelOfCell(b, channel); });
    std::uint64_t below = 0;
    int middle = box.begin;
    while (middle < box.end - 1 && 2 * (below + counts[std::size_t(cubeColours[std::size_t(middle)])]) <= box.pixels)
        below += counts[std::size_t(cubeColours[std::size_t(middle++)])];
    if (middle == box.begin)
        ++middle;
    upper.begin = middle;
    upper.end = box.end;
    box.end = middle;
    measure(box);
    measure(upper);
    return true;
}

void ColourPalette::quantise(const unsigned char* pixels, int width, int height, unsigned char* indices,
                             int indexStride, std::uint32_t* palette)
{
    counts.assign(kCells, 0);
    sums.assign(3 * std::size_t(kCells), 0);
    const std::size_t pixelCount = std::size_t(width) * std::size_t(height);
    for (std::size_t i = 0; i < pixelCount; ++i) {
        const unsigned char* rgb = pixels + 3 * i;
        const auto cell = std::size_t(cellOf(rgb));
        ++counts[cell];
        for (int c = 0; c < 3; ++c)
            sums[3 * cell + std::size_t(c)] += rgb[c];
    }
    cubeColours.clear();
    for (int cell = 0; cell < kCells; ++cell)
        if (counts[std::size_t(cell)] > 0)
            cubeColours.push_back(cell);

    boxes.assign(1, Box());
    boxes[0].end = int(cubeColours.size());
    measure(boxes[0]);
    while (boxes.size() < std::size_t(kColours)) {
        std::size_t widest = boxes.size();
        double widestScore = 0;
        for (std::size_t b = 0; b < boxes.size(); ++b) {
            const double score = double(boxes[b].pixels) * boxes[b].longestSide;
            if (boxes[b].end - boxes[b].begin >= 2 && score >= widestScore) {
                widest = b;
                widestScore = score;
            }
        }
        Box upper;
        if (widest == boxes.size() || !split(boxes[widest], upper))
            break;
        boxes.push_back(upper);
    }

    int means[kColours][3] = {};
    for (std::size_t b = 0; b < boxes.size(); ++b) {
        std::uint64_t total[3] = {0, 0, 0};
        for (int i = boxes[b].begin; i < boxes[b].end; ++i)
            for (int c = 0; c < 3; ++c)
                total[c] += sums[3 * std::size_t(cubeColours[std::size_t(i)]) + std::size_t(c)];
        for (int c = 0; c < 3; ++c)
            means[b][c] = boxes[b].pixels ? int((total[c] + boxes[b].pixels / 2) / boxes[b].pixels) : 0;
    }
    for (int b = 0; b < kColours; ++b)
        palette[b] = 0xFF000000u | std::uint32_t(means[b][0]) << 16 | std::uint32_t(means[b][1]) << 8 |
            std::uint32_t(means[b][2]);

    // Each cell's own mean colour picks its palette colour.
    nearest.assign(kCells, 0);
    for (int cell : cubeColours) {
        const auto at = std::size_t(cell);
        int mean[3];
        for (int c = 0; c < 3; ++c)
            mean[c] = int((sums[3 * at + std::size_t(c)] + counts[at] / 2) / counts[at]);
        int best = 0, bestDistance = 1 << 30;
        for (std::size_t b = 0; b < boxes.size(); ++b) {
            int distance = 0;
            for (int c = 0; c < 3; ++c)
                distance += (mean[c] - means[b][c]) * (mean[c] - means[b][c]);
            if (distance < bestDistance) {
                bestDistance = distance;
                best = int(b);
            }
        }
        nearest[at] = std::uint8_t(best);
    }

    for (int y = 0; y < height; ++y) {
        const unsigned char* row = pixels + 3 * std::size_t(height - 1 - y) * std::size_t(width);
        unsigned char* out = indices + std::size_t(y) * std::size_t(indexStride);
        for (int x = 0; x < width; ++x)
            out[x] = nearest[std::size_t(cellOf(row + 3 * std::size_t(x)))];
    }
}
