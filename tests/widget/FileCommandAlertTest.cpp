// The alerts of the File commands against the real frame: their exact text, nothing changed, and a size that fits the
// screen.
#include "app/ModelerApplication.h"
#include "app/ModelerFrame.h"
#include "files/FrameImage.h"
#include "model/UnicycleControl.h"
#include "support/ScratchFolder.h"
#include "view/ModelerView.h"

#include <FL/Fl.H>
#include <FL/Fl_Window.H>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>

namespace {

// Makes the frame's save and open calls fail on purpose and compares the alerts they raise with
// the expected text and bounds. An alert blocks its caller in an event loop of its own, so alertOf
// arms the readAlert timeout first and then runs the command; readAlert fires inside that loop,
// copies what it sees into a ShownAlert and hides the window, which lets the command return. The
// tests then check that the folder, or the camera and the sliders, are as they were.
ModelerView* makePlainView(int x, int y, int w, int h, const char* label) { return new ModelerView(x, y, w, h, label); }

// What the toolkit's alert showed, read from inside its own wait.
struct ShownAlert {
    bool shown = false;
    std::string text;
    int x = 0, y = 0, w = 0, h = 0;
    std::string title;
};

void readAlert(void* data)
{
    Fl_Window* alert = Fl::first_window();
    // The zero-delay timeout can fire before the alert is up, so it looks again every 0.01 s. The
    // fixture never shows the frame, which leaves the alert as the first window there is.
    if (!alert || !alert->shown()) {
        Fl::repeat_timeout(0.01, readAlert, data);
        return;
    }
    // The message is the alert's first child; its label is the whole text.
    const char* label = alert->child(0)->label();
    const char* title = alert->label();
    ShownAlert& seen = *static_cast<ShownAlert*>(data);
    // Values follow the member order of ShownAlert. A null label becomes empty text, since a
    // std::string cannot be built from a null pointer.
    seen = {true, label ? label : "", alert->x(), alert->y(), alert->w(), alert->h(), title ? title : ""};
    alert->hide(); // as its Close button does
}

class FileCommandAlert : public ScratchFolder {
protected:
    void SetUp() override
    {
        ScratchFolder::SetUp();
        fillUnicycleControls(rows);
        app = ModelerApplication::Instance();
        app->Init(makePlainView, rows, UNICYCLE_CONTROL_COUNT);
        frame = app->Frame();
    }
    void TearDown() override
    {
        ModelerApplication::Destroy();
        ScratchFolder::TearDown();
    }

    // Runs the command; the alert it shows, if any, is read and closed.
    ShownAlert alertOf(const std::function<void()>& command)
    {
        ShownAlert seen;
        Fl::add_timeout(0, readAlert, &seen);
        command();
        // If the command raised no alert, the timeout is still pending and holds the address of
        // this local; left in place it would write to a dead object in a later alert's wait.
        Fl::remove_timeout(readAlert, &seen);
        return seen;
    }

    std::string write(const char* name, const char* text)
    {
        const std::string path = folder + "/" + name;
        // The temporary stream is destroyed, and so flushed and closed, at the end of this
        // statement, before the path is used.
        std::ofstream(path) << text;
        return path;
    }

    ControlSpec rows[UNICYCLE_CONTROL_COUNT];
    ModelerApplication* app = nullptr;
    ModelerFrame* frame = nullptr;
};

TEST_F(FileCommandAlert, FailedSavesSayTheCommandsTextThenTheNameAndTheReason)
{
    const std::string missing = folder + "/missing/file";
    const std::string image = folder + "/frame.png";
    const std::string noFormat = "\nnothing saved: the filter \"*\" names no image format; choose *.png or *.jpg";
    // /dev/full opens normally and fails with ENOSPC on writing, so that row covers an error after
    // the open. The path under missing fails with ENOENT because that folder is never created.
    // strerror supplies the reason in the expected text, so the platform's own wording is matched.
    const struct {
        const char* what;
        std::function<void()> command;
        std::string text;
    } cases[] = {
        {"position file, no folder", [&] { frame->savePositionFileAs(missing.c_str()); },
         "Save failed!\n" + missing + "\n" + std::strerror(ENOENT)},
        {"position file, full disk", [&] { frame->savePositionFileAs("/dev/full"); },
         "Save failed!\n/dev/full\n" + std::string(std::strerror(ENOSPC))},
        {"scene file, no folder", [&] { frame->saveRaytracerFileAs(missing.c_str()); },
         "Error opening file.\n" + missing + "\n" + std::strerror(ENOENT)},
        {"image, All Files", [&] { frame->saveImageFileAs(image.c_str(), "*"); }, "Save failed!\n" + image + noFormat},
        {"image, custom pattern", [&] { frame->saveImageFileAs(image.c_str(), "*.bmp"); },
         "Save failed!\n" + image +
             "\nnothing saved: the filter \"*.bmp\" names no image format; choose *.png or *.jpg"},
    };
    testing::internal::CaptureStderr(); // the scene file's warning
    for (const auto& c : cases) {
        const ShownAlert alert = alertOf(c.command);
        EXPECT_TRUE(alert.shown) << c.what;
        EXPECT_EQ(alert.text, c.text) << c.what;
        EXPECT_EQ(alert.title, "Tarvel Modeler") << c.what;
    }
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(std::filesystem::is_empty(folder)) << "something was saved";
}

TEST_F(FileCommandAlert, OpenPositionFileThatFailsSaysWhyAndChangesNothing)
{
    const std::string missing = folder + "/missing.pos";
    const std::string notes = write("notes.pos", "camera at the left\n3 2.5\n");
    // An empty file opens without error, so it is expected to be refused for its content, like the
    // notes.
    const std::string empty = write("empty.pos", "");
    // A picture without a pose, as another program would have saved it.
    const std::string picture = folder + "/plain.png";
    const unsigned char grey[3] = {128, 128, 128};
    std::string error;
    ASSERT_TRUE(writeFrameImage(picture.c_str(), grey, 1, 1, ".png", 95, error)) << error;
    const std::string notPosition = "Not a position file.\n";
    const std::string notPositionWhy = "\nit does not start with the camera's numbers; nothing changed";
    const struct {
        std::string path;
        std::string text;
        std::string standardError;
    } cases[] = {
        {missing, "Error opening file.\n" + missing + "\n" + std::strerror(ENOENT),
         "Error: couldn't read position file " + missing + "\n"},
        {folder, "Error opening file.\n" + folder + "\n" + std::strerror(EISDIR),
         "Error: couldn't read position file " + folder + "\n"},
        {notes, notPosition + notes + notPositionWhy, ""},
        {empty, notPosition + empty + notPositionWhy, ""},
        {picture, "Error opening file.\n" + picture + "\nno pose stored in plain.png", ""},
    };
    Camera& camera = frame->view->camera;
    camera.setElevation(1.25f);
    camera.setLookAt(4, 5, 6);
    // The setters leave dirty set and updateEye clears it, so a later true would reveal that a
    // failed open had touched the camera. Elevation 1.25 and look-at 4, 5, 6 differ from the
    // constructor's 0.2 and 0, 0, 0, so a reset would show too.
    camera.updateEye();
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        const ShownAlert alert = alertOf([&] { frame->openPositionFileAt(c.path.c_str()); });
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.standardError) << c.path;
        EXPECT_EQ(alert.text, c.text) << c.path;
        EXPECT_EQ(camera.elevation, 1.25f) << c.path;
        EXPECT_EQ(camera.lookAt[2], 6.0f) << c.path;
        EXPECT_FALSE(camera.dirty) << c.path;
        for (int i = 0; i < UNICYCLE_CONTROL_COUNT; ++i)
            EXPECT_EQ(app->ControlValue(i), double(rows[i].value)) << c.path << ", control " << i;
    }
}

// Without shortening, a name this long made an alert many screens wide, its button out of reach.
TEST_F(FileCommandAlert, AlertAboutALongNameFitsOnTheScreen)
{
    std::string path = folder;
    // Each turn adds 36 characters and a number, 1,510 in all, and none of these folders exists,
    // so the save fails.
    for (int i = 0; i < 40; ++i)
        path += "/a-folder-whose-name-goes-on-and-on-" + std::to_string(i);
    path += "/pose.pos";
    const ShownAlert alert = alertOf([&] { frame->savePositionFileAs(path.c_str()); });
    ASSERT_TRUE(alert.shown);
    EXPECT_EQ(alert.text.substr(0, alert.text.find('\n')), "Save failed!");
    EXPECT_NE(alert.text.find(folder.substr(0, 10)), std::string::npos) << "the start of the name is gone";
    // The last folder's number and the file name must survive, so any cut has to fall in the
    // middle.
    EXPECT_NE(alert.text.find("-39/pose.pos"), std::string::npos) << "the end of the name is gone";
    EXPECT_GE(alert.x, 0);
    EXPECT_LE(alert.x + alert.w, Fl::w());
    EXPECT_LE(alert.w, 700);
    EXPECT_LE(alert.y + alert.h, Fl::h());
}

} // namespace
