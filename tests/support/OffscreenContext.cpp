// An offscreen Mesa context with a depth buffer, rendering into memory.
#include "support/OffscreenContext.h"

#include <GL/gl.h>

// Creates a Mesa context that draws into the object's own buffer, sized at four bytes per pixel,
// and makes it current at once. If either step fails, context ends up null, and ok() and
// makeCurrent() return false.
OffscreenContext::OffscreenContext(int width, int height)
    : w(width), h(height), buffer(static_cast<std::size_t>(width) * height * 4)
{
    context = OSMesaCreateContextExt(OSMESA_RGBA, 24, 0, 0, nullptr);
    if (context && !OSMesaMakeCurrent(context, buffer.data(), GL_UNSIGNED_BYTE, w, h)) {
        OSMesaDestroyContext(context);
        context = nullptr;
    }
}

bool OffscreenContext::makeCurrent()
{
    return context && OSMesaMakeCurrent(context, buffer.data(), GL_UNSIGNED_BYTE, w, h);
}

OffscreenContext::~OffscreenContext()
{
    if (context) {
        glFinish();
        OSMesaDestroyContext(context);
    }
}
