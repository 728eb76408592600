// Reading key poses: a position file through the modeler's reader, or the pose text a picture carries.
#include "render/PoseInput.h"

#include "app/ModelerApplication.h"
#include "files/ImagePose.h"
#include "files/RegularFile.h"
#include "model/UnicycleControl.h"

#include <fstream>
#include <sstream>

namespace {

// As the modeler's Open Position File: a picture, known by its first bytes, gives
// the pose it carries; any other regular file is read as a position file; a
// folder, a pipe or a device is refused at once rather than waited on. The
// modeler's openPoseFile also writes its standard-error line, while the tool's
// failure is to be its one line, hence this path of its own.
bool readPoseFile(const std::string& path, const Pose& start, Pose& pose, std::string& error)
{
    std::string text;
    switch (findPoseInImageFile(path.c_str(), text)) {
    case ImagePose::Found: {
        std::istringstream in(text);
        if (!readPose(in, start, pose)) {
            error = path + ": the pose stored in it is not a position file";
            return false;
        }
        return true;
    }
    case ImagePose::NoPose: error = noPoseMessage(path.c_str()); return false;
    case ImagePose::NotAnImage: break;
    }
    std::ifstream in;
    std::string why;
    if (!openRegularFile(path.c_str(), in, std::ios::in, why)) {
        error = path + ": " + why;
        return false;
    }
    if (!readPose(in, start, pose)) {
        error = path + ": not a position file";
        return false;
    }
    return true;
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
        if (!readPoseFile(path, start, pose, error))
            return false;
        keys.push_back(pose);
    }
    return true;
}
