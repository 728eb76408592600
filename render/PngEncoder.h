// A fast PNG encoder for rendered frames: one row filter, the whole image deflated at once by libdeflate, a text chunk.
#ifndef RENDER_PNGENCODER_H
#define RENDER_PNGENCODER_H

#include <string>
#include <vector>

struct libdeflate_compressor;

enum class PngFilter { None = 0, Sub = 1, Up = 2, Paeth = 4 };

// How hard to work; the defaults are tarvel-render's, chosen by bench/render.
struct PngSettings {
    int level = 1;                     // libdeflate's, 1 (fastest) to 12
    PngFilter filter = PngFilter::Sub; // the cleared background and the shading run along the rows
};

class PngEncoder {
public:
    explicit PngEncoder(PngSettings settings = PngSettings());
    ~PngEncoder();
    PngEncoder(const PngEncoder&) = delete;
    PngEncoder& operator=(const PngEncoder&) = delete;

    // pixels: height rows of width RGB (channels 3) or RGBA (channels 4) bytes,
    // bottom row first as OpenGL reads them; the file has the top row first.
    // textKeyword and text, when the keyword is not empty, go into one tEXt chunk
    // before the image data. The buffers are kept for the next frame of the size.
    // False with the reason on failure.
    bool encode(const unsigned char* pixels, int width, int height, int channels, const std::string& textKeyword,
                const std::string& text, std::vector<unsigned char>& bytes, std::string& error);

private:
    PngSettings settings;
    libdeflate_compressor* compressor = nullptr;
    std::vector<unsigned char> filtered; // each row: its filter byte, then the filtered bytes
    std::vector<unsigned char> deflated;
};

#endif
