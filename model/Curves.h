// Small vector and matrix types, the vector helpers and the parametric curves of the unicycle's curved parts.
#ifndef MODEL_CURVES_H
#define MODEL_CURVES_H

#include <cmath>

// Curve parameters that are angles are radians. Pi is the seven-decimal 3.1415926
// everywhere in the model, and its multiples below are used exactly as written.
struct Vec3 {
    double x, y, z;
};

struct Vec4 {
    double x, y, z, w;
};

// Row-major (row i, column j at 4i + j), acting on column vectors; never handed to OpenGL.
struct Mat4 {
    double m[16];
};

typedef Vec3 (*CurveFn)(double t);

// The rotation about an axis of any non-zero length, as glRotated makes it but in radians.
Mat4 axisRotation(double angle, float ax, float ay, float az);

// The mesh generators call these for every vertex; inline, they cost a few multiplications.
inline Vec3 crossProduct(double ux, double uy, double uz, double vx, double vy, double vz)
{
    return {uy * vz - uz * vy, uz * vx - ux * vz, ux * vy - uy * vx};
}

inline Vec4 transformPoint(const Mat4& m, const Vec4& p)
{
    const double* r = m.m;
    // clang-format off
    return {r[0]  * p.x + r[1]  * p.y + r[2]  * p.z + r[3]  * p.w,
            r[4]  * p.x + r[5]  * p.y + r[6]  * p.z + r[7]  * p.w,
            r[8]  * p.x + r[9]  * p.y + r[10] * p.z + r[11] * p.w,
            r[12] * p.x + r[13] * p.y + r[14] * p.z + r[15] * p.w};
    // clang-format on
}

inline Vec3 circlePoint(double t, double r) { return {r * std::cos(t), r * std::sin(t), 0}; }

// The curves read the sliders at every evaluation; nothing is cached.
Vec3 coilPath(double t);
Vec3 wireSection(double t);
Vec3 rimPath(double t);
Vec3 tyreSection(double t);
Vec3 spokePath(double t);
Vec3 spokeSection(double t);
Vec3 armPath(double t);
Vec3 seatProfile(double t);
Vec3 trackPath(double t);
Vec3 trackSection(double t);

#endif
