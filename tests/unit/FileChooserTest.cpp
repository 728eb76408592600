// The name the chooser's field is given for a typed one: in the folder shown, "~" and "$NAME" expanded.
#include "app/FileChooser.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

TEST(TypedNameInFolder, RelativeNamesGoInTheFolderShownAndOthersStay)
{
    const char* home = std::getenv("HOME");
    const std::string oldHome = home ? home : "";
    ASSERT_EQ(setenv("HOME", "/home/tester", 1), 0);
    ASSERT_EQ(setenv("TARVEL_TEST_FOLDER", "/data", 1), 0);
    const struct {
        const char* typed;
        const char* folder;
        const char* expected;
    } cases[] = {
        {"p", "/tmp/x", "/tmp/x/p"},
        {"pose.pos", "/", "/pose.pos"},
        {"sub/pose.pos", "/tmp/x", "/tmp/x/sub/pose.pos"},
        {"/tmp/x/pose.pos", "/elsewhere", "/tmp/x/pose.pos"},
        {"/", "/tmp/x", "/"},
        {"~/pose.pos", "/tmp/x", "/home/tester/pose.pos"},
        {"$TARVEL_TEST_FOLDER/pose.pos", "/tmp/x", "/data/pose.pos"},
        // The chooser's list of file systems has no folder to put a name in.
        {"pose.pos", "", "pose.pos"},
        {"", "/tmp/x", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(typedNameInFolder(c.typed, c.folder), c.expected) << c.typed << " in " << c.folder;
    if (home)
        setenv("HOME", oldHome.c_str(), 1);
    else
        unsetenv("HOME");
    unsetenv("TARVEL_TEST_FOLDER");
}
