// PNG encoding with libpng into memory: the rows handed over bottom up, no copy of the picture.
#include "render/PngEncoder.h"

#include <png.h>
#include <zlib.h>

#include <csetjmp>

namespace {

struct Output {
    std::vector<unsigned char>* bytes;
    std::string* error;
};

void appendBytes(png_structp png, png_bytep data, png_size_t length)
{
    auto* output = static_cast<Output*>(png_get_io_ptr(png));
    output->bytes->insert(output->bytes->end(), data, data + length);
}

void flushNothing(png_structp) {}

// libpng reports through longjmp; the message is kept for the caller.
void failEncoding(png_structp png, png_const_charp message)
{
    auto* output = static_cast<Output*>(png_get_error_ptr(png));
    *output->error = std::string("cannot encode the image: ") + message;
    png_longjmp(png, 1);
}

void ignoreWarning(png_structp, png_const_charp) {}

} // namespace

bool encodePng(const unsigned char* pixels, int width, int height, int channels, const std::string& textKeyword,
               const std::string& text, std::vector<unsigned char>& bytes, std::string& error,
               const PngSettings& settings)
{
    bytes.clear();
    Output output{&bytes, &error};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &output, failEncoding, ignoreWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        error = "cannot encode the image: out of memory";
        return false;
    }
    // Everything libpng touches after setjmp is set up before it.
    std::vector<png_bytep> rows(height > 0 ? std::size_t(height) : 0);
    const std::size_t stride = std::size_t(width) * channels;
    for (int y = 0; y < height; ++y)
        rows[y] = const_cast<png_bytep>(pixels + std::size_t(height - 1 - y) * stride);
    png_text chunk{};
    chunk.compression = PNG_TEXT_COMPRESSION_NONE;
    chunk.key = const_cast<char*>(textKeyword.c_str());
    chunk.text = const_cast<char*>(text.c_str());
    chunk.text_length = text.size();

    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        bytes.clear();
        return false;
    }
    png_set_write_fn(png, &output, appendBytes, flushNothing);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8,
                 channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, settings.zlibLevel);
    png_set_compression_strategy(png, settings.zlibStrategy);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, settings.filter);
    if (!textKeyword.empty())
        png_set_text(png, info, &chunk, 1);
    bytes.reserve(stride * height / 8 + 1024);
    png_set_rows(png, info, rows.data());
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}
