// A desktop OpenGL context without any window system: EGL on Mesa's surfaceless platform, drawing into a framebuffer
// object.
#ifndef RENDER_OFFSCREENGL_H
#define RENDER_OFFSCREENGL_H

#include "render/base/ByteBuffer.h"

#include <EGL/egl.h>

#include <string>

class OffscreenGl {
public:
    OffscreenGl() = default;
    ~OffscreenGl();
    OffscreenGl(const OffscreenGl&) = delete;
    OffscreenGl& operator=(const OffscreenGl&) = delete;

    // A compatibility-profile context, current on this thread, with a colour
    // (RGBA8) and depth renderbuffer of the size bound for drawing and reading.
    // False with the reason when there is no such context; sizeTooLarge is set
    // when the context is there but the size is beyond what it offers.
    bool open(int width, int height, std::string& error, bool& sizeTooLarge);

    // The largest framebuffer this OpenGL offers: the smaller of
    // GL_MAX_RENDERBUFFER_SIZE and GL_MAX_VIEWPORT_DIMS on each axis.
    int maxWidth() const { return largestWidth; }
    int maxHeight() const { return largestHeight; }

    // Waits for the drawing to finish, then reads the whole framebuffer: rows of
    // packed RGB (or RGBA) bytes, bottom row first, as OpenGL keeps them.
    void readPixels(bool withAlpha, ByteBuffer& pixels) const;

private:
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    unsigned framebuffer = 0;
    unsigned colourBuffer = 0;
    unsigned depthBuffer = 0;
    int width = 0;
    int height = 0;
    int largestWidth = 0;
    int largestHeight = 0;
    mutable ByteBuffer band; // RGBA rows on their way to RGB
};

// The RGBA rows read at a time for an RGB frame.
constexpr std::size_t kReadBandBytes = std::size_t(1) << 20;

#endif
