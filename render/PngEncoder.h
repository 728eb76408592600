// A fast PNG encoder for rendered frames: libpng at a low zlib level with one row filter, and a text chunk.
#ifndef RENDER_PNGENCODER_H
#define RENDER_PNGENCODER_H

#include <string>
#include <vector>

// How hard to work; the defaults are what tarvel-render uses (bench/ compares others).
struct PngSettings {
    int zlibLevel = 2;
    int filter = 0x10;    // PNG_FILTER_SUB: the frame's background and shading run along rows
    int zlibStrategy = 0; // Z_DEFAULT_STRATEGY
};

// pixels: height rows of width RGB (channels 3) or RGBA (channels 4) bytes, bottom
// row first as OpenGL reads them; the file has the top row first. textKeyword and
// text, when the keyword is not empty, go into one uncompressed tEXt chunk before
// the image data. False with the reason on failure.
bool encodePng(const unsigned char* pixels, int width, int height, int channels, const std::string& textKeyword,
               const std::string& text, std::vector<unsigned char>& bytes, std::string& error,
               const PngSettings& settings = PngSettings());

#endif
