// The frame image: the view read back and saved upright as PNG or JPEG.
#include "files/FrameImage.h"

#include "files/ImagePose.h"
#include "files/SafeCImg.h"
#include "files/SafeSave.h"
#include "view/ModelerView.h"

#include <FL/gl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

namespace {

// The bytes a FILE* stream collects in memory; growing it fails only when
// memory runs out, which libjpeg would otherwise meet on a full disk.
class MemoryStream {
public:
    MemoryStream() : file(open_memstream(&data, &size)) {}
    // The stream is closed before the buffer is freed, since closing still flushes into it. After
    // finish() only the buffer is left to release.
    ~MemoryStream()
    {
        if (file)
            std::fclose(file);
        std::free(data);
    }
    // A copy would close the same stream and free the same buffer twice.
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;

    FILE* stream() const { return file; }

    // Closes the stream and hands over its bytes; false when any write failed.
    bool finish(std::vector<unsigned char>& bytes)
    {
        // The error flag has to be read while the stream still exists. fclose then stands first in
        // its condition, so the stream is closed even after a failed write.
        bool written = !std::ferror(file);
        written = std::fclose(file) == 0 && written;
        file = nullptr;
        // open_memstream guarantees data and size only after a flush or close, so the copy waits
        // until here.
        if (written)
            bytes.assign(data, data + size);
        return written;
    }

private:
    // data and size stay declared before file: members are initialised in this order, and
    // open_memstream is handed the addresses of both.
    char* data = nullptr;
    std::size_t size = 0;
    FILE* file;
};

// The checks libjpeg would otherwise make with its default error handler,
// which ends the process.
const char* frameSizeProblem(int width, int height, FrameFormat format)
{
    if (width <= 0 || height <= 0)
        return "the view has no pixels";
    if (format == FrameFormat::Jpeg && (width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION))
        return "the view is too large for a JPEG file";
    return nullptr;
}

} // namespace

// The match is exact and case-sensitive: ".JPG" and ".jpeg" both give None.
FrameFormat frameFormatOf(const char* extension)
{
    if (std::strcmp(extension, ".jpg") == 0)
        return FrameFormat::Jpeg;
    if (std::strcmp(extension, ".png") == 0)
        return FrameFormat::Png;
    return FrameFormat::None;
}

// Turns bottom-up interleaved RGB into top-down planes, all red, then green, then blue. In a 2 x 2
// image, row y = 0 is read from byte 6, and its pixel x = 1 (bytes 9, 10, 11) lands at planar 1, 5
// and 9.
void planarFromReadBack(const unsigned char* pixels, int width, int height, unsigned char* planar)
{
    const std::size_t planeSize = std::size_t(width) * height;
    for (int y = 0; y < height; ++y) {
        const unsigned char* source = pixels + std::size_t(height - 1 - y) * width * 3;
        const std::size_t rowStart = std::size_t(y) * width;
        for (std::size_t x = 0; x < std::size_t(width); ++x) {
            planar[rowStart + x] = source[3 * x];
            planar[planeSize + rowStart + x] = source[3 * x + 1];
            planar[2 * planeSize + rowStart + x] = source[3 * x + 2];
        }
    }
}

// Any format but Jpeg is encoded as PNG here, so a caller must sort out None first.
bool encodeFrameImage(const unsigned char* pixels, int width, int height, FrameFormat format, int quality,
                      std::vector<unsigned char>& bytes, std::string& error)
{
    if (const char* problem = frameSizeProblem(width, height, format)) {
        error = problem;
        return false;
    }
    try {
        std::vector<unsigned char> planar(std::size_t(width) * height * 3);
        planarFromReadBack(pixels, width, height, planar.data());
        const cimg_library::CImg<unsigned char> image(planar.data(), width, height, 1, 3);

        MemoryStream memory;
        if (!memory.stream()) {
            error = std::string("cannot encode the image: ") + std::strerror(errno);
            return false;
        }
        // The quality goes to the writer as entered; it clamps it to 100.
        if (format == FrameFormat::Jpeg)
            image.save_jpeg(memory.stream(), static_cast<unsigned int>(quality));
        else
            image.save_png(memory.stream());
        if (!memory.finish(bytes)) {
            error = "cannot encode the image: out of memory";
            return false;
        }
    } catch (const std::exception& failure) {
        // Running out of memory for the planes arrives here as well as CImg's own errors.
        error = failure.what();
        return false;
    }
    return true;
}

bool writeFrameImage(const char* path, const unsigned char* pixels, int width, int height, const char* extension,
                     int quality, std::string& error, const std::string& poseText)
{
    FrameFormat format = frameFormatOf(extension);
    // An unknown extension counts as success, though nothing is written.
    if (format == FrameFormat::None)
        return true;
    std::vector<unsigned char> bytes;
    if (!encodeFrameImage(pixels, width, height, format, quality, bytes, error)) {
        error = std::string(path) + ": " + error;
        return false;
    }
    // The pose goes into the encoded bytes before saving, so a failure here leaves the file at
    // path untouched.
    if (!poseText.empty() && !addPoseText(bytes, poseText)) {
        error = std::string(path) + ": cannot store the pose in the image";
        return false;
    }
    return saveBytes(path, bytes.data(), bytes.size(), error);
}

std::vector<unsigned char> readBackFrame(ModelerView& view)
{
    const int width = view.w();
    const int height = view.h();
    view.make_current();
    view.draw();

    // Negative sizes become 0 before they can wrap to a huge unsigned count.
    std::vector<unsigned char> pixels(std::size_t(width > 0 ? width : 0) * (height > 0 ? height : 0) * 3);
    if (!pixels.empty()) {
        glReadBuffer(GL_BACK);
        // With the default alignment of 4, a row 5 pixels wide would take 16 bytes instead of 15
        // and overrun the buffer.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glPixelStorei(GL_PACK_ROW_LENGTH, width);
        glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
        // These are OpenGL's defaults, not whatever values were in force before the call.
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    }
    return pixels;
}
