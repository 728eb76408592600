// Reading key poses: a position file through the modeler's reader, or the pose text a picture carries.
#include "render/PoseInput.h"

#include "app/ModelerApplication.h"
#include "files/ImagePose.h"
#include "model/UnicycleControl.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <sys/stat.h>

namespace {

bool isFolder(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A PNG starts with 0x89 and a JPEG with 0xFF: neither can begin a number, so one
// byte tells a picture from a position file without reading the file twice.
bool startsLikePicture(std::istream& in)
{
    const int first = in.peek();
    return first == 0x89 || first == 0xFF;
}

bool readPoseFile(const std::string& path, const Pose& start, Pose& pose, std::string& error)
{
    if (isFolder(path)) {
        error = path + ": " + std::strerror(EISDIR);
        return false;
    }
    errno = 0;
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) {
        error = path + ": " + std::strerror(errno ? errno : ENOENT);
        return false;
    }
    if (!startsLikePicture(in)) {
        pose = readPose(in, start);
        return true;
    }
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string text;
    if (!findPoseText(bytes.data(), bytes.size(), text)) {
        error = noPoseMessage(path.c_str());
        return false;
    }
    std::istringstream poseText(text);
    pose = readPose(poseText, start);
    return true;
}

} // namespace

Pose startUpPose(const ControlSpec* controls, int controlCount)
{
    std::vector<double> values;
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
