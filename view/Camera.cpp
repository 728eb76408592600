// The orbit camera: eye from angles and distance, mouse drags and the look-at transform.
#include "view/Camera.h"

#include "draw/SceneFile.h"

#include <GL/gl.h>

#include <cmath>

namespace {

// Single-precision constants that the camera's behaviour is defined with.
const float kPi = 3.1415927f;
const float kTwoPi = 6.2831855f;
const float kHalfPi = 1.5707964f;
const float kThreeHalvesPi = 4.712389f;
const float kOrbitRadiansPerPixel = 0.011111111f; // 1/90
const float kPanUnitsPerPixel = 0.03f;
const float kDollyUnitsPerPixel = 0.08f;

// Row-major 4x4 float matrices on column vectors, as the eye is defined with.
struct Mat4f {
    float m[16];
};

Mat4f identity() { return {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}; }

Mat4f multiply(const Mat4f& a, const Mat4f& b)
{
    Mat4f r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            float sum = 0;
            for (int k = 0; k < 4; ++k)
                sum += a.m[4 * i + k] * b.m[4 * k + j];
            r.m[4 * i + j] = sum;
        }
    return r;
}

Mat4f translation(float x, float y, float z)
{
    Mat4f t = identity();
    t.m[3] = x;
    t.m[7] = y;
    t.m[11] = z;
    return t;
}

Mat4f rotationX(float angle)
{
    float c = std::cos(angle), s = std::sin(angle);
    return {{1, 0, 0, 0, 0, c, -s, 0, 0, s, c, 0, 0, 0, 0, 1}};
}

Mat4f rotationY(float angle)
{
    float c = std::cos(angle), s = std::sin(angle);
    return {{c, 0, s, 0, 0, 1, 0, 0, -s, 0, c, 0, 0, 0, 0, 1}};
}

void crossf(const float a[3], const float b[3], float out[3])
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

// False, leaving v alone, for a vector of zero length.
bool normalisef(float v[3])
{
    float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (!(length > 0))
        return false;
    v[0] /= length;
    v[1] /= length;
    v[2] /= length;
    return true;
}

// A negative elevation takes one turn up, as it always has. One below a whole
// turn down is brought into [0, 2 pi) instead: a single turn would leave it
// negative, so each save and reopening of a position would add another turn.
float wrapNegativeElevation(float elevation)
{
    if (elevation < -kTwoPi && std::isfinite(elevation)) {
        float wrapped = std::fmod(elevation, kTwoPi) + kTwoPi; // fmod keeps the sign: (0, 2 pi]
        return wrapped < kTwoPi ? wrapped : 0;
    }
    if (elevation < 0)
        elevation += kTwoPi;
    return elevation;
}

struct Vec3d {
    double x, y, z;
};

double dot(const Vec3d& a, const Vec3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

bool normalised(Vec3d& v)
{
    double length = std::sqrt(dot(v, v));
    if (!(length > 0))
        return false;
    v = {v.x / length, v.y / length, v.z / length};
    return true;
}

} // namespace

Camera::Camera()
    : elevation(0.2f), azimuth(kPi), dolly(-20), twist(0), lookAt{0, 0, 0}, eye{0, 0, 0}, up{0, 1, 0}, dirty(false),
      lastX(0), lastY(0), dragKind(DragNone)
{
    updateEye();
}

void Camera::beginDrag(DragKind kind, int x, int y)
{
    dragKind = kind;
    lastX = x;
    lastY = y;
}

void Camera::endDrag(int, int) { dragKind = DragNone; }

// Movement is measured from the previous event, not from the press.
void Camera::continueDrag(int x, int y)
{
    float dx = x - lastX;
    float dy = y - lastY;
    lastX = x;
    lastY = y;

    switch (dragKind) {
    case DragOrbit: {
        float turn = -dx * kOrbitRadiansPerPixel;
        azimuth += turn;
        float rise = dy * kOrbitRadiansPerPixel;
        elevation = wrapNegativeElevation(elevation + rise);
        dirty = true;
        break;
    }
    case DragPan: {
        updateEye();
        float d[3] = {eye[0] - lookAt[0], eye[1] - lookAt[1], eye[2] - lookAt[2]};
        float right[3], screenUp[3];
        crossf(up, d, right);
        // With the eye on the look-at point there are no screen axes to pan along.
        if (normalisef(right)) {
            crossf(d, right, screenUp);
            if (normalisef(screenUp)) {
                float alongRight = -dx * kPanUnitsPerPixel;
                float alongUp = dy * kPanUnitsPerPixel;
                for (int i = 0; i < 3; ++i) {
                    float moveRight = right[i] * alongRight;
                    float moveUp = screenUp[i] * alongUp;
                    lookAt[i] += moveRight + moveUp;
                }
            }
        }
        dirty = true;
        break;
    }
    case DragDolly: {
        float step = -dy * kDollyUnitsPerPixel;
        dolly += step;
        dirty = true;
        break;
    }
    case DragNone: break;
    }
}

void Camera::updateEye()
{
    Mat4f placement = multiply(
        multiply(multiply(translation(lookAt[0], lookAt[1], lookAt[2]), rotationY(azimuth)), rotationX(elevation)),
        translation(0, 0, dolly));
    eye[0] = placement.m[3];
    eye[1] = placement.m[7];
    eye[2] = placement.m[11];

    float m = std::fmod(elevation, kTwoPi);
    bool upsideDown = m > kHalfPi && m < kThreeHalvesPi;
    up[0] = 0;
    up[1] = upsideDown ? -1 : 1;
    up[2] = 0;
    dirty = false;
}

void Camera::applyView()
{
    if (dirty)
        updateEye();
    if (sceneFileOpen())
        writeCameraBlock(eye, lookAt);
    multLookAt(eye[0], eye[1], eye[2], lookAt[0], lookAt[1], lookAt[2], up[0], up[1], up[2]);
}

// Leaves the matrix unchanged where the transform is undefined: the eye on the
// centre, or the viewing direction along the up direction.
void Camera::multLookAt(double eyeX, double eyeY, double eyeZ, double centerX, double centerY, double centerZ,
                        double upX, double upY, double upZ)
{
    Vec3d w = {eyeX - centerX, eyeY - centerY, eyeZ - centerZ};
    Vec3d u = {upX, upY, upZ};
    if (!normalised(w) || !normalised(u))
        return;
    if (w.x == u.x && w.y == u.y && w.z == u.z)
        return;
    double along = dot(u, w) / dot(w, w);
    Vec3d v = {u.x - w.x * along, u.y - w.y * along, u.z - w.z * along};
    if (!normalised(v))
        return;
    Vec3d s = {v.y * w.z - v.z * w.y, v.z * w.x - v.x * w.z, v.x * w.y - v.y * w.x};
    if (!normalised(s))
        return;

    const double rotation[16] = {s.x, v.x, w.x, 0, s.y, v.y, w.y, 0, s.z, v.z, w.z, 0, 0, 0, 0, 1};
    glMultMatrixd(rotation);
    glTranslated(-eyeX, -eyeY, -eyeZ);
}

void Camera::setElevation(float value)
{
    elevation = wrapNegativeElevation(value);
    dirty = true;
}

void Camera::setAzimuth(float value)
{
    azimuth = value;
    dirty = true;
}

void Camera::setDolly(float value)
{
    dolly = value;
    dirty = true;
}

void Camera::setTwist(float value)
{
    twist = value;
    dirty = true;
}

void Camera::setLookAt(float x, float y, float z)
{
    lookAt[0] = x;
    lookAt[1] = y;
    lookAt[2] = z;
    dirty = true;
}
