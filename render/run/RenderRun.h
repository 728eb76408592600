// Running a render: frames shared out among worker processes, their reports, the progress bar and Ctrl-C.
// render/run/: supervising a run's worker processes, their number, their reports and the progress bar. It uses
// video/, frame/, mesh/, pose/, job/ and the modeler's libraries; only command/ uses it.
#ifndef RENDER_RENDERRUN_H
#define RENDER_RENDERRUN_H

#include "render/job/RenderOptions.h"
#include "render/pose/Pose.h"

#include <vector>

// Renders options.firstFrame to options.lastFrame (one frame when there is no
// sequence) and returns the exit status: 0, or the first failure's status after
// its one line on standard error. An interrupt (SIGINT, SIGTERM) stops every
// worker, leaves no partial file and ends this process by the same signal.
//
// Each worker is a process of its own, forked before any OpenGL exists: the
// model reads its controls from the one application instance and the draw state
// is one per process, so threads would have to take turns at drawing; processes
// draw side by side, each in its own EGL context.
int runRender(const RenderOptions& options, const std::vector<Pose>& keys, const PoseMotion& motion);

#endif
