// tarvel-render's PNG encoder, checked by decoding its files with libpng and reading their pose with files/ImagePose.
#include "render/PngEncoder.h"
#include "files/ImagePose.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Rows bottom first, as OpenGL reads them, with edges, gradients and wrap-round values for the filters.
std::vector<unsigned char> testPicture(int width, int height, int channels)
{
    // Widening before the product keeps the whole multiplication in size_t instead of int.
    std::vector<unsigned char> pixels(std::size_t(width) * height * channels);
    // The cast keeps the low byte, so values wrap. The right half is inverted, which gives the
    // edge: with width 37, x = 19, y = 0 and c = 0 make 703, whose low byte 191 turns into 64.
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
    // libpng's simplified reader demands a zeroed image with its version set before the first
    // call.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, file.data(), file.size()))
        return {};
    // Set after the header is read, so that it replaces the file's own format and PNG_IMAGE_SIZE
    // counts 3 or 4 bytes a pixel. The row stride of 0 below asks for tightly packed rows.
    image.format = channels == 4 ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr))
        return {};
    width = int(image.width);
    height = int(image.height);
    return pixels;
}

TEST(PngEncoder, EveryFilterAndLevelDecodesToThePixelsTurnedUpright)
{
    for (PngFilter filter : {PngFilter::None, PngFilter::Sub, PngFilter::Up, PngFilter::Paeth})
        for (int level : {1, 6})
            for (int channels : {3, 4}) {
                SCOPED_TRACE(testing::Message()
                             << "filter " << int(filter) << " level " << level << " channels " << channels);
                const int width = 37, height = 11; // rows of no multiple of four bytes
                const std::vector<unsigned char> pixels = testPicture(width, height, channels);
                PngEncoder encoder(PngSettings{level, filter});
                std::vector<unsigned char> file;
                std::string error;
                ASSERT_TRUE(encoder.encode(pixels.data(), width, height, channels, "", "", file, error)) << error;

                // A failed decode leaves these at zero, so the size asserts stop the test before
                // the empty vector is indexed.
                int decodedWidth = 0, decodedHeight = 0;
                const std::vector<unsigned char> decoded = decode(file, channels, decodedWidth, decodedHeight);
                ASSERT_EQ(decodedWidth, width);
                ASSERT_EQ(decodedHeight, height);
                const std::size_t stride = std::size_t(width) * channels;
                // Decoded row 0 is the top, which is row 10 of the 11 source rows.
                for (int y = 0; y < height; ++y)
                    ASSERT_EQ(0, std::memcmp(&decoded[y * stride], &pixels[(height - 1 - y) * stride], stride))
                        << "row " << y;
            }
}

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

    // A far smaller second frame without text: pixels or a pose left over from the 64x48 one would
    // show up here.
    const std::vector<unsigned char> dot = {10, 20, 30};
    ASSERT_TRUE(encoder.encode(dot.data(), 1, 1, 3, "", "", file, error));
    EXPECT_FALSE(findPoseText(file.data(), file.size(), found));
    int width = 0, height = 0;
    EXPECT_EQ(decode(file, 3, width, height), dot);
}

} // namespace
