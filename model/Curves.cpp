// The vector helpers and the ten parametric curves of the unicycle's curved parts.
#include "model/Curves.h"

#include "app/ModelerApplication.h"
#include "model/UnicycleControl.h"

#include <cmath>

namespace {

// Read afresh at every evaluation, so a curve always follows the slider as it is now.
double control(UnicycleControl index) { return ModelerApplication::Instance()->ControlValue(index); }

} // namespace

Mat4 axisRotation(double angle, float ax, float ay, float az)
{
    double length = std::sqrt(double(ax) * ax + double(ay) * ay + double(az) * az);
    // A rotation about no axis is no rotation; dividing by zero would fill the matrix with NaN.
    if (!(length > 0) || !std::isfinite(length))
        return {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
    double x = ax / length, y = ay / length, z = az / length;
    double c = std::cos(angle), s = std::sin(angle), m = 1 - c;
    // One row of the matrix a line.
    // clang-format off
    return {{c + x * x * m,     x * y * m - z * s, x * z * m + y * s, 0,
             x * y * m + z * s, c + y * y * m,     y * z * m - x * s, 0,
             x * z * m - y * s, y * z * m + x * s, c + z * z * m,     0,
             0,                 0,                 0,                 1}};
    // clang-format on
}

// The products below keep the order in which they are written; reordering them
// changes the last bits of the vertices.

Vec3 coilPath(double t)
{
    double h = control(STEM_HEIGHT);
    double k = control(COIL_STIFFNESS);
    return {std::sin(t) * (h * 0.5), std::cos(t) * (h * 0.5), h * (k * t) / 15.707963};
}

Vec3 wireSection(double t) { return circlePoint(t, 0.05); }

Vec3 rimPath(double t) { return circlePoint(t, control(WHEEL_DIAMETER)); }

Vec3 tyreSection(double t) { return circlePoint(t, control(WHEEL_DIAMETER) * 0.08); }

Vec3 spokePath(double t)
{
    double w = control(WHEEL_DIAMETER);
    return {0, std::sin(t) * w * 0.5, w * t / 6.2831852};
}

Vec3 spokeSection(double t) { return circlePoint(t, control(WHEEL_DIAMETER) * 0.02); }

Vec3 armPath(double t) { return {0, 0, t}; }

Vec3 seatProfile(double t) { return {0, control(SEAT_SIZE) * 0.125 + t * t, t}; }

Vec3 trackPath(double t)
{
    double h = t * 0.5;
    return {h * std::sin(h), t / -5, h * std::cos(h)};
}

Vec3 trackSection(double t) { return {t, -(t * t), 0}; }
