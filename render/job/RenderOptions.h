// What one run of tarvel-render is asked for: its outputs, their kinds by extension, the size, the frames and the
// workers.
// render/job/: these options, the output kinds and a sequence's file names. Every folder of render/ reads them; job/
// uses only the modeler's draw settings.
#ifndef RENDER_RENDEROPTIONS_H
#define RENDER_RENDEROPTIONS_H

#include "draw/DrawState.h"

#include <string>
#include <utility>
#include <vector>

// What -o writes, by the name's extension (see imageFormatOfName): a picture, the
// model's triangles (the meshes are not pictures, but are named and numbered as
// pictures are), a video that holds every frame, or the pose as a position file.
enum class ImageFormat { None, Png, Jpeg, Glb, Gltf, Obj, Stl, ThreeMf, Mp4, Webm, Gif, PositionFile };
enum class RenderAction { Render, Help, Version, ListControls };
// How long MP4's and WebM's encoders look for a smaller file: the same names for
// both codecs (see encoderOptions in render/video/VideoEncoder.cpp).
enum class VideoPreset { Fastest, Fast, Medium, Slow, Slowest };

// A print's height (STL, 3MF): 100 mm makes the thinnest parts, the spokes, 0.8 mm across, two lines of the usual
// 0.4 mm nozzle, so that a slicer keeps them, while the model still fits the smallest common printers.
constexpr double kDefaultPrintHeight = 100;

struct RenderOptions {
    RenderAction action = RenderAction::Render;
    std::vector<std::string> poseFiles; // key poses, "-" for standard input; none gives the start-up pose
    std::string imageName;              // -o; a pattern with one frame-number conversion in a sequence
    ImageFormat imageFormat = ImageFormat::None;
    std::string sceneName; // --ray, named the same way
    int width = 340;       // the modeler's view
    int height = 296;
    std::vector<std::pair<int, double>> settings; // --set, in command-line order
    DrawMode mode = Normal;
    Quality detail = Medium;
    bool transparent = false;
    int jpegQuality = 95;
    int frameCount = 0; // --frames; 0 for a single frame with names used as typed
    bool animatedMesh = false; // one glTF that plays the whole sequence: -o names none of its frames
    int firstFrame = 1; // --range, both ends included
    int lastFrame = 1;
    int jobs = 0; // -j; 0 for one per core
    bool timings = false;
    int fpsNumerator = 24; // a video's or an animated glTF's frames a second, as the ratio of these two, lowest terms
    int fpsDenominator = 1;
    VideoPreset videoPreset = VideoPreset::Fast;
    int videoQuality = -1; // a video's constant rate factor; -1 for its codec's default
    double printHeight = kDefaultPrintHeight; // a print's height in millimetres
    bool withTrack = false;   // the print keeps the track, which cannot be printed
    bool printParts = false;  // a 3MF holds each part as an object of its own
};

// Names on the command line are matched in any case (ASCII).
std::string lowerCase(std::string text);

// The output an -o name asks for, by its extension in any case: the one table of
// extensions and kinds. None for a name it does not know.
ImageFormat imageFormatOfName(const std::string& name);
// The extensions that table knows, for messages: ".png, .jpg, ... or .pos".
std::string outputExtensions();

// One file that holds every frame, rather than a file a frame.
bool isVideo(ImageFormat format);

// The line after a usage error's reason, whether the command line or a worker found it.
extern const char* const kTryHelp;

#endif
