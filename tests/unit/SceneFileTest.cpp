// The draw state's initial values and the scene file's open, close and no-file paths, without OpenGL.
#include "draw/SceneFile.h"
#include "draw/DrawState.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

// The stderr comparison is exact, so the trailing newline counts and a second message from the
// same call would fail the test.
const char* const kWarning = "Warning: Ray file may render differently.\n";

// A file that cannot be opened gives an empty string, just as an empty file does. Binary mode
// keeps the bytes as written, which matters for exact comparisons.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs first in this process, before anything has changed the singleton.
TEST(DrawState, StartsNormalMediumWithTheInitialColours)
{
    const DrawState* state = DrawState::Instance();
    EXPECT_EQ(state, DrawState::Instance());
    EXPECT_EQ(state->sceneFile, nullptr);
    EXPECT_EQ(state->drawMode, Normal);
    EXPECT_EQ(state->quality, Medium);
    const float ambient[4] = {0, 0, 0, 1}, diffuse[4] = {0.5f, 0.5f, 0.5f, 1}, specular[4] = {1, 1, 1, 1};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(state->ambient[i], ambient[i]);
        EXPECT_EQ(state->diffuse[i], diffuse[i]);
        EXPECT_EQ(state->specular[i], specular[i]);
    }
    EXPECT_EQ(state->shininess, 0.5f);
    EXPECT_EQ(tessellation(Medium), 20);
}

class SceneFileOpening : public ScratchFolder {
protected:
    void TearDown() override
    {
        // The open file hangs off the singleton and would outlast a test stopped by a failed
        // ASSERT, so it is closed here, before the base class tears down.
        closeSceneFile();
        ScratchFolder::TearDown();
    }
};

TEST_F(SceneFileOpening, WarnsAtEveryCallWhetherOrNotTheFileOpens)
{
    struct {
        const char* name;
        std::string path;
        bool opens;
    } table[] = {
        {"no name", "", false},
        {"missing folder", folder + "/missing/scene.ray", false},
        {"new file", folder + "/scene.ray", true},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        testing::internal::CaptureStderr();
        // The empty path in the table stands for a null pointer; openSceneFile never receives ""
        // here.
        bool opened = openSceneFile(row.path.empty() ? nullptr : row.path.c_str());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), kWarning);
        EXPECT_EQ(opened, row.opens);
        EXPECT_EQ(sceneFileOpen(), row.opens);
        // Closing must report success even for the first two rows, where nothing was opened.
        EXPECT_TRUE(closeSceneFile());
        EXPECT_FALSE(sceneFileOpen());
    }
    EXPECT_EQ(readFile(folder + "/scene.ray"), "ZOT-raytracer 1.0\n\n");
}

TEST_F(SceneFileOpening, OpeningAgainFinishesTheFileThatWasOpen)
{
    std::string first = folder + "/first.ray", second = folder + "/second.ray";
    ASSERT_TRUE(openSceneFile(first.c_str()));
    // This text goes through a buffered stdio stream with no flush here. Finding it in the first
    // file while the second is still open shows that the second open finished the first.
    std::fprintf(DrawState::Instance()->sceneFile, "first\n");
    ASSERT_TRUE(openSceneFile(second.c_str()));
    EXPECT_EQ(readFile(first), "ZOT-raytracer 1.0\n\nfirst\n");
    EXPECT_TRUE(closeSceneFile());
    EXPECT_EQ(readFile(second), "ZOT-raytracer 1.0\n\n");
}

TEST(SceneFileBlocks, WithNoFileOpenEndTheProcessWithStatusMinusOne)
{
    ASSERT_FALSE(sceneFileOpen());
    // EXPECT_EXIT runs the call in a child process, so the test survives the exit. Only the low
    // eight bits of a status reach the parent, so -1 arrives as 255.
    EXPECT_EXIT(writeTransform(), ::testing::ExitedWithCode(255),
                "^No \\.ray file opened for writing, bailing out\\.\n$");
    EXPECT_EXIT(writeMaterial(), ::testing::ExitedWithCode(255),
                "^No \\.ray file opened for writing, bailing out\\.\n$");
}

} // namespace
