// A pose of the model and its viewpoint (the camera's seven numbers and every control), and the frames between key
// poses.
// render/pose/: poses, the files they are read from and the frames between them. It uses the modeler's
// libraries only.
#ifndef RENDER_POSE_H
#define RENDER_POSE_H

#include "view/Camera.h"

#include <string>
#include <vector>

struct Pose {
    float elevation = 0;
    float azimuth = 0;
    float dolly = 0;
    float twist = 0;
    float lookAt[3] = {0, 0, 0};
    std::vector<double> controls;

    // The camera's position-file numbers and the controls as they stand now.
    static Pose of(const Camera& camera, std::vector<double> controls);

    // The three control accessors the position-file reader and writer use.
    int ControlCount() const { return int(controls.size()); }
    double ControlValue(int index) const { return controls[index]; }
    void SetControlValue(int index, double value) { controls[index] = value; }
};

// Moves the camera through its setters, so that its eye is recomputed at the next draw.
void placeCamera(const Pose& pose, Camera& camera);

// The position-file text of the pose, exactly as Save Position File writes it.
std::string positionTextOf(const Pose& pose);

// The same in as many digits as read back bit for bit, as a picture carries it.
std::string exactPositionTextOf(const Pose& pose);

// How each value moves between key poses. A period of 0 is a straight line; an
// angle with a period turns the shorter way round. The camera's elevation, azimuth
// and twist are angles in radians; controlPeriods names the controls that are
// angles (in the control's own unit); a control with a period is kept in
// [0, period), as its slider is.
struct PoseMotion {
    std::vector<double> controlPeriods;
};

// t from 0 (a) to 1 (b). An elevation that comes out negative on the short way
// round gets a turn added, as the camera does.
Pose poseBetween(const Pose& a, const Pose& b, double t, const PoseMotion& motion);

// Frame 1 to frameCount of a sequence through the key poses, equally spaced in
// time: the first frame is the first key pose, the last frame the last one, and
// a frame that falls on a key pose is that pose exactly.
Pose poseOfFrame(const std::vector<Pose>& keys, int frame, int frameCount, const PoseMotion& motion);

#endif
