// The orbit camera: initial eye, the three drags, the elevation wrap and the up-vector bounds.
#include "view/Camera.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

namespace {

const float kTwoPi = 6.2831855f;

struct DragCase {
    const char* name;
    DragKind kind;
    int dx, dy;
    float elevation, azimuth, dolly;
    float lookAt[3];
};

// A case shows as its name in failure messages, not as the bytes of the struct.
void PrintTo(const DragCase& c, std::ostream* out) { *out << c.name; }

class CameraDrag : public ::testing::TestWithParam<DragCase> {};

// One drag from the initial camera: press at (100, 100), one drag event, release.
TEST_P(CameraDrag, MovesFromTheInitialCamera)
{
    const DragCase& c = GetParam();
    Camera camera;
    camera.beginDrag(c.kind, 100, 100);
    camera.continueDrag(100 + c.dx, 100 + c.dy);
    camera.endDrag(100 + c.dx, 100 + c.dy);
    EXPECT_EQ(camera.dragKind, DragNone);
    EXPECT_NEAR(camera.elevation, c.elevation, 1e-5);
    EXPECT_NEAR(camera.azimuth, c.azimuth, 1e-5);
    EXPECT_NEAR(camera.dolly, c.dolly, 1e-5);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(camera.lookAt[i], c.lookAt[i], 1e-3) << "lookAt " << i;
    EXPECT_TRUE(camera.dirty);
}

INSTANTIATE_TEST_SUITE_P(
    Camera, CameraDrag,
    ::testing::Values(DragCase{"orbit90Right45Down", DragOrbit, 90, 45, 0.7f, 3.1415927f - 1, -20, {0, 0, 0}},
                      DragCase{
                          "orbit30UpWraps", DragOrbit, 0, -30, 0.2f - 1.0f / 3 + kTwoPi, 3.1415927f, -20, {0, 0, 0}},
                      DragCase{"dolly50Up", DragDolly, 0, -50, 0.2f, 3.1415927f, -16, {0, 0, 0}},
                      DragCase{"pan33Right", DragPan, 33, 0, 0.2f, 3.1415927f, -20, {-0.99f, 0, 0}},
                      // The eye at (0, 20 sin 0.2, 20 cos 0.2): screen up is (0, cos 0.2, -sin 0.2), and a
                      // drag down moves the look-at point 0.6 along it, so the model follows the mouse down.
                      DragCase{"pan20Down", DragPan, 0, 20, 0.2f, 3.1415927f, -20, {0, 0.5880399f, -0.1192016f}}),
    [](const ::testing::TestParamInfo<DragCase>& info) { return std::string(info.param.name); });

TEST(Camera, InitialEyeAndUp)
{
    Camera camera;
    EXPECT_NEAR(camera.eye[0], 0.0000017, 1e-6);
    EXPECT_NEAR(camera.eye[1], 3.973387, 1e-5);
    EXPECT_NEAR(camera.eye[2], 19.601332, 1e-5);
    EXPECT_EQ(camera.up[0], 0);
    EXPECT_EQ(camera.up[1], 1);
    EXPECT_EQ(camera.up[2], 0);
    EXPECT_FALSE(camera.dirty);
}

TEST(Camera, OrbitBelowTheHorizonKeepsUpright)
{
    Camera camera;
    camera.beginDrag(DragOrbit, 0, 30);
    camera.continueDrag(0, 0);
    camera.updateEye();
    EXPECT_NEAR(camera.elevation, 6.14985, 1e-4);
    EXPECT_LT(camera.eye[1], 0);
    EXPECT_EQ(camera.up[1], 1);
}

TEST(Camera, UpFlipsOnlyStrictlyBetweenTheBounds)
{
    struct {
        float elevation;
        float up;
    } cases[] = {
        {1.5707964f, 1}, {1.5708f, -1}, {3.0f, -1}, {4.7123885f, -1}, {4.712389f, 1}, {6.0f, 1}, {kTwoPi + 3.0f, -1},
    };
    for (auto c : cases) {
        Camera camera;
        camera.setElevation(c.elevation);
        camera.updateEye();
        EXPECT_EQ(camera.up[1], c.up) << "elevation " << c.elevation;
    }
    // fmod of a negative value stays negative: upright. setElevation would wrap it, so set the field.
    Camera camera;
    camera.elevation = -3.0f - kTwoPi;
    camera.updateEye();
    EXPECT_EQ(camera.up[1], 1);
}

TEST(Camera, PanMovesEyeWithLookAtAndKeepsScreenUp)
{
    Camera camera;
    float eyeBefore[3] = {camera.eye[0], camera.eye[1], camera.eye[2]};
    camera.beginDrag(DragPan, 0, 0);
    camera.continueDrag(33, 0);
    camera.updateEye();
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(camera.eye[i] - eyeBefore[i], camera.lookAt[i], 1e-5);
    EXPECT_EQ(camera.up[1], 1);
}

TEST(Camera, EachDragStepMeasuresFromThePreviousEvent)
{
    Camera camera;
    camera.beginDrag(DragDolly, 10, 100);
    camera.continueDrag(10, 90); // 10 up from the press
    EXPECT_NEAR(camera.dolly, -20 + 0.8, 1e-5);
    camera.continueDrag(10, 85); // 5 more up from the last drag
    EXPECT_NEAR(camera.dolly, -20 + 1.2, 1e-5);
    EXPECT_EQ(camera.lastY, 85);
}

TEST(Camera, DragWithNoDragInProgressOnlyTracksTheMouse)
{
    Camera camera;
    camera.continueDrag(40, 50);
    EXPECT_EQ(camera.lastX, 40);
    EXPECT_EQ(camera.lastY, 50);
    EXPECT_FALSE(camera.dirty);
    EXPECT_EQ(camera.elevation, 0.2f);
    EXPECT_EQ(camera.dolly, -20);
}

TEST(Camera, DollyThroughZeroStaysFinite)
{
    Camera camera;
    camera.setDolly(0);
    camera.updateEye();
    camera.beginDrag(DragPan, 0, 0);
    camera.continueDrag(20, 20); // no screen axes: the look-at point stays
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(camera.lookAt[i], 0);
    camera.setDolly(5);
    camera.updateEye();
    EXPECT_LT(camera.eye[2], 0); // a positive dolly puts the eye on the -z side
    EXPECT_TRUE(std::isfinite(camera.eye[0]) && std::isfinite(camera.eye[1]) && std::isfinite(camera.eye[2]));
}

// The wrapped value, worked out independently in double precision: e + n 2 pi in [0, 2 pi).
double oneTurnOrMore(double elevation)
{
    const double turn = double(kTwoPi);
    if (elevation >= 0)
        return elevation;
    if (elevation >= -turn)
        return elevation + turn;
    return elevation - std::floor(elevation / turn) * turn;
}

TEST(Camera, NegativeElevationsComeIntoOneTurn)
{
    // From -2 pi up a single turn is added, as ever; below it the value lands in [0, 2 pi).
    const float cases[] = {0.3f,
                           7.0f,
                           0.0f,
                           -0.5f,
                           -1e-8f,
                           -kTwoPi,
                           -kTwoPi - 0.5f,
                           -20.f,
                           -25.1f,
                           -1000.f,
                           -1e6f,
                           -2 * kTwoPi,
                           -3 * kTwoPi + 1e-3f};
    for (float value : cases) {
        Camera camera;
        camera.setElevation(value);
        EXPECT_NEAR(camera.elevation, oneTurnOrMore(value), 1e-5 + 1e-7 * std::fabs(value)) << "elevation " << value;
        if (value < -kTwoPi) {
            EXPECT_GE(camera.elevation, 0) << value;
            EXPECT_LT(camera.elevation, kTwoPi) << value;
        }
    }
    // Values at and above -2 pi behave exactly as a single added turn.
    for (float value : {-kTwoPi, -3.0f, -0.5f, -1e-8f}) {
        Camera camera;
        camera.setElevation(value);
        EXPECT_EQ(camera.elevation, value + kTwoPi) << value;
    }
}

TEST(Camera, LongUpwardOrbitComesIntoOneTurn)
{
    const struct {
        int up; // pixels dragged upward in one event
        double elevation;
    } cases[] = {
        {30, 0.2 - 30 / 90.0 + 6.2831855},
        {600, 0.2 - 600 / 90.0 + 2 * 6.2831855},   // past one turn down in one step
        {2000, 0.2 - 2000 / 90.0 + 4 * 6.2831855}, // past three
    };
    for (const auto& c : cases) {
        Camera camera;
        camera.beginDrag(DragOrbit, 50, 100 + c.up);
        camera.continueDrag(50, 100);
        EXPECT_NEAR(camera.elevation, c.elevation, 1e-4) << c.up << " pixels up";
    }
}

TEST(Camera, SettersMarkDirtyAndWrapNegativeElevation)
{
    Camera camera;
    camera.setElevation(-0.5f);
    EXPECT_FLOAT_EQ(camera.elevation, -0.5f + kTwoPi);
    EXPECT_TRUE(camera.dirty);
    camera.updateEye();
    camera.setTwist(1);
    EXPECT_TRUE(camera.dirty);
    camera.setLookAt(1, 2, 3);
    camera.updateEye();
    EXPECT_NEAR(camera.eye[0] - 1, 0.0000017, 1e-5);
}

// A pan of 33 pixels right as the first step after a change of the camera, with no draw between
// them: it moves the look-at point 0.99 against screen right as the changed camera sees it. With
// the eye at azimuth a, screen right is (-cos a, 0, sin a) for a negative dolly and the opposite
// for a positive one; worked out by hand from the placement Ry(a) Rx(e) T(0, 0, dolly) and
// up x (eye - look-at).
TEST(Camera, PanFirstAfterASetterOrAnOrbitUsesTheNewEye)
{
    const double a = 3.14159265 - 1; // after the orbit: 90 pixels right
    const struct {
        const char* what;
        void (*change)(Camera&);
        double lookAt[3];
    } cases[] = {
        {"setAzimuth(pi/2)", [](Camera& c) { c.setAzimuth(1.5707964f); }, {0, 0, -0.99}},
        {"setDolly(20), the eye on the other side", [](Camera& c) { c.setDolly(20); }, {0.99, 0, 0}},
        {"setLookAt(5, 0, 0)", [](Camera& c) { c.setLookAt(5, 0, 0); }, {5 - 0.99, 0, 0}},
        {"an orbit 90 pixels right",
         [](Camera& c) {
             c.beginDrag(DragOrbit, 100, 100);
             c.continueDrag(190, 100);
             c.endDrag(190, 100);
         },
         {0.99 * std::cos(a), 0, -0.99 * std::sin(a)}},
    };
    for (const auto& c : cases) {
        Camera camera;
        c.change(camera);
        camera.beginDrag(DragPan, 100, 100);
        camera.continueDrag(133, 100);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(camera.lookAt[i], c.lookAt[i], 1e-4) << c.what << ", look-at " << i;
    }
}

} // namespace
