// A frame in 256 colours of its own, for GIF: the palette and its dithering by libavfilter's palettegen and paletteuse.
#ifndef RENDER_COLOURPALETTE_H
#define RENDER_COLOURPALETTE_H

#include <cstdint>

struct AVFrame;

// The palette holds the frame's own colours where it has at most 256, and
// otherwise 256 chosen by median cut over all of them; each pixel then takes a
// palette colour, its error spread over the pixels to come (Sierra's lite
// kernel), so that smooth shading shows no bands. The same frame gives the
// same bytes every time.
class ColourPalette {
public:
    static const int kColours = 256;

    ColourPalette() = default;
    ~ColourPalette();
    ColourPalette(const ColourPalette&) = delete;
    ColourPalette& operator=(const ColourPalette&) = delete;

    // pixels: height rows of width RGB bytes, bottom row first as OpenGL reads
    // them; indices: a byte a pixel, top row first, rows indexStride apart;
    // palette: kColours entries, 0xFFRRGGBB (opaque), unused ones opaque black.
    // False for want of memory.
    bool quantise(const unsigned char* pixels, int width, int height, unsigned char* indices, int indexStride,
                  std::uint32_t* palette);

private:
    AVFrame* upright = nullptr; // the frame top row first, as the filters take it
    AVFrame* mapped = nullptr;
};

#endif
