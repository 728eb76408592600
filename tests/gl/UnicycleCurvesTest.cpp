// The vector helpers and the unicycle's curves, against values worked out by hand and OpenGL's own rotation.
#include "UnicycleTestSupport.h"

#include "model/Curves.h"

#include <GL/gl.h>

#include <functional>
#include <initializer_list>
#include <utility>

namespace {

// Each row names one curve evaluation: the sliders to move, the call to make and the point it must
// return. The first test runs the rows through one loop, while the tests after it check what a
// table of points cannot: agreement with OpenGL, inverse turns, a zero axis and sliders moved
// between calls.
struct CurveCase {
    const char* what;
    // The list only refers to its elements, which live as long as the table initialised with them,
    // so don't keep a copy of a row beyond that.
    std::initializer_list<std::pair<UnicycleControl, double>> sliders;
    // Deferred because the table is built before the loop sets the row's sliders, and the curves
    // depend on them.
    std::function<Vec3()> evaluate;
    Vec3 expected;
    // Zero demands exact equality, since EXPECT_NEAR accepts a difference equal to the tolerance.
    double tolerance;
};

Vec3 rotateBy(double angle, float ax, float ay, float az, Vec3 p)
{
    // The point goes in with w = 1 and w is dropped on return; a row of the table checks
    // separately that rotation keeps it.
    Vec4 r = transformPoint(axisRotation(angle, ax, ay, az), {p.x, p.y, p.z, 1});
    return {r.x, r.y, r.z};
}

using UnicycleCurves = UnicycleTest;

TEST_F(UnicycleCurves, ValuesAtTheirEdges)
{
    // Short of the true quarter turn by about 2.7e-8, so a circle of radius 2 misses its axis by
    // about 5.4e-8, within the 1e-7 allowed.
    const double halfPi = 3.1415926 / 2;
    const CurveCase cases[] = {
        {"cross product", {}, [] { return crossProduct(1, 2, 3, 4, 5, 6); }, {-3, 6, -3}, 0},
        {"quarter turn about an unnormalised z",
         {},
         [&] {
             return rotateBy(halfPi, 0, 0, 2, {1, 0, 0});
         },
         {0, 1, 0},
         1e-7},
        {"third of a turn about (3, 3, 3) cycles the axes",
         {},
         [] {
             return rotateBy(2 * 3.1415926 / 3, 3, 3, 3, {1, 0, 0});
         },
         {0, 1, 0},
         1e-7},
        {"rotation keeps the w of a point",
         {},
         [] {
             // Moves w into x so that the loop's three comparisons can check it.
             Vec4 r = transformPoint(axisRotation(1, 1, 2, 3), {1, 2, 3, 1});
             return Vec3{r.w, 0, 0};
         },
         {1, 0, 0},
         0},
        {"circle start", {}, [] { return circlePoint(0, 2); }, {2, 0, 0}, 0},
        {"circle quarter", {}, [&] { return circlePoint(halfPi, 2); }, {0, 2, 0}, 1e-7},
        {"coil start", {}, [] { return coilPath(0); }, {0, 0.25, 0}, 1e-15},
        {"coil end", {}, [] { return coilPath(15.707963); }, {0, -0.25, 0.5}, 1e-6},
        {"coil end, stiffness 2", {{COIL_STIFFNESS, 2}}, [] { return coilPath(15.707963); }, {0, -0.25, 1}, 1e-6},
        {"coil end, stem height 1", {{STEM_HEIGHT, 1}}, [] { return coilPath(15.707963); }, {0, -0.5, 1}, 1e-6},
        // The seven-decimal pi leaves the spoke short of the rim by 0.5 * (2 pi - 6.2831852).
        {"spoke end", {}, [] { return spokePath(6.2831852); }, {0, -5.358979e-8, 1}, 1e-13},
        {"spoke middle, wheel 2", {{WHEEL_DIAMETER, 2}}, [&] { return spokePath(halfPi); }, {0, 1, 0.5}, 1e-7},
        {"rim, wheel 2", {{WHEEL_DIAMETER, 2}}, [] { return rimPath(0); }, {2, 0, 0}, 0},
        {"tyre section, wheel 2", {{WHEEL_DIAMETER, 2}}, [] { return tyreSection(0); }, {0.16, 0, 0}, 1e-15},
        {"spoke section, wheel 2", {{WHEEL_DIAMETER, 2}}, [&] { return spokeSection(halfPi); }, {0, 0.04, 0}, 1e-8},
        {"wire section", {}, [] { return wireSection(0); }, {0.05, 0, 0}, 0},
        {"arm", {}, [] { return armPath(0.7); }, {0, 0, 0.7}, 0},
        {"seat waist", {}, [] { return seatProfile(0); }, {0, 0.125, 0}, 0},
        {"seat end", {}, [] { return seatProfile(0.5); }, {0, 0.375, 0.5}, 0},
        {"seat end, size 3", {{SEAT_SIZE, 3}}, [] { return seatProfile(-1.5); }, {0, 2.625, -1.5}, 1e-15},
        {"track start", {}, [] { return trackPath(0); }, {0, 0, 0}, 0},
        {"track end", {}, [] { return trackPath(25.1327408); }, {0, -5.02654816, 12.5663704}, 1e-5},
        {"track section edge", {}, [] { return trackSection(-1); }, {-1, -1, 0}, 0},
    };
    for (const CurveCase& c : cases) {
        // Resets every control before each row. Otherwise the stiffness of 2 would carry into the
        // stem height row, whose coil would climb 1 * 2 instead of the expected 1.
        fillUnicycleControls(rows);
        for (int i = 0; i < UNICYCLE_CONTROL_COUNT; ++i)
            set(UnicycleControl(i), rows[i].value);
        for (const auto& slider : c.sliders)
            set(slider.first, slider.second);
        Vec3 v = c.evaluate();
        EXPECT_NEAR(v.x, c.expected.x, c.tolerance) << c.what;
        EXPECT_NEAR(v.y, c.expected.y, c.tolerance) << c.what;
        EXPECT_NEAR(v.z, c.expected.z, c.tolerance) << c.what;
    }
}

TEST_F(UnicycleCurves, AxisRotationIsOpenGLsRotationInRadians)
{
    // None of the axes but (0, 1, 0) has unit length, so the comparison also covers normalisation,
    // which glRotated does itself.
    struct {
        double degrees;
        float x, y, z;
    } rotations[] = {{90, 0, 0, 2}, {-37.5, 1, 2, 3}, {180, 0, 1, 0}, {300, -4, 0.5f, 1}};
    for (const auto& r : rotations) {
        glMatrixMode(GL_MODELVIEW);
        // glRotated multiplies onto the current matrix, so it must start from the identity for the
        // readback to hold the rotation alone.
        glLoadIdentity();
        glRotated(r.degrees, r.x, r.y, r.z);
        double gl[16];
        glGetDoublev(GL_MODELVIEW_MATRIX, gl);
        // Row 0, column 1 is m[1] here but gl[4] in OpenGL's array.
        Mat4 m = axisRotation(r.degrees * 3.141592653589793 / 180, r.x, r.y, r.z);
        // Ours is row-major, OpenGL's column-major.
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                EXPECT_NEAR(m.m[4 * i + j], gl[4 * j + i], 1e-6)
                    << r.degrees << " degrees, row " << i << " column " << j;
    }
}

// A rotation with its sense reversed would still pass here, as both turns would flip; the
// comparison with OpenGL catches that.
TEST_F(UnicycleCurves, TurningThereAndBackIsTheIdentity)
{
    Vec4 p = {0.3, -1.2, 2.5, 1};
    Vec4 there = transformPoint(axisRotation(0.8, 1, -2, 0.5f), p);
    Vec4 back = transformPoint(axisRotation(-0.8, 1, -2, 0.5f), there);
    EXPECT_NEAR(back.x, p.x, 1e-12);
    EXPECT_NEAR(back.y, p.y, 1e-12);
    EXPECT_NEAR(back.z, p.z, 1e-12);
}

TEST_F(UnicycleCurves, ZeroAxisRotatesNothing)
{
    // A zero axis has no length to divide by; a NaN from trying would fail these exact
    // comparisons.
    Vec3 p = rotateBy(1.0, 0, 0, 0, {1, 2, 3});
    EXPECT_EQ(p.x, 1);
    EXPECT_EQ(p.y, 2);
    EXPECT_EQ(p.z, 3);
}

TEST_F(UnicycleCurves, FollowASliderMovedBetweenTwoEvaluations)
{
    // These first calls matter: a curve that kept its slider values from them would fail below.
    EXPECT_EQ(rimPath(0).x, 1);
    EXPECT_EQ(seatProfile(0).y, 0.125);
    set(WHEEL_DIAMETER, 2.5);
    set(SEAT_SIZE, 4);
    EXPECT_EQ(rimPath(0).x, 2.5);
    // The waist is an eighth of the seat size: 4 / 8 = 0.5.
    EXPECT_EQ(seatProfile(0).y, 0.5);
    set(STEM_HEIGHT, 1);
    // The coil's radius is half the stem height.
    EXPECT_NEAR(coilPath(0).y, 0.5, 1e-15);
}

} // namespace
