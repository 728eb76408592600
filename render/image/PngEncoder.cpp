// PNG in memory: each band of rows filtered and deflated on its own (zlib, a full flush ending every band but
// the last on a byte, with no reference to an earlier band), the bands joined into one zlib stream with the
// Adler-32 of the whole; one IDAT chunk; CRCs by libdeflate.
#include "render/image/PngEncoder.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>

namespace {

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
    const std::size_t start = bytes.size();
    bytes.insert(bytes.end(), type, type + 4);
    bytes.insert(bytes.end(), data, data + size);
    appendBigEndian(bytes, std::uint32_t(libdeflate_crc32(0, bytes.data() + start, bytes.size() - start)));
}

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
            const int upLeft = first || !above ? 0 : above[i - channels];
            out[i] = (unsigned char)(row[i] - paethPredictor(left, up, upLeft));
        }
        break;
    }
}

// The Adler-32 of two pieces joined, from theirs and the second's length.
std::uint32_t combineAdler(std::uint32_t first, std::uint32_t second, std::size_t secondLength)
{
    const std::uint32_t base = 65521;
    const std::uint64_t length = secondLength % base;
    const std::uint64_t firstA = first & 0xffff, firstB = first >> 16;
    const std::uint64_t secondA = second & 0xffff, secondB = second >> 16;
    // The second piece's sums started from a = 1, b = 0 instead of from the first's.
    const std::uint64_t a = (firstA + secondA + base - 1) % base;
    const std::uint64_t b = (firstB + secondB + length * firstA % base + base - length) % base;
    return std::uint32_t(b << 16 | a);
}

} // namespace

int rowsPerBand(int width, int channels)
{
    const std::size_t filteredRow = std::size_t(width) * channels + 1;
    return int(std::max<std::size_t>(1, kBandBytes / filteredRow));
}

PngEncoder::PngEncoder(PngSettings settings)
    : settings(settings), pool(std::max(1, settings.threads)), scratch(std::size_t(pool.threads()))
{}

PngEncoder::~PngEncoder()
{
    for (Scratch& work : scratch)
        if (work.deflating)
            deflateEnd(&work.stream);
}

void PngEncoder::encodeBand(const unsigned char* pixels, int width, int height, int channels, int band, int bandCount,
                            Scratch& work)
{
    const std::size_t stride = std::size_t(width) * channels;
    const int firstRow = band * rowsPerBand(width, channels);
    const int rows = std::min(rowsPerBand(width, channels), height - firstRow);
    Band& out = bands[std::size_t(band)];
    out.filteredSize = (stride + 1) * std::size_t(rows);
    work.filtered.resize(out.filteredSize);
    for (int y = firstRow; y < firstRow + rows; ++y) {
        const unsigned char* row = pixels + std::size_t(height - 1 - y) * stride;
        // The row above lies in the band before, as the filter of a whole image sees it.
        const unsigned char* above = y > 0 ? row + stride : nullptr;
        filterRow(settings.filter, row, above, stride, channels, &work.filtered[(stride + 1) * (y - firstRow)]);
    }
    out.adler = libdeflate_adler32(1, work.filtered.data(), out.filteredSize);

    const bool last = band == bandCount - 1;
    // Raw deflate (no zlib wrapper: the encoder writes one for all the bands). A reset stream starts with an
    // empty history and empty tables, so a band's blocks depend on the band alone, whichever thread made
    // which bands before.
    if (!work.deflating) {
        work.stream = z_stream();
        work.deflating = deflateInit2(&work.stream, settings.level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    } else {
        deflateReset(&work.stream);
    }
    if (!work.deflating) {
        out.ok = false;
        return;
    }
    // Room for the full flush's empty stored block beyond zlib's own bound.
    out.deflated.resize(deflateBound(&work.stream, uLong(out.filteredSize)) + 16);
    work.stream.next_in = work.filtered.data();
    work.stream.avail_in = uInt(out.filteredSize);
    work.stream.next_out = out.deflated.data();
    work.stream.avail_out = uInt(out.deflated.size());
    const int result = deflate(&work.stream, last ? Z_FINISH : Z_FULL_FLUSH);
    out.ok = (last ? result == Z_STREAM_END : result == Z_OK) && work.stream.avail_in == 0;
    out.size = out.deflated.size() - work.stream.avail_out;
}

bool PngEncoder::encode(const unsigned char* pixels, int width, int height, int channels,
                        const std::string& textKeyword, const std::string& text, std::vector<unsigned char>& bytes,
                        std::string& error)
{
    bytes.clear();
    const int bandCount = (height + rowsPerBand(width, channels) - 1) / rowsPerBand(width, channels);
    if (bands.size() < std::size_t(bandCount))
        bands.resize(std::size_t(bandCount));
    pool.run(bandCount, [&](int band, int thread) {
        encodeBand(pixels, width, height, channels, band, bandCount, scratch[std::size_t(thread)]);
    });
    std::size_t deflatedSize = 2 + 4;
    std::uint32_t adler = 1;
    for (int i = 0; i < bandCount; ++i) {
        const Band& band = bands[std::size_t(i)];
        if (!band.ok) {
            error = "cannot encode the image: the compressed data did not fit";
            return false;
        }
        deflatedSize += band.size;
        adler = combineAdler(adler, band.adler, band.filteredSize);
    }

    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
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
        chunk.push_back(0);
        chunk.insert(chunk.end(), text.begin(), text.end());
        appendChunk(bytes, "tEXt", chunk.data(), chunk.size());
    }

    // The IDAT chunk, put together in place: a zlib header (deflate, 32 KiB window, fastest), the bands, the
    // Adler-32 of all the filtered rows.
    appendBigEndian(bytes, std::uint32_t(deflatedSize));
    const std::size_t typeStart = bytes.size();
    static const unsigned char idatAndZlibHeader[6] = {'I', 'D', 'A', 'T', 0x78, 0x01};
    bytes.insert(bytes.end(), idatAndZlibHeader, idatAndZlibHeader + 6);
    for (int i = 0; i < bandCount; ++i) {
        const Band& band = bands[std::size_t(i)];
        bytes.insert(bytes.end(), band.deflated.data(), band.deflated.data() + band.size);
    }
    appendBigEndian(bytes, adler);
    appendBigEndian(bytes, std::uint32_t(libdeflate_crc32(0, bytes.data() + typeStart, bytes.size() - typeStart)));
    appendChunk(bytes, "IEND", nullptr, 0);
    return true;
}
