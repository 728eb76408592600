// The unicycle's application, sliders and offscreen context for the model's GL tests.
#ifndef TESTS_GL_UNICYCLETESTSUPPORT_H
#define TESTS_GL_UNICYCLETESTSUPPORT_H

#include "app/ModelerApplication.h"
#include "app/ModelerFrame.h"
#include "model/UnicycleControl.h"
#include "model/UnicycleModel.h"
#include "support/GlTrace.h"
#include "support/OffscreenContext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

// The real control table and sliders (they need the test's own X display), the model
// view that Init built, and a current offscreen context for the GL calls.
class UnicycleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(context.ok());
        fillUnicycleControls(rows);
        ModelerApplication::Instance()->Init(makeUnicycleView, rows, UNICYCLE_CONTROL_COUNT);
        model = static_cast<UnicycleModel*>(ModelerApplication::Instance()->Frame()->view);
    }
    void TearDown() override
    {
        glFinish();
        ModelerApplication::Destroy();
    }

    static void set(UnicycleControl control, double value)
    {
        ModelerApplication::Instance()->SetControlValue(control, value);
    }

    OffscreenContext context;
    ControlSpec rows[UNICYCLE_CONTROL_COUNT];
    UnicycleModel* model = nullptr;
};

inline bool isMeshMode(GLenum mode) { return mode == GL_TRIANGLE_STRIP || mode == GL_LINE_LOOP; }

inline double distance(double ax, double ay, double az, double bx, double by, double bz)
{
    return std::sqrt((ax - bx) * (ax - bx) + (ay - by) * (ay - by) + (az - bz) * (az - bz));
}

inline bool allFinite(const GlTrace& trace)
{
    for (const TracedBatch& batch : trace.batches())
        for (const TracedVertex& v : batch.vertices)
            for (double c : {v.x, v.y, v.z, v.nx, v.ny, v.nz})
                if (!std::isfinite(c))
                    return false;
    return true;
}

#endif
