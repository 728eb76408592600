// The frame image writer: flip and planar layout, PNG and JPEG files read back, and failed saves.
#include "files/FrameImage.h"
#include "files/SafeCImg.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <unistd.h>

namespace {

using Image = cimg_library::CImg<unsigned char>;

// An odd width, so that any row padding or alignment shows.
const int kWidth = 397;

// A read-back buffer in OpenGL's order (bottom row first) whose every byte
// tells its column, row and channel apart.
std::vector<unsigned char> patternedReadBack(int width, int height)
{
    // Rows are packed with no padding, so the size is exactly width * height * 3. The cast comes
    // first so that the product is worked out in std::size_t rather than int.
    std::vector<unsigned char> pixels(std::size_t(width) * height * 3);
    // Neighbours along a row differ by 7, along a column by 61 and between channels by 101, modulo
    // 256. Column 1, row 2, channel 1 gives 7 + 122 + 101 = 230, so a shifted, flipped or
    // channel-swapped copy does not match.
    for (int row = 0; row < height; ++row)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                pixels[(std::size_t(row) * width + x) * 3 + c] = (x * 7 + row * 61 + c * 101) & 0xff;
    return pixels;
}

// The same read-back byte as seen from the top of the view.
unsigned char viewByte(const std::vector<unsigned char>& pixels, int width, int height, int x, int yFromTop, int c)
{
    // With a height of 5, row 0 from the top is read-back row 4. The tests state the expected flip
    // through this one expression.
    return pixels[(std::size_t(height - 1 - yFromTop) * width + x) * 3 + c];
}

// A file that cannot be opened gives an empty string, so comparing it with the bytes of a saved
// image fails.
std::string fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Returns an empty image, of width 0, when the file cannot be opened, so callers must check the
// size before they read pixels.
Image decodePng(const std::string& path, unsigned int* bitsPerValue)
{
    Image image;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return image;
    // Given an open FILE, CImg leaves it open, so it is closed here.
    image.load_png(file, bitsPerValue);
    std::fclose(file);
    return image;
}

// Works as decodePng does, with the same empty image when the file does not open.
Image decodeJpeg(const std::string& path)
{
    Image image;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return image;
    image.load_jpeg(file);
    std::fclose(file);
    return image;
}

TEST(FrameImageLayout, FlipsAndSplitsIntoPlanes)
{
    const int height = 5;
    const std::vector<unsigned char> pixels = patternedReadBack(kWidth, height);
    // As large as the input: the layout changes but no byte is added or dropped.
    std::vector<unsigned char> planar(pixels.size(), 0);
    planarFromReadBack(pixels.data(), kWidth, height, planar.data());

    // Each channel fills one whole plane before the next begins. Here a plane is 397 * 5 = 1985
    // bytes, so the second channel of the top left pixel is at index 1985.
    const std::size_t plane = std::size_t(kWidth) * height;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < kWidth; ++x)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(planar[c * plane + std::size_t(y) * kWidth + x], viewByte(pixels, kWidth, height, x, y, c))
                    << "x " << x << " y " << y << " channel " << c;
}

TEST(FrameImageLayout, ExtensionMatchesExactlyAndCaseSensitively)
{
    EXPECT_EQ(frameFormatOf(".png"), FrameFormat::Png);
    EXPECT_EQ(frameFormatOf(".jpg"), FrameFormat::Jpeg);
    // Near misses on each side: another case, one character more or less, a missing dot, a
    // trailing space, and wildcards.
    for (const char* other : {"", "*", ".PNG", ".Jpg", ".jpeg", ".pngx", ".png ", ".pn", "png", ".*"})
        EXPECT_EQ(frameFormatOf(other), FrameFormat::None) << '"' << other << '"';
}

// ScratchFolder supplies the folder, its listing and the tiny disk that these tests use.
class FrameImageOnDisk : public ScratchFolder {};

TEST_F(FrameImageOnDisk, PngIsExactAndUpright)
{
    const int height = 6;
    const std::vector<unsigned char> pixels = patternedReadBack(kWidth, height);
    const std::string path = folder + "/frame.png";
    std::string error;
    ASSERT_TRUE(writeFrameImage(path.c_str(), pixels.data(), kWidth, height, ".png", 95, error)) << error;

    unsigned int bits = 0;
    Image image = decodePng(path, &bits);
    // The sizes stop the test when wrong, since CImg's pixel access below does not check its
    // indices by default.
    ASSERT_EQ(image.width(), kWidth);
    ASSERT_EQ(image.height(), height);
    ASSERT_EQ(image.spectrum(), 3);
    EXPECT_EQ(bits, 8u);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < kWidth; ++x)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(image(x, y, 0, c), viewByte(pixels, kWidth, height, x, y, c))
                    << "x " << x << " y " << y << " channel " << c;
}

TEST_F(FrameImageOnDisk, JpegHasTheFrameSizeAndIsUpright)
{
    // Bright over dark as the view shows it: the upper rows are the last ones read back.
    const int height = 32;
    std::vector<unsigned char> pixels(std::size_t(kWidth) * height * 3);
    // Read-back rows 16 to 31 are bright, and they are the upper half of the view. All three
    // channels are equal, so the picture is grey.
    for (int row = 0; row < height; ++row)
        std::fill_n(pixels.begin() + std::size_t(row) * kWidth * 3, kWidth * 3, row >= height / 2 ? 230 : 20);
    const std::string path = folder + "/frame.jpg";
    std::string error;
    ASSERT_TRUE(writeFrameImage(path.c_str(), pixels.data(), kWidth, height, ".jpg", 95, error)) << error;

    Image image = decodeJpeg(path);
    ASSERT_EQ(image.width(), kWidth);
    ASSERT_EQ(image.height(), height);
    ASSERT_EQ(image.spectrum(), 3);
    // Away from the edge, where compression blurs, quality 95 stays within a few levels.
    for (int c = 0; c < 3; ++c) {
        // View row 4 is read-back row 27, which is bright, and view row 27 is read-back row 4,
        // which is dark. An image saved upside down would swap the two values, far outside the
        // tolerance of 8.
        EXPECT_NEAR(image(kWidth / 2, 4, 0, c), 230, 8) << c;
        EXPECT_NEAR(image(kWidth / 2, height - 5, 0, c), 20, 8) << c;
    }
}

// The first luminance quantiser of the file: the standard table's 16 scaled by
// the quality (5000 / q below 50, 200 - 2q from 50), kept within 1 to 255.
int firstLuminanceQuantiser(const std::vector<unsigned char>& jpeg)
{
    // The bytes ff db start a quantisation table segment. Two length bytes and one byte for
    // precision and table number follow, so the first table entry is 5 bytes after the ff. The
    // loop bound keeps that read inside the data.
    for (std::size_t i = 0; i + 5 < jpeg.size(); ++i)
        if (jpeg[i] == 0xff && jpeg[i + 1] == 0xdb)
            return jpeg[i + 5];
    // No quantiser can be -1, so a missing table fails every case.
    return -1;
}

TEST(FrameImageJpeg, QualityReachesTheEncoderAsEntered)
{
    const std::vector<unsigned char> pixels = patternedReadBack(16, 16);
    // Quality 95 scales by 200 - 190 = 10 percent, and 1.6 rounds to 2. Quality 25 scales by 5000
    // / 25 = 200 percent, giving 32. Quality 100 gives 0, raised to 1, and quality 1 gives 800,
    // cut to 255.
    const struct {
        int quality;
        int quantiser;
    } cases[] = {{95, 2}, {50, 16}, {25, 32}, {100, 1}, {0, 255}}; // 0 is taken as 1
    for (const auto& c : cases) {
        std::vector<unsigned char> bytes;
        std::string error;
        ASSERT_TRUE(encodeFrameImage(pixels.data(), 16, 16, FrameFormat::Jpeg, c.quality, bytes, error)) << error;
        EXPECT_EQ(firstLuminanceQuantiser(bytes), c.quantiser) << "quality " << c.quality;
    }
}

TEST_F(FrameImageOnDisk, FailuresAreReportedWithTheFileAndTheReason)
{
    const std::vector<unsigned char> pixels = patternedReadBack(kWidth, 8);
    const struct {
        std::string path;
        const char* extension;
        const char* reason;
    } cases[] = {
        {"/dev/full", ".png", "No space left on device"},
        {"/dev/full", ".jpg", "No space left on device"},
        {folder + "/no/such/folder/frame.png", ".png", "No such file or directory"},
        {folder + "/no/such/folder/frame.jpg", ".jpg", "No such file or directory"},
    };
    // The message must hold both the path as passed in and the system's reason, since either alone
    // would not tell the user what failed.
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(writeFrameImage(c.path.c_str(), pixels.data(), kWidth, 8, c.extension, 95, error)) << c.path;
        EXPECT_NE(error.find(c.path), std::string::npos) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }

    std::string error;
    const std::string empty = folder + "/empty.png";
    // The buffer is valid and only the width is zero, so the refusal comes from the size.
    EXPECT_FALSE(writeFrameImage(empty.c_str(), pixels.data(), 0, 8, ".png", 95, error));
    EXPECT_NE(error.find(empty), std::string::npos) << error;
    // Covers the failures above as well: neither the missing folders nor any partial file may
    // appear in the scratch folder.
    EXPECT_TRUE(listing().empty());
}

TEST_F(FrameImageOnDisk, OtherFiltersWriteNothing)
{
    const std::vector<unsigned char> pixels = patternedReadBack(kWidth, 4);
    const std::string path = folder + "/frame.png";
    std::string error;
    // An extension with no format counts as success with nothing written. The path ends in .png
    // throughout, which shows that the extension argument decides, not the name.
    for (const char* extension : {"", ".PNG", ".jpeg"})
        EXPECT_TRUE(writeFrameImage(path.c_str(), pixels.data(), kWidth, 4, extension, 95, error));
    EXPECT_TRUE(listing().empty());
}

TEST_F(FrameImageOnDisk, FullDiskKeepsTheOldImage)
{
    ASSERT_TRUE(mountTinyDisk());
    const std::vector<unsigned char> small = patternedReadBack(8, 8);
    // Noise does not compress, so this PNG is far larger than the disk.
    std::vector<unsigned char> noise(std::size_t(kWidth) * 200 * 3);
    // A fixed seed makes the noise, and so the encoded sizes, the same in every run.
    std::mt19937 random(7);
    for (unsigned char& byte : noise)
        byte = random() & 0xff;

    // Both formats share the disk, so the .jpg pass also needs the failed PNG save to have given
    // its space back.
    for (const char* extension : {".png", ".jpg"}) {
        const std::string path = folder + "/frame" + extension;
        std::string error;
        ASSERT_TRUE(writeFrameImage(path.c_str(), small.data(), 8, 8, extension, 95, error)) << error;
        // Taken after the good save and before the failing one, to show that the old file survives
        // byte for byte.
        const std::string good = fileBytes(path);
        EXPECT_FALSE(writeFrameImage(path.c_str(), noise.data(), kWidth, 200, extension, 95, error));
        EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;
        EXPECT_EQ(fileBytes(path), good) << extension;
    }
    // Only the two good images remain, so the failed saves left no temporary file behind.
    EXPECT_EQ(listing(), (std::vector<std::string>{"frame.jpg", "frame.png"}));
}

// Names are used as typed: nothing in them is run, and "-" is a file, not standard output.
TEST_F(FrameImageOnDisk, AwkwardNamesWriteExactlyThatFile)
{
    const std::vector<unsigned char> pixels = patternedReadBack(kWidth, 4);
    const std::vector<std::string> names = {
        "a;touch pwned.png", "`touch pwned`.png", "$(touch pwned).jpg", "-rf.png", "-.png", "-.jpg", "-"};
    const std::filesystem::path before = std::filesystem::current_path();
    // The names are passed without a folder, since a prefix would hide how a bare "-" or a leading
    // dash is handled. The working directory belongs to the whole process, so it is put back after
    // the loop.
    std::filesystem::current_path(folder);
    testing::internal::CaptureStdout();
    for (const std::string& name : names) {
        std::string error;
        // The length test comes first because size() - 4 would wrap around for "-", and compare
        // would then throw. That name is saved as PNG.
        const char* extension = name.size() > 4 && name.compare(name.size() - 4, 4, ".jpg") == 0 ? ".jpg" : ".png";
        EXPECT_TRUE(writeFrameImage(name.c_str(), pixels.data(), kWidth, 4, extension, 95, error)) << name << error;
    }
    const std::string printed = testing::internal::GetCapturedStdout();
    std::filesystem::current_path(before);

    EXPECT_TRUE(printed.empty()) << printed.size() << " bytes went to standard output";
    // The listing is compared in sorted order. Had a name been run as a command, an extra file
    // "pwned" would show up in it.
    std::vector<std::string> expected = names;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listing(), expected);
    // Finding the files is not enough: the two dash names must also decode to images of the full
    // width.
    unsigned int bits = 0;
    EXPECT_EQ(decodePng(folder + "/-.png", &bits).width(), kWidth);
    EXPECT_EQ(decodeJpeg(folder + "/-.jpg").width(), kWidth);
}

} // namespace
