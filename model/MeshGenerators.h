// The swept and revolved mesh generators, written once for any vertex sink (OpenGL in the draw pass, a tally in the
// benchmarks).
#ifndef MODEL_MESHGENERATORS_H
#define MODEL_MESHGENERATORS_H

#include "model/Curves.h"

#include <cmath>

// A sink takes the geometry in immediate-mode order:
//   beginStrip() | beginLoop(), then normal(n) and vertex(x, y, z) calls, then end();
//   ringColor() comes before each ring and gives the rings their colour.
// Every parameter advances by repeated addition of its step; the strip, pair and ring
// counts of the unicycle's parts follow from those additions, not from start + k * step.
namespace meshes {

constexpr double revolveAngleStepDegrees = 0.5;
constexpr double revolveStripWidth = 0.008726646111111111; // half a degree, 3.1415926 / 360
constexpr double profileStep = 0.05;
constexpr double tubeStep = 0.15;
constexpr double ringStep = 0.1;

// Bounds every parameter loop. Within the sliders' ranges no loop takes more than 167
// steps; a position file can hold any value, and an absurd seat size or shaft depth
// (or one whose step no longer advances the parameter) must cost a slow frame, not a hung program.
constexpr int maxLoopSteps = 4096;

inline Vec3 minus(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 plus(const Vec3& a, const Vec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 times(const Vec3& a, double k) { return {a.x * k, a.y * k, a.z * k}; }
inline double dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 cross(const Vec3& a, const Vec3& b) { return crossProduct(a.x, a.y, a.z, b.x, b.y, b.z); }
inline Vec3 dividedBy(const Vec3& a, double k) { return {a.x / k, a.y / k, a.z / k}; }

inline bool isFinite(const Vec3& a) { return std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z); }

inline bool isFinite(const Vec4& a) { return std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z); }

template <class A, class B, class C>
bool allFinite(const A& a, const B& b, const C& c)
{
    return isFinite(a) && isFinite(b) && isFinite(c);
}

// False, leaving out untouched, when a has no direction: zero length, or not finite.
inline bool normalise(const Vec3& a, Vec3& out)
{
    double length = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
    if (!(length > 0) || !std::isfinite(length))
        return false;
    Vec3 unit = {a.x / length, a.y / length, a.z / length};
    if (!isFinite(unit))
        return false;
    out = unit;
    return true;
}

inline Vec4 withW(const Vec3& a) { return {a.x, a.y, a.z, 1}; }

inline Vec3 rotated(const Mat4& m, const Vec3& a)
{
    Vec4 r = transformPoint(m, withW(a));
    return {r.x, r.y, r.z};
}

// An orthonormal frame carried along a path: U and V span the section's x-y plane, T is its z.
struct Frame {
    Vec3 u, v, t, p;
};

// The frame matrix of (U, V, T, P): a section point (x, y, z) goes to P + x U + y V + z T.
inline Mat4 frameMatrix(const Frame& f)
{
    return {{f.u.x, f.v.x, f.t.x, f.p.x, f.u.y, f.v.y, f.t.y, f.p.y, f.u.z, f.v.z, f.t.z, f.p.z, 0, 0, 0, 1}};
}

// The first frame's U comes from the reference direction (0, 1, 0). A tangent along it
// leaves U undefined; then (0, 0, 1) serves instead. With a unit tangent U x T is of
// unit length already, and the rings take V as it comes; the tubes normalise it.
inline bool startFrame(const Vec3& tangent, bool normaliseV, Frame& f)
{
    Vec3 u;
    if (!normalise(cross(tangent, {0, 1, 0}), u) && !normalise(cross(tangent, {0, 0, 1}), u))
        return false;
    Vec3 v = cross(tangent, u);
    if (normaliseV && !normalise(v, v))
        return false;
    f.u = u;
    f.v = v;
    f.t = tangent;
    return true;
}

// The next frame keeps the previous V with its part along the new tangent removed, so the
// section does not twist about the path. A path that turns a quarter in one step (the new
// tangent along V) keeps U instead; start afresh only when neither is left.
inline void carryFrame(const Frame& previous, const Vec3& tangent, const Vec3& position, Frame& next)
{
    next.t = tangent;
    next.p = position;
    Vec3 u;
    if (normalise(cross(previous.v, tangent), u) ||
        normalise(minus(previous.u, times(tangent, dot(previous.u, tangent))), u)) {
        Vec3 v;
        if (normalise(cross(tangent, u), v)) {
            next.u = u;
            next.v = v;
            return;
        }
    }
    startFrame(tangent, true, next);
}

// The unit direction of a path step, (Pn - P) / h normalised; false when the path stands still.
inline bool stepTangent(const Vec3& from, const Vec3& to, double step, Vec3& tangent)
{
    return normalise(dividedBy(minus(to, from), step), tangent);
}

template <class Sink>
void revolveProfileInto(Sink& sink, CurveFn profile, double t0, double t1, double ax, double ay, double az)
{
    double length = std::sqrt(ax * ax + ay * ay + az * az);
    if (!(length > 0) || !std::isfinite(length))
        return; // no axis to revolve about
    float ux = float(ax / length), uy = float(ay / length), uz = float(az / length);
    double tEnd = t1 + profileStep;

    for (double degrees = 0; degrees < 360; degrees += revolveAngleStepDegrees) {
        double theta = degrees * 3.1415926 / 180;
        Mat4 near = axisRotation(theta, ux, uy, uz);
        Mat4 far = axisRotation(theta + revolveStripWidth, ux, uy, uz);
        sink.beginStrip();
        double t = t0;
        for (int step = 0; t < tEnd && step < maxLoopSteps; ++step) {
            // The profile is evaluated afresh at t + step for the normal; the next pair
            // evaluates it again rather than keeping it.
            Vec3 point = profile(t);
            Vec3 a = rotated(near, point);
            Vec3 b = rotated(far, point);
            t = t + profileStep;
            Vec3 c = rotated(near, profile(t));
            Vec3 normal = cross(minus(b, a), minus(c, a));
            if (allFinite(a, b, normal)) {
                sink.normal(normal);
                sink.vertex(a.x, a.y, a.z);
                sink.vertex(b.x, b.y, b.z);
            }
        }
        sink.end();
    }
}

// One strip per path step joins the ring of frame f0 to the ring of frame f1.
template <class Sink>
void emitTubeStrip(Sink& sink, CurveFn section, double s0, double s1, const Frame& f0, const Frame& f1)
{
    const double h = tubeStep;
    Mat4 m0 = frameMatrix(f0), m1 = frameMatrix(f1);
    Vec3 averageTangent = times(plus(f0.t, f1.t), 0.5);
    // The section's own axes halfway between the two rings (twice their length, which
    // the normal does not mind): a section direction taken through them lies in the strip.
    Vec3 uBoth = plus(f0.u, f1.u), vBoth = plus(f0.v, f1.v), tBoth = plus(f0.t, f1.t);

    sink.beginStrip();
    double s = s0;
    // The section's tangent at s is taken across s - h to s + h, so the normal stands at its
    // vertices rather than half a step along the section. Each section point is evaluated
    // once per strip, at the parameter the repeated additions reach, and serves its own
    // vertex pair and the normals of its two neighbours: the curves are the most costly part
    // of a pass, and a second evaluation at the same parameter in the same pass would give
    // the same bits.
    Vec3 before = section(s0 - h);
    Vec3 point = section(s0);
    for (int step = 0; s < s1 + h && step < maxLoopSteps; ++step) {
        Vec4 p = transformPoint(m0, withW(point));
        Vec4 q = transformPoint(m1, withW(point));
        s = s + h;
        Vec3 after = section(s);
        Vec3 along = minus(after, before);
        Vec3 alongInStrip = plus(plus(times(uBoth, along.x), times(vBoth, along.y)), times(tBoth, along.z));
        // A counter-clockwise section seen from ahead gets its outward normal.
        Vec3 normal = cross(alongInStrip, averageTangent);
        if (allFinite(p, q, normal)) {
            sink.normal(normal);
            sink.vertex(p.x, p.y, p.z);
            sink.vertex(q.x, q.y, q.z);
        }
        before = point;
        point = after;
    }
    sink.end();
}

template <class Sink>
void sweepTubeInto(Sink& sink, CurveFn path, CurveFn section, double t0, double t1, double s0, double s1)
{
    const double h = tubeStep;
    Frame frame = {};
    frame.p = path(t0);
    double t = t0 + h;
    Vec3 tangent;
    bool framed = isFinite(frame.p) && stepTangent(frame.p, path(t), h, tangent) && startFrame(tangent, true, frame);

    for (int step = 0; t < t1 && step < maxLoopSteps; ++step) {
        double tn = t + h;
        Vec3 pn = path(tn);
        Vec3 tangentNext;
        if (!isFinite(pn)) {
            t = tn; // nothing to join to; the next step reaches over this one
            continue;
        }
        if (!isFinite(frame.p)) {
            frame.p = pn;
            t = tn;
            continue;
        }
        if (!stepTangent(frame.p, pn, h, tangentNext)) {
            t = tn; // the path stands still: an empty strip, left out
            continue;
        }
        if (!framed && !(framed = startFrame(tangentNext, true, frame))) {
            t = tn;
            continue;
        }
        Frame next = {};
        carryFrame(frame, tangentNext, pn, next);
        emitTubeStrip(sink, section, s0, s1, frame, next);
        frame = next;
        t = tn;
    }
}

template <class Sink>
void sweepRingsInto(Sink& sink, CurveFn path, CurveFn section, double t0, double t1, double s0, double s1)
{
    const double h = ringStep;
    Frame frame = {};
    frame.p = path(t0);
    double t = t0 + h;
    Vec3 tangent;
    bool framed = isFinite(frame.p) && stepTangent(frame.p, path(t), h, tangent) && startFrame(tangent, false, frame);
    double tEnd = t1 - h;

    for (int step = 0; t < tEnd && step < maxLoopSteps; ++step) {
        double tn = t + h;
        Vec3 pn = path(tn);
        Vec3 tangentNext;
        bool moved = isFinite(frame.p) && isFinite(pn) && stepTangent(frame.p, pn, h, tangentNext);
        if (!framed && moved)
            framed = startFrame(tangentNext, false, frame);

        if (framed && isFinite(frame.p)) {
            Mat4 m = frameMatrix(frame);
            sink.ringColor();
            sink.beginLoop();
            double s = s0;
            for (int k = 0; s < s1 && k < maxLoopSteps; ++k) {
                Vec3 point = section(s);
                Vec4 v = transformPoint(m, withW(point));
                double sNext = s + h;
                Vec3 pointNext = section(sNext);
                Vec3 normal = cross(frame.t, minus(pointNext, point));
                if (isFinite(v) && isFinite(normal)) {
                    sink.normal(normal);
                    sink.vertex(v.x, v.y, v.z);
                }
                s = sNext;
            }
            sink.end();
        }

        if (moved) {
            Frame next = {};
            carryFrame(frame, tangentNext, pn, next);
            frame = next;
        } else if (isFinite(pn)) {
            frame.p = pn;
        }
        t = tn;
    }
}

} // namespace meshes

#endif
