// Position files against the real application: its sliders, hidden ones included, and its view's camera.
#include "files/PositionFile.h"

#include "app/ModelerApplication.h"
#include "app/ModelerFrame.h"
#include "model/UnicycleControl.h"
#include "view/ModelerView.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

// Writes the application's pose to a temporary file and reads it back, checking camera and control
// values against those saved, and compares the start-up pose with a fixture file as exact text.
// Each test gets a new application and a new file from SetUp; TearDown removes both. The round
// trip depends on its order: set and record values, write, overwrite them with others, then read.
ModelerView* makePlainView(int x, int y, int w, int h, const char* label) { return new ModelerView(x, y, w, h, label); }

class PositionFileApplication : public ::testing::Test {
protected:
    void SetUp() override
    {
        fillUnicycleControls(rows);
        app = ModelerApplication::Instance();
        app->Init(makePlainView, rows, UNICYCLE_CONTROL_COUNT);
        // mkstemp replaces the X's in place, so the name must be a writable array.
        char name[] = "/tmp/tarvel-pose-XXXXXX";
        int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        close(fd);
        path = name;
    }
    void TearDown() override
    {
        std::remove(path.c_str());
        ModelerApplication::Destroy();
    }
    Camera& camera() { return app->Frame()->view->camera; }

    ControlSpec rows[UNICYCLE_CONTROL_COUNT];
    ModelerApplication* app = nullptr;
    std::string path;
};

std::string fileText(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST_F(PositionFileApplication, StartUpPoseIsTheExampleFile)
{
    ASSERT_TRUE(writePositionFileTo(path.c_str(), camera(), *app));
    EXPECT_EQ(fileText(path), fileText(TARVEL_FIXTURES "/startup.pos"));
}

TEST_F(PositionFileApplication, SaveThenOpenRestoresHiddenSlidersAndTheCamera)
{
    // Each control gets its own offset, 0.123456 for the first and 0.246912 for the second, which
    // helps expose values restored to the wrong control.
    for (int i = 0; i < app->ControlCount(); ++i)
        app->SetControlValue(i, rows[i].minimum + 0.123456 * (i + 1)); // every slider is hidden
    app->SetControlValue(STEM_HEIGHT, 7.5);                            // outside its range
    camera().setElevation(5.4321f);
    camera().setAzimuth(-1.25f);
    camera().setDolly(-33.3f);
    camera().setTwist(0.5f);
    camera().setLookAt(0.25f, -1.5f, 2.75f);
    double saved[UNICYCLE_CONTROL_COUNT];
    for (int i = 0; i < app->ControlCount(); ++i)
        saved[i] = app->ControlValue(i);
    ASSERT_TRUE(writePositionFileTo(path.c_str(), camera(), *app));

    for (int i = 0; i < app->ControlCount(); ++i)
        app->SetControlValue(i, rows[i].value);
    camera().setElevation(0.2f);
    camera().setDolly(-20);
    camera().setLookAt(0, 0, 0);
    // Clears dirty, so that the flag found set at the end must come from the read.
    camera().updateEye();

    ASSERT_EQ(readPositionFileFrom(path.c_str(), camera(), *app), PositionFileRead::Read);
    for (int i = 0; i < app->ControlCount(); ++i)
        EXPECT_NEAR(app->ControlValue(i), saved[i], 5e-7) << "control " << i;
    EXPECT_NEAR(camera().elevation, 5.4321f, 5e-7);
    EXPECT_NEAR(camera().azimuth, -1.25f, 5e-7);
    // Floats near -33.3 lie about 3.8e-6 apart, so this tolerance is ten times wider than the
    // others, which are half a unit in the sixth decimal.
    EXPECT_NEAR(camera().dolly, -33.3f, 5e-6);
    EXPECT_NEAR(camera().twist, 0.5f, 5e-7);
    EXPECT_NEAR(camera().lookAt[0], 0.25f, 5e-7);
    EXPECT_NEAR(camera().lookAt[1], -1.5f, 5e-7);
    EXPECT_NEAR(camera().lookAt[2], 2.75f, 5e-7);
    EXPECT_TRUE(camera().dirty); // the eye follows at the next draw
}

} // namespace
