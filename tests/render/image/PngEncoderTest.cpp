// tarvel-render's PNG encoder, checked by decoding its files with libpng and zlib, by pngcheck, and by reading
// their pose with files/ImagePose.
#include "render/image/PngEncoder.h"
#include "files/ImagePose.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Rows bottom first, as OpenGL reads them, with edges, gradients and wrap-round values for the filters.
std::vector<unsigned char> testPicture(int width, int height, int channels)
{
    // The width is widened to size_t first, so the whole product is computed in that type and not
    // in int.
    std::vector<unsigned char> pixels(std::size_t(width) * height * channels);
    // The cast keeps the low eight bits, so values wrap round, and the inversion right of the
    // middle makes a sharp edge. At width 37, y 0 and channel 0, x 18 gives 666, stored as 154,
    // while x 19 gives 703, whose low byte 191 is inverted to 64.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c)
                pixels[(std::size_t(y) * width + x) * channels + c] =
                    (unsigned char)((x * 37 + y * 91 + c * 50) ^ (x > width / 2 ? 0xff : 0) ^ (y * x));
    return pixels;
}

// Decoded with libpng, top row first.
std::vector<unsigned char> decode(const std::vector<unsigned char>& file, int channels, int& width, int& height)
{
    // libpng's simplified reader needs the structure zeroed and its version set before the first
    // call.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, file.data(), file.size()))
        return {};
    // The format is chosen after the header is read, which fills in the file's own, and before
    // PNG_IMAGE_SIZE, which computes the buffer from it.
    image.format = channels == 4 ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means rows packed without gaps. The size is handed out only after this
    // succeeds, so on failure the caller's width and height stay as they were.
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
        return {};
    width = int(image.width);
    height = int(image.height);
    return pixels;
}

void expectUprightPixels(const std::vector<unsigned char>& file, const std::vector<unsigned char>& pixels, int width,
                         int height, int channels)
{
    // Starting from zero makes a failed decode show up as a wrong size below, before the empty
    // vector is indexed.
    int decodedWidth = 0, decodedHeight = 0;
    const std::vector<unsigned char> decoded = decode(file, channels, decodedWidth, decodedHeight);
    ASSERT_EQ(decodedWidth, width);
    ASSERT_EQ(decodedHeight, height);
    const std::size_t stride = std::size_t(width) * channels;
    // The encoder takes the bottom row first and the file holds the top row first, so at height 11
    // decoded row 0 is compared with source row 10. The assertion leaves only this helper at the
    // first differing row; the calling test goes on.
    for (int y = 0; y < height; ++y)
        ASSERT_EQ(0, std::memcmp(&decoded[y * stride], &pixels[(height - 1 - y) * stride], stride)) << "row " << y;
}

// The IDAT chunks' data, one zlib stream.
std::vector<unsigned char> imageData(const std::vector<unsigned char>& file)
{
    std::vector<unsigned char> data;
    // The walk starts after the 8-byte PNG signature. A chunk is 12 bytes besides its data:
    // length, type and CRC, four each. The loop ends when too few bytes remain for another chunk.
    for (std::size_t at = 8; at + 12 <= file.size();) {
        // PNG stores the length with its highest byte first, and it counts the data alone.
        const std::size_t length = std::size_t(file[at]) << 24 | std::size_t(file[at + 1]) << 16 |
            std::size_t(file[at + 2]) << 8 | file[at + 3];
        if (std::memcmp(&file[at + 4], "IDAT", 4) == 0)
            data.insert(data.end(), file.begin() + long(at + 8), file.begin() + long(at + 8 + length));
        at += 12 + length;
    }
    return data;
}

// zlib checks the stream to its end, the Adler-32 included (a PNG decoder may stop at the last row).
bool inflatesToItsWholeLength(const std::vector<unsigned char>& file, std::size_t filteredSize)
{
    const std::vector<unsigned char> data = imageData(file);
    // One byte of room beyond the expected size: a stream one byte too long still inflates with
    // Z_OK and is caught by the size comparison, while a longer one makes uncompress fail.
    std::vector<unsigned char> inflated(filteredSize + 1);
    uLongf inflatedSize = uLongf(inflated.size());
    return uncompress(inflated.data(), &inflatedSize, data.data(), uLong(data.size())) == Z_OK &&
        inflatedSize == filteredSize;
}

// pngcheck's verdict on the file: every chunk, its CRC and the image data's zlib stream.
bool pngcheckPasses(const std::vector<unsigned char>& file)
{
    // mkstemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char path[] = "/tmp/tarvel-png-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return false;
    const bool written = write(fd, file.data(), file.size()) == ssize_t(file.size());
    close(fd);
    // A non-zero exit status counts as a failure, which includes a shell that cannot find
    // pngcheck. The result is kept so that the temporary file is removed either way.
    const bool passed = written && std::system(("pngcheck -q " + std::string(path) + " > /dev/null").c_str()) == 0;
    unlink(path);
    return passed;
}

// The single-threaded file is checked in full and becomes the reference; the files of more
// threads, and of an encoder used before, need only equal it byte for byte.
TEST(PngEncoder, BandsOnAnyNumberOfThreadsMakeTheSameValidFile)
{
    // A fixed seed gives the same noise in each run, so a failure can be repeated.
    std::mt19937 random(16);
    struct Case {
        const char* what;
        int width, height, channels;
        bool noise; // incompressible: the bands become stored blocks
    };
    const int wide = 3001; // 29 rows of 9004 filtered bytes to a band
    const int band = rowsPerBand(wide, 3);
    ASSERT_EQ(band, kBandBytes / (wide * 3 + 1));
    // Heights are set from the band so that they fall on and around its edges. With 29 rows to a
    // band they are 29, 30, 152 (five bands and 7 rows) and 89 (three bands and 2 rows). In the
    // last case one filtered row is 70001 * 4 + 1 = 280005 bytes, more than the 261116 of those 29
    // rows.
    const Case cases[] = {
        {"one row", wide, 1, 3, false},
        {"one band exactly", wide, band, 3, false},
        {"one row into the second band", wide, band + 1, 3, false},
        {"several bands and a short last one", wide, 5 * band + 7, 3, false},
        {"noise in bands", wide, 3 * band + 2, 3, true},
        {"rows longer than a band, alpha", 70001, 3, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<unsigned char> pixels = testPicture(c.width, c.height, c.channels);
        // Drawn for each case, as the noise case's picture and as the earlier picture for the used
        // encoder below.
        std::vector<unsigned char> noise(pixels.size());
        for (unsigned char& byte : noise)
            byte = (unsigned char)random();
        if (c.noise)
            pixels = noise;
        std::vector<unsigned char> first;
        // One thread must come first, since the other counts are compared with the file it leaves
        // in first.
        for (int threads : {1, 3, 8}) {
            PngEncoder encoder(PngSettings{1, PngFilter::Sub, threads});
            std::vector<unsigned char> file;
            std::string error;
            ASSERT_TRUE(encoder.encode(pixels.data(), c.width, c.height, c.channels, kPoseKeyword, "0 1\n", file,
                                       error))
                << error;
            if (threads == 1) {
                first = file;
                expectUprightPixels(file, pixels, c.width, c.height, c.channels);
                // Each filtered row has one filter byte before its pixels: the one-row case must
                // inflate to 3001 * 3 + 1 = 9004 bytes.
                EXPECT_TRUE(inflatesToItsWholeLength(file, (std::size_t(c.width) * c.channels + 1) * c.height));
                EXPECT_TRUE(pngcheckPasses(file));
            } else {
                EXPECT_TRUE(file == first) << threads << " threads";
            }
        }
        // An encoder that has made other files keeps their bytes in its buffers; none may reach this file.
        PngEncoder used(PngSettings{1, PngFilter::Sub, 2});
        std::vector<unsigned char> file;
        std::string error;
        // The case's own picture must come last, as the file left by the second call is the one
        // compared. Both calls write to the same vector, so the second must also replace the first
        // one's contents.
        for (const unsigned char* other : {noise.data(), pixels.data()})
            ASSERT_TRUE(used.encode(other, c.width, c.height, c.channels, kPoseKeyword, "0 1\n", file, error));
        EXPECT_TRUE(file == first) << "after another picture";
    }
}

// One thread and a small picture keep the 24 combinations quick; each must give back the source
// pixels whatever the filter and level.
TEST(PngEncoder, EveryFilterAndLevelDecodesToThePixelsTurnedUpright)
{
    for (PngFilter filter : {PngFilter::None, PngFilter::Sub, PngFilter::Up, PngFilter::Paeth})
        for (int level : {1, 2, 6})
            for (int channels : {3, 4}) {
                SCOPED_TRACE(testing::Message()
                             << "filter " << int(filter) << " level " << level << " channels " << channels);
                const int width = 37, height = 11; // rows of no multiple of four bytes
                const std::vector<unsigned char> pixels = testPicture(width, height, channels);
                PngEncoder encoder(PngSettings{level, filter, 1});
                std::vector<unsigned char> file;
                std::string error;
                ASSERT_TRUE(encoder.encode(pixels.data(), width, height, channels, "", "", file, error)) << error;
                expectUprightPixels(file, pixels, width, height, channels);
            }
}

// A larger picture with a pose goes first and a single pixel without one second, through the same
// encoder and file vector, so that anything left of the first frame would show.
TEST(PngEncoder, TheTextChunkIsThePoseTheReaderFindsAndASecondFrameReusesTheEncoder)
{
    const std::string pose = "0.200000 3.141593 -20.000000 0.000000 0.000000 0.000000 0.000000\n0 1.500000\n";
    PngEncoder encoder;
    std::vector<unsigned char> file;
    std::string error, found;
    const std::vector<unsigned char> big = testPicture(64, 48, 3);
    ASSERT_TRUE(encoder.encode(big.data(), 64, 48, 3, kPoseKeyword, pose, file, error));
    ASSERT_TRUE(findPoseText(file.data(), file.size(), found));
    EXPECT_EQ(found, pose);

    // A single pixel has no row order to turn, so the decoded bytes can be compared with the
    // source directly. A failed decode returns an empty vector, which differs too.
    const std::vector<unsigned char> dot = {10, 20, 30};
    ASSERT_TRUE(encoder.encode(dot.data(), 1, 1, 3, "", "", file, error));
    // The first frame's pose must not be found in the second file.
    EXPECT_FALSE(findPoseText(file.data(), file.size(), found));
    int width = 0, height = 0;
    EXPECT_EQ(decode(file, 3, width, height), dot);
}

} // namespace
