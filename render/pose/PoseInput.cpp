// Reading key poses: a position file through the modeler's reader, or the pose text a picture carries.
#include "render/pose/PoseInput.h"

#include "app/ModelerApplication.h"
#include "files/ImagePose.h"
#include "files/PoseFile.h"
#include "model/UnicycleControl.h"

#include <cstring>

namespace {

const char* const kStandardInputPath = "/dev/stdin";

// As the modeler's Open Position File, with the same reader, but the tool's
// failure is its one line, without the modeler's standard-error line.
bool readKeyPose(const std::string& path, const Pose& start, Pose& pose, std::string& error)
{
    Camera camera;
    placeCamera(start, camera);
    Pose read = start;
    switch (readPoseFile(path.c_str(), camera, read, error)) {
    case PoseOpened::Restored: pose = Pose::of(camera, read.controls); return true;
    case PoseOpened::Unreadable: return false;
    case PoseOpened::NoPoseInImage: error = noPoseMessage(path.c_str()); return false;
    case PoseOpened::NotAPositionFile: error = path + ": not a position file"; return false;
    }
    return false;
}

} // namespace

Pose startUpPose(const ControlSpec* controls, int controlCount)
{
    std::vector<double> values;
    values.reserve(controlCount);
    for (int i = 0; i < controlCount; ++i)
        values.push_back(controls[i].value);
    return Pose::of(Camera(), values);
}

PoseMotion unicycleMotion()
{
    PoseMotion motion;
    motion.controlPeriods.assign(UNICYCLE_CONTROL_COUNT, 0);
    motion.controlPeriods[ROTATION_ANGLE] = 360;
    return motion;
}

bool readKeyPoses(const std::vector<std::string>& paths, const ControlSpec* controls, int controlCount,
                  std::vector<Pose>& keys, std::string& error)
{
    const Pose start = startUpPose(controls, controlCount);
    keys.clear();
    if (paths.empty())
        keys.push_back(start);
    for (const std::string& path : paths) {
        Pose pose;
        // "-" is standard input, read as a file of its kind would be, and named so in a failure.
        const bool standardInput = path == "-";
        if (!readKeyPose(standardInput ? kStandardInputPath : path, start, pose, error)) {
            for (std::string::size_type at; standardInput && (at = error.find(kStandardInputPath)) != std::string::npos;)
                error.replace(at, std::strlen(kStandardInputPath), "standard input");
            return false;
        }
        keys.push_back(pose);
    }
    return true;
}
