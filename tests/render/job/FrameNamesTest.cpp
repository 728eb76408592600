// The numbered file names of a sequence.
#include "render/job/FrameNames.h"

#include <gtest/gtest.h>

namespace {

TEST(FrameFileName, ReplacesTheOneConversionAndKeepsEscapedPercents)
{
    struct Case {
        const char* pattern;
        int frame;
        const char* name;
    };
    // The width is a minimum: 12345 keeps its five digits under %04d. Without the zero flag the
    // padding is spaces, and %% becomes one percent sign.
    const Case cases[] = {
        {"out_%04d.png", 7, "out_0007.png"}, {"out_%04d.png", 12345, "out_12345.png"}, {"%d.ray", 3, "3.ray"},
        {"f%3d.png", 5, "f  5.png"},         {"100%%_%02d.jpg", 9, "100%_09.jpg"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(framePatternProblem(c.pattern), "") << c.pattern;
        EXPECT_EQ(frameFileName(c.pattern, c.frame), c.name) << c.pattern;
    }
}

TEST(FrameFileName, RefusesPatternsThatAreNotOneFrameNumber)
{
    // In turn: no conversion, two of them, conversions other than %d, a width of 100, and a
    // percent sign that starts no frame number.
    for (const char* pattern : {"out.png", "%d_%d.png", "%s.png", "%n.png", "%100d.png", "%x.png", "50%.png"})
        EXPECT_NE(framePatternProblem(pattern), "") << pattern;
}

} // namespace
