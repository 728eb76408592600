// The video module found beside the program (in a build) or where the install puts it, loaded for a video output.
#include "render/videomodule/VideoModule.h"

#include "tarvel/Version.h"

#include <climits>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <unistd.h>

namespace {

// The run of any output but a video: nothing to prepare, encode or write.
class NoVideo : public VideoRun {
public:
    explicit NoVideo(const RenderOptions& options) : options(options) {}
    bool active() const override { return false; }
    bool prepare(int, RenderFailure&) override { return true; }
    void enterWorker() override {}
    const RenderOptions& rendererOptions() const override { return options; }
    bool renderFrame(FrameRenderer&, int, FrameTimings&, RenderFailure&, bool (*)()) override { return false; }
    bool start(RenderFailure&) override { return true; }
    bool frameDone(int, RenderFailure&) override { return true; }
    bool finish(RenderFailure&) override { return true; }
    void abandon() override {}

private:
    RenderOptions options;
};

#define TARVEL_NAME_OF(symbol) #symbol
#define TARVEL_NAME(symbol) TARVEL_NAME_OF(symbol)

const char kModuleName[] = "tarvel-render-video.so";

std::string programFolder()
{
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return ".";
    path[length] = '\0';
    char* slash = std::strrchr(path, '/');
    if (slash)
        *slash = '\0';
    return path;
}

// folder/relative, each leading ".." taking a folder off, so that a message names the plain path.
std::string joined(std::string folder, std::string relative)
{
    while (relative.compare(0, 2, "..") == 0 && (relative.size() == 2 || relative[2] == '/') &&
           folder.find('/') != std::string::npos) {
        folder.erase(folder.rfind('/'));
        relative.erase(0, relative.size() == 2 ? 2 : 3);
    }
    return relative.empty() ? folder : folder + "/" + relative;
}

// Where the install puts the module, from the program's own folder; then the program's folder, where a build has it.
std::string modulePath()
{
    const std::string folder = programFolder();
    std::string installed = joined(folder, TARVEL_VIDEO_MODULE_FROM_PROGRAM) + "/" + kModuleName;
    if (access(installed.c_str(), F_OK) == 0)
        return installed;
    const std::string built = folder + "/" + kModuleName;
    return access(built.c_str(), F_OK) == 0 ? built : installed;
}

bool fail(RenderFailure& failure, const RenderOptions& options, const std::string& reason)
{
    failure = {1, options.imageName + ": " + reason};
    return false;
}

// The module's entry point, loaded once; null with the failure.
MakeVideoRun loadModule(const RenderOptions& options, RenderFailure& failure)
{
    static MakeVideoRun entry = nullptr;
    if (entry)
        return entry;
    const std::string path = modulePath();
    if (access(path.c_str(), F_OK) != 0) {
        fail(failure, options, "cannot write videos: the video module " + path + " is not installed");
        return nullptr;
    }
    // Kept loaded until the process ends: the run's video and its encoder threads live in it.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* reason = dlerror();
        fail(failure, options, std::string("cannot load the video module: ") + (reason ? reason : "unknown error"));
        return nullptr;
    }
    const auto* version = static_cast<const char*>(dlsym(module, TARVEL_NAME(TARVEL_VIDEO_VERSION)));
    if (!version || std::strcmp(version, TARVEL_VERSION) != 0) {
        fail(failure, options, "the video module " + path + " is not of tarvel-render " TARVEL_VERSION);
        return nullptr;
    }
    entry = reinterpret_cast<MakeVideoRun>(dlsym(module, TARVEL_NAME(TARVEL_VIDEO_ENTRY)));
    if (!entry)
        fail(failure, options, "the video module " + path + " has no entry point");
    return entry;
}

} // namespace

std::unique_ptr<VideoRun> videoRunFor(const RenderOptions& options, RenderFailure& failure)
{
    if (!isVideo(options.imageFormat))
        return std::make_unique<NoVideo>(options);
    MakeVideoRun make = loadModule(options, failure);
    if (!make)
        return nullptr;
    return std::unique_ptr<VideoRun>(make(options));
}
