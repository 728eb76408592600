// The key poses tarvel-render starts from: position files, or pictures that carry their pose.
#ifndef RENDER_POSEINPUT_H
#define RENDER_POSEINPUT_H

#include "render/pose/Pose.h"

#include <string>
#include <vector>

struct ControlSpec;

// The camera's initial values and every control's start value.
Pose startUpPose(const ControlSpec* controls, int controlCount);

// How the unicycle's values move between key poses: the crank's rotation angle
// turns the short way round, every other control in a straight line.
PoseMotion unicycleMotion();

// Each file read over the start-up pose with the modeler's reader; a PNG or
// JPEG gives the pose stored in it, and a named pipe is read as any tool reads
// one, waiting for its writer as long as it takes ("-" or "/dev/stdin" reads
// standard input so). No files give the
// start-up pose alone. False with one line naming the file and the reason.
bool readKeyPoses(const std::vector<std::string>& paths, const ControlSpec* controls, int controlCount,
                  std::vector<Pose>& keys, std::string& error);

#endif
