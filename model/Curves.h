// Small vector and matrix types, the vector helpers and the parametric curves of the unicycle's curved parts.
#ifndef MODEL_CURVES_H
#define MODEL_CURVES_H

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

Vec3 crossProduct(double ux, double uy, double uz, double vx, double vy, double vz);
Mat4 axisRotation(double angle, float ax, float ay, float az);
Vec4 transformPoint(const Mat4& m, const Vec4& p);
Vec3 circlePoint(double t, double r);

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
