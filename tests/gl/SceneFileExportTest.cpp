// Scene-file exports by real draw passes in a Mesa context: the worked example, colours across passes, and safe saving.
#include "draw/DrawState.h"
#include "draw/SceneFile.h"
#include "support/DrawStateReset.h"
#include "support/OffscreenContext.h"
#include "support/ScratchFolder.h"
#include "support/Unprivileged.h"
#include "view/ModelerView.h"

#include <GL/gl.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Opened in binary mode so that the bytes are compared as they are on disk. A file that cannot be
// opened gives an empty string, not an error.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string workedExample() { return readFile(std::string(TARVEL_FIXTURES) + "/worked-example.ray"); }

// The worked example up to its first shape: header, camera and the two lights.
std::string workedExampleWithoutShapes()
{
    std::string text = workedExample();
    // The first "transform(" marks where the shapes begin. Were there none, find would return npos
    // and substr the whole text.
    return text.substr(0, text.find("transform("));
}

// Puts the eye at exactly (0, 4, 20), looking at the origin. No single-precision
// elevation and dolly give that eye through the camera's own computation (the
// nearest elevation yields y = 4.0000014, printed as 4.000001), so the angles
// are set as near as they go and the eye itself is then set to the exact point,
// with the camera marked up to date so that the pass does not recompute it.
void placeEyeForTheExample(Camera& camera)
{
    camera.setAzimuth(0);
    camera.setElevation(-std::atan2(4.0f, 20.0f));
    // The distance from the origin to (0, 4, 20) is the square root of 16 + 400.
    camera.setDolly(std::sqrt(416.0f));
    camera.setLookAt(0, 0, 0);
    // Has to come before the assignments to eye, which replace the coordinates computed here.
    camera.updateEye();
    camera.eye[0] = 0;
    camera.eye[1] = 4;
    camera.eye[2] = 20;
    camera.dirty = false;
}

// The worked example's model: a sphere with the initial colours, then a red
// box and cone three units along x.
class ExampleView : public ModelerView {
public:
    ExampleView() : ModelerView(0, 0, 340, 296, nullptr) { end(); }
    void draw() override
    {
        // The base class's pass goes first; shapes are emitted after it, under the matrix it
        // leaves.
        ModelerView::draw();
        emitSphere(1);
        // Placed after the sphere, which stays at the origin. The translation is not undone, so it
        // applies to both the box and the cone; the red set next reaches them in the same way.
        glTranslated(3, 0, 0);
        useDiffuseColor(1, 0, 0);
        emitBox(2, 1, 0.5);
        emitCylinder(2, 0.5, 0.25);
    }
};

// A view whose model is whatever the test gives it.
class ScriptedView : public ModelerView {
public:
    // Without an argument the model is an empty std::function, which makes a view with no shapes.
    // Calling an empty one would throw, hence the test in draw.
    explicit ScriptedView(std::function<void()> drawModel = nullptr)
        : ModelerView(0, 0, 340, 296, nullptr), model(std::move(drawModel))
    {
        end();
    }
    void draw() override
    {
        ModelerView::draw();
        if (model)
            model();
    }
    std::function<void()> model;
};

// Returns a sorted set, so comparisons do not depend on the order in which the directory lists its
// entries. The tests compare it with the full list of expected names, which exposes any temporary
// file left behind. A folder that cannot be opened gives an empty set.
std::set<std::string> namesIn(const std::string& folder)
{
    std::set<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir))
            if (std::strcmp(entry->d_name, ".") && std::strcmp(entry->d_name, ".."))
                names.insert(entry->d_name);
        closedir(dir);
    }
    return names;
}

// The draw state is shared by the whole process and keeps its colours from one pass to the next,
// so it is reset both before and after each test. The context is a member and therefore still
// exists while TearDown runs.
class SceneExport : public ScratchFolder {
protected:
    void SetUp() override
    {
        // A fatal failure here ends SetUp and keeps the test body from running without a usable
        // context.
        ASSERT_TRUE(context.ok());
        resetDrawState();
        ScratchFolder::SetUp();
    }
    void TearDown() override
    {
        resetDrawState();
        ScratchFolder::TearDown();
    }

    // One export as the menu command does it: open, one direct pass, close.
    bool exportView(ModelerView& view, const std::string& path, std::string* error = nullptr)
    {
        // A refusal at open returns false and leaves error untouched; only the close fills it.
        if (!openSceneFile(path.c_str()))
            return false;
        view.draw();
        // The result of the export is that of the close, because write errors met during the pass
        // are reported there.
        return closeSceneFile(error);
    }

    std::string path(const char* name) const { return folder + "/" + name; }

    OffscreenContext context;
};

TEST_F(SceneExport, ReproducesTheWorkedExampleByteForByte)
{
    ExampleView view;
    placeEyeForTheExample(view.camera);
    ASSERT_TRUE(exportView(view, path("example.ray")));
    EXPECT_EQ(readFile(path("example.ray")), workedExample());
}

// Keeps file order and duplicates, so the n-th entry belongs to the n-th shape that has such a
// line. The newline is dropped while leading tabs stay and must be part of the prefix. A line
// shorter than the prefix simply does not match.
std::vector<std::string> linesStartingWith(const std::string& text, const std::string& prefix)
{
    std::vector<std::string> found;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.compare(0, prefix.size(), prefix) == 0)
            found.push_back(line);
    return found;
}

// Two different views are exported in turn. The second sets no diffuse colour at all, and its
// cylinder is emitted before it sets an ambient one, so those values can only come from the first
// pass.
TEST_F(SceneExport, MaterialsShowTheLastColoursSetEvenAcrossPasses)
{
    ScriptedView first([] {
        useAmbientColor(0.1f, 0.2f, 0.3f);
        emitSphere(1);
        useDiffuseColor(1, 0.5f, 0.25f);
        emitBox(1, 1, 1);
    });
    ScriptedView second([] {
        emitCylinder(1, 1, 1);
        useAmbientColor(0, 0.75f, 0);
        emitSphere(2);
    });
    ASSERT_TRUE(exportView(first, path("first.ray")));
    // The order of the exports matters: the expected values of the second file are the colours the
    // first view ended with.
    ASSERT_TRUE(exportView(second, path("second.ray")));

    std::string firstText = readFile(path("first.ray")), secondText = readFile(path("second.ray"));
    // The sphere comes before the diffuse change and shows the initial 0.5 grey; the box comes
    // after it.
    EXPECT_EQ(linesStartingWith(firstText, "\tdiffuse = "),
              (std::vector<std::string>{"\tdiffuse = (0.500000, 0.500000, 0.500000);",
                                        "\tdiffuse = (1.000000, 0.500000, 0.250000);"}));
    EXPECT_EQ(linesStartingWith(firstText, "\tambient = "),
              (std::vector<std::string>{"\tambient = (0.100000, 0.200000, 0.300000);",
                                        "\tambient = (0.100000, 0.200000, 0.300000);"}));
    EXPECT_EQ(linesStartingWith(secondText, "\tdiffuse = "),
              (std::vector<std::string>{"\tdiffuse = (1.000000, 0.500000, 0.250000);",
                                        "\tdiffuse = (1.000000, 0.500000, 0.250000);"}));
    // The cylinder still has the first view's ambient colour, and the sphere has the one set just
    // before it.
    EXPECT_EQ(linesStartingWith(secondText, "\tambient = "),
              (std::vector<std::string>{"\tambient = (0.100000, 0.200000, 0.300000);",
                                        "\tambient = (0.000000, 0.750000, 0.000000);"}));
    for (const std::string& text : {firstText, secondText}) {
        // The count makes sure the loop that follows has lines to check, since a loop over none
        // would pass.
        EXPECT_EQ(linesStartingWith(text, "\tspecular = ").size(), 2u);
        for (const std::string& line : linesStartingWith(text, "\tspecular = "))
            EXPECT_EQ(line, "\tspecular = (1.000000, 1.000000, 1.000000);");
        for (const std::string& line : linesStartingWith(text, "\tshininess = "))
            EXPECT_EQ(line, "\tshininess = 0.500000; }");
    }
}

// The second export is shorter than the first, so leftover shapes would show if the old content
// were overwritten without being cut off.
TEST_F(SceneExport, ASecondSaveReplacesTheFirstAndNoPrimitivesLeaveOnlyCameraAndLights)
{
    ExampleView example;
    placeEyeForTheExample(example.camera);
    ScriptedView empty;
    placeEyeForTheExample(empty.camera);

    ASSERT_TRUE(exportView(example, path("scene.ray")));
    ASSERT_EQ(readFile(path("scene.ray")), workedExample());
    ASSERT_TRUE(exportView(empty, path("scene.ray")));
    EXPECT_EQ(readFile(path("scene.ray")), workedExampleWithoutShapes());
    EXPECT_EQ(namesIn(folder), std::set<std::string>{"scene.ray"});
}

TEST_F(SceneExport, NegativeZeroKeepsItsSign)
{
    ScriptedView view([] {
        // OpenGL stores matrices by column and the file prints them by row: element 1 is the first
        // number of the second row, and element 12 the last number of the first row.
        const double flipped[16] = {-1, -0.0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -0.0, 2, -3, 1};
        // Loaded, not multiplied in: a product adds terms, and -0.0 + 0.0 is +0.0, which would
        // lose the sign under test.
        glLoadMatrixd(flipped);
        emitSphere(-0.0);
    });
    ASSERT_TRUE(exportView(view, path("signs.ray")));
    std::string text = readFile(path("signs.ray"));
    EXPECT_NE(text.find("transform(\n"
                        "\t(-1.000000, 0.000000, 0.000000, -0.000000),\n"
                        "\t(-0.000000, 1.000000, 0.000000, 2.000000),\n"
                        "\t(0.000000, 0.000000, 1.000000, -3.000000),\n"
                        "\t(0.000000, 0.000000, 0.000000, 1.000000),\n"
                        "scale(-0.000000,-0.000000,-0.000000,sphere {\n"),
              std::string::npos)
        << text;
}

// Enough primitives that the file outgrows any stream buffer.
void drawManyPrimitives()
{
    for (int i = 0; i < 200; ++i) {
        glTranslated(0.01, 0, 0);
        emitBox(1, 2, 3);
    }
}

TEST_F(SceneExport, AFullDeviceIsReportedNotTakenForSuccess)
{
    ScriptedView view(drawManyPrimitives);
    std::string error;
    // On Linux this device can be opened like a file, but each write to it fails with ENOSPC, so
    // the error appears only after the open has succeeded.
    ASSERT_TRUE(openSceneFile("/dev/full"));
    view.draw();
    EXPECT_FALSE(closeSceneFile(&error));
    EXPECT_NE(error.find(std::strerror(ENOSPC)), std::string::npos) << error;

    // Even the header alone, which fits the buffer, fails when it is flushed.
    ASSERT_TRUE(openSceneFile("/dev/full"));
    EXPECT_FALSE(closeSceneFile(&error));
    // A failed close still ends the export, so no scene file stays open.
    EXPECT_FALSE(sceneFileOpen());
}

TEST_F(SceneExport, AFullFilesystemKeepsTheOldFileAndLeavesNoTemporaryFile)
{
    // The small filesystem has to be in place before the first file is written, so that the old
    // scene, the filler and the new attempt share its space.
    ASSERT_TRUE(mountTinyDisk());
    ExampleView example;
    placeEyeForTheExample(example.camera);
    std::string target = path("scene.ray");
    ASSERT_TRUE(exportView(example, target));
    const std::string good = readFile(target);

    // Fill every block that is left.
    int filler = open(path("filler").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(filler, 0);
    std::vector<char> chunk(4096, 'x');
    // Writes blocks of 4096 bytes until one fails or comes up short, then repeats with 2048, 1024
    // and so on down to single bytes, so that the last partial space is used up too.
    for (std::size_t size = chunk.size(); size > 0; size /= 2)
        while (write(filler, chunk.data(), size) == static_cast<ssize_t>(size)) {
        }
    close(filler);

    ScriptedView bigger(drawManyPrimitives);
    std::string error;
    EXPECT_FALSE(exportView(bigger, target, &error));
    EXPECT_NE(error.find(std::strerror(ENOSPC)), std::string::npos) << error;
    // The failed export must not have touched the old scene, so new content may replace it only
    // once completely written.
    EXPECT_EQ(readFile(target), good);
    EXPECT_EQ(namesIn(folder), (std::set<std::string>{"filler", "scene.ray"}));
}

// Root may write anywhere, so the refusals are tried as an ordinary user.
TEST_F(SceneExport, WhatTheUserMayNotWriteIsRefusedAtOpenAndLeftAlone)
{
    // The other user needs search permission on this folder to reach the targets inside it.
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    const std::string locked = path("locked"), readOnly = path("read-only.ray");
    ASSERT_EQ(mkdir(locked.c_str(), 0755), 0);
    // Reading and entering stay allowed but creating a file does not, so the refusal concerns the
    // new entry.
    ASSERT_EQ(chmod(locked.c_str(), 0555), 0);
    {
        // The unnamed stream is destroyed at the end of the statement, so the text is on file
        // before the mode changes.
        std::ofstream(readOnly) << "old";
    }
    ASSERT_EQ(chmod(readOnly.c_str(), 0444), 0);
    // Its own file in its own folder: only the file's mode says no.
    ASSERT_TRUE(handToUnprivilegedUser(folder) && handToUnprivilegedUser(readOnly));

    // The two targets fail for different reasons. Replacing a file by renaming needs write
    // permission on its folder, not on the file, so for the read-only file in the user's own
    // folder the file's mode has to be checked separately.
    for (const std::string& target : {locked + "/scene.ray", readOnly}) {
        std::string output;
        ASSERT_TRUE(runUnprivileged(
            [&] {
                std::string error;
                // A successful open returns a word that cannot equal the expected message, so it
                // fails the comparison below.
                return openSceneFile(target.c_str(), &error) ? std::string("opened") : error;
            },
            output))
            << output;
        EXPECT_EQ(output, target + ": " + std::strerror(EACCES));
    }
    EXPECT_TRUE(namesIn(locked).empty());
    EXPECT_EQ(readFile(readOnly), "old");
    EXPECT_EQ(namesIn(folder), (std::set<std::string>{"locked", "read-only.ray"}));
}

TEST_F(SceneExport, WritesThroughASymbolicLinkAndKeepsThePermissions)
{
    std::string real = path("real.ray"), link = path("link.ray");
    {
        std::ofstream(real) << "old";
    }
    ASSERT_EQ(chmod(real.c_str(), 0640), 0);
    // The target is relative and is resolved from the folder that holds the link.
    ASSERT_EQ(symlink("real.ray", link.c_str()), 0);

    ScriptedView empty;
    placeEyeForTheExample(empty.camera);
    ASSERT_TRUE(exportView(empty, link));

    struct stat info;
    // lstat looks at the link itself, where stat would follow it. Renaming a new file onto the
    // link's name would have turned it into a regular file.
    ASSERT_EQ(lstat(link.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    ASSERT_EQ(stat(real.c_str(), &info), 0);
    // The mask removes the file type and keeps the permission bits, including set-user-ID,
    // set-group-ID and sticky.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(readFile(real), workedExampleWithoutShapes());
    EXPECT_EQ(namesIn(folder), (std::set<std::string>{"link.ray", "real.ray"}));
}

} // namespace
