// The benchmarks' one application and their offscreen contexts.
#include "BenchScene.h"

#include "app/MemoryReuse.h"
#include "app/ModelerApplication.h"
#include "app/ModelerFrame.h"
#include "model/UnicycleControl.h"
#include "support/OffscreenContext.h"

#include <GL/gl.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <utility>

UnicycleModel& benchModel(PictureSize size, DrawMode mode)
{
    static ControlSpec rows[UNICYCLE_CONTROL_COUNT];
    // Kept to the end of the process: Mesa may be gone before static objects are destroyed.
    static auto* contexts = new std::map<std::pair<int, int>, std::unique_ptr<OffscreenContext>>;
    auto& context = (*contexts)[{size.width, size.height}];
    if (!context)
        context = std::make_unique<OffscreenContext>(size.width, size.height);
    if (!context->ok() || !context->makeCurrent()) {
        std::fprintf(stderr, "no offscreen OpenGL context of %d x %d\n", size.width, size.height);
        std::exit(1);
    }
    static UnicycleModel* model = [] {
        // As the modeler starts.
        keepFreedMemoryForReuse();
        fillUnicycleControls(rows);
        ModelerApplication::Instance()->Init(makeUnicycleView, rows, UNICYCLE_CONTROL_COUNT);
        return static_cast<UnicycleModel*>(ModelerApplication::Instance()->Frame()->view);
    }();
    model->size(size.width, size.height);
    selectDrawMode(mode);
    // Each context takes its one-time set-up from the first pass drawn in it.
    model->invalidate();
    model->draw();
    glFinish();
    return *model;
}

std::vector<unsigned char> readBackPixels(PictureSize size)
{
    std::vector<unsigned char> pixels(std::size_t(size.width) * size.height * 3);
    glFinish();
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, size.width, size.height, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    return pixels;
}
