// Parsing and checking tarvel-render's command line; every problem is reported as one line naming the option.
#include "render/RenderOptions.h"

#include "app/ModelerApplication.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace {

// The cast matters where char is signed: std::tolower is undefined for negative values other than
// EOF, which bytes of a UTF-8 name would give.
std::string lowerCase(std::string text)
{
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The size test comes first, since the subtraction would wrap around for a text shorter than the
// ending.
bool endsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Digits only: no sign, no spaces, no hexadecimal, nothing after them.
bool parseCount(const std::string& text, int& value)
{
    // Nine digits reach 999999999 at most, which fits a 32-bit int, so atoi cannot overflow.
    // Leading zeros count towards the nine.
    if (text.empty() || text.size() > 9)
        return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    value = std::atoi(text.c_str());
    return true;
}

// Stricter than strtod alone, which skips leading spaces, stops quietly at the first character it
// cannot use and accepts "inf" and "nan". Here the number must start at once, fill the whole text
// and be finite.
bool parseNumber(const std::string& text, double& value)
{
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])))
        return false;
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so a value left by an
    // earlier call would fail a good number.
    errno = 0;
    value = std::strtod(text.c_str(), &end);
    return errno == 0 && *end == '\0' && std::isfinite(value);
}

// Six significant digits without trailing zeros, so messages say 360 and 0.5 rather than
// 360.000000 and 0.500000.
std::string shortNumber(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// The options that take a value, under every name they go by.
bool takesValue(const std::string& name)
{
    // Each name here needs its own branch in Parser::option, whose last branch takes whatever is
    // left as the number of jobs.
    static const char* const names[] = {"-o",       "--output",       "--ray",    "--size",  "--set", "--mode",
                                        "--detail", "--jpeg-quality", "--frames", "--range", "-j",    "--jobs"};
    if (name == "--fps" || name == "--video-quality")
        return true;
    for (const char* known : names)
        if (name == known)
            return true;
    return false;
}

// The options that stand alone. run asks this before takesValue, and Parser::flag passes over a
// name it has no branch for, so a new flag belongs in both places.
bool isFlag(const std::string& name)
{
    static const char* const names[] = {"--transparent", "--timings", "--help", "-h", "--version", "--list-controls"};
    for (const char* known : names)
        if (name == known)
            return true;
    return false;
}

// Holds the state of one parse. run reads the arguments in order, handing each option to flag or
// option, which store values or keep them for later; check then judges what depends on several
// options together. Use a new Parser for each command line, since the result and the given marks
// are not reset.
class Parser {
public:
    Parser(const ControlSpec* controls, int controlCount) : controls(controls), controlCount(controlCount) {}

    ParsedArguments run(const std::vector<std::string>& args);

private:
    // Keeps the first reason only, and returns false so that a caller can report and leave in one
    // statement.
    bool fail(const std::string& reason)
    {
        if (result.error.empty())
            result.error = reason;
        return false;
    }
    bool option(const std::string& name, const std::string& value);
    bool flag(const std::string& name);
    bool size(const std::string& spelled, const std::string& value);
    bool setting(const std::string& spelled, const std::string& value);
    bool range(const std::string& spelled, const std::string& value);
    bool check();
    bool checkVideo();

    const ControlSpec* controls;
    int controlCount;
    ParsedArguments result;
    // Refers into this object's own result, so a copied Parser would go on writing to the options
    // of the one it was copied from.
    RenderOptions& options = result.options;
    std::string rangeText; // checked once --frames is known
    // Whether the option was typed, which the value alone cannot tell: --fps 24 and the default 24
    // look alike, yet only the typed one is an error without a video.
    bool framesGiven = false;
    bool fpsGiven = false; // these two are checked once the format is known
    bool videoQualityGiven = false;
};

// Stops at the first mistake, with its reason in result.error. Options and pose files may be mixed
// in any order, and the files keep theirs, which is the order of the key poses.
ParsedArguments Parser::run(const std::vector<std::string>& args)
{
    bool onlyFiles = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-" and an empty argument count as pose files too. After "--" everything does, so
        // a file whose name starts with a dash can still be given.
        if (onlyFiles || arg == "-" || arg.empty() || arg[0] != '-') {
            options.poseFiles.push_back(arg);
            continue;
        }
        if (arg == "--") {
            onlyFiles = true;
            continue;
        }
        std::string name = arg, value;
        bool attached = false;
        // The first '=' ends the name, so --set=NAME=5 gives the name --set and the value NAME=5,
        // which setting splits again.
        std::string::size_type equals = arg.find('=');
        if (arg.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            name = arg.substr(0, equals);
            value = arg.substr(equals + 1);
            // Only short options that take a value may have it attached: -j4 splits into -j and 4,
            // while -hx stays whole and is reported as unknown. No '=' is removed here, so -j=4
            // has the value "=4" and fails as a count.
            attached = true;
        } else if (arg.size() > 2 && arg[1] != '-' && takesValue(arg.substr(0, 2))) {
            name = arg.substr(0, 2); // -oFILE, -j4
            value = arg.substr(2);
            attached = true;
        }
        if (isFlag(name)) {
            // The comma operator drops fail's false and returns the result that fail has just
            // filled in.
            if (attached)
                return fail(name + " takes no value"), result;
            flag(name);
            continue;
        }
        if (!takesValue(name))
            return fail("unknown option " + name), result;
        if (!attached) {
            if (i + 1 >= args.size())
                return fail(name + " needs a value"), result;
            // The next argument is the value whatever it looks like, even with a leading dash: -o
            // --ray names the image "--ray". The increment keeps the loop from reading it a second
            // time.
            value = args[++i];
        }
        if (!option(name, value))
            return result;
    }
    // Help, the version and the list of controls write no image, so they skip the final check and
    // need neither -o nor --ray. A mistake met in the loop has already returned, so an unknown
    // option fails even beside --help.
    if (options.action != RenderAction::Render || check())
        result.ok = true;
    return result;
}

// Help wins over the version, and the version over the list of controls, in whichever order they
// are typed: --version --list-controls and the reverse both end as Version. The name has passed
// isFlag, so there is nothing to refuse.
bool Parser::flag(const std::string& name)
{
    if (name == "--transparent")
        options.transparent = true;
    else if (name == "--timings")
        options.timings = true;
    else if (name == "--help" || name == "-h")
        options.action = RenderAction::Help;
    else if (name == "--version" && options.action != RenderAction::Help)
        options.action = RenderAction::Version;
    else if (name == "--list-controls" && options.action == RenderAction::Render)
        options.action = RenderAction::ListControls;
    return true;
}

// Stores one option, refusing a value that is wrong by itself; what depends on other options waits
// for check. An option given twice keeps its last value, except --set, which adds to a list.
bool Parser::option(const std::string& name, const std::string& value)
{
    // The option as quoted in messages, always with a space: --size=abc is reported as --size abc.
    const std::string spelled = name + " " + value;
    int number = 0;
    if (name == "-o" || name == "--output") {
        options.imageName = value;
        return true;
    }
    if (name == "--ray") {
        options.sceneName = value;
        return true;
    }
    if (name == "--size")
        return size(spelled, value);
    if (name == "--set")
        return setting(spelled, value);
    if (name == "--range") {
        // Only kept for now: --frames may still follow, and the range cannot be judged without the
        // number of frames.
        rangeText = value;
        return true;
    }
    if (name == "--mode") {
        // Folded to lower case, so Flat and FLAT work as well; messages still quote the value as
        // typed.
        const std::string mode = lowerCase(value);
        if (mode == "normal")
            options.mode = Normal;
        else if (mode == "flat")
            options.mode = FlatShaded;
        else if (mode == "wireframe")
            options.mode = Wireframe;
        else
            return fail(spelled + ": the mode is normal, flat or wireframe");
        return true;
    }
    if (name == "--detail") {
        const std::string detail = lowerCase(value);
        if (detail == "high")
            options.detail = High;
        else if (detail == "medium")
            options.detail = Medium;
        else if (detail == "low")
            options.detail = Low;
        else if (detail == "poor")
            options.detail = Poor;
        else
            return fail(spelled + ": the detail is high, medium, low or poor");
        return true;
    }
    if (name == "--jpeg-quality") {
        if (!parseCount(value, number) || number < 1 || number > 100)
            return fail(spelled + ": the quality is a whole number from 1 to 100");
        options.jpegQuality = number;
        return true;
    }
    if (name == "--fps") {
        if (!parseCount(value, number) || number < 1 || number > 120)
            return fail(spelled + ": the frame rate is a whole number from 1 to 120");
        options.fps = number;
        fpsGiven = true;
        return true;
    }
    if (name == "--video-quality") {
        // No upper limit yet, since it differs between MP4 and WebM and -o may come later;
        // checkVideo applies it. parseCount has already ruled out a negative number.
        if (!parseCount(value, number))
            return fail(spelled + ": the quality is a whole number, 0 for the best");
        options.videoQuality = number;
        videoQualityGiven = true;
        return true;
    }
    if (name == "--frames") {
        if (!parseCount(value, number) || number < 1)
            return fail(spelled + ": the number of frames is a whole number of at least 1");
        options.frameCount = number;
        framesGiven = true;
        return true;
    }
    // -j and --jobs
    if (!parseCount(value, number) || number < 1)
        return fail(spelled + ": the number of jobs is a whole number of at least 1");
    options.jobs = number;
    return true;
}

bool Parser::size(const std::string& spelled, const std::string& value)
{
    std::string::size_type x = value.find_first_of("xX");
    int width = 0, height = 0;
    // Everything after the first x must be digits, so 1x2x3 fails on "2x3". An empty side fails as
    // well, because parseCount refuses empty text.
    if (x == std::string::npos || !parseCount(value.substr(0, x), width) || !parseCount(value.substr(x + 1), height))
        return fail(spelled + ": the size is WIDTHxHEIGHT in pixels, such as 1920x1080");
    // parseCount lets 0 through, so 0x480 gets this far and needs a message of its own.
    if (width < 1 || height < 1)
        return fail(spelled + ": the width and the height must be at least 1");
    options.width = width;
    options.height = height;
    return true;
}

// NAME=VALUE split at the last '=': labels hold none, but may hold spaces and colons.
bool Parser::setting(const std::string& spelled, const std::string& value)
{
    std::string::size_type equals = value.rfind('=');
    if (equals == std::string::npos)
        return fail(spelled + ": give NAME=VALUE, with a control's label or index");
    const std::string name = value.substr(0, equals);
    const std::string number = value.substr(equals + 1);
    // The name goes to findControl untrimmed, so a space before the '=' becomes part of the label
    // and no control matches.
    int index = findControl(name, controls, controlCount);
    if (index < 0)
        return fail(spelled + ": no control named \"" + name + "\" (--list-controls lists them)");
    double amount = 0;
    if (!parseNumber(number, amount))
        return fail(spelled + ": \"" + number + "\" is not a number");
    const ControlSpec& control = controls[index];
    // Both ends of the range are allowed. A value outside is refused rather than moved to the
    // nearest limit.
    if (amount < double(control.minimum) || amount > double(control.maximum))
        return fail(spelled + ": " + shortNumber(amount) + " is outside " + control.name + "'s range, " +
                    shortNumber(control.minimum) + " to " + shortNumber(control.maximum));
    // Kept in the order typed, repeats included, with the label already turned into an index.
    options.settings.emplace_back(index, amount);
    return true;
}

// Called from check rather than from option, because it compares with the final frameCount. With
// --frames 60, 1:60 and 5:5 pass, the latter being a single frame, while 0:10, 9:3 and 1:61 are
// refused.
bool Parser::range(const std::string& spelled, const std::string& value)
{
    std::string::size_type colon = value.find(':');
    int first = 0, last = 0;
    if (colon == std::string::npos || !parseCount(value.substr(0, colon), first) ||
        !parseCount(value.substr(colon + 1), last))
        return fail(spelled + ": the range is FIRST:LAST, such as 1:60");
    if (first < 1 || last < first || last > options.frameCount)
        return fail(spelled + ": frames run from 1 to " + std::to_string(options.frameCount) +
                    ", and FIRST may not come after LAST");
    options.firstFrame = first;
    options.lastFrame = last;
    return true;
}

// What can be judged only once the whole line is read.
bool Parser::check()
{
    // One of the two outputs is enough; a scene can be written without an image.
    if (options.imageName.empty() && options.sceneName.empty())
        return fail("nothing to write: give -o IMAGE, --ray SCENE or both");
    if (!options.imageName.empty()) {
        // Has to come before the tests of --transparent and of the video options, which read
        // imageFormat.
        options.imageFormat = imageFormatOfName(options.imageName);
        if (options.imageFormat == ImageFormat::None)
            return fail("-o " + options.imageName +
                        ": the name must end in .png, .jpg, .jpeg, .glb, .gltf, .obj or .stl, or a video's .mp4, "
                        ".webm or .gif");
    }
    if (options.transparent && options.imageFormat != ImageFormat::Png)
        return fail("--transparent needs a PNG image (-o NAME.png)");
    // checkVideo has recorded its own reason, so there is nothing to add here.
    if (!checkVideo())
        return false;

    const std::size_t keys = options.poseFiles.size();
    // Without --frames there is a single picture: at most one key pose, no range, and no frame
    // number asked of the names. A percent sign in a name is not examined in this case.
    if (!framesGiven) {
        if (keys > 1)
            return fail("several key poses need --frames N");
        if (!rangeText.empty())
            return fail("--range needs --frames");
        return true;
    }
    // One frame cannot show both the first and the last key pose. With one pose or none, --frames
    // 1 is accepted.
    if (keys > 1 && options.frameCount < 2)
        return fail("--frames " + std::to_string(options.frameCount) + ": a sequence through " + std::to_string(keys) +
                    " key poses needs at least 2 frames");
    // A video holds the whole sequence in one file, so its name needs no frame number. Scenes are
    // still one file a frame, so the --ray name is tested even beside a video.
    if (!options.imageName.empty() && !isVideo(options.imageFormat)) {
        std::string problem = framePatternProblem(options.imageName);
        if (!problem.empty())
            return fail("-o " + options.imageName + ": " + problem);
    }
    if (!options.sceneName.empty()) {
        std::string problem = framePatternProblem(options.sceneName);
        if (!problem.empty())
            return fail("--ray " + options.sceneName + ": " + problem);
    }
    // The whole sequence is the default; range then narrows it. These lines must stay ahead of
    // that call, or they would undo its result.
    options.firstFrame = 1;
    options.lastFrame = options.frameCount;
    return rangeText.empty() || range("--range " + rangeText, rangeText);
}

// A video's own options, and the frame sizes its codec takes.
bool Parser::checkVideo()
{
    const ImageFormat format = options.imageFormat;
    // Options typed for a video are refused rather than ignored when the output is something else.
    // Without a video the function ends here, so the switch below sees video formats only.
    if (!isVideo(format)) {
        if (fpsGiven)
            return fail("--fps needs a video (-o NAME.mp4, NAME.webm or NAME.gif)");
        if (videoQualityGiven)
            return fail("--video-quality needs an MP4 or WebM video (-o NAME.mp4 or NAME.webm)");
        return true;
    }
    const std::string fps = "--fps " + std::to_string(options.fps);
    const std::string quality = "--video-quality " + std::to_string(options.videoQuality);
    const std::string size = "--size " + std::to_string(options.width) + "x" + std::to_string(options.height);
    switch (format) {
    case ImageFormat::Mp4:
        // Judged only when typed, since videoQuality otherwise holds no choice of the user's for
        // this format. The same number can pass for one codec and not for the other: 60 is refused
        // for MP4 and accepted for WebM.
        if (videoQualityGiven && options.videoQuality > 51)
            return fail(quality + ": H.264's quality runs from 0 (lossless) to 51");
        // Its colour is kept at half the resolution on each axis, in whole pairs of pixels.
        if (options.width % 2 != 0 || options.height % 2 != 0)
            return fail(size + ": an MP4 video needs an even width and height");
        break;
    case ImageFormat::Webm:
        if (videoQualityGiven && options.videoQuality > 63)
            return fail(quality + ": VP9's quality runs from 0 (the best) to 63");
        break;
    default: // GIF
        if (videoQualityGiven)
            return fail("--video-quality needs an MP4 or WebM video; a GIF has 256 colours a frame");
        // Viewers show a GIF's frames at most 50 times a second, and slow faster ones down.
        if (options.fps > 50)
            return fail(fps + ": a GIF shows at most 50 frames a second");
        break;
    }
    return true;
}

// Where the conversion of a pattern starts and ends; false when there is not exactly one.
bool findConversion(const std::string& pattern, std::size_t& start, std::size_t& end, std::string& problem)
{
    // On success start is the index of the percent sign and end is one past the d: out_%04d.png
    // gives 4 and 8. frameFileName cuts the name by these two, so they must not be used after a
    // false return.
    int found = 0;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%')
            continue;
        // An escaped percent sign: both characters are skipped, so that in %%d the second one does
        // not start a conversion.
        if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        while (j < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[j])))
            ++j;
        // j - i - 1 counts the digits between the percent sign and the d. %d has none and %04d
        // two, while %004d has three and is refused, as are %x and a percent sign at the end of
        // the name.
        if (j >= pattern.size() || pattern[j] != 'd' || j - i - 1 > 2) {
            problem = "only %d, %Nd or %0Nd (N up to 99) may follow a percent sign; %% gives one";
            return false;
        }
        start = i;
        end = j + 1;
        ++found;
        // Leaves i on the d, and the loop's own increment moves past it.
        i = j;
    }
    // Counted to the end rather than stopped at the first, so that a_%d_%d.png is refused instead
    // of having one of its numbers left unfilled.
    if (found != 1) {
        problem = found == 0 ? "a sequence needs a frame number in the name, such as out_%04d.png"
                             : "the name may hold only one frame number";
        return false;
    }
    return true;
}

} // namespace

// The Parser lives for this call only, so nothing carries over from one command line to the next.
ParsedArguments parseRenderArguments(const std::vector<std::string>& args, const ControlSpec* controls,
                                     int controlCount)
{
    return Parser(controls, controlCount).run(args);
}

// Returns the control's index, or -1. A name made of digits is always an index, so with 10
// controls "9" is the last and "10" is refused without a look at the labels. Other names must
// equal a whole label, in any case; the first match wins.
int findControl(const std::string& name, const ControlSpec* controls, int controlCount)
{
    int index = 0;
    if (parseCount(name, index))
        return index < controlCount ? index : -1;
    const std::string wanted = lowerCase(name);
    for (int i = 0; i < controlCount; ++i)
        if (lowerCase(controls[i].name) == wanted)
            return i;
    return -1;
}

// Goes by the ending of the name alone and ignores case: OUT.PNG is a PNG, and a.png.gif a GIF.
// None stands for every other ending, and check turns it into an error.
ImageFormat imageFormatOfName(const std::string& name)
{
    const std::string lower = lowerCase(name);
    if (endsWith(lower, ".png"))
        return ImageFormat::Png;
    if (endsWith(lower, ".jpg") || endsWith(lower, ".jpeg"))
        return ImageFormat::Jpeg;
    if (endsWith(lower, ".glb"))
        return ImageFormat::Glb;
    if (endsWith(lower, ".gltf"))
        return ImageFormat::Gltf;
    if (endsWith(lower, ".obj"))
        return ImageFormat::Obj;
    if (endsWith(lower, ".stl"))
        return ImageFormat::Stl;
    if (endsWith(lower, ".mp4"))
        return ImageFormat::Mp4;
    if (endsWith(lower, ".webm"))
        return ImageFormat::Webm;
    if (endsWith(lower, ".gif"))
        return ImageFormat::Gif;
    return ImageFormat::None;
}

// A new video format has to be added here as well: check uses this to let a name go without a
// frame number, and checkVideo to accept --fps. In checkVideo's switch it would otherwise fall
// under the GIF rules.
bool isVideo(ImageFormat format)
{
    return format == ImageFormat::Mp4 || format == ImageFormat::Webm || format == ImageFormat::Gif;
}

// An empty string means the name is fit for a sequence. The positions found are dropped;
// frameFileName searches for them again.
std::string framePatternProblem(const std::string& pattern)
{
    std::size_t start = 0, end = 0;
    std::string problem;
    findConversion(pattern, start, end, problem);
    return problem;
}

// Fills in the number by hand instead of passing a name from the command line to printf as its
// format. A name without exactly one conversion comes back unchanged, with any %% still doubled.
std::string frameFileName(const std::string& pattern, int frame)
{
    std::size_t start = 0, end = 0;
    std::string problem;
    if (!findConversion(pattern, start, end, problem))
        return pattern;
    // The characters between the percent sign and the d: for %04d, start 4 and end 8 give two
    // characters, "04".
    const std::string flags = pattern.substr(start + 1, end - start - 2);
    const bool zeros = !flags.empty() && flags[0] == '0';
    // atoi reads "04" as 4, so the leading zero chooses the padding without changing the width.
    // findConversion allows two digits at most, which keeps the width to 99.
    const std::size_t width = flags.empty() ? 0 : std::size_t(std::atoi(flags.c_str()));
    std::string digits = std::to_string(frame);
    // The width is a minimum. With %04d frame 7 becomes 0007 and frame 12345 stays whole; with %4d
    // frame 7 gets three spaces in front.
    if (digits.size() < width)
        digits.insert(0, width - digits.size(), zeros ? '0' : ' ');

    std::string name;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (i == start) {
            name += digits;
            // The loop's increment then lands on end, the first character after the d.
            i = end - 1;
        } else if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == '%') {
            // Each %% becomes one percent sign, so a%%_%02d.png with frame 3 gives a%_03.png.
            name += '%';
            ++i;
        } else {
            name += pattern[i];
        }
    }
    return name;
}

// The limits and defaults in this text are written by hand, so a change to a bound in option or
// checkVideo, or to a default in RenderOptions, has to be repeated here. It contains %04d, so
// print it as plain text and not as a printf format.
std::string renderUsage()
{
    return "Usage: tarvel-render [POSE ...] [options]\n"
           "Renders the unicycle offscreen, as the modeler draws it, into image and scene files.\n"
           "A POSE is a position file, or a PNG or JPEG that one of the two programs wrote;\n"
           "without one the start-up pose is drawn.\n"
           "\n"
           "  -o, --output IMAGE     write the picture: .png, .jpg or .jpeg; or the model's\n"
           "                         triangles: .glb, .gltf, .obj (and its .mtl) or .stl;\n"
           "                         or the whole sequence as one video: .mp4 (H.264), .webm (VP9)\n"
           "                         or .gif\n"
           "      --ray SCENE        write the ray-tracer scene file\n"
           "      --size WxH         picture size in pixels (default 340x296, the modeler's view)\n"
           "      --set NAME=VALUE   set a control, by label (any case) or index, after the pose is read\n"
           "      --mode MODE        normal, flat or wireframe (default normal)\n"
           "      --detail LEVEL     high, medium, low or poor (default medium)\n"
           "      --transparent      PNG with alpha: the background fully transparent\n"
           "      --jpeg-quality N   1 to 100 (default 95)\n"
           "      --frames N         N frames through the key poses; IMAGE (unless a video) and SCENE\n"
           "                         then hold a frame number such as %04d, frames counting from 1\n"
           "      --fps N            a video's frames a second, 1 to 120 (a GIF's up to 50; default 24)\n"
           "      --video-quality N  a video's constant rate factor, lower is better and larger:\n"
           "                         MP4 0 (lossless) to 51, default 20; WebM 0 to 63, default 31\n"
           "      --range FIRST:LAST render only these frames of the sequence\n"
           "  -j, --jobs N           render N frames at a time (default: one per core, fewer when\n"
           "                         very large frames would not fit in half the memory)\n"
           "      --timings          print how long each frame took, step by step\n"
           "      --list-controls    list the controls: index, label, minimum, maximum, step, start value\n"
           "  -h, --help             show this help\n"
           "      --version          show the version\n"
           "\n"
           "Exit status: 0 when every file was written, 1 when a file could not be read or written,\n"
           "2 for a mistake on the command line.\n";
}
