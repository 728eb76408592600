// Rendering one frame of a pose: the modeler's own draw pass into the framebuffer object, then the files.
#include "render/frame/FrameRenderer.h"

#include "app/ModelerApplication.h"
#include "draw/DrawState.h"
#include "draw/SceneFile.h"
#include "files/PositionFile.h"
#include "model/UnicycleModel.h"
#include "render/base/TaskPool.h"
#include "render/job/FrameNames.h"
#include "render/mesh/MeshExport.h"

#include <GL/gl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace {

using Clock = std::chrono::steady_clock;

// Mesa's software rasteriser starts a raster thread for every processor in each
// process; with a process on every processor they only take turns, and fewer
// raster threads draw the same pixels sooner. A setting of the user's stays.
void shareRasterThreads(int threadsEach)
{
    // The last argument of 0 tells setenv to leave an existing LP_NUM_THREADS alone. Mesa reads
    // the variable when its software driver starts, so open() calls this before gl.open(); set
    // afterwards it would change nothing.
    const std::string count = std::to_string(threadsEach);
    setenv("LP_NUM_THREADS", count.c_str(), 0);
}

} // namespace

FrameRenderer::FrameRenderer(const RenderOptions& options, const std::vector<Pose>& keys, const PoseMotion& motion)
    : options(options), keys(keys), motion(motion)
{}

// The writer goes first, while the view still exists. Both go before the members are destroyed,
// since a destructor's body runs ahead of that.
FrameRenderer::~FrameRenderer()
{
    writer.reset();
    delete view;
}

bool FrameRenderer::open(RenderFailure& failure, int processes)
{
    const int processors = usableProcessors();
    // With 8 processors and 3 processes each gets 2 threads; with 4 processors and 16 processes
    // the division gives 0 and the outer max makes it 1. The inner max keeps a process count of 0
    // from dividing by zero.
    const int share = std::max(1, processors / std::max(1, processes));
    if (processes > 1)
        shareRasterThreads(share);
    std::string error;
    bool sizeTooLarge = false;
    if (!gl.open(options.width, options.height, error, sizeTooLarge)) {
        // Status 2 is what main returns for a usage error: a size that is too large is the command
        // line's fault, so the message names the option. Other failures to open give 1.
        failure.status = sizeTooLarge ? 2 : 1;
        failure.message = sizeTooLarge
            ? "--size " + std::to_string(options.width) + "x" + std::to_string(options.height) + ": " + error
            : error;
        return false;
    }
    // A window never shown: its draw pass needs only its size and the current context.
    view = makeUnicycleView(0, 0, options.width, options.height, nullptr);
    selectDrawMode(options.mode);
    selectQuality(options.detail);
    // Only pictures get a writer. Mesh and position files are written by render() itself, and a
    // run with a scene name alone has no image to write, so later code takes a null writer to mean
    // that no pixels are needed.
    if (!options.imageName.empty() && !isMeshFormat(options.imageFormat) &&
        options.imageFormat != ImageFormat::PositionFile)
        writer = std::make_unique<FrameWriter>(options, share);
    if (writer && !writer->startProblem().empty()) {
        failure = {1, writer->startProblem()};
        writer.reset();
        return false;
    }
    threadsEach = share;
    return true;
}

// The model takes its shape from the application's control values, so this must run before any
// draw or capture of the pose. The loop stops at the shorter of the two counts; controls past the
// end of the pose keep the values they had.
void FrameRenderer::applyPose(const Pose& pose)
{
    placeCamera(pose, view->camera);
    ModelerApplication* app = ModelerApplication::Instance();
    for (int i = 0; i < app->ControlCount() && i < pose.ControlCount(); ++i)
        app->SetControlValue(i, pose.controls[i]);
}

// With a writer, success here doesn't yet mean the frame is reported: finish() must follow the
// last frame. A stop seen while a mesh or scene is being written returns false with failure
// untouched, which is how a caller tells it from an error.
bool FrameRenderer::render(int frame, RenderFailure& failure, bool (*stopRequested)(), const FrameWritten& written)
{
    FrameTimings timings;
    const Pose pose = poseOfFrame(keys, frame, options.frameCount, motion);
    applyPose(pose);
    // A frameCount of 0 means a single picture, whose file names are used exactly as given.
    const bool numbered = options.frameCount > 0;
    // Files that need no picture are written here; a picture goes to the writer.
    if (isMeshFormat(options.imageFormat) || options.imageFormat == ImageFormat::PositionFile) {
        const std::string path = numbered ? frameFileName(options.imageName, frame) : options.imageName;
        const bool written = options.imageFormat == ImageFormat::PositionFile
            ? writePose(pose, path, timings, failure)
            : writeMesh(pose, path, timings, failure, stopRequested);
        if (!written)
            return false;
    }
    // The pixels are read before the scene is saved, because writeScene draws the view again. They
    // go straight into the writer's own buffer.
    if (writer)
        drawAndReadBack(writer->nextPixels(), timings);
    if (!options.sceneName.empty()) {
        // The save's names for temporaries come from one generator, which two threads must not share.
        if (writer && !writer->finish(failure, written))
            return false;
        const std::string path = numbered ? frameFileName(options.sceneName, frame) : options.sceneName;
        if (!writeScene(path, timings, failure, stopRequested))
            return false;
    }
    // Nothing is pending without a writer, so the frame is reported at once, after its scene has
    // been saved.
    if (!writer) {
        written(frame, timings);
        return true;
    }
    const std::string path = numbered ? frameFileName(options.imageName, frame) : options.imageName;
    const std::string poseText = exactPositionTextOf(pose);
    return writer->write(frame, path, poseText, timings, stopRequested, failure, written);
}

bool FrameRenderer::finish(RenderFailure& failure, const FrameWritten& written)
{
    return !writer || writer->finish(failure, written);
}

bool FrameRenderer::render(int frame, FrameTimings& timings, RenderFailure& failure, bool (*stopRequested)())
{
    // The report may come during render() or only during finish(), so both get the same callback.
    // If the frame fails before it is reported, timings keeps its default values.
    const FrameWritten keepTimings = [&timings](int, const FrameTimings& written) { timings = written; };
    timings = FrameTimings();
    return render(frame, failure, stopRequested, keepTimings) && finish(failure, keepTimings);
}

// The result refers to a member buffer that the next call overwrites, so use or copy it before
// then. The writer isn't involved.
const ByteBuffer& FrameRenderer::drawFrame(int frame)
{
    applyPose(poseOfFrame(keys, frame, options.frameCount, motion));
    FrameTimings timings;
    drawAndReadBack(pixels, timings);
    return pixels;
}

void FrameRenderer::drawAndReadBack(ByteBuffer& into, FrameTimings& timings)
{
    Clock::time_point start = Clock::now();
    view->draw();
    // OpenGL may return from draw calls before the work is done. Waiting here charges the
    // rendering to the draw time instead of the read-back.
    glFinish();
    timings.draw = millisecondsSince(start);
    gl.readPixels(options.transparent, into);
    timings.readBack = millisecondsSince(start);
}

// The triangles the Normal draw mode draws, whatever --mode the pictures use.
void FrameRenderer::capturePose(const Pose& pose, MeshModel& model)
{
    // The draw mode is shared state, and a scene saved after the capture draws with it, so the
    // mode in force is put back.
    const DrawMode mode = DrawState::Instance()->drawMode;
    selectDrawMode(Normal);
    captureDrawPass(*view, model);
    selectDrawMode(mode);
    model.poseText = exactPositionTextOf(pose);
}

bool FrameRenderer::captureFrame(int frame, MeshModel& model, FrameTimings& timings, RenderFailure& failure,
                                 bool (*stopRequested)())
{
    const Pose pose = poseOfFrame(keys, frame, options.frameCount, motion);
    // capturePose uses its pose argument only for the text, so the controls and camera must be set
    // first.
    applyPose(pose);
    Clock::time_point start = Clock::now();
    capturePose(pose, model);
    timings.draw = millisecondsSince(start);
    return options.sceneName.empty() ||
        writeScene(frameFileName(options.sceneName, frame), timings, failure, stopRequested);
}

// Its timings: the captured pass as the draw, the files' writing and saving as the save.
bool FrameRenderer::writeMesh(const Pose& pose, const std::string& path, FrameTimings& timings, RenderFailure& failure,
                              bool (*stopRequested)())
{
    Clock::time_point start = Clock::now();
    MeshModel model;
    capturePose(pose, model);
    timings.draw = millisecondsSince(start);
    // The pool is made for the first mesh and kept for later frames. One whose threads failed to
    // start is dropped, so another call would try again.
    if (!meshPool)
        meshPool = std::make_unique<TaskPool>(threadsEach);
    if (meshPool->startError() != 0) {
        failure = {1, threadStartFailure("the mesh writer's threads", meshPool->startError())};
        meshPool.reset();
        return false;
    }
    std::string error;
    bool stopped = false;
    const bool saved =
        saveMeshFile(meshFormatOf(options.imageFormat), path, model, {options.printHeight, options.withTrack, options.printParts},
                     *meshPool, stopRequested, error, stopped);
    timings.save = millisecondsSince(start);
    if (saved)
        return true;
    if (!stopped)
        failure = {1, error};
    return false;
}

// The modeler's own writer: the file is Save Position File's to the byte.
bool FrameRenderer::writePose(const Pose& pose, const std::string& path, FrameTimings& timings, RenderFailure& failure)
{
    Clock::time_point start = Clock::now();
    // The camera is a local one placed from the pose; the view is neither read nor drawn.
    Camera camera;
    placeCamera(pose, camera);
    std::string error;
    if (!writePositionFileTo(path.c_str(), camera, pose, &error)) {
        failure = saveFailure(path, error);
        return false;
    }
    timings.save = millisecondsSince(start);
    return true;
}

bool FrameRenderer::writeScene(const std::string& path, FrameTimings& timings, RenderFailure& failure,
                               bool (*stopRequested)())
{
    Clock::time_point start = Clock::now();
    std::string error;
    // Once this succeeds, the drawing below goes into the scene file, and each path out must close
    // or abandon it.
    if (!startSceneFile(path.c_str(), &error)) {
        failure = saveFailure(path, error);
        return false;
    }
    view->draw();
    // A stop is noticed only after the whole pass is drawn, and the unfinished file is then given
    // up instead of saved.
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
