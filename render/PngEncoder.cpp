// PNG in memory: rows filtered top row first, one zlib stream from libdeflate in one IDAT chunk, CRCs by libdeflate.
#include "render/PngEncoder.h"

#include <libdeflate.h>

#include <cstdint>
#include <cstdlib>

namespace {

// PNG stores its integers most significant byte first, so the shifts fix the order whatever the
// machine's own is: 340 becomes 0, 0, 1, 84.
void appendBigEndian(std::vector<unsigned char>& bytes, std::uint32_t value)
{
    const unsigned char be[4] = {(unsigned char)(value >> 24), (unsigned char)(value >> 16),
                                 (unsigned char)(value >> 8), (unsigned char)value};
    bytes.insert(bytes.end(), be, be + 4);
}

// Length, type, data, and the CRC of type and data.
void appendChunk(std::vector<unsigned char>& bytes, const char type[5], const unsigned char* data, std::size_t size)
{
    appendBigEndian(bytes, std::uint32_t(size));
    // Taken after the length is appended, so the CRC starts at the type and leaves the length out.
    const std::size_t start = bytes.size();
    bytes.insert(bytes.end(), type, type + 4);
    bytes.insert(bytes.end(), data, data + size);
    appendBigEndian(bytes, std::uint32_t(libdeflate_crc32(0, bytes.data() + start, bytes.size() - start)));
}

// Picks the neighbour nearest to left + up - upLeft. With left 10, up 20 and upLeft 12 the
// estimate is 18, the distances are 8, 2 and 6, and up wins. Ties go to left, then up, then
// upLeft; a decoder repeats the same choice, so another order would corrupt the picture.
unsigned char paethPredictor(int left, int up, int upLeft)
{
    const int estimate = left + up - upLeft;
    const int toLeft = std::abs(estimate - left), toUp = std::abs(estimate - up),
              toUpLeft = std::abs(estimate - upLeft);
    if (toLeft <= toUp && toLeft <= toUpLeft)
        return (unsigned char)left;
    return (unsigned char)(toUp <= toUpLeft ? up : upLeft);
}

// One row; above is null for the top row, which the filters take as zeros.
void filterRow(PngFilter filter, const unsigned char* row, const unsigned char* above, std::size_t stride, int channels,
               unsigned char* out)
{
    *out++ = (unsigned char)filter;
    switch (filter) {
    case PngFilter::None:
        for (std::size_t i = 0; i < stride; ++i)
            out[i] = row[i];
        break;
    case PngFilter::Sub:
        // The byte one pixel back belongs to the same channel. Differences wrap modulo 256: 5
        // after 10 is stored as 251, and the decoder's addition wraps back to 5.
        for (std::size_t i = 0; i < stride; ++i)
            out[i] = (unsigned char)(row[i] - (i >= std::size_t(channels) ? row[i - channels] : 0));
        break;
    case PngFilter::Up:
        for (std::size_t i = 0; i < stride; ++i)
            out[i] = (unsigned char)(row[i] - (above ? above[i] : 0));
        break;
    case PngFilter::Paeth:
        for (std::size_t i = 0; i < stride; ++i) {
            const bool first = i < std::size_t(channels);
            const int left = first ? 0 : row[i - channels];
            const int up = above ? above[i] : 0;
            // The upper left neighbour is missing in the first pixel as well as in the top row.
            const int upLeft = first || !above ? 0 : above[i - channels];
            out[i] = (unsigned char)(row[i] - paethPredictor(left, up, upLeft));
        }
        break;
    }
}

} // namespace

// A failed allocation leaves compressor null; encode reports that, as a constructor without
// exceptions cannot.
PngEncoder::PngEncoder(PngSettings settings)
    : settings(settings), compressor(libdeflate_alloc_compressor(settings.level))
{}

PngEncoder::~PngEncoder()
{
    if (compressor)
        libdeflate_free_compressor(compressor);
}

bool PngEncoder::encode(const unsigned char* pixels, int width, int height, int channels,
                        const std::string& textKeyword, const std::string& text, std::vector<unsigned char>& bytes,
                        std::string& error)
{
    bytes.clear();
    if (!compressor) {
        error = "cannot encode the image: out of memory";
        return false;
    }
    // Widened before multiplying, so the product is not computed in int.
    const std::size_t stride = std::size_t(width) * channels;
    // One byte more per row for the filter type. A resize to the same size keeps the storage of
    // the last frame.
    filtered.resize((stride + 1) * height);
    for (int y = 0; y < height; ++y) {
        // Rows are read backwards, so the row above in the picture is the next one in memory. With
        // height 3, y = 1 reads row 1 and takes row 2 as above. The filters need its original
        // bytes, hence pixels and not filtered.
        const unsigned char* row = pixels + std::size_t(height - 1 - y) * stride;
        const unsigned char* above = y > 0 ? row + stride : nullptr;
        filterRow(settings.filter, row, above, stride, channels, &filtered[(stride + 1) * y]);
    }
    // The bound is the worst case for this input size, and libdeflate returns 0 when its output
    // does not fit.
    deflated.resize(libdeflate_zlib_compress_bound(compressor, filtered.size()));
    const std::size_t deflatedSize =
        libdeflate_zlib_compress(compressor, filtered.data(), filtered.size(), deflated.data(), deflated.size());
    if (deflatedSize == 0) {
        error = "cannot encode the image: the compressed data did not fit";
        return false;
    }

    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // The 128 covers the fixed parts: 8 of signature, 12 around each of up to four chunks, 13 of
    // header and the keyword's zero byte, 70 in all.
    bytes.reserve(deflatedSize + text.size() + textKeyword.size() + 128);
    bytes.assign(signature, signature + 8);
    std::vector<unsigned char> header;
    appendBigEndian(header, std::uint32_t(width));
    appendBigEndian(header, std::uint32_t(height));
    // Bit depth 8; colour type RGB or RGBA; deflate; adaptive filtering (per row); no interlace.
    const unsigned char rest[5] = {8, (unsigned char)(channels == 4 ? 6 : 2), 0, 0, 0};
    header.insert(header.end(), rest, rest + 5);
    appendChunk(bytes, "IHDR", header.data(), header.size());
    if (!textKeyword.empty()) {
        std::vector<unsigned char> chunk(textKeyword.begin(), textKeyword.end());
        // A zero byte ends the keyword; the text itself has no terminator, since the chunk's
        // length bounds it.
        chunk.push_back(0);
        chunk.insert(chunk.end(), text.begin(), text.end());
        appendChunk(bytes, "tEXt", chunk.data(), chunk.size());
    }
    appendChunk(bytes, "IDAT", deflated.data(), deflatedSize);
    appendChunk(bytes, "IEND", nullptr, 0);
    return true;
}
