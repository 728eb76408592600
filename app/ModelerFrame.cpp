// The two windows, the File-menu operations, and the callbacks of the sliders, browser, timer and windows.
#include "app/ModelerFrame.h"

#include "app/FileAlert.h"
#include "app/FileChooser.h"
#include "app/ModelerApplication.h"
#include "app/WindowIdentity.h"
#include "draw/SceneFile.h"
#include "files/FrameImage.h"
#include "files/ImagePose.h"
#include "files/PoseFile.h"
#include "files/PositionFile.h"
#include "files/QualityDialog.h"
#include "view/ModelerView.h"

#include <FL/Fl.H>
#include <FL/Fl_Browser.H>
#include <FL/Fl_File_Chooser.H>
#include <FL/Fl_Menu_Bar.H>
#include <FL/Fl_Pack.H>
#include <FL/Fl_Scroll.H>
#include <FL/Fl_Window.H>
#include <FL/fl_ask.H>

#include <filesystem>
#include <string>
#include <vector>

ModelerFrame::ModelerFrame()
{
    useProgramWindowIdentity();
    mainWindow = new Fl_Window(395, 326, kProgramName);
    mainWindow->callback(WindowClosing, this);

    menuBar = new Fl_Menu_Bar(0, 0, 395, 25);
    menuBar->menu(mainMenu);

    controlBrowser = new Fl_Browser(0, 25, 140, 300, "Controls");
    controlBrowser->type(FL_MULTI_BROWSER);
    controlBrowser->textsize(10);
    controlBrowser->callback(ControlBrowserChanged);
    mainWindow->resizable(controlBrowser);

    sliderScroll = new Fl_Scroll(145, 25, 250, 300);
    sliderScroll->type(Fl_Scroll::VERTICAL_ALWAYS);
    sliderPack = new Fl_Pack(145, 25, 225, 300);
    sliderPack->end();
    sliderScroll->end();
    mainWindow->end();

    modelWindow = new Fl_Window(340, 296, "Model");
    modelWindow->callback(WindowClosing, this);
    view = new ModelerView(0, 0, 340, 295, "ModelerView");
    modelWindow->resizable(view);
    modelWindow->end();
}

ModelerFrame::~ModelerFrame()
{
    delete imageChooser;
    delete fileChooser;
    delete modelWindow;
    delete mainWindow;
}

void ModelerFrame::Show()
{
    mainWindow->show();
    modelWindow->show();
    view->show();
}

void ModelerFrame::Hide()
{
    mainWindow->hide();
    modelWindow->hide();
}

void ModelerFrame::saveRaytracerFile()
{
    if (const char* path = chooseFileName(fileChooser, "Save RAY File", "*.ray", NameUse::Save))
        saveRaytracerFileAs(std::string(path).c_str());
}

// The export's write errors are shown only after the pass has returned: an
// alert runs an event loop, which must never happen inside a draw.
void ModelerFrame::saveRaytracerFileAs(const char* path)
{
    std::string error;
    switch (exportSceneFile(*view, path, error)) {
    case SceneExport::Written: break;
    case SceneExport::CannotOpen: alertFileFailure("Error opening file.", path, error); break;
    case SceneExport::CannotWrite: alertFileFailure("Error writing file.", path, error); break;
    }
}

void ModelerFrame::savePositionFile()
{
    if (const char* path = chooseFileName(fileChooser, "Save .pos File", "*.pos", NameUse::Save))
        savePositionFileAs(std::string(path).c_str());
}

void ModelerFrame::savePositionFileAs(const char* path)
{
    // Unlike a bare fopen and fclose, this also reports a full disk or a failed
    // write, and keeps the file that was there before.
    std::string error;
    if (!writePositionFileTo(path, view->camera, *ModelerApplication::Instance(), &error))
        alertFileFailure("Save failed!", path, error);
}

// A picture saved by Save Image File opens here too, and brings back its pose.
// The pattern stays that of the save chooser, which then keeps the last name
// (a new pattern would reset it); pictures show under the chooser's "All Files".
void ModelerFrame::openPositionFile()
{
    // Copied: the chooser's buffer is the toolkit's, and the alert runs an event loop.
    if (const char* path = chooseFileName(fileChooser, "Open .pos File", "*.pos", NameUse::Open))
        openPositionFileAt(std::string(path).c_str());
}

void ModelerFrame::openPositionFileAt(const char* path)
{
    std::string reason;
    switch (openPoseFile(path, view->camera, *ModelerApplication::Instance(), &reason)) {
    // One deferred redraw once every value is set; the sliders repaint themselves.
    case PoseOpened::Restored: view->redraw(); break;
    case PoseOpened::Unreadable: alertFileFailure("Error opening file.", path, reason); break;
    // The full name is the alert's line above; the reason names the file by its own name.
    case PoseOpened::NoPoseInImage:
        alertFileFailure("Error opening file.", path, noPoseMessage(std::filesystem::path(path).filename().c_str()));
        break;
    case PoseOpened::NotAPositionFile:
        alertFileFailure("Not a position file.", path, "it does not start with the camera's numbers; nothing changed");
        break;
    }
}

void ModelerFrame::saveImageFile()
{
    // Made anew every time, so it opens in the current folder with "*.png".
    delete imageChooser;
    imageChooser = new Fl_File_Chooser(".", "*.png\t*.jpg", Fl_File_Chooser::CREATE, "Save Frame As");
    askWithChooser(*imageChooser, NameUse::Save);
    if (!imageChooser->value())
        return;
    // Copied: the quality dialog runs an event loop in which another use of
    // this command may replace the chooser that owns these strings.
    const std::string path = imageChooser->value();
    const char* filter = imageChooser->filter();
    saveImageFileAs(path.c_str(), filter ? filter : "");
}

void ModelerFrame::saveImageFileAs(const char* path, const char* filter)
{
    // The filter's pattern less its first character ("*.png" gives ".png") chooses the format.
    const std::string extension = *filter ? filter + 1 : "";
    if (frameFormatOf(extension.c_str()) == FrameFormat::None) {
        alertFileFailure("Save failed!", path,
                         std::string("nothing saved: the filter \"") + filter +
                             "\" names no image format; choose *.png or *.jpg");
        return;
    }

    const int width = view->w();
    const int height = view->h();
    modelWindow->show();
    const std::vector<unsigned char> pixels = readBackFrame(*view);
    // The pose of these very pixels, before the quality dialog's event loop can move anything.
    const std::string pose = exactPositionFileText(view->camera, *ModelerApplication::Instance());

    int quality = 95;
    if (extension == ".jpg") {
        Dialog2 dialog(0, 0, 0, 0, "ok");
        quality = dialog.askQuality();
        if (!dialog.done)
            return;
    }

    std::string error;
    if (!writeFrameImage(path, pixels.data(), width, height, extension.c_str(), quality, error, pose))
        alertFileFailure("Save failed!", path, error);
}

void SliderChanged(Fl_Widget*, void*) { ModelerApplication::Instance()->Frame()->view->redraw(); }

// Re-armed whether or not animation is on, so that turning it on needs no restart.
void AnimationTick(void*)
{
    ModelerApplication* app = ModelerApplication::Instance();
    if (app->Animating())
        app->Frame()->view->redraw();
    Fl::repeat_timeout(0.025, AnimationTick);
}

void ControlBrowserChanged(Fl_Widget* widget, void*)
{
    Fl_Browser* browser = static_cast<Fl_Browser*>(widget);
    ModelerApplication* app = ModelerApplication::Instance();
    for (int i = 0; i < app->ControlCount(); ++i) {
        if (browser->selected(i + 1))
            app->ShowControl(i);
        else
            app->HideControl(i);
    }
}

// The toolkit also calls a window's callback for the Escape key; only a close
// request from the window system ends the program.
void WindowClosing(Fl_Widget*, void* frame)
{
    if (Fl::event() == FL_CLOSE)
        static_cast<ModelerFrame*>(frame)->Hide();
}
