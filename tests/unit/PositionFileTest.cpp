// Position files: the writer's exact layout, the loose reader, the round trip and failed saves.
#include "files/PositionFile.h"

#include "app/ModelerApplication.h"
#include "model/UnicycleControl.h"
#include "support/ScratchFolder.h"
#include "support/TestPipeWaiter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cerrno>
#include <cfloat>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const float kTwoPi = 6.2831855f;

// The three control accessors of the application over a plain table.
struct ControlTable {
    std::vector<double> values;
    int ControlCount() const { return int(values.size()); }
    double ControlValue(int index) const { return values[index]; }
    void SetControlValue(int index, double value) { values[index] = value; }
};

// Fourteen controls whose values say which index they belong to.
ControlTable untouchedControls()
{
    ControlTable table;
    for (int i = 0; i < 14; ++i)
        table.values.push_back(100 + i);
    return table;
}

// A camera off its initial values, so that a field left alone shows.
Camera movedCamera()
{
    Camera camera;
    camera.setElevation(1.25f);
    camera.setAzimuth(-2.5f);
    camera.setDolly(-7.5f);
    camera.setTwist(0.75f);
    camera.setLookAt(4, 5, 6);
    camera.updateEye();
    return camera;
}

std::string textOf(FILE* file)
{
    std::rewind(file);
    std::string text;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, file))
        text += buffer;
    return text;
}

std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(PositionFileWriter, WritesTheStartUpPoseExactly)
{
    ControlSpec rows[UNICYCLE_CONTROL_COUNT];
    fillUnicycleControls(rows);
    ControlTable controls;
    for (const ControlSpec& row : rows)
        controls.values.push_back(row.value); // a slider holds its float value widened

    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    writePositionFile(file, Camera(), controls);
    EXPECT_EQ(textOf(file), fileText(TARVEL_FIXTURES "/startup.pos"));
    std::fclose(file);
}

// The pose a picture carries: the writer's layout, every number in the fewest digits that read back
// bit for bit, the camera's as floats and the controls' as doubles. Six decimals would lose them.
TEST(ExactPositionFileWriter, WritesTheLayoutWithEachNumberShortestAndExact)
{
    Camera camera;
    camera.setElevation(0.2f);
    camera.setAzimuth(3.1415927f);
    camera.setDolly(-20);
    camera.setTwist(0);
    camera.setLookAt(1e-7f, -1.5f, 2);
    const ControlTable controls{{0.1, 0.1 + 0.2, double(0.1f), -0.5, 1e300, -0.0}};
    EXPECT_EQ(exactPositionFileText(camera, controls),
              "0.2 3.1415927 -20 0 1e-07 -1.5 2\n"
              "0 0.1\n"
              "1 0.30000000000000004\n"
              "2 0.10000000149011612\n"
              "3 -0.5\n"
              "4 1e+300\n"
              "5 -0\n");
}

// The digits that count in a number's text: without its sign, point, exponent, and the zeros before
// the first digit and after the last that is not one.
std::size_t significantDigits(std::string text)
{
    text = text.substr(0, text.find('e'));
    text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '-' || c == '.'; }), text.end());
    const std::size_t first = text.find_first_not_of('0');
    if (first == std::string::npos)
        return 1;
    return text.find_last_not_of('0') - first + 1;
}

// The fewest significant digits that printf needs for the number to read back as itself.
template <class Number>
std::size_t fewestDigits(Number number)
{
    for (int digits = 1;; ++digits) {
        char text[64];
        std::snprintf(text, sizeof text, "%.*g", digits, double(number));
        const Number back =
            sizeof(Number) == sizeof(float) ? Number(std::strtof(text, nullptr)) : Number(std::strtod(text, nullptr));
        if (std::memcmp(&back, &number, sizeof number) == 0)
            return std::size_t(digits);
    }
}

template <class Number, class Bits>
void expectShortestAndExact(Bits bits)
{
    Number number;
    std::memcpy(&number, &bits, sizeof number);
    if (!std::isfinite(number))
        return;
    std::string text;
    appendExactNumber(text, number);
    const Number back = sizeof(Number) == sizeof(float) ? Number(std::strtof(text.c_str(), nullptr))
                                                        : Number(std::strtod(text.c_str(), nullptr));
    EXPECT_EQ(std::memcmp(&back, &number, sizeof number), 0) << text;
    const std::size_t fewest = fewestDigits(number);
    // A whole number may be written out in full where that is no longer than its exponent form.
    if (text.find_first_of(".e") == std::string::npos) {
        char scientific[64];
        std::snprintf(scientific, sizeof scientific, "%.*e", int(fewest) - 1, double(number));
        EXPECT_LE(text.size(), std::strlen(scientific)) << text;
    } else {
        EXPECT_EQ(significantDigits(text), fewest) << text;
    }
}

TEST(ExactPositionFileWriter, EveryFloatAndDoubleReadsBackBitForBitFromTheFewestDigits)
{
    std::mt19937_64 random(2027);
    for (int i = 0; i < 5000; ++i) {
        expectShortestAndExact<float>(std::uint32_t(random()));
        expectShortestAndExact<double>(std::uint64_t(random()));
    }
}

struct ReadCase {
    const char* name;
    const char* text;
    std::vector<std::pair<int, double>> changed; // every other control keeps 100 + index
};

// A case shows as its name in failure messages, not as the bytes of the struct.
void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }

class PositionFileReader : public ::testing::TestWithParam<ReadCase> {};

const char* const kCameraLine = "0.5 1.5 -12 0.25 1 -2 3\n";

TEST_P(PositionFileReader, SetsTheCameraAndTheControlsItReads)
{
    const ReadCase& c = GetParam();
    Camera camera = movedCamera();
    ControlTable controls = untouchedControls();
    std::istringstream in(std::string(kCameraLine) + c.text);
    EXPECT_TRUE(readPositionFile(in, camera, controls));

    EXPECT_EQ(camera.elevation, 0.5f);
    EXPECT_EQ(camera.azimuth, 1.5f);
    EXPECT_EQ(camera.dolly, -12.0f);
    EXPECT_EQ(camera.twist, 0.25f);
    EXPECT_EQ(camera.lookAt[0], 1.0f);
    EXPECT_EQ(camera.lookAt[1], -2.0f);
    EXPECT_EQ(camera.lookAt[2], 3.0f);
    EXPECT_TRUE(camera.dirty);

    ControlTable expected = untouchedControls();
    for (const auto& change : c.changed)
        expected.values[change.first] = change.second;
    EXPECT_EQ(controls.values, expected.values);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, PositionFileReader,
    ::testing::Values(
        ReadCase{"CameraLineOnly", "", {}}, ReadCase{"OneControlLine", "3 2.5\n", {{3, 2.5f}}},
        ReadCase{"OutOfOrderRepeatedAndMissing", "9 1.5\n2 7\n9 -3\n0 0.125\n", {{9, -3.0f}, {2, 7.0f}, {0, 0.125f}}},
        ReadCase{"LineBreaksCarryNoMeaning", "4 0.5 5\n0.75\n", {{4, 0.5f}, {5, 0.75f}}},
        ReadCase{"IndexEqualToCountEnds", "1 0.5\n14 9\n2 8\n", {{1, 0.5f}}},
        ReadCase{"NegativeIndexEnds", "1 0.5\n-1 9\n2 8\n", {{1, 0.5f}}},
        // Read as unsigned this would wrap round to control 1.
        ReadCase{"NegativeIndexThatWouldWrapEnds", "2 0.5\n-4294967295 9\n", {{2, 0.5f}}},
        ReadCase{"IndexTooLargeForUnsignedEnds", "2 0.5\n99999999999 9\n3 1\n", {{2, 0.5f}}},
        ReadCase{"NonNumberIndexEnds", "1 0.5\nseat 9\n2 8\n", {{1, 0.5f}}},
        ReadCase{"NonNumberValueEnds", "1 0.5\n2 big\n3 8\n", {{1, 0.5f}}},
        ReadCase{"IndexWithoutValueEnds", "1 0.5\n2", {{1, 0.5f}}},
        ReadCase{"ValueOutsideTheSliderRangeIsSetUnchanged", "3 1000\n13 -42.5\n", {{3, 1000.0f}, {13, -42.5f}}},
        // Read as single-precision numbers, then widened: all the digits of a double do not reach the slider.
        ReadCase{"ValueIsSinglePrecisionWidened", "6 0.1\n7 0.30000000000000004\n", {{6, 0.1f}, {7, 0.3f}}},
        ReadCase{"ValueBeyondSinglePrecisionEnds", "1 0.5\n2 1e39\n3 8\n", {{1, 0.5f}}},
        ReadCase{"LargestSinglePrecisionValueIsSet", "2 -3.4028234e38\n", {{2, -FLT_MAX}}}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

TEST(PositionFileReaderCamera, NegativeElevationGainsTwoPiOnce)
{
    Camera camera;
    ControlTable controls = untouchedControls();
    std::istringstream in("-0.5 0 -20 0 0 0 0\n");
    readPositionFile(in, camera, controls);
    EXPECT_EQ(camera.elevation, -0.5f + kTwoPi);
}

// Below one turn down the file's elevation lands in [0, 2 pi), so saving and reopening
// again and again gives back the same view instead of one more turn each time.
TEST(PositionFileReaderCamera, ElevationBelowOneTurnDownComesBackTheSameEachReopening)
{
    for (const char* elevation : {"-20", "-6.5", "-1000.25"}) {
        Camera camera;
        ControlTable controls = untouchedControls();
        std::istringstream first(std::string(elevation) + " 0.5 -20 0 0 0 0\n");
        readPositionFile(first, camera, controls);
        camera.updateEye();
        EXPECT_GE(camera.elevation, 0) << elevation;
        EXPECT_LT(camera.elevation, kTwoPi) << elevation;
        const Camera opened = camera;

        for (int reopening = 0; reopening < 3; ++reopening) {
            FILE* file = std::tmpfile();
            ASSERT_NE(file, nullptr);
            writePositionFile(file, camera, controls);
            std::istringstream again(textOf(file));
            std::fclose(file);
            readPositionFile(again, camera, controls);
            camera.updateEye();
        }
        EXPECT_NEAR(camera.elevation, opened.elevation, 1e-6) << elevation;
        EXPECT_EQ(camera.up[1], opened.up[1]) << elevation;
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(camera.eye[i], opened.eye[i], 1e-4) << elevation << ", eye " << i;
    }
}

struct ShortCameraCase {
    const char* name;
    const char* text;
    int numbersRead; // the fields after these keep the moved camera's values
};

void PrintTo(const ShortCameraCase& c, std::ostream* out) { *out << c.name; }

class PositionFileShortCamera : public ::testing::TestWithParam<ShortCameraCase> {};

TEST_P(PositionFileShortCamera, LeavesUnreadFieldsAsTheyWere)
{
    const ShortCameraCase& c = GetParam();
    const Camera before = movedCamera();
    Camera camera = before;
    ControlTable controls = untouchedControls();
    std::istringstream in(c.text);
    // Without even the first number it is no position file, and nothing at all changes.
    EXPECT_EQ(readPositionFile(in, camera, controls), c.numbersRead > 0);
    EXPECT_EQ(camera.dirty, c.numbersRead > 0);

    const float fileNumbers[7] = {0.5f, 1.5f, -12, 0.25f, 1, -2, 3};
    const float oldNumbers[7] = {before.elevation, before.azimuth,   before.dolly,    before.twist,
                                 before.lookAt[0], before.lookAt[1], before.lookAt[2]};
    const float got[7] = {camera.elevation, camera.azimuth,   camera.dolly,    camera.twist,
                          camera.lookAt[0], camera.lookAt[1], camera.lookAt[2]};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(got[i], i < c.numbersRead ? fileNumbers[i] : oldNumbers[i]) << "camera number " << i;
    EXPECT_EQ(controls.values, untouchedControls().values);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, PositionFileShortCamera,
    ::testing::Values(ShortCameraCase{"EmptyFile", "", 0}, ShortCameraCase{"OnlyWhiteSpace", " \n\n", 0},
                      ShortCameraCase{"TextThenNumbers", "camera 0.5 1.5\n3 2.5\n", 0},
                      ShortCameraCase{"ThreeNumbers", "0.5 1.5 -12\n", 3},
                      ShortCameraCase{"FiveNumbers", "0.5 1.5 -12 0.25 1\n", 5},
                      ShortCameraCase{"SixNumbersThenText", "0.5 1.5 -12 0.25 1 -2 eye\n0 5\n", 6},
                      // Out of single-precision range: it would come back as infinity.
                      ShortCameraCase{"NumberTooLargeForFloat", "0.5 1e50 -12 0.25 1 -2 3\n", 1}),
    [](const ::testing::TestParamInfo<ShortCameraCase>& info) { return std::string(info.param.name); });

// Every number the reader takes is set, however far out: an angle comes back
// by whole turns (the same view), a distance to the farthest place a one-pixel
// drag still moves; anything a drag can reach is set as it is.
TEST(PositionFileReaderCamera, TakesEveryNumberAndBringsFarOnesWithinReach)
{
    struct Case {
        const char* text;
        float expected[7]; // NAN: brought back by whole turns from fileAngle
        float fileAngle;
    };
    const Case cases[] = {
        {"0.2 3.141593 -150000 0 120000 0 0\n3 2.5\n", {0.2f, 3.141593f, -150000, 0, 120000, 0, 0}, 0},
        {"262144 -262144 -2097152 0.5 2097152 -2097152 1\n3 2.5\n",
         {262144, -262144, -2097152, 0.5f, 2097152, -2097152, 1},
         0},
        {"0.5 1.5 -1e30 0.25 5e8 -3e38 -100001\n3 2.5\n",
         {0.5f, 1.5f, -2097152, 0.25f, 2097152, -2097152, -100001},
         0},
        {"0.5 3e28 -12 0.25 1 -2 3\n3 2.5\n", {0.5f, NAN, -12, 0.25f, 1, -2, 3}, 3e28f},
        {"0.5 -262145 -12 0.25 1 -2 3\n3 2.5\n", {0.5f, NAN, -12, 0.25f, 1, -2, 3}, -262145},
        {"-1e20 1.5 -12 0.25 1 -2 3\n3 2.5\n", {NAN, 1.5f, -12, 0.25f, 1, -2, 3}, -1e20f},
        {"0.5 1.5 -12 123456789 1 -2 3\n3 2.5\n", {0.5f, 1.5f, -12, NAN, 1, -2, 3}, 123456789.0f},
    };
    for (const Case& c : cases) {
        Camera camera = movedCamera();
        ControlTable controls = untouchedControls();
        std::istringstream in(c.text);
        ASSERT_TRUE(readPositionFile(in, camera, controls)) << c.text;
        const float got[7] = {camera.elevation, camera.azimuth,   camera.dolly,    camera.twist,
                              camera.lookAt[0], camera.lookAt[1], camera.lookAt[2]};
        for (int i = 0; i < 7; ++i) {
            if (!std::isnan(c.expected[i])) {
                EXPECT_EQ(got[i], c.expected[i]) << c.text << "camera number " << i;
                continue;
            }
            // The same direction as the file's angle, computed here in long double.
            const long double file = c.fileAngle;
            EXPECT_LE(std::fabs(got[i]), 6.2831855f) << c.text; // a negative elevation gains a turn
            EXPECT_NEAR(std::cos((long double)got[i]), std::cos(file), 1e-6) << c.text;
            EXPECT_NEAR(std::sin((long double)got[i]), std::sin(file), 1e-6) << c.text;
        }
        EXPECT_EQ(controls.values[3], 2.5) << c.text;

        // Still steered by the mouse: a one-pixel orbit and dolly towards zero
        // move it (at the bound, away from zero, a drag stalls as ever), and
        // the eye stays finite.
        const float azimuth = camera.azimuth, dolly = camera.dolly;
        camera.beginDrag(DragOrbit, 100, 100);
        camera.continueDrag(azimuth > 0 ? 101 : 99, 100);
        camera.beginDrag(DragDolly, 100, 100);
        camera.continueDrag(100, dolly < 0 ? 99 : 101);
        camera.beginDrag(DragPan, 100, 100);
        camera.continueDrag(110, 110);
        camera.updateEye();
        EXPECT_NE(camera.azimuth, azimuth) << c.text;
        EXPECT_NE(camera.dolly, dolly) << c.text;
        for (float v : {camera.eye[0], camera.eye[1], camera.eye[2], camera.lookAt[0], camera.lookAt[1]})
            EXPECT_TRUE(std::isfinite(v)) << c.text;
    }
}

// A file cut at any byte reads every number that it still holds whole, and
// nothing after the cut; the number cut in two reads as what is left of it, or
// not at all.
TEST(PositionFileTruncated, ReadsWhatIsWholeAtEveryCut)
{
    Camera written = movedCamera();
    written.setLookAt(-4, 5.5f, 6);
    ControlTable values;
    for (int i = 0; i < 14; ++i)
        values.values.push_back(0.5 * i + 10.25);
    const std::string text = positionFileText(written, values);
    const float writtenCamera[7] = {written.elevation, written.azimuth,   written.dolly,    written.twist,
                                    written.lookAt[0], written.lookAt[1], written.lookAt[2]};

    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        const std::string kept = text.substr(0, cut);
        std::vector<std::string> tokens;
        std::istringstream split(kept);
        for (std::string token; split >> token;)
            tokens.push_back(token);
        const bool lastIsCut = cut < text.size() && !tokens.empty() && !std::isspace((unsigned char)text[cut]);
        const std::size_t whole = tokens.size() - (lastIsCut ? 1 : 0);
        // What is left of the cut number, when it still reads as one; else the old value stays.
        auto readsAs = [&](double old, double& got) {
            return got == old || (lastIsCut && (got == std::strtof(tokens.back().c_str(), nullptr) ||
                                                got == std::strtod(tokens.back().c_str(), nullptr)));
        };

        const Camera before = movedCamera();
        Camera camera = before;
        ControlTable controls = untouchedControls();
        std::istringstream in(kept);
        readPositionFile(in, camera, controls);

        const float oldCamera[7] = {before.elevation, before.azimuth,   before.dolly,    before.twist,
                                    before.lookAt[0], before.lookAt[1], before.lookAt[2]};
        const float got[7] = {camera.elevation, camera.azimuth,   camera.dolly,    camera.twist,
                              camera.lookAt[0], camera.lookAt[1], camera.lookAt[2]};
        for (std::size_t i = 0; i < 7; ++i) {
            double value = got[i];
            if (i < whole)
                EXPECT_EQ(got[i], writtenCamera[i]) << "cut at " << cut << ", camera number " << i;
            else if (i == whole)
                EXPECT_TRUE(readsAs(oldCamera[i], value)) << "cut at " << cut << ", camera number " << i;
            else
                EXPECT_EQ(got[i], oldCamera[i]) << "cut at " << cut << ", camera number " << i;
        }
        for (std::size_t c = 0; c < 14; ++c) {
            const std::size_t valueToken = 8 + 2 * c;
            const double old = untouchedControls().values[c];
            // Quarters, which six decimals hold exactly.
            const double full = values.values[c];
            if (valueToken < whole)
                EXPECT_EQ(controls.values[c], full) << "cut at " << cut << ", control " << c;
            else if (valueToken == whole)
                EXPECT_TRUE(readsAs(old, controls.values[c])) << "cut at " << cut << ", control " << c;
            else
                EXPECT_EQ(controls.values[c], old) << "cut at " << cut << ", control " << c;
        }
    }
}

class PositionFileOnDisk : public ScratchFolder {};

TEST_F(PositionFileOnDisk, SaveThenOpenRestoresEverythingToSixDecimals)
{
    Camera saved;
    saved.setElevation(6.1498456f);
    saved.setAzimuth(-123.456789f);
    saved.setDolly(-3.14159f);
    saved.setTwist(0.0000004f);
    saved.setLookAt(-0.987654f, 2.5f, 1e-7f);
    ControlTable controls;
    for (int i = 0; i < 14; ++i)
        controls.values.push_back(0.1000000015 * i - 0.3333333);
    const std::string path = folder + "/pose.pos";
    ASSERT_TRUE(writePositionFileTo(path.c_str(), saved, controls));

    Camera restored = movedCamera();
    ControlTable restoredControls = untouchedControls();
    ASSERT_EQ(readPositionFileFrom(path.c_str(), restored, restoredControls), PositionFileRead::Read);
    EXPECT_NEAR(restored.elevation, saved.elevation, 5e-7);
    EXPECT_NEAR(restored.azimuth, saved.azimuth, 5e-6); // six decimals of a float near 123
    EXPECT_NEAR(restored.dolly, saved.dolly, 5e-7);
    EXPECT_NEAR(restored.twist, saved.twist, 5e-7);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(restored.lookAt[i], saved.lookAt[i], 5e-7) << i;
    for (int i = 0; i < 14; ++i)
        EXPECT_NEAR(restoredControls.values[i], controls.values[i], 5e-7) << i;
}

// A folder or a device is refused at once (/dev/zero would never end); a pipe
// without a writer is waited on until the waiter gives up. The alarm ends the
// test should either wait for ever.
TEST_F(PositionFileOnDisk, UnreadableFileGivesTheStandardErrorLineTheReasonAndNoChange)
{
    const std::string pipe = folder + "/pose.pos";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0666), 0);
    const std::pair<std::string, std::string> cases[] = {
        {folder + "/missing.pos", std::strerror(ENOENT)},
        {folder, std::strerror(EISDIR)},
        {pipe, "cancelled while waiting for a program to write it"},
        {"/dev/zero", "Is a character device, not a regular file"},
    };
    TestPipeWaiter givesUp(2);
    alarm(20);
    for (const auto& [path, why] : cases) {
        Camera camera = movedCamera();
        ControlTable controls = untouchedControls();
        std::string reason;
        testing::internal::CaptureStderr();
        EXPECT_EQ(readPositionFileFrom(path.c_str(), camera, controls, &reason), PositionFileRead::Unreadable);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: couldn't read position file " + path + "\n");
        EXPECT_EQ(reason, path + ": " + why);
        EXPECT_EQ(camera.elevation, movedCamera().elevation);
        EXPECT_EQ(camera.lookAt[2], 6.0f);
        EXPECT_EQ(controls.values, untouchedControls().values);
    }
    alarm(0);
}

TEST_F(PositionFileOnDisk, FailedSavesAreReported)
{
    const Camera camera;
    const ControlTable controls = untouchedControls();
    EXPECT_FALSE(writePositionFileTo("/dev/full", camera, controls));
    EXPECT_FALSE(writePositionFileTo((folder + "/no/such/folder/pose.pos").c_str(), camera, controls));
    EXPECT_FALSE(writePositionFileTo(folder.c_str(), camera, controls));
}

// A full disk under a good file: the old file survives whole and nothing is left beside it.
TEST_F(PositionFileOnDisk, FullDiskKeepsTheOldFile)
{
    ASSERT_TRUE(mountTinyDisk());
    const std::string path = folder + "/pose.pos";
    ControlTable controls = untouchedControls();
    ASSERT_TRUE(writePositionFileTo(path.c_str(), Camera(), controls));
    const std::string good = fileText(path);

    { // Fill the disk; the write stops once no block is left.
        std::ofstream filler(folder + "/filler", std::ios::binary);
        std::string block(4096, 'x');
        for (int i = 0; i < 64 && filler.write(block.data(), block.size()); ++i) {
        }
    }
    controls.values.assign(2000, 1.0); // far more than the one free block, if any
    EXPECT_FALSE(writePositionFileTo(path.c_str(), movedCamera(), controls));
    EXPECT_EQ(fileText(path), good);
    EXPECT_EQ(listing(), (std::vector<std::string>{"filler", "pose.pos"}));
}

} // namespace
