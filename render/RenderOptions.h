// The command line of tarvel-render: its options, their checks and the numbered file names of a sequence.
#ifndef RENDER_RENDEROPTIONS_H
#define RENDER_RENDEROPTIONS_H

#include "draw/DrawState.h"

#include <string>
#include <utility>
#include <vector>

struct ControlSpec;

// What -o writes, by the name's extension (see imageFormatOfName): a picture, the
// model's triangles (the meshes are not pictures, but are named and numbered as
// pictures are), a video that holds every frame, or the pose as a position file.
enum class ImageFormat { None, Png, Jpeg, Glb, Gltf, Obj, Stl, Mp4, Webm, Gif, PositionFile };
enum class RenderAction { Render, Help, Version, ListControls };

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
    int firstFrame = 1; // --range, both ends included
    int lastFrame = 1;
    int jobs = 0; // -j; 0 for one per core
    bool timings = false;
    int fps = 24;          // a video's frames a second
    int videoQuality = -1; // a video's constant rate factor; -1 for its codec's default
};

// Every failure here is a usage error: the reason, naming the option or argument
// as it was typed (an abbreviation by its full name).
struct ParsedArguments {
    bool ok = false;
    std::string error;
    RenderOptions options;
};

// args without the program name; controls are the model's rows, for --set.
// Options as GNU tools take them: long ones abbreviated to any unambiguous
// start, "--name=value" or "--name value", short ones bundled ("-hj4"), options
// and poses in any order, "--" before poses that start with a dash.
ParsedArguments parseRenderArguments(const std::vector<std::string>& args, const ControlSpec* controls,
                                     int controlCount);

// The control a --set names: its index, or its label in any case; -1 for none.
int findControl(const std::string& name, const ControlSpec* controls, int controlCount);

// The output an -o name asks for, by its extension in any case: the one table of
// extensions and kinds. None for a name it does not know.
ImageFormat imageFormatOfName(const std::string& name);
// The extensions that table knows, for messages: ".png, .jpg, ... or .pos".
std::string outputExtensions();

// Whether value may be set on the control: within its range as --list-controls
// shows it, both ends included, compared as the control table holds them
// (single precision), so that "0.1" is a minimum of 0.1.
bool withinControlRange(const ControlSpec& control, double value);
// One file that holds every frame, rather than a file a frame.
bool isVideo(ImageFormat format);

// A pattern of a sequence holds exactly one %d, %Nd or %0Nd; %% stands for a
// percent sign. Empty when it does, else the reason.
std::string framePatternProblem(const std::string& pattern);
// The pattern with its conversion replaced by the frame number. Formatted here,
// never by printf, so no pattern can make it read what is not there.
std::string frameFileName(const std::string& pattern, int frame);

std::string renderUsage();

// The line after a usage error's reason.
extern const char* const kTryHelp;

#endif
