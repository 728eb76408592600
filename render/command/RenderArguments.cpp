// Parsing and checking tarvel-render's command line; every problem is reported as one line naming the option.
#include "render/command/RenderArguments.h"

#include "app/ModelerApplication.h"
#include "render/job/FrameNames.h"

#include <getopt.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace {

// Digits only: no sign, no spaces, no hexadecimal, nothing after them.
bool parseCount(const std::string& text, int& value)
{
    // Nine digits at most, so the largest value is 999999999, which fits an int and atoi cannot
    // overflow. Leading zeros count as digits: "007" is 7.
    if (text.empty() || text.size() > 9)
        return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    value = std::atoi(text.c_str());
    return true;
}

// The whole text must be one finite number. strtod would skip leading white space and, given an
// empty text, stop at its end as if all had been read, so both are refused before it is called.
bool parseNumber(const std::string& text, double& value)
{
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])))
        return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtod(text.c_str(), &end);
    // errno catches a value out of a double's range, such as 1e999; *end catches anything left
    // over, such as the "x" of "5x"; isfinite catches "inf" and "nan", which strtod reads without
    // complaint.
    return errno == 0 && *end == '\0' && std::isfinite(value);
}

// Euclid's algorithm: for 125 and 10 it goes to (10, 5), then (5, 0), and gives 5. The caller
// passes a top and a bottom above zero, so the result is never zero and can be divided by.
long long greatestCommonDivisor(long long a, long long b) { return b == 0 ? a : greatestCommonDivisor(b, a % b); }

// A frame rate as a ratio in lowest terms: a whole number (25), a decimal (12.5),
// or a ratio of whole numbers (30000/1001). A decimal that is a rate of NTSC's,
// N*1000/1001 rounded to its digits (29.97, 23.976, 59.94), is that ratio exactly,
// as the files of the players' and editors' timelines carry it.
bool parseFrameRate(const std::string& text, int& numerator, int& denominator)
{
    const std::size_t slash = text.find('/'), point = text.find('.');
    long long top = 0, bottom = 1;
    if (slash != std::string::npos) {
        int above = 0, below = 0;
        // A ratio is taken as it stands, without the NTSC test below; a zero denominator is
        // refused here, before anything divides by it.
        if (!parseCount(text.substr(0, slash), above) || !parseCount(text.substr(slash + 1), below) || below == 0)
            return false;
        top = above;
        bottom = below;
    } else if (point != std::string::npos) {
        const std::string whole = text.substr(0, point), digits = text.substr(point + 1);
        int wholePart = 0, fraction = 0;
        // At least one digit is needed on each side of the point, so ".5" and "12." are refused.
        // Nine digits before it and six after keep the products below near 10^18, within a long
        // long.
        if (!parseCount(whole, wholePart) || digits.size() > 6 || !parseCount(digits, fraction))
            return false;
        for (std::size_t d = 0; d < digits.size(); ++d)
            bottom *= 10;
        top = wholePart * bottom + fraction;
        // For 29.97, top is 2997 and bottom 100: N comes to 3049997 / 100000 = 30, and 30000/1001
        // rounded to two digits is 2997 again, so the rate becomes 30000/1001. For 12.5, N is 13,
        // which gives 130 rather than 125, so the decimal stays and reduces to 25/2.
        const long long ntsc = (top * 1001 + bottom * 500) / (bottom * 1000); // N, the rate it would round
        const long long rounded = (ntsc * 1000 * bottom + 1001 / 2) / 1001;   // N*1000/1001 to the same digits
        // Without the test of fraction, "30.0" would be taken for 30000/1001 as well: with one
        // digit that ratio also rounds to 300.
        if (fraction != 0 && ntsc > 0 && rounded == top) {
            top = ntsc * 1000;
            bottom = 1001;
        }
    } else {
        int whole = 0;
        if (!parseCount(text, whole))
            return false;
        top = whole;
    }
    // Covers "0", "0.0" and "0/5" alike, whichever branch read them.
    if (top == 0)
        return false;
    const long long common = greatestCommonDivisor(top, bottom);
    top /= common;
    bottom /= common;
    // Tested after reducing, so that only the final terms have to fit. A long decimal such as
    // 999999999.999999 has a numerator near 10^15 and is refused.
    if (top > INT_MAX || bottom > INT_MAX)
        return false;
    numerator = int(top);
    denominator = int(bottom);
    return true;
}

// %g keeps six significant digits, so a control's limit held as a float prints as 0.1 and not as
// 0.10000000149.
std::string shortNumber(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// Long options only have codes above any character; -o, -j and -h are their own codes.
enum OptionCode {
    OutputOption = 'o',
    JobsOption = 'j',
    HelpOption = 'h',
    RayOption = 256,
    SizeOption,
    SetOption,
    ModeOption,
    DetailOption,
    TransparentOption,
    JpegQualityOption,
    FramesOption,
    RangeOption,
    TimingsOption,
    ListControlsOption,
    VersionOption,
    FpsOption,
    VideoQualityOption,
    VideoPresetOption,
    PrintHeightOption,
    WithTrackOption,
    PrintPartsOption,
};

// The null third field makes getopt_long return the code in the fourth, which apply() switches on.
// An option added here needs its code and a case there. The row of nulls ends the table for
// getopt_long and for the two loops below.
const option kLongOptions[] = {
    {"output", required_argument, nullptr, OutputOption},
    {"ray", required_argument, nullptr, RayOption},
    {"size", required_argument, nullptr, SizeOption},
    {"set", required_argument, nullptr, SetOption},
    {"mode", required_argument, nullptr, ModeOption},
    {"detail", required_argument, nullptr, DetailOption},
    {"transparent", no_argument, nullptr, TransparentOption},
    {"jpeg-quality", required_argument, nullptr, JpegQualityOption},
    {"fps", required_argument, nullptr, FpsOption},
    {"video-quality", required_argument, nullptr, VideoQualityOption},
    {"video-preset", required_argument, nullptr, VideoPresetOption},
    {"print-height", required_argument, nullptr, PrintHeightOption},
    {"with-track", no_argument, nullptr, WithTrackOption},
    {"print-parts", no_argument, nullptr, PrintPartsOption},
    {"frames", required_argument, nullptr, FramesOption},
    {"range", required_argument, nullptr, RangeOption},
    {"jobs", required_argument, nullptr, JobsOption},
    {"timings", no_argument, nullptr, TimingsOption},
    {"list-controls", no_argument, nullptr, ListControlsOption},
    {"help", no_argument, nullptr, HelpOption},
    {"version", no_argument, nullptr, VersionOption},
    {nullptr, 0, nullptr, 0},
};

// '-' first: poses come back in order among the options (code 1), whatever
// POSIXLY_CORRECT says; ':' next: a missing value is told from an unknown option.
const char kShortOptions[] = "-:o:j:h";

// Gives the table's row for a code, or null when no long option has it, as for an unknown short
// letter or for the 0 that an unknown long option leaves in optopt.
const option* optionOfCode(int code)
{
    for (const option* o = kLongOptions; o->name; ++o)
        if (o->val == code)
            return o;
    return nullptr;
}

// The long options that start as typed ("--ra" for --ray and --range), for the message of one that is unknown
// or ambiguous.
std::vector<std::string> longOptionsStartingWith(const std::string& typed)
{
    std::vector<std::string> names;
    // Compares only as many characters as were typed, so a name matches itself and each of its
    // starts: "s" gives --size and --set, in the table's order.
    for (const option* o = kLongOptions; o->name; ++o)
        if (std::string(o->name).compare(0, typed.size(), typed) == 0)
            names.push_back(std::string("--") + o->name);
    return names;
}

// Reads one command line: run() takes the options in order, apply() stores each and judges what
// its value alone can show, and check() then judges the combinations. The first failure ends the
// parse. The object keeps its result and flags, so each command line needs a new one.
class Parser {
public:
    Parser(const ControlSpec* controls, int controlCount) : controls(controls), controlCount(controlCount) {}

    ParsedArguments run(const std::vector<std::string>& args);

private:
    bool fail(const std::string& reason)
    {
        // Keeps the first reason if more than one is reported. The constant false lets a caller
        // refuse and leave in one statement, "return fail(...)".
        if (result.error.empty())
            result.error = reason;
        return false;
    }
    bool misspelled(int code, const std::string& element);
    bool apply(int code, const std::string& name, const std::string& value);
    bool size(const std::string& spelled, const std::string& value);
    bool setting(const std::string& spelled, const std::string& value);
    bool range(const std::string& spelled, const std::string& value);
    bool check();
    bool checkVideo();
    bool checkPrint();

    const ControlSpec* controls;
    int controlCount;
    ParsedArguments result;
    // A reference into result, so what is stored through it is what run() returns. It must be
    // declared after result, and a copy of the parser would still write to the original's options.
    RenderOptions& options = result.options;
    // Kept as text because --range may come before --frames on the line, and its upper bound is
    // the number of frames.
    std::string rangeText; // checked once --frames is known
    bool framesGiven = false;
    std::string fpsText; // these three are checked once the format is known
    bool fpsGiven = false;
    bool videoQualityGiven = false;
    bool videoPresetGiven = false;
    bool printHeightGiven = false; // and these two once it is known to be a print
    bool withTrackGiven = false;
};

ParsedArguments Parser::run(const std::vector<std::string>& args)
{
    // getopt_long permutes its array of pointers, never the strings.
    std::vector<std::string> strings;
    strings.reserve(args.size() + 1);
    strings.emplace_back("tarvel-render");
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(strings.size() + 1);
    // The pointers are taken only once strings is complete: had it grown afterwards, its strings
    // could have moved and left them dangling.
    for (std::string& s : strings)
        argv.push_back(&s[0]);
    // The array ends in a null pointer as main's argv does; argc does not count it.
    argv.push_back(nullptr);
    const int argc = int(strings.size());

    optind = 0; // a full restart of glibc's scan, for every call
    opterr = 0; // the messages are ours
    for (;;) {
        int longIndex = -1;
        // The scan keeps its state in globals (optind, optarg, optopt), so two parses must not run
        // at the same time. longIndex is set for a long option only and is reset to -1 on each
        // round for that reason.
        const int code = getopt_long(argc, argv.data(), kShortOptions, kLongOptions, &longIndex);
        if (code == -1)
            break;
        // Code 1 is an argument that is no option. It goes straight to the poses, so they keep
        // their order wherever options stand between them.
        if (code == 1) {
            options.poseFiles.emplace_back(optarg);
            continue;
        }
        if (code == '?' || code == ':') {
            misspelled(code, optind > 0 && optind <= argc ? argv[std::size_t(optind) - 1] : "");
            return result;
        }
        // Built from the table's name rather than the typed text, so "--fr 0" is reported as
        // "--frames 0". A short option has only its letter.
        const std::string name = longIndex >= 0 ? std::string("--") + kLongOptions[longIndex].name
                                                : std::string("-") + char(code);
        if (!apply(code, name, optarg ? optarg : ""))
            return result;
    }
    // After "--": every remaining argument is a pose.
    for (int i = optind; i < argc; ++i)
        options.poseFiles.emplace_back(argv[std::size_t(i)]);
    // Help, version and the list of controls write no files, so they pass without an output name.
    // An option that fails before this point is still an error, even beside --help.
    if (options.action != RenderAction::Render || check())
        result.ok = true;
    return result;
}

// code is getopt_long's '?' or ':'; element the argument it was reading.
bool Parser::misspelled(int code, const std::string& element)
{
    // optopt holds the code of an option that was recognised but used wrongly, and nothing in the
    // table when the option is unknown; the cases below are told apart by that.
    const option* known = optionOfCode(optopt);
    const bool typedLong = element.compare(0, 2, "--") == 0;
    const std::string name = known && typedLong ? std::string("--") + known->name : std::string("-") + char(optopt);
    if (code == ':')
        return fail(name + " needs a value");
    // Not a missing value, yet a known option: a value was attached to one that has none, as in
    // "--timings=5".
    if (known)
        return fail(name + " takes no value");
    if (!typedLong)
        return fail("unknown option " + name);
    // The name between the dashes and any '=': for "--ra=3" the '=' is at 4 and two characters are
    // taken, "ra". Without an '=', npos - 2 is still far longer than any argument, and substr
    // stops at the end.
    const std::string typed = element.substr(2, element.find('=') - 2);
    const std::vector<std::string> candidates = longOptionsStartingWith(typed);
    // An abbreviation with a single match would have been accepted by getopt_long, so what arrives
    // here matches none or several.
    if (candidates.size() < 2)
        return fail("unknown option --" + typed);
    std::string list;
    // Joins with commas and a final "or": "--v" gives "--video-quality, --video-preset or
    // --version", and "--ra" gives "--ray or --range".
    for (std::size_t i = 0; i < candidates.size(); ++i)
        list += (i == 0 ? "" : i + 1 == candidates.size() ? " or " : ", ") + candidates[i];
    return fail("--" + typed + " is ambiguous: " + list);
}

// Stores one option, or fails with the option and value as the message's start. Whatever depends
// on another option or on the output's format is only noted here and left to check(), so the order
// of options does not matter. A repeated option overwrites its earlier value, except --set, which
// adds to a list.
bool Parser::apply(int code, const std::string& name, const std::string& value)
{
    const std::string spelled = name + " " + value;
    int number = 0;
    switch (code) {
    case OutputOption:
    case RayOption:
        // "--output=" and an empty shell variable both arrive as an empty value. check() takes an
        // empty name to mean that the option was not given, so it is refused here with a message
        // of its own.
        if (value.empty())
            return fail(name + ": an empty name");
        (code == OutputOption ? options.imageName : options.sceneName) = value;
        return true;
    case SizeOption: return size(spelled, value);
    case SetOption: return setting(spelled, value);
    case RangeOption: rangeText = value; return true;
    case TransparentOption: options.transparent = true; return true;
    case TimingsOption: options.timings = true; return true;
    case HelpOption: options.action = RenderAction::Help; return true;
    case VersionOption:
        // Help outranks the version, and both outrank the list of controls, whatever their order
        // on the line: each weaker action gives way to one already chosen.
        if (options.action != RenderAction::Help)
            options.action = RenderAction::Version;
        return true;
    case ListControlsOption:
        if (options.action == RenderAction::Render)
            options.action = RenderAction::ListControls;
        return true;
    case ModeOption: {
        // Compared in lower case, so "Flat" and "FLAT" are accepted; the message still quotes the
        // value as typed.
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
    case DetailOption: {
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
    case JpegQualityOption:
        if (!parseCount(value, number) || number < 1 || number > 100)
            return fail(spelled + ": the quality is a whole number from 1 to 100");
        options.jpegQuality = number;
        return true;
    case FpsOption:
        // The bounds are compared by multiplying, without division: 30000/1001 passes because
        // 30000 lies between 1001 and 120120. The LL matters, since a denominator may be as large
        // as an int holds and 120 times that would overflow one.
        if (!parseFrameRate(value, options.fpsNumerator, options.fpsDenominator) ||
            options.fpsNumerator < options.fpsDenominator || options.fpsNumerator > 120LL * options.fpsDenominator)
            return fail(spelled + ": the frame rate runs from 1 to 120 frames a second, as a whole number, a decimal "
                                  "such as 29.97 or a ratio such as 30000/1001");
        // The typed form is kept because the stored ratio no longer shows it; a GIF's lower limit
        // is tested later and quotes it.
        fpsText = spelled;
        fpsGiven = true;
        return true;
    case VideoPresetOption: {
        const std::string preset = lowerCase(value);
        if (preset == "fastest")
            options.videoPreset = VideoPreset::Fastest;
        else if (preset == "fast")
            options.videoPreset = VideoPreset::Fast;
        else if (preset == "medium")
            options.videoPreset = VideoPreset::Medium;
        else if (preset == "slow")
            options.videoPreset = VideoPreset::Slow;
        else if (preset == "slowest")
            options.videoPreset = VideoPreset::Slowest;
        else
            return fail(spelled + ": the preset is fastest, fast, medium, slow or slowest");
        videoPresetGiven = true;
        return true;
    }
    case VideoQualityOption:
        // Only the form is judged here, and negative numbers fail it. The upper limit is 51 or 63
        // depending on the codec, which may not be known yet, so checkVideo() applies it.
        if (!parseCount(value, number))
            return fail(spelled + ": the quality is a whole number, 0 for the best");
        options.videoQuality = number;
        videoQualityGiven = true;
        return true;
    case PrintHeightOption: {
        double height = 0;
        // A micrometre to ten metres: beyond any printer, well inside a float.
        if (!parseNumber(value, height) || !(height >= 0.001 && height <= 10000))
            return fail(spelled + ": the height is a number of millimetres from 0.001 to 10000");
        options.printHeight = height;
        printHeightGiven = true;
        return true;
    }
    case WithTrackOption:
        options.withTrack = true;
        withTrackGiven = true;
        return true;
    case PrintPartsOption:
        options.printParts = true;
        return true;
    case FramesOption:
        // --frames 1 is allowed and still counts as a sequence: framesGiven, not the number,
        // decides in check() whether names need a frame number.
        if (!parseCount(value, number) || number < 1)
            return fail(spelled + ": the number of frames is a whole number of at least 1");
        options.frameCount = number;
        framesGiven = true;
        return true;
    case JobsOption:
        if (!parseCount(value, number) || number < 1)
            return fail(spelled + ": the number of jobs is a whole number of at least 1");
        options.jobs = number;
        return true;
    default: return fail("unknown option " + name);
    }
}

bool Parser::size(const std::string& spelled, const std::string& value)
{
    // Splits at the first x of either case. A second one ends up in the height, so "1920x1080x2"
    // fails there because "1080x2" is not a count.
    std::string::size_type x = value.find_first_of("xX");
    int width = 0, height = 0;
    if (x == std::string::npos || !parseCount(value.substr(0, x), width) || !parseCount(value.substr(x + 1), height))
        return fail(spelled + ": the size is WIDTHxHEIGHT in pixels, such as 1920x1080");
    // parseCount lets 0 through, so "0x296" has the right form but is refused here with a reason
    // that fits it.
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
    // The index into the control table, which is what settings stores, so a label and its index
    // give the same entry.
    int index = findControl(name, controls, controlCount);
    if (index < 0)
        return fail(spelled + ": no control named \"" + name + "\" (--list-controls lists them)");
    double amount = 0;
    if (!parseNumber(number, amount))
        return fail(spelled + ": \"" + number + "\" is not a number");
    const ControlSpec& control = controls[index];
    // The test is in single precision and may accept a double just outside the range. With a
    // minimum of 0.1f, which is 0.10000000149 as a double, a typed 0.1 passes, and the clamp below
    // stores 0.10000000149.
    if (!withinControlRange(control, amount))
        return fail(spelled + ": " + shortNumber(amount) + " is outside " + control.name + "'s range, " +
                    shortNumber(control.minimum) + " to " + shortNumber(control.maximum));
    // A value that rounds onto an end is that end, never a hair beyond it.
    options.settings.emplace_back(index, std::min(std::max(amount, double(control.minimum)), double(control.maximum)));
    return true;
}

// Called by check() once frameCount is final and firstFrame and lastFrame hold the whole sequence;
// it narrows them, and leaves them alone when it fails.
bool Parser::range(const std::string& spelled, const std::string& value)
{
    std::string::size_type colon = value.find(':');
    int first = 0, last = 0;
    if (colon == std::string::npos || !parseCount(value.substr(0, colon), first) ||
        !parseCount(value.substr(colon + 1), last))
        return fail(spelled + ": the range is FIRST:LAST, such as 1:60");
    // With 60 frames, 1:60 and 5:5 pass, the latter as a single frame, while 0:10, 20:10 and 50:61
    // are refused.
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
    if (std::count(options.poseFiles.begin(), options.poseFiles.end(), "") > 0)
        return fail("an empty name where a pose was expected: a pose is a file's name, or - for standard input");
    // Either output is enough. With --ray alone imageFormat stays None, so the options below that
    // need a certain kind of picture are refused.
    if (options.imageName.empty() && options.sceneName.empty())
        return fail("nothing to write: give -o IMAGE, --ray SCENE or both");
    if (!options.imageName.empty()) {
        options.imageFormat = imageFormatOfName(options.imageName);
        if (options.imageFormat == ImageFormat::None)
            return fail("-o " + options.imageName + ": the name must end in " + outputExtensions());
    }
    // Standard input can be read through only once, so a second "-" would have nothing left to
    // read.
    if (std::count(options.poseFiles.begin(), options.poseFiles.end(), "-") > 1)
        return fail("- (standard input) may be given only once");
    // A glTF named without a frame number holds the whole sequence.
    options.animatedMesh = framesGiven && holdsNoFrameNumber(options.imageName) &&
        (options.imageFormat == ImageFormat::Glb || options.imageFormat == ImageFormat::Gltf);
    if (options.transparent && options.imageFormat != ImageFormat::Png)
        return fail("--transparent needs a PNG image (-o NAME.png)");
    // Must follow the lines that set imageFormat and animatedMesh, since both checks read the
    // format and checkVideo() accepts --fps for an animated glTF.
    if (!checkVideo() || !checkPrint())
        return false;

    const std::size_t keys = options.poseFiles.size();
    // Without --frames there is one frame and the names are used as typed, so no pattern is
    // checked and a "%" in a name is left alone. Even a video passes here, with a single frame.
    if (!framesGiven) {
        if (keys > 1)
            return fail("several key poses need --frames N");
        if (!rangeText.empty())
            return fail("--range needs --frames");
        return true;
    }
    // One frame cannot stand at both the first and the last key pose. With one pose or none, a
    // single frame is enough.
    if (keys > 1 && options.frameCount < 2)
        return fail("--frames " + std::to_string(options.frameCount) + ": a sequence through " + std::to_string(keys) +
                    " key poses needs at least 2 frames");
    // A part of the sequence is refused for a single animated file. The message builds its example
    // from the typed extension, so robot.glb is answered with NAME_%04d.glb.
    if (options.animatedMesh && !rangeText.empty())
        return fail("--range " + rangeText + ": " + options.imageName +
                    " holds the whole sequence as one animation; for a file a frame, and slices of them, give -o a "
                    "frame number, such as NAME_%04d" + options.imageName.substr(options.imageName.rfind('.')));
    // A file for each frame needs a frame number in its name, or each frame would overwrite the
    // one before. A video and an animated glTF hold all frames in one file and are exempt.
    if (!options.imageName.empty() && !isVideo(options.imageFormat) && !options.animatedMesh) {
        std::string problem = framePatternProblem(options.imageName);
        if (!problem.empty())
            return fail("-o " + options.imageName + ": " + problem);
    }
    // Scene files are written one a frame even beside a video, so this name has no such exemption.
    if (!options.sceneName.empty()) {
        std::string problem = framePatternProblem(options.sceneName);
        if (!problem.empty())
            return fail("--ray " + options.sceneName + ": " + problem);
    }
    // The whole sequence is set first, so that leaving out --range means all frames; range() then
    // replaces both ends when one was given.
    options.firstFrame = 1;
    options.lastFrame = options.frameCount;
    return rangeText.empty() || range("--range " + rangeText, rangeText);
}

// A video's own options, and the frame sizes its codec takes.
bool Parser::checkVideo()
{
    const ImageFormat format = options.imageFormat;
    if (!isVideo(format)) {
        // An animated glTF plays at a rate too, so --fps is refused only for outputs that have no
        // timing. The quality and the preset concern video encoding and get no such exception.
        if (fpsGiven && !options.animatedMesh)
            return fail("--fps needs a video (-o NAME.mp4, NAME.webm or NAME.gif) or an animated glTF (-o NAME.glb or "
                        "NAME.gltf with --frames)");
        if (videoQualityGiven)
            return fail("--video-quality needs an MP4 or WebM video (-o NAME.mp4 or NAME.webm)");
        if (videoPresetGiven)
            return fail("--video-preset needs an MP4 or WebM video (-o NAME.mp4 or NAME.webm)");
        return true;
    }
    // Written again from the stored numbers for the messages below: "--video-quality 060" is
    // quoted as 60, and a size that was never typed shows its default. The quality is quoted only
    // where it was given.
    const std::string quality = "--video-quality " + std::to_string(options.videoQuality);
    const std::string size = "--size " + std::to_string(options.width) + "x" + std::to_string(options.height);
    switch (format) {
    case ImageFormat::Mp4:
        // Only the upper end needs a test, as parseCount has already refused a sign. The flag
        // keeps the value that stands for the codec's default out of the comparison.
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
    // Any format that isVideo() accepts and that has no case above lands here and gets the GIF's
    // rules, so a new video format needs its own case.
    default: // GIF
        if (videoQualityGiven)
            return fail("--video-quality needs an MP4 or WebM video; a GIF has 256 colours a frame");
        if (videoPresetGiven)
            return fail("--video-preset needs an MP4 or WebM video; a GIF has one way to encode");
        // Viewers show a GIF's frames at most 50 times a second, and slow faster ones down.
        if (options.fpsNumerator > 50LL * options.fpsDenominator)
            return fail(fpsText + ": a GIF shows at most 50 frames a second");
        break;
    }
    return true;
}

// The options of a model to print, which an STL and a 3MF are.
bool Parser::checkPrint()
{
    // Tested before the return below, which would otherwise let an STL through with --print-parts.
    if (options.printParts && options.imageFormat != ImageFormat::ThreeMf)
        return fail("--print-parts needs a 3MF (-o NAME.3mf)");
    // The height and the track apply to both printable formats, so nothing is left to refuse for
    // them.
    if (options.imageFormat == ImageFormat::Stl || options.imageFormat == ImageFormat::ThreeMf)
        return true;
    if (printHeightGiven)
        return fail("--print-height needs a model to print (-o NAME.stl or NAME.3mf)");
    if (withTrackGiven)
        return fail("--with-track needs a model to print (-o NAME.stl or NAME.3mf)");
    return true;
}

} // namespace

// Makes a new parser for each call, so no option or flag carries over from an earlier one. The
// control table is only borrowed and must stay valid during the call.
ParsedArguments parseRenderArguments(const std::vector<std::string>& args, const ControlSpec* controls,
                                     int controlCount)
{
    return Parser(controls, controlCount).run(args);
}

int findControl(const std::string& name, const ControlSpec* controls, int controlCount)
{
    int index = 0;
    // Digits are read as an index before any label is compared, so a label made up of at most nine
    // digits could not be reached by name. "007" is control 7, and an index past the end gives -1
    // without a search of the labels.
    if (parseCount(name, index))
        return index < controlCount ? index : -1;
    // Both sides are lowered, and the first match wins if two labels differ only in case.
    const std::string wanted = lowerCase(name);
    for (int i = 0; i < controlCount; ++i)
        if (lowerCase(controls[i].name) == wanted)
            return i;
    return -1;
}

bool withinControlRange(const ControlSpec& control, double value)
{
    // Written as a negated comparison so that NaN is refused too, since any comparison with it is
    // false. It also has to come before the conversion to float, which is undefined for a value
    // out of a float's range.
    if (!(std::fabs(value) < 1e30)) // beyond any control, and beyond what a float holds
        return false;
    // Rounds the typed value just as the limits were rounded, so an end typed in decimal meets its
    // own float exactly.
    const float held = float(value);
    return held >= control.minimum && held <= control.maximum;
}

std::string renderUsage()
{
    // The defaults and limits in this text are written by hand: a change to those in apply(),
    // checkVideo() or RenderOptions, such as 120 frames a second or the qualities 51 and 63, must
    // be made here too. The text ends in a newline of its own.
    return "Usage: tarvel-render [POSE ...] [options]\n"
           "Renders the unicycle offscreen, as the modeler draws it, into image and scene\n"
           "files. A POSE is a position file, or a PNG, JPEG or glTF (.glb, .gltf) file\n"
           "that one of the two programs wrote, or - for standard input; without one the\n"
           "start-up pose is drawn.\n"
           "\n"
           "  -o, --output FILE      write the picture (.png, .jpg or .jpeg), the model's\n"
           "                         triangles (.glb, .gltf, .obj and its .mtl), a solid\n"
           "                         to print (.stl or .3mf),\n"
           "                         the whole sequence as one video (.mp4 for H.264,\n"
           "                         .webm for VP9, or .gif) or the pose as a position\n"
           "                         file (.pos)\n"
           "      --ray SCENE        write the ray-tracer scene file\n"
           "      --size WxH         the size in pixels (default 340x296, the modeler's)\n"
           "      --set NAME=VALUE   set a control, by label (any case) or index, after the\n"
           "                         pose is read, within its range (--list-controls)\n"
           "      --mode MODE        normal, flat or wireframe (default normal)\n"
           "      --detail LEVEL     high, medium, low or poor (default medium)\n"
           "      --transparent      PNG with alpha: the background fully transparent\n"
           "      --jpeg-quality N   1 to 100 (default 95)\n"
           "      --frames N         N frames through the key poses; FILE (unless a video)\n"
           "                         and SCENE then hold a frame number such as %04d,\n"
           "                         counting from 1; a .glb or .gltf without one is a\n"
           "                         single file that plays the whole sequence\n"
           "      --fps RATE         a video's or an animated glTF's frames a second, 1 to\n"
           "                         120 (a GIF's up to 50; default 24): a whole number, a\n"
           "                         decimal such as 29.97 or a ratio such as 30000/1001\n"
           "      --video-quality N  a video's constant rate factor, lower is better and\n"
           "                         larger: MP4 0 (lossless, in RGB) to 51, default 20;\n"
           "                         WebM 0 to 63, default 31\n"
           "      --video-preset P   how long MP4 and WebM encoding looks for a smaller\n"
           "                         file: fastest, fast (default), medium, slow, slowest\n"
           "      --print-height MM  a print's height in millimetres (default 100), Z up,\n"
           "                         standing on z = 0\n"
           "      --with-track       a print keeps the track, a surface with no thickness\n"
           "                         that cannot be printed as it is\n"
           "      --print-parts      a 3MF holds each part as an object of its own, for a\n"
           "                         program that joins them (OpenSCAD); a slicer takes\n"
           "                         them apart\n"
           "      --range FIRST:LAST render only these frames of the sequence\n"
           "  -j, --jobs N           render N frames at a time (default: one per core this\n"
           "                         process may use, fewer when memory or the process\n"
           "                         limits are short)\n"
           "      --timings          print how long each frame took, step by step\n"
           "      --list-controls    list the controls: index, label, minimum, maximum,\n"
           "                         step, start value\n"
           "  -h, --help             show this help\n"
           "      --version          show the version\n"
           "\n"
           "Long options may be shortened to any unambiguous start (--fr for --frames).\n"
           "Exit status: 0 when every file was written, 1 when a file could not be read or\n"
           "written, 2 for a mistake on the command line.\n";
}
