// The view's draw pass against a real Mesa context: matrices, viewport and the light rig.
#include "support/OffscreenContext.h"
#include "view/ModelerView.h"

#include <GL/gl.h>
#include <GL/glu.h>
#include <gtest/gtest.h>

#include <cmath>

namespace {

// Entries are in OpenGL's column-major order, so a failure at entry 13 is the y translation.
// EXPECT rather than ASSERT lets one run report each entry that differs.
void expectMatrixNear(const double* actual, const double* expected, const char* what)
{
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(actual[i], expected[i], 1e-9) << what << " entry " << i;
}

TEST(ViewDraw, ProjectionIsPerspectiveTimesViewAndModelviewIdentity)
{
    // Declared before the view, so that a context is current for the view's GL calls and outlives
    // the view.
    OffscreenContext context(340, 296);
    ASSERT_TRUE(context.ok());
    ModelerView view(0, 0, 340, 296, nullptr);
    view.end();
    view.draw();

    // Mode and matrices are read before the test's own glMatrixMode and glLoadIdentity below
    // overwrite them.
    GLint mode = 0;
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    EXPECT_EQ(mode, GL_MODELVIEW);
    double modelview[16], projection[16];
    glGetDoublev(GL_MODELVIEW_MATRIX, modelview);
    glGetDoublev(GL_PROJECTION_MATRIX, projection);
    const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    expectMatrixNear(modelview, identity, "modelview");

    // Independently: GLU's perspective and look-at for the camera's eye.
    glMatrixMode(GL_PROJECTION);
    // The GLU calls multiply onto the current matrix, so it must start as the identity.
    // Perspective first, look-at second gives perspective times view.
    glLoadIdentity();
    // The aspect ratio is about 1.149; integer operands would divide to 1.
    gluPerspective(30, 340.0 / 296.0, 1, 100);
    const Camera& c = view.camera;
    gluLookAt(c.eye[0], c.eye[1], c.eye[2], 0, 0, 0, 0, 1, 0);
    double expected[16];
    glGetDoublev(GL_PROJECTION_MATRIX, expected);
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(projection[i], expected[i], 1e-6) << "projection entry " << i;

    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], 340);
    EXPECT_EQ(viewport[3], 296);
}

TEST(ViewDraw, SetsUpContextAndBothDirectionalLights)
{
    OffscreenContext context;
    ASSERT_TRUE(context.ok());
    ModelerView view(0, 0, 340, 296, nullptr);
    view.end();
    view.draw();

    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_TRUE(glIsEnabled(GL_LIGHTING));
    EXPECT_TRUE(glIsEnabled(GL_LIGHT0));
    EXPECT_TRUE(glIsEnabled(GL_LIGHT1));
    // Normals are rescaled to unit length after the modelview, so a scaled part keeps its shading.
    EXPECT_TRUE(glIsEnabled(GL_NORMALIZE));
    GLint shade = 0;
    glGetIntegerv(GL_SHADE_MODEL, &shade);
    EXPECT_EQ(shade, GL_SMOOTH);

    // Light positions are stored in eye coordinates: the modelview was the identity.
    struct {
        GLenum light;
        // A fourth component of 0 makes the light directional: x, y and z point towards it.
        float position[4];
    } rig[] = {{GL_LIGHT0, {4, 2, -4, 0}}, {GL_LIGHT1, {-2, 1, 5, 0}}};
    for (auto& l : rig) {
        float position[4], diffuse[4];
        glGetLightfv(l.light, GL_POSITION, position);
        glGetLightfv(l.light, GL_DIFFUSE, diffuse);
        for (int i = 0; i < 4; ++i) {
            EXPECT_FLOAT_EQ(position[i], l.position[i]);
            // OpenGL's default diffuse is white for light 0 but black for light 1, so light 1
            // shows that the view sets it.
            EXPECT_FLOAT_EQ(diffuse[i], 1);
        }
    }
}

TEST(ViewDraw, EyeOnLookAtAndZeroHeightStayFinite)
{
    OffscreenContext context;
    ASSERT_TRUE(context.ok());
    // Height 0 would make the aspect ratio a division by zero, and dolly 0 leaves no view
    // direction to normalise. Either could put a NaN or an infinity in the projection.
    ModelerView view(0, 0, 340, 0, nullptr);
    view.end();
    view.camera.setDolly(0);
    view.draw();
    double projection[16];
    glGetDoublev(GL_PROJECTION_MATRIX, projection);
    for (double entry : projection)
        EXPECT_TRUE(std::isfinite(entry));
}

} // namespace
