// The text of a failed File command's alert: the name shortened in the middle, the reason, and what the toolkit would
// misread.
#include "app/FileAlert.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Ten pixels a character, however many bytes it takes in UTF-8.
double tenPerCharacter(const char* text, int n)
{
    double width = 0;
    for (int i = 0; i < n; ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80)
            width += 10;
    return width;
}

TEST(FileAlertText, ShortensTooWideTextInTheMiddle)
{
    const struct {
        const char* text;
        int maxWidth;
        const char* shown;
    } cases[] = {
        {"abcdefghij", 100, "abcdefghij"}, // fits exactly
        {"abcdefghij", 99, "abc...hij"},   // three dots and six characters
        {"abcdefghij", 70, "ab...ij"},
        {"abcdefghij", 60, "ab...j"},
        {"abcdefghij", 30, "..."},
        // Two-byte and three-byte characters are never cut.
        {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 50, "\xc3\xa9...\xc3\xa9"},
        {"\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac", 50, "\xe2\x82\xac...\xe2\x82\xac"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shortenInMiddle(c.text, c.maxWidth, tenPerCharacter), c.shown) << c.text << " in " << c.maxWidth;
}

TEST(FileAlertText, KeepsBothEndsOfAVeryLongNameWithinTheWidth)
{
    const std::string name = "/home/user/" + std::string(5000, 'x') + "/pose.pos";
    const std::string shown = shortenInMiddle(name, 400, tenPerCharacter);
    EXPECT_LE(tenPerCharacter(shown.c_str(), int(shown.size())), 400);
    EXPECT_GE(tenPerCharacter(shown.c_str(), int(shown.size())), 390);
    EXPECT_EQ(shown.substr(0, 11), "/home/user/");
    EXPECT_EQ(shown.substr(shown.size() - 9), "/pose.pos");
    EXPECT_NE(shown.find("..."), std::string::npos);
}

TEST(FileAlertText, HeadlineThenNameThenReason)
{
    const struct {
        const char* path;
        const char* reason;
        const char* text;
    } cases[] = {
        {"/tmp/a.pos", "/tmp/a.pos: Permission denied", "Save failed!\n/tmp/a.pos\nPermission denied"},
        {"/tmp/a.pos", "No space left on device", "Save failed!\n/tmp/a.pos\nNo space left on device"},
        // Through a link the reason names the file written, which stays.
        {"/tmp/full.pos", "/dev/full: No space left on device",
         "Save failed!\n/tmp/full.pos\n/dev/full: No space left on device"},
        {"/tmp/a.pos", "", "Save failed!\n/tmp/a.pos"},
        // A line break in a name would make it look like two lines of the alert.
        {"/tmp/two\nlines\t.pos", "x", "Save failed!\n/tmp/two?lines?.pos\nx"},
        // "@" would start one of the toolkit's symbols and hide the rest of the text.
        {"/tmp/me@home.pos", "@x", "Save failed!\n/tmp/me@@home.pos\n@@x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fileAlertText("Save failed!", c.path, c.reason, 1000, tenPerCharacter), c.text) << c.path;
}

TEST(FileAlertText, NameAndReasonEachFitTheWidth)
{
    const std::string name = "/tmp/" + std::string(300, 'n');
    const std::string reason = std::string(300, 'r');
    EXPECT_EQ(fileAlertText("Error opening file.", name.c_str(), name + ": " + reason, 100, tenPerCharacter),
              "Error opening file.\n/tmp...nnn\nrrrr...rrr");
}

} // namespace
