// tarvel-render's command line as GNU tools read theirs, and the boundaries of its option values.
#include "app/ModelerApplication.h"
#include "model/UnicycleControl.h"
#include "render/command/RenderArguments.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Hands argument lists to parseRenderArguments and checks what comes back: the options, the chosen
// action or the exact error text. The fixture fills the control table before each test and parse
// passes it along, because --set is checked against the controls' numbers, names and ranges. The
// larger tests are tables of command lines with their expected outcome, walked by one loop.
class RenderArguments : public testing::Test {
protected:
    RenderArguments() { fillUnicycleControls(controls); }

    // The list holds no program name: its first element is already an option or a pose.
    ParsedArguments parse(const std::vector<std::string>& args) const
    {
        return parseRenderArguments(args, controls, UNICYCLE_CONTROL_COUNT);
    }

    // Indexed by the number that --set accepts in front of its equals sign.
    ControlSpec controls[UNICYCLE_CONTROL_COUNT];
};

TEST_F(RenderArguments, LongOptionsShortenBundleAndMixWithPosesInOrder)
{
    // --fr, --out, --si and --transp are unambiguous beginnings of --frames, --output, --size and
    // --transparent. Values come attached (-j3), after an equals sign or as the next argument. A
    // lone dash is a pose, and after the bare -- so are -b.pos and --set, although they look like
    // options.
    const ParsedArguments parsed = parse({"a.pos", "--fr", "4", "-j3", "--out=f_%d.png", "-", "--si", "2x3",
                                          "--transp", "--", "-b.pos", "--set"});
    ASSERT_TRUE(parsed.ok) << parsed.error;
    // No --range was given, so the frames to render run from 1 to the frame count, 4.
    const RenderOptions& o = parsed.options;
    EXPECT_EQ(o.poseFiles, (std::vector<std::string>{"a.pos", "-", "-b.pos", "--set"}));
    EXPECT_EQ(o.frameCount, 4);
    EXPECT_EQ(o.jobs, 3);
    EXPECT_EQ(o.imageName, "f_%d.png");
    EXPECT_EQ(o.width, 2);
    EXPECT_EQ(o.height, 3);
    EXPECT_TRUE(o.transparent);
    EXPECT_EQ(o.firstFrame, 1);
    EXPECT_EQ(o.lastFrame, 4);

    // Bundled short flags, and a value that starts with a dash.
    EXPECT_EQ(parse({"-hj2"}).options.action, RenderAction::Help);
    // Control 6 is chosen by number; the minus after the equals sign belongs to the value, giving
    // -5.0.
    const ParsedArguments negative = parse({"-o", "x.png", "--set", "6=-5"});
    ASSERT_TRUE(negative.ok) << negative.error;
    EXPECT_EQ(negative.options.settings, (std::vector<std::pair<int, double>>{{6, -5.0}}));
}

TEST_F(RenderArguments, EachMistakeIsNamedAsTyped)
{
    struct Case {
        std::vector<std::string> args;
        const char* error;
    };
    // Shortened long options are reported under their full name, so --jo=0 gives "--jobs 0" and
    // --outp gives "--output", while -j stays -j. In -hx the unknown x is an error even though -h
    // alone would ask for help. An option that needs a value takes the next argument even if it
    // begins with a dash, which is why -j -1 complains about the number and not about an option
    // -1.
    const Case cases[] = {
        {{"-o", "x.png", "--t"}, "--t is ambiguous: --transparent or --timings"},
        {{"-o", "x.png", "--ra=1:2"}, "--ra is ambiguous: --ray or --range"},
        {{"-o", "x.png", "--bogus=1"}, "unknown option --bogus"},
        {{"-o", "x.png", "-hx"}, "unknown option -x"},
        {{"-o", "x.png", "--he=1"}, "--help takes no value"},
        {{"-o"}, "-o needs a value"},
        {{"--outp"}, "--output needs a value"},
        {{"--jo=0", "-o", "x.png"}, "--jobs 0: the number of jobs is a whole number of at least 1"},
        {{"-j", "-1", "-o", "x.png"}, "-j -1: the number of jobs is a whole number of at least 1"},
        {{"-o", "x.tif"}, "-o x.tif: the name must end in .png, .jpg, .jpeg, .glb, .gltf, .obj, .stl, .3mf, .mp4, .webm, .gif or .pos"},
        {{"-", "-", "-o", "x.png"}, "- (standard input) may be given only once"},
        {{"-o", "x.pos", "--transparent"}, "--transparent needs a PNG image (-o NAME.png)"},
        {{"", "-o", "x.png"}, "an empty name where a pose was expected: a pose is a file's name, or - for standard "
                              "input"},
        {{"-o", "", "--ray", "x.ray"}, "-o: an empty name"},
        {{"--out=x.png", "--ray="}, "--ray: an empty name"},
    };
    for (const Case& c : cases) {
        const ParsedArguments parsed = parse(c.args);
        EXPECT_FALSE(parsed.ok) << c.error;
        // The whole text is compared, so rewording a message in the parser means changing it here
        // too.
        EXPECT_EQ(parsed.error, c.error);
    }
}

TEST_F(RenderArguments, SizeTakesEveryWholeNumberFromOneButNoZero)
{
    // The separator may be an upper-case X as well.
    for (const char* size : {"1x1", "1X16384", "16384x1", "340x296"})
        EXPECT_TRUE(parse({"--size", size, "-o", "x.png"}).ok) << size;
    // Besides zeros, these cover a missing side, signs, a third factor, a leading blank and a
    // fraction. 0x10 is read as a width of 0 and a height of 10, not as a hexadecimal number.
    for (const char* size : {"0x1", "1x0", "0x0", "x1", "1x", "1x-1", "+1x1", "1x1x1", " 1x1", "1.5x2", "0x10"}) {
        const ParsedArguments parsed = parse({"--size", size, "-o", "x.png"});
        EXPECT_FALSE(parsed.ok) << size;
        // 7 is the length of "--size ", so for 0x1 the first 10 characters must repeat the option
        // and its value.
        EXPECT_EQ(parsed.error.compare(0, 7 + std::strlen(size), std::string("--size ") + size), 0) << parsed.error;
    }
}

// Each range's ends as the help gives them, taken, and the whole numbers just outside, refused with the
// option as typed; the frame sizes a video's codec takes, on each axis.
TEST_F(RenderArguments, EveryRangeTakesBothItsEndsAndRefusesTheNumbersJustOutside)
{
    struct Case {
        std::vector<std::string> args;
        const char* error; // empty for a line that is taken
    };
    // Several limits depend on the output's ending: 120 frames a second suit .mp4 and .webm but a
    // .gif stops at 50, and --video-quality ends at 51 for .mp4 and at 63 for .webm. Odd sizes are
    // refused for .mp4 alone among the videos tried here. The ending's case does not matter, as
    // x.STL shows. The print options are refused when the output is no printable model, and
    // --print-parts even for .stl.
    const Case cases[] = {
        {{"-o", "x.jpg", "--jpeg-quality", "1"}, ""},
        {{"-o", "x.jpg", "--jpeg-quality", "100"}, ""},
        {{"-o", "x.jpg", "--jpeg-quality", "0"}, "--jpeg-quality 0: the quality is a whole number from 1 to 100"},
        {{"-o", "x.jpg", "--jpeg-quality", "101"}, "--jpeg-quality 101: the quality is a whole number from 1 to 100"},
        {{"-o", "x.mp4", "--fps", "1"}, ""},
        {{"-o", "x.mp4", "--fps", "120"}, ""},
        {{"-o", "x.webm", "--fps", "120"}, ""},
        {{"-o", "x.mp4", "--fps", "0"}, "--fps 0: the frame rate is a whole number from 1 to 120"},
        {{"-o", "x.webm", "--fps", "121"}, "--fps 121: the frame rate is a whole number from 1 to 120"},
        {{"-o", "x.gif", "--fps", "1"}, ""},
        {{"-o", "x.gif", "--fps", "50"}, ""},
        {{"-o", "x.gif", "--fps", "51"}, "--fps 51: a GIF shows at most 50 frames a second"},
        {{"-o", "x.mp4", "--video-quality", "0"}, ""},
        {{"-o", "x.mp4", "--video-quality", "51"}, ""},
        {{"-o", "x.mp4", "--video-quality", "52"}, "--video-quality 52: H.264's quality runs from 0 (lossless) to 51"},
        {{"-o", "x.webm", "--video-quality", "0"}, ""},
        {{"-o", "x.webm", "--video-quality", "63"}, ""},
        {{"-o", "x.webm", "--video-quality", "64"}, "--video-quality 64: VP9's quality runs from 0 (the best) to 63"},
        {{"-o", "x.webm", "--video-quality", "-1"}, "--video-quality -1: the quality is a whole number, 0 for the best"},
        {{"-o", "f_%d.png", "--frames", "1"}, ""},
        {{"-o", "f_%d.png", "--frames", "0"}, "--frames 0: the number of frames is a whole number of at least 1"},
        {{"-o", "x.png", "-j", "1"}, ""},
        {{"-o", "x.png", "-j", "0"}, "-j 0: the number of jobs is a whole number of at least 1"},
        {{"-o", "f_%d.png", "--frames", "9", "--range", "1:9"}, ""},
        {{"-o", "f_%d.png", "--frames", "9", "--range", "9:9"}, ""},
        {{"-o", "f_%d.png", "--frames", "9", "--range", "0:9"},
         "--range 0:9: frames run from 1 to 9, and FIRST may not come after LAST"},
        {{"-o", "f_%d.png", "--frames", "9", "--range", "1:10"},
         "--range 1:10: frames run from 1 to 9, and FIRST may not come after LAST"},
        {{"-o", "f_%d.png", "--frames", "9", "--range", "6:5"},
         "--range 6:5: frames run from 1 to 9, and FIRST may not come after LAST"},
        {{"-o", "x.mp4", "--size", "2x2"}, ""},
        {{"-o", "x.mp4", "--size", "1x2"}, "--size 1x2: an MP4 video needs an even width and height"},
        {{"-o", "x.mp4", "--size", "2x1"}, "--size 2x1: an MP4 video needs an even width and height"},
        {{"-o", "x.mp4", "--size", "160x121"}, "--size 160x121: an MP4 video needs an even width and height"},
        {{"-o", "x.webm", "--size", "1x1"}, ""},
        {{"-o", "x.gif", "--size", "1x1"}, ""},
        {{"-o", "x.stl", "--print-height", "0.001"}, ""},
        {{"-o", "x.STL", "--print-height", "10000", "--with-track"}, ""},
        {{"-o", "x.stl", "--print-height", "0.0009"},
         "--print-height 0.0009: the height is a number of millimetres from 0.001 to 10000"},
        {{"-o", "x.stl", "--print-height=10000.5"},
         "--print-height 10000.5: the height is a number of millimetres from 0.001 to 10000"},
        {{"-o", "x.stl", "--print-height", "nan"},
         "--print-height nan: the height is a number of millimetres from 0.001 to 10000"},
        {{"-o", "x.stl", "--print-height", "5mm"},
         "--print-height 5mm: the height is a number of millimetres from 0.001 to 10000"},
        {{"-o", "x.glb", "--print-height", "50"}, "--print-height needs a model to print (-o NAME.stl or NAME.3mf)"},
        {{"-o", "x.png", "--ray", "x.ray", "--with-track"}, "--with-track needs a model to print (-o NAME.stl or NAME.3mf)"},
        {{"--ray", "x.ray", "--print-height", "50"}, "--print-height needs a model to print (-o NAME.stl or NAME.3mf)"},
        {{"-o", "x.3mf", "--print-parts", "--with-track"}, ""},
        {{"-o", "x.stl", "--print-parts"}, "--print-parts needs a 3MF (-o NAME.3mf)"},
    };
    for (const Case& c : cases) {
        const ParsedArguments parsed = parse(c.args);
        // Many cases share the empty error, so the joined command line is what identifies a
        // failing one.
        std::string line;
        for (const std::string& arg : c.args)
            line += arg + " ";
        // An empty expected error means the line must be accepted; the next check then also
        // requires that an accepted line leaves the error empty.
        EXPECT_EQ(parsed.ok, *c.error == '\0') << line << parsed.error;
        EXPECT_EQ(parsed.error, c.error) << line;
    }
}

// --help, --version and --list-controls each end the run at once; the help wins over the others, and the
// version over the list, in whichever order they come.
TEST_F(RenderArguments, HelpWinsOverVersionAndVersionOverTheListInEitherOrder)
{
    // No output name is needed for these actions, and a bad one does no harm: the last row is
    // accepted with x.tif, an ending that is refused when rendering.
    const struct {
        std::vector<std::string> args;
        RenderAction action;
    } cases[] = {
        {{"--help", "--version"}, RenderAction::Help},
        {{"--version", "--help"}, RenderAction::Help},
        {{"--list-controls", "--help"}, RenderAction::Help},
        {{"-h", "--list-controls"}, RenderAction::Help},
        {{"--version", "--list-controls", "--help"}, RenderAction::Help},
        {{"--version", "--list-controls"}, RenderAction::Version},
        {{"--list-controls", "--version"}, RenderAction::Version},
        {{"--list-controls"}, RenderAction::ListControls},
        {{"--vers", "-o", "x.tif"}, RenderAction::Version},
    };
    for (const auto& c : cases) {
        const ParsedArguments parsed = parse(c.args);
        EXPECT_TRUE(parsed.ok) << c.args.front() << " " << parsed.error;
        // Cast to int so that a failure prints plain numbers.
        EXPECT_EQ(int(parsed.options.action), int(c.action)) << c.args.front() << " " << c.args.back();
    }
}

std::string numberText(double value)
{
    // 17 significant digits bring back the same double when read again. With plain %g the float
    // just above 5, about 5.0000005, would print as 5 and land inside the range.
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// The ends are those --list-controls prints; a position file may hold any value, a --set only these.
TEST_F(RenderArguments, SetTakesEachControlFromItsMinimumToItsMaximumAndNothingBeyond)
{
    for (int i = 0; i < UNICYCLE_CONTROL_COUNT; ++i) {
        const ControlSpec& c = controls[i];
        // %g rounds to six digits, so the text can fall slightly outside the stored limit: a float
        // minimum of 0.1 is really 0.1000000015, and "0.1" reads as less. The end must still be
        // accepted, and the checks below require the resulting value to lie within the exact
        // limits.
        char shown[2][32];
        std::snprintf(shown[0], sizeof shown[0], "%g", c.minimum);
        std::snprintf(shown[1], sizeof shown[1], "%g", c.maximum);
        for (const char* end : shown) {
            const ParsedArguments parsed = parse({"--set", std::to_string(i) + "=" + end, "-o", "x.png"});
            ASSERT_TRUE(parsed.ok) << parsed.error;
            // at() throws if no setting was stored, which fails the test instead of reading past
            // the end.
            const double value = parsed.options.settings.at(0).second;
            EXPECT_GE(value, double(c.minimum)) << c.name << " " << end;
            EXPECT_LE(value, double(c.maximum)) << c.name << " " << end;
        }
        // The nearest numbers outside, at the resolution of the control table and far beyond.
        const double below[] = {double(std::nextafter(c.minimum, -1e9f)), double(c.minimum) - 1, -1e300};
        // For a maximum of 5 these are about 5.0000005, then 6, then 1e300, which is too large for
        // a float and must be refused all the same.
        const double above[] = {double(std::nextafter(c.maximum, 1e9f)), double(c.maximum) + 1, 1e300};
        // The arrays decay to pointers in this list and lose their length, so the 3 below has to
        // match the number of values in both.
        for (const double* outside : {below, above})
            for (int k = 0; k < 3; ++k) {
                // Here the control is given by name, where the accepted ends above used its
                // number, so both spellings are covered.
                const std::string setting = std::string(c.name) + "=" + numberText(outside[k]);
                const ParsedArguments parsed = parse({"--set", setting, "-o", "x.png"});
                EXPECT_FALSE(parsed.ok) << setting;
                // Asks for the word "outside" so that a refusal for another reason, such as an
                // unknown name, does not pass.
                EXPECT_NE(parsed.error.find("outside"), std::string::npos) << parsed.error;
            }
    }
}

} // namespace
