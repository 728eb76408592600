// An offscreen Mesa OpenGL context, current for as long as the object lives.
#ifndef TESTS_SUPPORT_OFFSCREENCONTEXT_H
#define TESTS_SUPPORT_OFFSCREENCONTEXT_H

#include <GL/osmesa.h>

#include <cstddef>
#include <vector>

class OffscreenContext {
public:
    explicit OffscreenContext(int width = 340, int height = 296);
    ~OffscreenContext(); // finishes pending rendering first: Mesa crashes destroying a busy context
    OffscreenContext(const OffscreenContext&) = delete;
    OffscreenContext& operator=(const OffscreenContext&) = delete;

    bool ok() const { return context != nullptr; }
    // Makes this context current again after another one was.
    bool makeCurrent();
    int width() const { return w; }
    int height() const { return h; }
    // RGBA bytes, bottom row first, as OpenGL reads them.
    const unsigned char* pixels() const { return buffer.data(); }

private:
    OSMesaContext context = nullptr;
    int w, h;
    std::vector<unsigned char> buffer;
};

#endif
