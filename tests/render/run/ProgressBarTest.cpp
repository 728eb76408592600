// The progress bar's line: whole at a wide terminal, narrower at a narrow one, never reaching the last column.
#include "render/run/ProgressBar.h"

#include <gtest/gtest.h>

namespace {

TEST(ProgressLine, FitsEveryWidthGivingUpTheBarBeforeTheWords)
{
    struct Case {
        int columns;
        const char* line;
    };
    const Case cases[] = {
        {80, "[###############...............] 12/24 frames, 3.0 frames/s, 4 s left"},
        {60, "[##########..........] 12/24 frames, 3.0 frames/s, 4 s left"},
        {40, "[#####.....] 12/24 frames, 3.0 frames/s"},
        {25, "[####.....] 12/24 frames"},
        {10, "12/24 fra"},
        {1, "1"},
    };
    for (const Case& c : cases) {
        const std::string line = progressLine(12, 24, 3.0, c.columns);
        EXPECT_EQ(line, c.line) << c.columns;
        EXPECT_LT(int(line.size()), std::max(2, c.columns)) << c.columns;
    }
    EXPECT_EQ(progressLine(24, 24, 0, 80), "[##############################] 24/24 frames, 0.0 frames/s, 0 s left");
}

} // namespace
