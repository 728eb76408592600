// One rendering process's work: its offscreen context and model view, and each frame drawn, read back, encoded and
// saved.
// render/frame/: what one rendering process does, from its offscreen context to each frame's files. It uses
// mesh/, image/, pose/, job/, base/ and the modeler's libraries.
#ifndef RENDER_FRAMERENDERER_H
#define RENDER_FRAMERENDERER_H

#include "render/base/ByteBuffer.h"
#include "render/frame/OffscreenGl.h"
#include "render/image/FrameWriter.h"
#include "render/job/RenderOptions.h"
#include "render/pose/Pose.h"

#include <memory>
#include <string>
#include <vector>

class ModelerView;
class TaskPool;
struct MeshModel;

class FrameRenderer {
public:
    FrameRenderer(const RenderOptions& options, const std::vector<Pose>& keys, const PoseMotion& motion);
    ~FrameRenderer();
    FrameRenderer(const FrameRenderer&) = delete;
    FrameRenderer& operator=(const FrameRenderer&) = delete;

    // The context and the view; the application's controls must be there
    // already. processes is how many rendering processes share the machine's
    // processors: each takes its share for OpenGL's raster threads, the
    // image encoder and the mesh files' writing.
    bool open(RenderFailure& failure, int processes = 1);

    // Draws the frame and writes its scene file, and hands its image to the
    // writer, whose thread encodes and saves it while the next frame is drawn.
    // written is told of each frame whose files are all in place; finish()
    // waits for the last. stopRequested is asked before each file is put in
    // place: when it says stop, the file is abandoned and no partial file is
    // left. False with the failure, or when stopped (status 0).
    bool render(int frame, RenderFailure& failure, bool (*stopRequested)(), const FrameWritten& written);
    bool finish(RenderFailure& failure, const FrameWritten& written);
    // The same, its files in place when it returns, for callers that draw frames for their own ends.
    bool render(int frame, FrameTimings& timings, RenderFailure& failure, bool (*stopRequested)());

    // The frame's triangles as a mesh file gets them, for an animation of the
    // whole sequence, and its scene file when one is asked for.
    bool captureFrame(int frame, MeshModel& model, FrameTimings& timings, RenderFailure& failure,
                      bool (*stopRequested)());

    // The frame's pixels as an image file gets them (see OffscreenGl::readPixels),
    // for measuring the encoders on a real frame.
    const ByteBuffer& drawFrame(int frame);

private:
    void applyPose(const Pose& pose);
    void drawAndReadBack(ByteBuffer& pixels, FrameTimings& timings);
    void capturePose(const Pose& pose, MeshModel& model);
    bool writeMesh(const Pose& pose, const std::string& path, FrameTimings& timings, RenderFailure& failure,
                   bool (*stopRequested)());
    bool writePose(const Pose& pose, const std::string& path, FrameTimings& timings, RenderFailure& failure);
    bool writeScene(const std::string& path, FrameTimings& timings, RenderFailure& failure, bool (*stopRequested)());

    const RenderOptions& options;
    const std::vector<Pose>& keys;
    const PoseMotion& motion;
    OffscreenGl gl;
    ModelerView* view = nullptr;
    std::unique_ptr<FrameWriter> writer;
    int threadsEach = 1;                // this process's share of the processors
    std::unique_ptr<TaskPool> meshPool; // writes the mesh files' text; made for the first mesh
    ByteBuffer pixels;                  // drawFrame's
};

#endif
