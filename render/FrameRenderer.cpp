// Rendering one frame of a pose: the modeler's own draw pass into the framebuffer object, then the files.
#include "render/FrameRenderer.h"

#include "app/ModelerApplication.h"
#include "draw/DrawState.h"
#include "draw/SceneFile.h"
#include "files/FrameImage.h"
#include "files/ImagePose.h"
#include "files/SafeSave.h"
#include "model/UnicycleModel.h"
#include "render/MeshExport.h"
#include "render/PngEncoder.h"

#include <GL/gl.h>

#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

// Turns a frame number into files on disk. The frame's pose is put into the view's camera and the
// application's controls, the model's own pass draws it, and the result leaves as an image, a mesh
// or a scene file. open() must succeed before render() or drawFrame(), as both use the view it
// creates. For an image the data runs from `pixels` through `encoded` to a safe save; a mesh or
// scene file comes from a draw pass of its own. An error returns false with the failure filled in,
// while a stop returns false and leaves the failure untouched.
double millisecondsSince(Clock::time_point& start)
{
    Clock::time_point now = Clock::now();
    double elapsed = std::chrono::duration<double, std::milli>(now - start).count();
    start = now;
    return elapsed;
}

// The save names the file it writes, which for a symbolic link is the file linked to; the user knows the link.
RenderFailure saveFailure(const std::string& path, const std::string& reason)
{
    // Compares the colon too: for "a.png", the reason "a.png: full" passes unchanged, while
    // "b.png: full" becomes "a.png: b.png: full".
    if (reason.compare(0, path.size() + 1, path + ":") == 0)
        return {1, reason};
    return {1, path + ": " + reason};
}

} // namespace

// Options, keys and motion are held by reference, so the caller must keep all three alive as long
// as the renderer.
FrameRenderer::FrameRenderer(const RenderOptions& options, const std::vector<Pose>& keys, const PoseMotion& motion)
    : options(options), keys(keys), motion(motion)
{}

// The view goes first, while the context in `gl` still exists, since members are destroyed after
// this body. It is null when open() failed or was not called.
FrameRenderer::~FrameRenderer() { delete view; }

bool FrameRenderer::open(RenderFailure& failure)
{
    std::string error;
    bool sizeTooLarge = false;
    if (!gl.open(options.width, options.height, error, sizeTooLarge)) {
        // A size that is too large is a mistake in the option, so it gets status 2 and a message
        // quoting --size; other context errors get 1.
        failure.status = sizeTooLarge ? 2 : 1;
        failure.message = sizeTooLarge
            ? "--size " + std::to_string(options.width) + "x" + std::to_string(options.height) + ": " + error
            : error;
        return false;
    }
    // A window never shown: its draw pass needs only its size and the current context.
    view = makeUnicycleView(0, 0, options.width, options.height, nullptr);
    // Chosen once for all frames; writeMesh changes the mode for its capture and must put it back.
    selectDrawMode(options.mode);
    selectQuality(options.detail);
    return true;
}

void FrameRenderer::applyPose(const Pose& pose)
{
    placeCamera(pose, view->camera);
    ModelerApplication* app = ModelerApplication::Instance();
    // Stops at the smaller count, so controls the pose lacks keep their earlier values. The model
    // reads the controls anew in every pass, so setting them before drawing is enough.
    for (int i = 0; i < app->ControlCount() && i < pose.ControlCount(); ++i)
        app->SetControlValue(i, pose.controls[i]);
}

bool FrameRenderer::render(int frame, FrameTimings& timings, RenderFailure& failure, bool (*stopRequested)())
{
    // Steps this frame does not run then read as 0, not as the previous frame's times.
    timings = FrameTimings();
    const Pose pose = poseOfFrame(keys, frame, options.frameCount, motion);
    applyPose(pose);
    // With a frame count of 0 the names are used exactly as given; otherwise each file's name is
    // made from the frame number.
    const bool numbered = options.frameCount > 0;
    if (!options.imageName.empty()) {
        const std::string path = numbered ? frameFileName(options.imageName, frame) : options.imageName;
        if (!(isMeshFormat(options.imageFormat) ? writeMesh(pose, path, timings, failure, stopRequested)
                                                : writeImage(pose, path, timings, failure, stopRequested)))
            return false;
    }
    // Comes after the image or mesh, which stays in place even if the scene file then fails or is
    // stopped.
    if (!options.sceneName.empty()) {
        const std::string path = numbered ? frameFileName(options.sceneName, frame) : options.sceneName;
        if (!writeScene(path, timings, failure, stopRequested))
            return false;
    }
    return true;
}

// The reference is to the renderer's own buffer, which the next drawFrame() or image overwrites.
const std::vector<unsigned char>& FrameRenderer::drawFrame(int frame)
{
    applyPose(poseOfFrame(keys, frame, options.frameCount, motion));
    FrameTimings timings;
    drawAndReadBack(timings);
    return pixels;
}

void FrameRenderer::drawAndReadBack(FrameTimings& timings)
{
    Clock::time_point start = Clock::now();
    view->draw();
    // Waits until OpenGL has finished; without it, part of the drawing would be timed as
    // read-back.
    glFinish();
    timings.draw = millisecondsSince(start);
    gl.readPixels(options.transparent, pixels);
    timings.readBack = millisecondsSince(start);
}

bool FrameRenderer::writeImage(const Pose& pose, const std::string& path, FrameTimings& timings, RenderFailure& failure,
                               bool (*stopRequested)())
{
    drawAndReadBack(timings);
    Clock::time_point start = Clock::now();
    const bool alpha = options.transparent;
    std::string error;
    const std::string poseText = exactPositionTextOf(pose);
    // The PNG encoder writes the pose's chunk itself; the JPEG gets its comments added to the encoded bytes.
    bool encodedWell = options.imageFormat == ImageFormat::Png
        ? png.encode(pixels.data(), options.width, options.height, alpha ? 4 : 3, kPoseKeyword, poseText, encoded,
                     error)
        : encodeFrameImage(pixels.data(), options.width, options.height, FrameFormat::Jpeg, options.jpegQuality,
                           encoded, error) &&
            addPoseText(encoded, poseText);
    timings.encode = millisecondsSince(start);
    if (!encodedWell) {
        // addPoseText has no error argument, so a failure there leaves the text empty and the
        // general message is used.
        failure = {1, path + ": " + (error.empty() ? "cannot encode the image" : error)};
        return false;
    }

    SafeSave save;
    if (!save.open(path.c_str())) {
        failure = saveFailure(path, save.error());
        return false;
    }
    std::fwrite(encoded.data(), 1, encoded.size(), save.stream());
    // The last point at which a stop can still keep the file from being put in place; after
    // commit() it is too late.
    if (stopRequested()) {
        save.abandon();
        return false;
    }
    if (!save.commit()) {
        failure = saveFailure(path, save.error());
        return false;
    }
    // The clock was restarted after encoding, so this covers opening, writing and committing.
    timings.save = millisecondsSince(start);
    return true;
}

// The triangles the Normal draw mode draws, whatever --mode the pictures use.
// Its timings: the captured pass as the draw, the files' writing and saving as the save.
bool FrameRenderer::writeMesh(const Pose& pose, const std::string& path, FrameTimings& timings, RenderFailure& failure,
                              bool (*stopRequested)())
{
    Clock::time_point start = Clock::now();
    MeshModel model;
    // Remembered so that a scene file of this frame, and later frames, are drawn in the chosen
    // mode again.
    const DrawMode mode = DrawState::Instance()->drawMode;
    selectDrawMode(Normal);
    captureDrawPass(*view, model);
    selectDrawMode(mode);
    timings.draw = millisecondsSince(start);
    model.poseText = exactPositionTextOf(pose);
    std::string error;
    bool stopped = false;
    const bool saved = saveMeshFile(meshFormatOf(options.imageFormat), path, model, stopRequested, error, stopped);
    timings.save = millisecondsSince(start);
    if (saved)
        return true;
    // A stop is not an error, so the failure is filled in only when saving really failed.
    if (!stopped)
        failure = {1, error};
    return false;
}

bool FrameRenderer::writeScene(const std::string& path, FrameTimings& timings, RenderFailure& failure,
                               bool (*stopRequested)())
{
    Clock::time_point start = Clock::now();
    std::string error;
    if (!startSceneFile(path.c_str(), &error)) {
        failure = saveFailure(path, error);
        return false;
    }
    // Must run between starting and closing the scene file. From here each way out abandons or
    // closes it, so it does not stay open for the next frame's pass.
    view->draw();
    if (stopRequested()) {
        abandonSceneFile();
        return false;
    }
    if (!closeSceneFile(&error)) {
        failure = saveFailure(path, error);
        return false;
    }
    timings.scene = millisecondsSince(start);
    return true;
}
