// Poses: reading, writing and the straight or short-way-round motion between key poses.
#include "render/pose/Pose.h"

#include "files/PositionFile.h"

#include <cmath>

namespace {

const double kTwoPi = 6.283185307179586;
const float kTwoPiFloat = 6.2831855f; // the camera's own

double lerp(double a, double b, double t) { return a + (b - a) * t; }

// The shorter way round from a to b; half a turn goes forward.
double turn(double a, double b, double t, double period)
{
    double delta = std::fmod(b - a, period);
    if (delta > period / 2)
        delta -= period;
    else if (delta <= -period / 2)
        delta += period;
    return a + delta * t;
}

double wrapInto(double value, double period)
{
    double wrapped = std::fmod(value, period);
    return wrapped < 0 ? wrapped + period : wrapped;
}

} // namespace

Pose Pose::of(const Camera& camera, std::vector<double> controls)
{
    Pose pose;
    pose.elevation = camera.elevation;
    pose.azimuth = camera.azimuth;
    pose.dolly = camera.dolly;
    pose.twist = camera.twist;
    for (int i = 0; i < 3; ++i)
        pose.lookAt[i] = camera.lookAt[i];
    pose.controls = std::move(controls);
    return pose;
}

void placeCamera(const Pose& pose, Camera& camera)
{
    camera.setElevation(pose.elevation);
    camera.setAzimuth(pose.azimuth);
    camera.setDolly(pose.dolly);
    camera.setTwist(pose.twist);
    camera.setLookAt(pose.lookAt[0], pose.lookAt[1], pose.lookAt[2]);
}

std::string positionTextOf(const Pose& pose)
{
    Camera camera;
    placeCamera(pose, camera);
    return positionFileText(camera, pose);
}

std::string exactPositionTextOf(const Pose& pose)
{
    Camera camera;
    placeCamera(pose, camera);
    return exactPositionFileText(camera, pose);
}

Pose poseBetween(const Pose& a, const Pose& b, double t, const PoseMotion& motion)
{
    Pose pose = a;
    // Negative on the short way round over the horizon: lifted by a turn, as the camera does.
    pose.elevation = float(turn(a.elevation, b.elevation, t, kTwoPi));
    if (pose.elevation < 0)
        pose.elevation += kTwoPiFloat;
    pose.azimuth = float(turn(a.azimuth, b.azimuth, t, kTwoPi));
    pose.dolly = float(lerp(a.dolly, b.dolly, t));
    pose.twist = float(turn(a.twist, b.twist, t, kTwoPi));
    for (int i = 0; i < 3; ++i)
        pose.lookAt[i] = float(lerp(a.lookAt[i], b.lookAt[i], t));
    for (std::size_t i = 0; i < pose.controls.size(); ++i) {
        double period = i < motion.controlPeriods.size() ? motion.controlPeriods[i] : 0;
        if (period > 0)
            pose.controls[i] = wrapInto(turn(a.controls[i], b.controls[i], t, period), period);
        else
            pose.controls[i] = lerp(a.controls[i], b.controls[i], t);
    }
    return pose;
}

// Integer steps find the key poses exactly; only the fraction between two is a double.
Pose poseOfFrame(const std::vector<Pose>& keys, int frame, int frameCount, const PoseMotion& motion)
{
    if (keys.size() == 1 || frameCount <= 1)
        return keys.front();
    const long long steps = frameCount - 1;
    const long long position = (long long)(frame - 1) * (long long)(keys.size() - 1);
    const long long segment = position / steps;
    const long long remainder = position % steps;
    if (remainder == 0)
        return keys[segment];
    return poseBetween(keys[segment], keys[segment + 1], double(remainder) / double(steps), motion);
}
