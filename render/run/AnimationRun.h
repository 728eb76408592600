// A whole sequence as one animated glTF: every frame captured in this process, then the one file saved.
#ifndef RENDER_ANIMATIONRUN_H
#define RENDER_ANIMATIONRUN_H

#include "render/job/RenderOptions.h"
#include "render/pose/Pose.h"

#include <vector>

// Captures frames 1 to options.frameCount in order in one rendering process
// (each needs the ones before: a shape kept for one frame serves the next),
// with a scene file each when --ray asks, and saves options.imageName once; the
// exit status as runRender's. An interrupt stops it between frames, leaves no
// file of the animation, and ends this process by the same signal; a rendering
// process lost is named, and nothing is written.
int runAnimation(const RenderOptions& options, const std::vector<Pose>& keys, const PoseMotion& motion);

#endif
