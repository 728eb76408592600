// A fast PNG encoder for rendered frames: one row filter, bands of rows deflated side by side (zlib) into one zlib
// stream, a text chunk.
#ifndef RENDER_PNGENCODER_H
#define RENDER_PNGENCODER_H

#include "render/base/ByteBuffer.h"
#include "render/base/TaskPool.h"

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

enum class PngFilter { None = 0, Sub = 1, Up = 2, Paeth = 4 };

// How hard to work; the defaults are tarvel-render's, chosen by bench/render.
struct PngSettings {
    int level = 3;                     // zlib's, 1 (fastest) to 9
    PngFilter filter = PngFilter::Sub; // the cleared background and the shading run along the rows
    int threads = 1;                   // the calling thread counts; the file is the same for any number
};

// The rows of one band: a band holds about this many bytes of filtered rows, at
// least one row, whatever the number of threads, so that a frame's file depends
// on its pixels alone.
constexpr int kBandBytes = 256 * 1024;
int rowsPerBand(int width, int channels);

class PngEncoder {
public:
    explicit PngEncoder(PngSettings settings = PngSettings());
    ~PngEncoder();
    PngEncoder(const PngEncoder&) = delete;
    PngEncoder& operator=(const PngEncoder&) = delete;

    // 0 when all the threads asked for started (see TaskPool::startError).
    int threadStartError() const { return pool.startError(); }

    // pixels: height rows of width RGB (channels 3) or RGBA (channels 4) bytes,
    // bottom row first as OpenGL reads them; the file has the top row first.
    // textKeyword and text, when the keyword is not empty, go into one tEXt chunk
    // before the image data. The buffers are kept for the next frame of the size.
    // False with the reason on failure.
    bool encode(const unsigned char* pixels, int width, int height, int channels, const std::string& textKeyword,
                const std::string& text, std::vector<unsigned char>& bytes, std::string& error);

private:
    // One band's deflate blocks, ending on a byte (or the stream's last block),
    // and the Adler-32 of its filtered rows.
    struct Band {
        ByteBuffer deflated;
        std::size_t size = 0;
        std::size_t filteredSize = 0;
        std::uint32_t adler = 1;
        bool ok = false;
    };
    // What one thread needs for a band.
    struct Scratch {
        ByteBuffer filtered;
        z_stream stream{};
        bool deflating = false;
    };

    void encodeBand(const unsigned char* pixels, int width, int height, int channels, int band, int bandCount,
                    Scratch& scratch);

    PngSettings settings;
    TaskPool pool;
    std::vector<Band> bands;
    std::vector<Scratch> scratch; // one for each thread of the pool
};

#endif
