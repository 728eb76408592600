// One rendering process's work: its offscreen context and model view, and each frame drawn, read back, encoded and
// saved.
#ifndef RENDER_FRAMERENDERER_H
#define RENDER_FRAMERENDERER_H

#include "render/OffscreenGl.h"
#include "render/PngEncoder.h"
#include "render/Pose.h"
#include "render/RenderOptions.h"

#include <string>
#include <vector>

class ModelerView;

// Milliseconds spent on each step of one frame.
struct FrameTimings {
    double draw = 0;     // the draw pass, until OpenGL has finished it
    double readBack = 0; // glReadPixels
    double encode = 0;   // PNG or JPEG bytes in memory
    double save = 0;     // the safe save of the image: write, sync, rename
    double scene = 0;    // the scene file's draw pass and its save
};

// Exit status 2 for a mistake on the command line, 1 for anything else.
struct RenderFailure {
    int status = 0;
    std::string message; // one line, naming the file or option
};

class FrameRenderer {
public:
    FrameRenderer(const RenderOptions& options, const std::vector<Pose>& keys, const PoseMotion& motion);
    ~FrameRenderer();
    FrameRenderer(const FrameRenderer&) = delete;
    FrameRenderer& operator=(const FrameRenderer&) = delete;

    // The context and the view; the application's controls must be there already.
    bool open(RenderFailure& failure);

    // Writes the frame's image and scene file. stopRequested is asked before each
    // file is put in place: when it says stop, the file is abandoned and no
    // partial file is left. False with the failure, or when stopped.
    bool render(int frame, FrameTimings& timings, RenderFailure& failure, bool (*stopRequested)());

    // The frame's pixels as an image file gets them (see OffscreenGl::readPixels),
    // for measuring the encoders on a real frame.
    const std::vector<unsigned char>& drawFrame(int frame);

private:
    void applyPose(const Pose& pose);
    void drawAndReadBack(FrameTimings& timings);
    bool writeImage(const Pose& pose, const std::string& path, FrameTimings& timings, RenderFailure& failure,
                    bool (*stopRequested)());
    bool writeMesh(const Pose& pose, const std::string& path, FrameTimings& timings, RenderFailure& failure,
                   bool (*stopRequested)());
    bool writeScene(const std::string& path, FrameTimings& timings, RenderFailure& failure, bool (*stopRequested)());

    const RenderOptions& options;
    const std::vector<Pose>& keys;
    const PoseMotion& motion;
    OffscreenGl gl;
    ModelerView* view = nullptr;
    std::vector<unsigned char> pixels;
    PngEncoder png;
    std::vector<unsigned char> encoded;
};

#endif
