// The pose in PNG and JPEG bytes: the text found again, the pixels and the files' validity untouched, hostile bytes.
#include "files/ImagePose.h"
#include "files/PoseFile.h"
#include "files/FrameImage.h"
#include "files/PositionFile.h"
#include "files/SafeCImg.h"
#include "support/ScratchFolder.h"
#include "support/TestPipeWaiter.h"

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;
using Image = cimg_library::CImg<unsigned char>;

// Exercises storing a camera pose as text inside PNG and JPEG bytes and reading it back, first on
// byte vectors in memory and then through files in a scratch folder. Helpers encode a synthetic
// picture, insert the text and search for it, while libpng, libjpeg and CImg read the same bytes
// as independent judges of validity and pixels. Hostile cases start from a posed picture, cut it,
// overwrite chosen offsets or damage it at random, and then ask whether the pose is still
// reported. The file tests finish by restoring a camera and a small control table and comparing
// position texts.
struct ControlTable {
    std::vector<double> values;
    int ControlCount() const { return int(values.size()); }
    double ControlValue(int index) const { return values[index]; }
    void SetControlValue(int index, double value) { values[index] = value; }
};

// A pose off every start-up value, so that a lost or mixed-up number shows.
const char* const kPose = "1.250000 -2.500000 -7.500000 0.750000 4.000000 5.000000 6.000000\n"
                          "0 0.100000\n1 -0.200000\n2 45.000000\n3 1.500000\n";

// Builds a picture that carries no pose yet. The pixel formula gives the same varied bytes on each
// call, so pictures encoded separately can be compared: byte 1 is 37, byte 7 is 259 & 0xff = 3 and
// byte 200 is 7401 & 0xff = 233.
Bytes encoded(FrameFormat format, int width = 61, int height = 23)
{
    Bytes pixels(std::size_t(width) * height * 3);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = (i * 37 + i / 200) & 0xff;
    Bytes bytes;
    std::string error;
    EXPECT_TRUE(encodeFrameImage(pixels.data(), width, height, format, 90, bytes, error)) << error;
    return bytes;
}

// Takes the image by value, so the caller's plain bytes stay as they were for a later comparison
// with the posed copy.
Bytes withPose(Bytes image, const std::string& text)
{
    EXPECT_TRUE(addPoseText(image, text));
    return image;
}

// Folds the verdict and the text into one string, so a single comparison checks both. If
// findPoseText reported success without setting the text, "untouched" would come back and fail
// that comparison. Callers that need only the verdict pass found.
std::string foundText(const Bytes& bytes, bool* found = nullptr)
{
    std::string text = "untouched";
    const bool ok = findPoseText(bytes.data(), bytes.size(), text);
    if (found)
        *found = ok;
    return ok ? text : "<none>";
}

// CImg's decoders, as the test of the frame writer uses them, on bytes in memory.
Image decoded(const Bytes& bytes, FrameFormat format)
{
    Image image;
    // The stream is opened for reading only, so the const_cast leads to no write. It borrows the
    // vector's memory, which must stay alive until fclose. If no stream can be opened, the caller
    // gets an empty image of width 0.
    FILE* file = fmemopen(const_cast<unsigned char*>(bytes.data()), bytes.size(), "rb");
    if (!file)
        return image;
    if (format == FrameFormat::Png)
        image.load_png(file);
    else
        image.load_jpeg(file);
    std::fclose(file);
    return image;
}

// libpng's own reading of the text chunks: it checks every CRC, and with
// ancillary CRC errors made fatal it refuses a chunk whose CRC is wrong.
struct PngTexts {
    // Becomes true only after the whole file was read without a libpng error, so callers check it
    // before they trust the list of texts.
    bool read = false;
    std::vector<std::pair<std::string, std::string>> texts;
};

PngTexts pngTexts(const Bytes& bytes)
{
    PngTexts result;
    // No error callbacks are given, so libpng's default handler runs on an error and jumps to the
    // buffer that setjmp fills below.
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    FILE* file = fmemopen(const_cast<unsigned char*>(bytes.data()), bytes.size(), "rb");
    // A libpng error lands here a second time with a nonzero value. The block is then skipped,
    // read stays false, and control still reaches the cleanup after it.
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_set_crc_action(png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
        // Reads through to the end of the file, image data included, so damage behind the text
        // chunk makes the read fail too.
        png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
        png_textp text = nullptr;
        int count = 0;
        png_get_text(png, info, &text, &count);
        // The strings belong to info, so they are copied before the read struct is destroyed.
        // Passing text_length keeps the copy independent of a terminating zero.
        for (int i = 0; i < count; ++i)
            result.texts.emplace_back(text[i].key, std::string(text[i].text, text[i].text_length));
        result.read = true;
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return result;
}

// libjpeg's own reading of the header: the comments it keeps, and whether the JFIF header still came first.
struct JpegHeader {
    bool read = false;
    bool sawJfif = false;
    std::vector<std::string> comments;
};

// libjpeg requires that error_exit does not return, since its default ends the process. The jump
// goes to the buffer that jpegHeader has put in client_data, so that function must still be
// running.
void jpegFailure(j_common_ptr info) { std::longjmp(*static_cast<std::jmp_buf*>(info->client_data), 1); }

JpegHeader jpegHeader(const Bytes& bytes)
{
    JpegHeader result;
    jpeg_decompress_struct info;
    jpeg_error_mgr errors;
    std::jmp_buf failed;
    // jpeg_std_error fills in every handler, so error_exit is replaced after it. Both err and
    // client_data are set before jpeg_create_decompress, which keeps these two fields when it
    // clears the rest of the struct.
    info.err = jpeg_std_error(&errors);
    errors.error_exit = jpegFailure;
    info.client_data = &failed;
    jpeg_create_decompress(&info);
    if (setjmp(failed) == 0) {
        jpeg_mem_src(&info, bytes.data(), bytes.size());
        // libjpeg drops comments unless asked to keep them, and the request has to come before the
        // header is read. The limit 0xffff is above the largest comment payload, so none is
        // shortened.
        jpeg_save_markers(&info, JPEG_COM, 0xffff);
        jpeg_read_header(&info, TRUE);
        // The list follows the order of the segments in the file, and its memory is released by
        // jpeg_destroy_decompress, hence the copies.
        for (jpeg_saved_marker_ptr m = info.marker_list; m; m = m->next)
            result.comments.emplace_back(reinterpret_cast<const char*>(m->data), m->data_length);
        result.sawJfif = info.saw_JFIF_marker;
        result.read = true;
    }
    jpeg_destroy_decompress(&info);
    return result;
}

// Builds the expected text independently with %f, which writes out all digits of a number. 1e300
// takes 301 digits, a point and 6 decimals, 308 characters, so a formatter with a short line
// buffer would cut it. The 512 bytes of line hold that row with its index and line break.
TEST(PoseText, IsThePositionFileTextEvenForHugeNumbers)
{
    Camera camera;
    camera.setDolly(-3e38f);
    ControlTable controls{{0.5, 1e300, -2}};
    std::string expected;
    char line[512];
    std::snprintf(line, sizeof line, "%f %f %f %f %f %f %f\n", camera.elevation, camera.azimuth, camera.dolly,
                  camera.twist, camera.lookAt[0], camera.lookAt[1], camera.lookAt[2]);
    expected += line;
    for (int i = 0; i < 3; ++i) {
        std::snprintf(line, sizeof line, "%d %f\n", i, controls.values[i]);
        expected += line;
    }
    EXPECT_EQ(positionFileText(camera, controls), expected);
    // Guards the test itself: the total can exceed 300 only if the huge numbers were really
    // written at full length.
    EXPECT_GT(expected.size(), 300u);
}

// Near misses matter here as much as matches: a signature one byte short and one with its line
// endings changed must both give None. The last two checks pass just 8 and 3 bytes of real encoder
// output, which shows that no later byte is needed.
TEST(ImageSignature, TellsPngAndJpegByTheirFirstBytes)
{
    const struct {
        const char* name;
        std::string bytes;
        FrameFormat format;
    } cases[] = {
        {"png", std::string("\x89PNG\r\n\x1a\n", 8), FrameFormat::Png},
        {"jpeg", "\xff\xd8\xff", FrameFormat::Jpeg},
        {"empty", "", FrameFormat::None},
        {"png cut short", "\x89PNG\r\n\x1a", FrameFormat::None},
        {"png mangled by a text transfer", "\x89PNG\n\x1a\n\n", FrameFormat::None},
        {"jpeg start marker alone", "\xff\xd8", FrameFormat::None},
        {"position file", "0.200000 3.141593 -20.000000 0 0 0 0\n0 0.000000\n", FrameFormat::None},
        {"gif", "GIF89a", FrameFormat::None},
    };
    for (const auto& c : cases)
        EXPECT_EQ(imageFormatOfBytes(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size()), c.format)
            << c.name;
    EXPECT_EQ(imageFormatOfBytes(encoded(FrameFormat::Png).data(), 8), FrameFormat::Png);
    EXPECT_EQ(imageFormatOfBytes(encoded(FrameFormat::Jpeg).data(), 3), FrameFormat::Jpeg);
}

TEST(ImagePosePng, TextComesBackAndLibpngReadsTheChunkWithItsCrc)
{
    const Bytes plain = encoded(FrameFormat::Png);
    const Bytes posed = withPose(plain, kPose);
    EXPECT_EQ(foundText(posed), kPose);
    // The encoder's own output must hold no pose, otherwise the match above would prove nothing
    // about the insertion.
    EXPECT_EQ(foundText(plain), "<none>");

    const PngTexts texts = pngTexts(posed);
    ASSERT_TRUE(texts.read);
    ASSERT_EQ(texts.texts.size(), 1u);
    EXPECT_EQ(texts.texts[0].first, kPoseKeyword);
    EXPECT_EQ(texts.texts[0].second, kPose);

    const Image before = decoded(plain, FrameFormat::Png), after = decoded(posed, FrameFormat::Png);
    // The sizes are checked before the pixels are compared, because two pictures that both failed
    // to decode could count as equal.
    ASSERT_EQ(after.width(), 61);
    ASSERT_EQ(after.height(), 23);
    EXPECT_TRUE(after == before);
}

// A whole PNG chunk: length, type, data and the CRC over type and data, as PNG lays one out.
Bytes pngChunk(const char* type, const std::string& data)
{
    Bytes chunk;
    for (int shift = 24; shift >= 0; shift -= 8)
        chunk.push_back((data.size() >> shift) & 0xff);
    chunk.insert(chunk.end(), type, type + 4);
    chunk.insert(chunk.end(), data.begin(), data.end());
    const uLong crc = crc32(0L, chunk.data() + 4, uInt(chunk.size() - 4));
    for (int shift = 24; shift >= 0; shift -= 8)
        chunk.push_back((crc >> shift) & 0xff);
    return chunk;
}

// Chunks put in where a PNG's header chunk ends (after) or where its IEND begins (before).
Bytes withChunks(Bytes png, const Bytes& after, const Bytes& before = Bytes())
{
    png.insert(png.end() - 12, before.begin(), before.end());
    png.insert(png.begin() + 33, after.begin(), after.end());
    return png;
}

Bytes joined(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Image tools keep the pose's chunk but add their own text (GIMP, pngcrush and exiftool before the image
// data, where ours is), or write every text chunk after the image data (ImageMagick): the pose is found
// wherever it lies before IEND, and the file stays one that libpng reads whole.
TEST(ImagePosePng, PoseIsFoundAmongOtherProgramsChunksAndAfterTheImageData)
{
    const Bytes plain = encoded(FrameFormat::Png);
    const Bytes posed = withPose(plain, kPose);
    const Bytes pose(posed.begin() + 33, posed.begin() + 33 + 12 + std::strlen(kPoseKeyword) + 1 + std::strlen(kPose));
    const Bytes software = pngChunk("tEXt", std::string("Software\0GIMP 2.10.34", 21));
    const Bytes tiny = pngChunk("tEXt", std::string("a\0b", 3));
    const Bytes longerKeyword = pngChunk("tEXt", std::string("Tarvel poses\0x", 14));
    const Bytes huge = pngChunk("tEXt", "Comment" + std::string(1, '\0') + std::string(70000, 'x'));
    const Bytes compressed = pngChunk("zTXt", std::string("Title\0\0\x78\x9c\x03\0\0\0\0\x01", 15));
    const Bytes international = pngChunk("iTXt", std::string("Author\0\0\0en\0Autor\0Jo", 20));
    const Bytes date = pngChunk("tIME", std::string("\x07\xea\x0c\x18\x0a\x00\x00", 7));
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"another program's text before the pose", withChunks(posed, software)},
        {"text shorter than the keyword", withChunks(posed, tiny)},
        {"a keyword that starts as ours", withChunks(posed, longerKeyword)},
        {"text too long to be a pose", withChunks(posed, huge)},
        {"compressed, international text and a date", withChunks(posed, joined({compressed, international, date}))},
        {"the pose after the image data", withChunks(plain, Bytes(), pose)},
        {"after the image data and other text, as ImageMagick writes it",
         withChunks(plain, date, joined({software, huge, pose}))},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(foundText(c.bytes), kPose) << c.name;
        const PngTexts texts = pngTexts(c.bytes);
        EXPECT_TRUE(texts.read) << c.name;
        EXPECT_TRUE(decoded(c.bytes, FrameFormat::Png) == decoded(plain, FrameFormat::Png)) << c.name;
    }
    EXPECT_EQ(foundText(withChunks(plain, joined({software, huge}), joined({tiny, date}))), "<none>");
}

TEST(ImagePoseJpeg, TextComesBackAsCommentsAfterTheJfifHeader)
{
    const Bytes plain = encoded(FrameFormat::Jpeg);
    // Establishes that the encoder writes a JFIF header at all, so that finding it again in the
    // posed file shows it survived the insertion.
    ASSERT_TRUE(jpegHeader(plain).sawJfif);
    const Bytes posed = withPose(plain, kPose);
    EXPECT_EQ(foundText(posed), kPose);
    EXPECT_EQ(foundText(plain), "<none>");

    const JpegHeader header = jpegHeader(posed);
    ASSERT_TRUE(header.read);
    EXPECT_TRUE(header.sawJfif);
    // Exactly one comment is expected: the keyword as a tag, a line break, then the pose. The raw
    // comment carries the tag, while findPoseText returns the text without it.
    EXPECT_EQ(header.comments, std::vector<std::string>{std::string(kPoseKeyword) + "\n" + kPose});

    const Image before = decoded(plain, FrameFormat::Jpeg), after = decoded(posed, FrameFormat::Jpeg);
    ASSERT_EQ(after.width(), 61);
    ASSERT_EQ(after.height(), 23);
    EXPECT_TRUE(after == before);
}

// A comment segment holds at most 65533 bytes; a longer text is cut into as many as it needs.
TEST(ImagePoseJpeg, LongTextIsSplitIntoFullSegments)
{
    // The 16-bit segment length counts its own two bytes, which leaves 65535 - 2 = 65533 for data.
    // Each segment also repeats the keyword and one line break, so this is the text that fits into
    // one.
    const std::size_t piece = 65533 - std::strlen(kPoseKeyword) - 1;
    // The sizes sit on the edges of the split: exactly one full segment, one byte more, and three
    // full segments with a short rest.
    for (std::size_t size : {piece, piece + 1, 3 * piece + 17}) {
        std::string text(size, ' ');
        // The text holds line breaks of its own, so the reader must strip only the one that ends
        // each segment's tag.
        for (std::size_t i = 0; i < size; ++i)
            text[i] = "0123456789 \n"[i % 12];
        const Bytes posed = withPose(encoded(FrameFormat::Jpeg), text);
        EXPECT_EQ(foundText(posed), text) << size;

        const JpegHeader header = jpegHeader(posed);
        ASSERT_TRUE(header.read) << size;
        // Division rounded up: piece bytes give 1 comment, piece + 1 give 2, and 3 * piece + 17
        // give 4.
        ASSERT_EQ(header.comments.size(), (size + piece - 1) / piece) << size;
        for (const std::string& comment : header.comments)
            EXPECT_LE(comment.size(), 65533u);
        EXPECT_TRUE(decoded(posed, FrameFormat::Jpeg) == decoded(encoded(FrameFormat::Jpeg), FrameFormat::Jpeg));
    }
}

// A refusal must leave the bytes exactly as they were, which is why each row is copied before the
// call. The PNG is cut 12 bytes into its 25-byte header chunk, and the JPEG 2 bytes after the
// length of its JFIF segment. The zero byte is refused because PNG text may not contain one, and
// that string needs its explicit length of 6 or it would end at the zero.
TEST(ImagePose, OnlyWellFormedImagesTakeText)
{
    const Bytes png = encoded(FrameFormat::Png), jpeg = encoded(FrameFormat::Jpeg);
    const struct {
        const char* name;
        Bytes bytes;
        std::string text;
    } cases[] = {
        {"position file", Bytes(kPose, kPose + std::strlen(kPose)), kPose},
        {"empty", Bytes(), kPose},
        {"png without its header chunk", Bytes(png.begin(), png.begin() + 20), kPose},
        {"jpeg cut in its JFIF header", Bytes(jpeg.begin(), jpeg.begin() + 8), kPose},
        {"png text with a zero byte", png, std::string("0 1\0 2", 6)},
    };
    for (const auto& c : cases) {
        Bytes image = c.bytes;
        EXPECT_FALSE(addPoseText(image, c.text)) << c.name;
        EXPECT_EQ(image, c.bytes) << c.name;
    }
}

// Every cut of a posed file: the pose is found exactly when its chunk (PNG) or
// its comment (JPEG) is whole, a JPEG cut right at its first scan included, and
// nothing is read past the end.
TEST(ImagePoseHostile, TruncatedFilesGiveNoPoseUntilThePoseIsWhole)
{
    const Bytes png = withPose(encoded(FrameFormat::Png), kPose);
    // The signature takes 8 bytes and the header chunk 25, which makes 33. The text chunk adds 12
    // for its length, type and CRC, then the keyword, a zero byte and the text. With the 111 bytes
    // of kPose, the chunk ends at 157 plus the keyword's length.
    const std::size_t pngChunkEnd = 33 + 12 + std::strlen(kPoseKeyword) + 1 + std::strlen(kPose);
    const Bytes jpeg = withPose(encoded(FrameFormat::Jpeg), kPose);
    std::size_t commentAt = 0, scanAt = 0;
    // Looks for the first comment marker and stops at the first scan marker, because compressed
    // data after that is not a sequence of segments.
    for (std::size_t i = 0; i + 1 < jpeg.size() && !scanAt; ++i) {
        if (jpeg[i] == 0xff && jpeg[i + 1] == 0xfe && !commentAt)
            commentAt = i;
        if (jpeg[i] == 0xff && jpeg[i + 1] == 0xda)
            scanAt = i;
    }
    ASSERT_GT(commentAt, 0u);
    // The big-endian length after the marker counts its own two bytes but not the marker's two.
    // The end is therefore the marker's position plus 2 plus that length.
    const std::size_t commentEnd = commentAt + 2 + (std::size_t(jpeg[commentAt + 2]) << 8 | jpeg[commentAt + 3]);
    ASSERT_LT(commentEnd, scanAt);

    // Starts at an empty file and includes the uncut one. The assertion stops at the first wrong
    // cut instead of reporting thousands.
    for (std::size_t cut = 0; cut <= png.size(); ++cut) {
        // A copy of exactly the cut length, so the sanitizer sees any read past it.
        const Bytes part(png.begin(), png.begin() + cut);
        bool found;
        foundText(part, &found);
        ASSERT_EQ(found, cut >= pngChunkEnd) << "png cut at " << cut;
    }
    for (std::size_t cut = 0; cut <= jpeg.size(); ++cut) {
        const Bytes part(jpeg.begin(), jpeg.begin() + cut);
        bool found;
        foundText(part, &found);
        // No scan is needed for success: a file that simply ends after the whole comment still
        // yields its pose.
        ASSERT_EQ(found, cut >= commentEnd) << "jpeg cut at " << cut << ", scan at " << scanAt;
    }
}

// A pose longer than one comment segment holds, cut at every byte from the end of its first segment on:
// the pose is found, whole, once the file shows where it ends (the next marker after a segment that is
// not full; after a full one, a marker that is not a pose comment), and never cut short. Each cut is read
// through the bytes' bound, which is what keeps the reader inside them.
TEST(ImagePoseHostile, ALongPoseCutAnywhereAfterItsFirstSegmentIsWholeOrNone)
{
    const std::size_t piece = 65533 - std::strlen(kPoseKeyword) - 1;
    for (const std::size_t size : {piece + 17, 2 * piece}) {
        std::string pose(size, ' ');
        for (std::size_t i = 0; i < size; ++i)
            pose[i] = "0123456789 \n"[i % 12];
        const Bytes jpeg = withPose(encoded(FrameFormat::Jpeg), pose);
        // The pose's segments, one after another.
        std::size_t firstEnd = 0, lastEnd = 0;
        bool lastFull = false;
        for (std::size_t at = 2; at + 4 <= jpeg.size() && jpeg[at] == 0xff && jpeg[at + 1] != 0xda;) {
            const std::size_t length = std::size_t(jpeg[at + 2]) << 8 | jpeg[at + 3];
            if (jpeg[at + 1] == 0xfe) {
                lastEnd = at + 2 + length;
                lastFull = length == 65535;
                firstEnd = firstEnd ? firstEnd : lastEnd;
            }
            at += 2 + length;
        }
        ASSERT_LT(firstEnd, lastEnd) << size;
        const std::size_t shownWhole = lastEnd + (lastFull ? 2 : 0);
        for (std::size_t cut = firstEnd; cut <= jpeg.size(); ++cut) {
            std::string text;
            const bool found = findPoseText(jpeg.data(), cut, text);
            ASSERT_EQ(found, cut >= shownWhole) << "pose of " << size << " cut at " << cut << ", its end at " << lastEnd;
            if (found) {
                ASSERT_TRUE(text == pose) << "pose of " << size << " cut at " << cut << " gave " << text.size() << " bytes";
            }
        }
    }
}

// Overwrites in place and keeps the length, so offsets computed on the undamaged file remain
// right. The values must fit before the end, as nothing here checks that.
Bytes changed(Bytes bytes, std::size_t at, std::initializer_list<unsigned char> values)
{
    std::copy(values.begin(), values.end(), bytes.begin() + at);
    return bytes;
}

TEST(ImagePoseHostile, DamagedChunksAndSegmentsGiveNoPose)
{
    const Bytes png = withPose(encoded(FrameFormat::Png), kPose);
    // The pose chunk starts right after the signature and header chunk. Its length and type take 8
    // bytes, then come the keyword and a zero byte, so text points at the first digit of the pose.
    const std::size_t chunk = 33, text = chunk + 8 + std::strlen(kPoseKeyword) + 1;
    const Bytes jpeg = withPose(encoded(FrameFormat::Jpeg), kPose);
    std::size_t comment = 0;
    for (std::size_t i = 0; i + 1 < jpeg.size() && !comment; ++i)
        if (jpeg[i] == 0xff && jpeg[i + 1] == 0xfe)
            comment = i;
    ASSERT_GT(comment, 0u);

    // Each row breaks one rule. Text + 2 turns 1.250000 into 1.950000, still a valid number, so
    // only the CRC gives it away. The length 0x7ffffff0 is within PNG's limit but past the file,
    // while 0xffffffff plus the chunk's 12 other bytes would wrap to 11 in 32 bits. In the JPEG,
    // comment + 2 is the length, where 1 is less than the 2 bytes it must count, and comment + 4
    // is the tag. Offset 4 is the JFIF segment's length, after two markers.
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"png: a changed digit fails the CRC", changed(png, text + 2, {'9'})},
        {"png: a changed CRC", changed(png, text + std::strlen(kPose), {0, 0, 0, 0})},
        {"png: length past the end", changed(png, chunk, {0x7f, 0xff, 0xff, 0xf0})},
        {"png: length beyond any chunk", changed(png, chunk, {0xff, 0xff, 0xff, 0xff})},
        {"png: another keyword", changed(png, chunk + 8, {'X'})},
        {"png: keyword without its end", changed(png, chunk + 8 + std::strlen(kPoseKeyword), {'x'})},
        {"png: header chunk length past the end", changed(png, 8, {0xff, 0xff, 0xff, 0x00})},
        {"jpeg: another program's comment", changed(jpeg, comment + 4, {'X'})},
        {"jpeg: tag without its line break", changed(jpeg, comment + 4 + std::strlen(kPoseKeyword), {' '})},
        {"jpeg: comment length below its own size", changed(jpeg, comment + 2, {0, 1})},
        {"jpeg: comment length past the end", changed(jpeg, comment + 2, {0xff, 0xff})},
        {"jpeg: garbage where a marker belongs", changed(jpeg, comment, {0x00})},
        {"jpeg: the JFIF header's length past the end", changed(jpeg, 4, {0xff, 0xff})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(foundText(c.bytes), "<none>") << c.name;
}

// Where the reader is done with the pose: the end of its chunk in a PNG (libpng's reading stops there
// too), the first scan in a JPEG (the comments are gathered up to it).
std::size_t endOfPoseReading(const Bytes& posed, FrameFormat format)
{
    // The pose must be present in posed as one unbroken run. The 4 bytes added for a PNG are the
    // CRC after the text, and the 2 added for a JPEG cover the scan marker itself.
    const Bytes pose(kPose, kPose + std::strlen(kPose));
    const auto text = std::search(posed.begin(), posed.end(), pose.begin(), pose.end());
    if (format == FrameFormat::Png)
        return std::size_t(text - posed.begin()) + pose.size() + 4;
    const Bytes scan = {0xff, 0xda};
    return std::size_t(std::search(text, posed.end(), scan.begin(), scan.end()) - posed.begin()) + 2;
}

// Random damage anywhere in either file. Damage that spares the pose and everything before it leaves
// the pose found whole; what is found is the file's own bytes, and in a PNG, whose CRC guards it, the
// pose itself. Each damaged file is a heap block of its exact size, so that the sanitizer build sees
// any read past its end.
TEST(ImagePoseHostile, RandomDamageNeverReadsOutside)
{
    // The fixed seed repeats the same damage on every run, so a trial number in a failure message
    // is enough to reproduce it.
    std::mt19937 random(11);
    for (FrameFormat format : {FrameFormat::Png, FrameFormat::Jpeg}) {
        const Bytes posed = withPose(encoded(format, 9, 7), kPose);
        const std::size_t poseRead = endOfPoseReading(posed, format);
        // Also catches a search that found nothing: it ends at the end of the file, and the bytes
        // added on top push the result past the size.
        ASSERT_LE(poseRead, posed.size());
        int sparedTrials = 0;
        for (int trial = 0; trial < 3000; ++trial) {
            Bytes bytes = posed;
            std::size_t firstDamage = bytes.size();
            for (int n = 1 + random() % 4; n > 0; --n) {
                // The first 8 bytes are spared, so a PNG keeps its signature and damage reaches
                // the code behind the format check. The new byte may happen to equal the old one,
                // which only makes firstDamage more cautious.
                const std::size_t at = 8 + random() % (bytes.size() - 8);
                bytes[at] = random() & 0xff;
                firstDamage = std::min(firstDamage, at);
            }
            // Cuts to any length from 0 to the full size. The vector keeps its larger block when
            // it shrinks, so the bytes are copied to a separate one for the reader.
            bytes.resize(random() % (bytes.size() + 1));
            const std::unique_ptr<unsigned char[]> exact(new unsigned char[bytes.size()]);
            std::copy(bytes.begin(), bytes.end(), exact.get());

            std::string text;
            const bool found = findPoseText(exact.get(), bytes.size(), text);
            // Both conditions are needed: the damage must start after the part that is read, and
            // the cut must not have removed any of it.
            if (firstDamage >= poseRead && bytes.size() >= poseRead) {
                ++sparedTrials;
                EXPECT_TRUE(found && text == kPose) << "trial " << trial << ", damage from " << firstDamage;
            }
            if (found && format == FrameFormat::Png) {
                EXPECT_EQ(text, kPose) << "trial " << trial;
            }
            // A JPEG comment has no checksum, so damaged digits may be returned. They must still
            // occur in the file as one run, which rules out text from elsewhere in memory.
            if (found) {
                const Bytes held(text.begin(), text.end());
                EXPECT_NE(std::search(bytes.begin(), bytes.end(), held.begin(), held.end()), bytes.end())
                    << "trial " << trial << ": a text the file does not hold";
            }
        }
        // Without this, a run in which no trial met the condition above would pass without ever
        // checking that the pose is found.
        EXPECT_GE(sparedTrials, 10) << "too few trials spare the pose to show that it is found";
    }
}

// Fixture for the tests that need real paths. Files go into the folder that ScratchFolder
// provides.
class ImagePoseFiles : public ScratchFolder {
protected:
    std::string put(const std::string& name, const Bytes& bytes)
    {
        const std::string path = folder + "/" + name;
        // The stream is a temporary that closes at the end of this statement, so the data is
        // written out before the path is returned. An existing file of that name is replaced.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return path;
    }
    // Reads raw bytes through stream buffer iterators, which skip no whitespace. A file that
    // cannot be opened gives an empty result, not an error.
    static Bytes contents(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
};

// The Save Image File path: a pose goes in with the pixels, and what is found
// there restores the camera and every control of the position file's text.
TEST_F(ImagePoseFiles, FrameImagesCarryThePoseTheyWereSavedWith)
{
    Camera camera;
    camera.setElevation(1.25f);
    camera.setLookAt(4, 5, 6);
    const ControlTable saved{{0.1, -0.2, 45, 1.5}};
    const std::string pose = positionFileText(camera, saved);
    const Bytes pixels(61 * 23 * 3, 0x80);
    for (const char* extension : {".png", ".jpg"}) {
        const std::string path = folder + "/frame" + extension, plainPath = folder + "/plain" + extension;
        std::string error;
        ASSERT_TRUE(writeFrameImage(path.c_str(), pixels.data(), 61, 23, extension, 90, error, pose)) << error;
        ASSERT_TRUE(writeFrameImage(plainPath.c_str(), pixels.data(), 61, 23, extension, 90, error)) << error;
        // Posing the plain file in memory must give the same bytes as saving with a pose, so both
        // ways of storing it are held to one layout.
        Bytes expected = contents(plainPath);
        ASSERT_TRUE(addPoseText(expected, pose));
        EXPECT_EQ(contents(path), expected) << extension;

        std::string text;
        ASSERT_EQ(findPoseInImageFile(path.c_str(), text), ImagePose::Found) << extension;
        Camera restored;
        // The nines differ from all four saved values, so a control that is not restored shows up
        // in the text comparison.
        ControlTable controls{{9, 9, 9, 9}};
        readPositionText(text, restored, controls);
        EXPECT_EQ(positionFileText(restored, controls), pose) << extension;
    }
}

TEST_F(ImagePoseFiles, TellsPicturesWithoutPoseFromFilesThatAreNoPictures)
{
    const struct {
        const char* name;
        std::string path;
        ImagePose expected;
    } cases[] = {
        {"posed png", put("posed.png", withPose(encoded(FrameFormat::Png), kPose)), ImagePose::Found},
        {"posed jpeg named .pos", put("posed.pos", withPose(encoded(FrameFormat::Jpeg), kPose)), ImagePose::Found},
        {"plain png", put("plain.png", encoded(FrameFormat::Png)), ImagePose::NoPose},
        {"plain jpeg", put("plain.jpg", encoded(FrameFormat::Jpeg)), ImagePose::NoPose},
        {"position file named .png", put("pose.png", Bytes(kPose, kPose + std::strlen(kPose))), ImagePose::NotAnImage},
        {"empty file", put("empty.png", Bytes()), ImagePose::NotAnImage},
        {"missing file", folder + "/missing.png", ImagePose::NotAnImage},
        {"folder", folder, ImagePose::NotAnImage},
    };
    for (const auto& c : cases) {
        std::string text = "untouched";
        EXPECT_EQ(findPoseInImageFile(c.path.c_str(), text), c.expected) << c.name;
        // The caller's string may change only when a pose is found. For the other two results it
        // must keep what it held before the call.
        EXPECT_EQ(text, c.expected == ImagePose::Found ? kPose : "untouched") << c.name;
    }
    EXPECT_EQ(noPoseMessage("/some/where.png"), "no pose stored in /some/where.png");
}

TEST_F(ImagePoseFiles, PoseIsAddedToAFileInPlaceOrTheFileIsLeftAlone)
{
    const Bytes png = encoded(FrameFormat::Png);
    const std::string path = put("frame.png", png);
    std::string error;
    ASSERT_TRUE(addPoseTextToImageFile(path.c_str(), kPose, error)) << error;
    EXPECT_EQ(contents(path), withPose(png, kPose));

    const Bytes text(kPose, kPose + std::strlen(kPose));
    const std::string notImage = put("pose.pos", text);
    EXPECT_FALSE(addPoseTextToImageFile(notImage.c_str(), kPose, error));
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // message begins with the path.
    EXPECT_EQ(error.rfind(notImage, 0), 0u) << error;
    EXPECT_EQ(contents(notImage), text);
    const std::string missing = folder + "/missing.png";
    EXPECT_FALSE(addPoseTextToImageFile(missing.c_str(), kPose, error));
    EXPECT_EQ(error, missing + ": No such file or directory");
    // Neither a leftover temporary file nor a newly created missing.png may remain after the one
    // success and two failures.
    EXPECT_EQ(listing(), (std::vector<std::string>{"frame.png", "pose.pos"}));
}

// Open Position File: a picture by its bytes, whatever its name, and a position
// file otherwise; a picture without a pose changes nothing.
// A device is refused before a byte is read, and a pipe without a writer is
// waited on until the waiter gives up: the alarm ends the test should the open
// wait for ever or the read never end.
TEST_F(ImagePoseFiles, OpeningAPictureRestoresItsPoseOrChangesNothing)
{
    const Bytes text(kPose, kPose + std::strlen(kPose));
    const std::string pipe = folder + "/pipe.png";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0666), 0);
    const struct {
        const char* name;
        std::string path;
        PoseOpened expected;
        std::string why = "";
    } cases[] = {
        {"posed png", put("posed.png", withPose(encoded(FrameFormat::Png), kPose)), PoseOpened::Restored},
        {"posed jpeg named .pos", put("posed.pos", withPose(encoded(FrameFormat::Jpeg), kPose)), PoseOpened::Restored},
        {"position file named .jpg", put("pose.jpg", text), PoseOpened::Restored},
        {"plain png", put("plain.png", encoded(FrameFormat::Png)), PoseOpened::NoPoseInImage},
        {"plain jpeg", put("plain.jpg", encoded(FrameFormat::Jpeg)), PoseOpened::NoPoseInImage},
        {"missing", folder + "/missing.png", PoseOpened::Unreadable, "No such file or directory"},
        {"named pipe that nothing writes to", pipe, PoseOpened::Unreadable,
         "cancelled while waiting for a program to write it"},
        {"endless device", "/dev/zero", PoseOpened::Unreadable, "Is a character device, not a regular file"},
    };
    TestPipeWaiter givesUp(2);
    alarm(20);
    const ControlTable start{{9, 9, 9, 9}};
    const std::string startText = positionFileText(Camera(), start);
    for (const auto& c : cases) {
        Camera camera;
        ControlTable controls = start;
        std::string reason;
        testing::internal::CaptureStderr();
        EXPECT_EQ(openPoseFile(c.path.c_str(), camera, controls, &reason), c.expected) << c.name;
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_EQ(positionFileText(camera, controls), c.expected == PoseOpened::Restored ? kPose : startText) << c.name;
        EXPECT_EQ(errors,
                  c.expected == PoseOpened::Unreadable ? "Error: couldn't read position file " + c.path + "\n" : "")
            << c.name;
        EXPECT_EQ(reason, c.why.empty() ? "" : c.path + ": " + c.why) << c.name;
    }
    alarm(0);
}

} // namespace
