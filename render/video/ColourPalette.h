// A frame in 256 colours of its own, for GIF: median cut over the frame's colours.
#ifndef RENDER_COLOURPALETTE_H
#define RENDER_COLOURPALETTE_H

#include <cstdint>
#include <vector>

// Colours are first counted at 5 bits a channel; the boxes of that colour cube
// are then split at the median of their longest side, the box with the most
// pixels times the longest side first, until there are 256. Each palette
// colour is the mean of the pixels in its box, and each pixel takes the
// nearest palette colour, so a frame of at most 256 colours five bits apart
// keeps them within rounding. Buffers are kept for the next frame.
class ColourPalette {
public:
    static const int kColours = 256;

    // pixels: height rows of width RGB bytes, bottom row first as OpenGL reads
    // them; indices: a byte a pixel, top row first, rows indexStride apart;
    // palette: kColours entries, 0xFFRRGGBB (opaque), unused ones opaque black.
    void quantise(const unsigned char* pixels, int width, int height, unsigned char* indices, int indexStride,
                  std::uint32_t* palette);

private:
    struct Box {
        int begin = 0; // into cubeColours
        int end = 0;
        std::uint64_t pixels = 0;
        int longestChannel = 0;
        int longestSide = 0;
    };
    void measure(Box& box) const;
    bool split(Box& box, Box& upper);

    std::vector<std::uint32_t> counts; // a cell of the 32x32x32 cube each
    std::vector<std::uint64_t> sums;   // red, green and blue of each cell
    std::vector<int> cubeColours;      // the cells that hold a pixel
    std::vector<std::uint8_t> nearest; // each cell's palette index
    std::vector<Box> boxes;
};

#endif
