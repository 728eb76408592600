// The scene files of poses read from position files, in single precision, and from pictures, in full precision.
#include "UnicycleTestSupport.h"

#include "draw/SceneFile.h"
#include "files/PositionFile.h"
#include "support/DrawStateReset.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

const int kPoseCount = 30;

// A pose as text with six decimals, as any program's "%f" writes it: a camera about the unicycle,
// then every control within its slider's range.
std::string sixDecimalPose(std::mt19937& random, const ControlSpec* rows)
{
    auto uniform = [&](double low, double high) { return std::uniform_real_distribution<double>(low, high)(random); };
    char number[64];
    std::string text;
    auto append = [&](double value, const char* after) {
        std::snprintf(number, sizeof number, "%.6f%s", value, after);
        text += number;
    };
    append(uniform(0.05, 1.4), " "); // elevation
    append(uniform(-3.1, 3.1), " "); // azimuth
    append(uniform(-30, -8), " ");   // dolly
    append(uniform(-0.3, 0.3), " "); // twist
    for (int i = 0; i < 3; ++i)
        append(uniform(-1, 1), i < 2 ? " " : "\n"); // look-at point
    for (int i = 0; i < UNICYCLE_CONTROL_COUNT; ++i) {
        text += std::to_string(i) + " ";
        append(uniform(rows[i].minimum, rows[i].maximum), "\n");
    }
    return text;
}

// Empty when the two texts are the same; else the first line where they part, for a short message.
std::string firstDifference(const std::string& got, const std::string& expected)
{
    std::istringstream a(got), b(expected);
    std::string lineA, lineB;
    for (int line = 1;; ++line) {
        const bool moreA = bool(std::getline(a, lineA)), moreB = bool(std::getline(b, lineB));
        if (!moreA && !moreB)
            return got == expected ? "" : "the same lines, other line ends";
        if (!moreA || !moreB || lineA != lineB)
            return "line " + std::to_string(line) + ": \"" + lineA + "\" where \"" + lineB + "\" was expected";
    }
}

class PoseScene : public UnicycleTest {
protected:
    void SetUp() override
    {
        UnicycleTest::SetUp();
        char pattern[] = "/tmp/tarvel-pose-scene-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override
    {
        resetDrawState();
        std::filesystem::remove_all(folder);
        UnicycleTest::TearDown();
    }

    // The scene file of the pose the application now holds, from a fresh draw state.
    std::string scene()
    {
        resetDrawState();
        const std::string path = folder + "/scene.ray";
        std::string error;
        EXPECT_EQ(exportSceneFile(*model, path.c_str(), error), SceneExport::Written) << error;
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Sets the pose from the text's numbers, each converted as `convert` does: the reading spelled out
    // apart from the reader. The camera's numbers are single precision in every reading.
    template <class Convert>
    void setPoseConverted(const std::string& text, Convert convert)
    {
        std::istringstream in(text);
        std::string camera[7];
        for (std::string& number : camera)
            in >> number;
        Camera& c = model->camera;
        c.setElevation(std::strtof(camera[0].c_str(), nullptr));
        c.setAzimuth(std::strtof(camera[1].c_str(), nullptr));
        c.setDolly(std::strtof(camera[2].c_str(), nullptr));
        c.setTwist(std::strtof(camera[3].c_str(), nullptr));
        c.setLookAt(std::strtof(camera[4].c_str(), nullptr), std::strtof(camera[5].c_str(), nullptr),
                    std::strtof(camera[6].c_str(), nullptr));
        for (std::string index, value; in >> index >> value;)
            set(UnicycleControl(std::atoi(index.c_str())), convert(value.c_str()));
    }

    std::string folder;
};

// A position file holds single-precision numbers: the scene file after opening one is that of its
// values read as floats and widened, not as doubles. The pose a picture carries is read in full.
TEST_F(PoseScene, PositionFilesReadInSinglePrecisionAndPicturePosesInFull)
{
    std::mt19937 random(20270101);
    int posesWhoseReadingsDiffer = 0;
    for (int p = 0; p < kPoseCount; ++p) {
        const std::string text = sixDecimalPose(random, rows);
        ModelerApplication& app = *ModelerApplication::Instance();

        setPoseConverted(text, [](const char* number) { return double(std::strtof(number, nullptr)); });
        const std::string single = scene();
        setPoseConverted(text, [](const char* number) { return std::strtod(number, nullptr); });
        const std::string full = scene();
        posesWhoseReadingsDiffer += single != full;

        std::istringstream file(text);
        ASSERT_TRUE(readPositionFile(file, model->camera, app)) << text;
        EXPECT_EQ(firstDifference(scene(), single), "") << "a position file\n" << text;
        ASSERT_TRUE(readPositionText(text, model->camera, app)) << text;
        EXPECT_EQ(firstDifference(scene(), full), "") << "a picture's pose\n" << text;
    }
    // Else the table could not tell one reading from the other.
    EXPECT_GT(posesWhoseReadingsDiffer, 0);
}

} // namespace
