// The surfaceless EGL display, its compatibility context and the framebuffer object the model is drawn into.
#include "render/frame/OffscreenGl.h"

#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>

namespace {

// Framebuffer objects are OpenGL 3.0; their entry points come from EGL.
struct FramebufferCalls {
    PFNGLGENFRAMEBUFFERSPROC genFramebuffers;
    PFNGLBINDFRAMEBUFFERPROC bindFramebuffer;
    PFNGLDELETEFRAMEBUFFERSPROC deleteFramebuffers;
    PFNGLGENRENDERBUFFERSPROC genRenderbuffers;
    PFNGLBINDRENDERBUFFERPROC bindRenderbuffer;
    PFNGLDELETERENDERBUFFERSPROC deleteRenderbuffers;
    PFNGLRENDERBUFFERSTORAGEPROC renderbufferStorage;
    PFNGLFRAMEBUFFERRENDERBUFFERPROC framebufferRenderbuffer;
    PFNGLCHECKFRAMEBUFFERSTATUSPROC checkFramebufferStatus;
    PFNGLFRAMEBUFFERPARAMETERIPROC framebufferParameteri; // OpenGL 4.3

    bool load()
    {
        genFramebuffers = (PFNGLGENFRAMEBUFFERSPROC)eglGetProcAddress("glGenFramebuffers");
        bindFramebuffer = (PFNGLBINDFRAMEBUFFERPROC)eglGetProcAddress("glBindFramebuffer");
        deleteFramebuffers = (PFNGLDELETEFRAMEBUFFERSPROC)eglGetProcAddress("glDeleteFramebuffers");
        genRenderbuffers = (PFNGLGENRENDERBUFFERSPROC)eglGetProcAddress("glGenRenderbuffers");
        bindRenderbuffer = (PFNGLBINDRENDERBUFFERPROC)eglGetProcAddress("glBindRenderbuffer");
        deleteRenderbuffers = (PFNGLDELETERENDERBUFFERSPROC)eglGetProcAddress("glDeleteRenderbuffers");
        renderbufferStorage = (PFNGLRENDERBUFFERSTORAGEPROC)eglGetProcAddress("glRenderbufferStorage");
        framebufferRenderbuffer = (PFNGLFRAMEBUFFERRENDERBUFFERPROC)eglGetProcAddress("glFramebufferRenderbuffer");
        checkFramebufferStatus = (PFNGLCHECKFRAMEBUFFERSTATUSPROC)eglGetProcAddress("glCheckFramebufferStatus");
        framebufferParameteri = (PFNGLFRAMEBUFFERPARAMETERIPROC)eglGetProcAddress("glFramebufferParameteri");
        return genFramebuffers && bindFramebuffer && deleteFramebuffers && genRenderbuffers && bindRenderbuffer &&
            deleteRenderbuffers && renderbufferStorage && framebufferRenderbuffer && checkFramebufferStatus;
    }
};

FramebufferCalls gl;

std::string eglProblem(const char* what)
{
    char code[16];
    std::snprintf(code, sizeof code, "0x%04x", unsigned(eglGetError()));
    return std::string("no offscreen OpenGL: ") + what + " failed (EGL error " + code + ")";
}

} // namespace

OffscreenGl::~OffscreenGl()
{
    if (context != EGL_NO_CONTEXT) {
        // Mesa may still be drawing on its own threads; it must finish before the context goes.
        glFinish();
        if (framebuffer)
            gl.deleteFramebuffers(1, &framebuffer);
        if (colourBuffer)
            gl.deleteRenderbuffers(1, &colourBuffer);
        if (depthBuffer)
            gl.deleteRenderbuffers(1, &depthBuffer);
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(display, context);
    }
    if (display != EGL_NO_DISPLAY)
        eglTerminate(display);
}

bool OffscreenGl::open(int newWidth, int newHeight, std::string& error, bool& sizeTooLarge)
{
    sizeTooLarge = false;
    auto getPlatformDisplay = (PFNEGLGETPLATFORMDISPLAYEXTPROC)eglGetProcAddress("eglGetPlatformDisplayEXT");
    if (!getPlatformDisplay) {
        error = "no offscreen OpenGL: EGL lacks eglGetPlatformDisplayEXT";
        return false;
    }
    display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY) {
        error = eglProblem("the surfaceless display");
        return false;
    }
    if (!eglInitialize(display, nullptr, nullptr)) {
        error = eglProblem("eglInitialize");
        display = EGL_NO_DISPLAY;
        return false;
    }
    if (!eglBindAPI(EGL_OPENGL_API)) {
        error = eglProblem("eglBindAPI(EGL_OPENGL_API)");
        return false;
    }
    // No config and no surface: everything is drawn into the framebuffer object.
    const EGLint attributes[] = {EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT,
                                 EGL_NONE};
    context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    if (context == EGL_NO_CONTEXT) {
        error = eglProblem("a compatibility-profile context");
        return false;
    }
    if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
        error = eglProblem("eglMakeCurrent");
        return false;
    }
    if (!gl.load()) {
        error = "no offscreen OpenGL: the context has no framebuffer objects";
        return false;
    }

    GLint renderbufferSize = 0, viewport[2] = {0, 0};
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &renderbufferSize);
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport);
    largestWidth = std::min(renderbufferSize, viewport[0]);
    largestHeight = std::min(renderbufferSize, viewport[1]);
    if (newWidth > largestWidth || newHeight > largestHeight) {
        sizeTooLarge = true;
        error = "larger than this OpenGL offers, " + std::to_string(largestWidth) + "x" +
            std::to_string(largestHeight) + " (GL_MAX_RENDERBUFFER_SIZE and GL_MAX_VIEWPORT_DIMS)";
        return false;
    }

    width = newWidth;
    height = newHeight;
    gl.genRenderbuffers(1, &colourBuffer);
    gl.bindRenderbuffer(GL_RENDERBUFFER, colourBuffer);
    gl.renderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    // 24 bits, as the window's visual has: the same depth tests as on screen.
    gl.genRenderbuffers(1, &depthBuffer);
    gl.bindRenderbuffer(GL_RENDERBUFFER, depthBuffer);
    gl.renderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
    gl.genFramebuffers(1, &framebuffer);
    gl.bindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    gl.framebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colourBuffer);
    gl.framebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depthBuffer);
    // Mesa keeps a window's rows top first and rasterises it that way round, a
    // framebuffer object the other way, which moves shading by one level here and
    // there. Flipped like a window (GL_MESA_framebuffer_flip_y), the frame is the
    // modeler's to the last bit; without the extension it is merely very close.
    if (gl.framebufferParameteri) {
        gl.framebufferParameteri(GL_FRAMEBUFFER, GL_FRAMEBUFFER_FLIP_Y_MESA, GL_TRUE);
        glGetError();
    }
    if (glGetError() != GL_NO_ERROR || gl.checkFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        error = "no offscreen OpenGL: cannot make a " + std::to_string(width) + "x" + std::to_string(height) +
            " framebuffer (out of memory?)";
        return false;
    }
    glDrawBuffer(GL_COLOR_ATTACHMENT0);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    return true;
}

void OffscreenGl::readPixels(bool withAlpha, ByteBuffer& pixels) const
{
    const std::size_t rowPixels = std::size_t(width);
    pixels.resize(rowPixels * std::size_t(height) * (withAlpha ? 4 : 3));
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    if (withAlpha) {
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        return;
    }
    // Mesa reads RGBA straight from its framebuffer and RGB by a slower general
    // path (about three times the time at 1920x1080): RGB is read as RGBA, a
    // band of rows at a time into a buffer of the band's size, and packed.
    const int bandRows = std::max(1, int(kReadBandBytes / (rowPixels * 4)));
    band.resize(rowPixels * 4 * std::size_t(std::min(bandRows, height)));
    for (int row = 0; row < height; row += bandRows) {
        const int rows = std::min(bandRows, height - row);
        glReadPixels(0, row, width, rows, GL_RGBA, GL_UNSIGNED_BYTE, band.data());
        const unsigned char* from = band.data();
        unsigned char* to = pixels.data() + rowPixels * 3 * std::size_t(row);
        for (std::size_t i = 0, n = rowPixels * std::size_t(rows); i < n; ++i, from += 4, to += 3) {
            to[0] = from[0];
            to[1] = from[1];
            to[2] = from[2];
        }
    }
}
