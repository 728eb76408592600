// The main menu's table and the commands it calls; each finds its frame through the menu bar's window.
#include "app/ModelerApplication.h"
#include "app/ModelerFrame.h"
#include "draw/DrawState.h"
#include "view/ModelerView.h"

#include <FL/Fl_Menu_Bar.H>
#include <FL/Fl_Window.H>

// Label, shortcut, callback, user data, flags, label type, font, size, colour.
Fl_Menu_Item mainMenu[] = {
    {"File", 0, nullptr, nullptr, FL_SUBMENU, FL_NORMAL_LABEL, 0, 14, 0},
    {"Save Raytracer File", 0, SaveRaytracerFileCommand, nullptr, 0, FL_NORMAL_LABEL, 0, 14, 0},
    {"Save Image File", 0, SaveImageFileCommand, nullptr, FL_MENU_DIVIDER, FL_NORMAL_LABEL, 0, 14, 0},
    {"Open Position File", 0, OpenPositionFileCommand, nullptr, 0, FL_NORMAL_LABEL, 0, 14, 0},
    {"Save Position File", 0, SavePositionFileCommand, nullptr, FL_MENU_DIVIDER, FL_NORMAL_LABEL, 0, 14, 0},
    {"Exit", 0, ExitCommand, nullptr, 0, FL_NORMAL_LABEL, 0, 14, 0},
    {nullptr, 0, nullptr, nullptr, 0, 0, 0, 0, 0},
    {"View", 0, nullptr, nullptr, FL_SUBMENU, FL_NORMAL_LABEL, 0, 14, 0},
    {"Normal", 0, NormalModeCommand, nullptr, FL_MENU_RADIO | FL_MENU_VALUE, FL_NORMAL_LABEL, 0, 14, 0},
    {"Flat Shaded", 0, FlatShadedModeCommand, nullptr, FL_MENU_RADIO, FL_NORMAL_LABEL, 0, 14, 0},
    // The divider ends the draw-mode radio group; the quality levels form the next one.
    {"Wireframe", 0, WireframeModeCommand, nullptr, FL_MENU_RADIO | FL_MENU_DIVIDER, FL_NORMAL_LABEL, 0, 14, 0},
    {"High Quality", 0, HighQualityCommand, nullptr, FL_MENU_RADIO, FL_NORMAL_LABEL, 0, 14, 0},
    {"Medium Quality", 0, MediumQualityCommand, nullptr, FL_MENU_RADIO | FL_MENU_VALUE, FL_NORMAL_LABEL, 0, 14, 0},
    {"Low Quality", 0, LowQualityCommand, nullptr, FL_MENU_RADIO, FL_NORMAL_LABEL, 0, 14, 0},
    {"Poor Quality", 0, PoorQualityCommand, nullptr, FL_MENU_RADIO, FL_NORMAL_LABEL, 0, 14, 0},
    {nullptr, 0, nullptr, nullptr, 0, 0, 0, 0, 0},
    {"Animate", 0, nullptr, nullptr, FL_SUBMENU, FL_NORMAL_LABEL, 0, 14, 0},
    {"Enable", 0, AnimateEnableCommand, nullptr, FL_MENU_TOGGLE, FL_NORMAL_LABEL, 0, 14, 0},
    {nullptr, 0, nullptr, nullptr, 0, 0, 0, 0, 0},
    {nullptr, 0, nullptr, nullptr, 0, 0, 0, 0, 0},
};

Fl_Menu_Item* animateEnableItem = &mainMenu[17];

ModelerFrame* frameOfMenu(Fl_Widget* menuBar) { return static_cast<ModelerFrame*>(menuBar->window()->user_data()); }

void SaveRaytracerFileCommand(Fl_Widget* menuBar, void*) { frameOfMenu(menuBar)->saveRaytracerFile(); }
void SaveImageFileCommand(Fl_Widget* menuBar, void*) { frameOfMenu(menuBar)->saveImageFile(); }
void OpenPositionFileCommand(Fl_Widget* menuBar, void*) { frameOfMenu(menuBar)->openPositionFile(); }
void SavePositionFileCommand(Fl_Widget* menuBar, void*) { frameOfMenu(menuBar)->savePositionFile(); }

void ExitCommand(Fl_Widget* menuBar, void*) { frameOfMenu(menuBar)->Hide(); }

// The View menu's choices take effect at the view's next ordinary pass: the
// redraw is the toolkit's deferred one, never a draw from inside the callback.
static void chooseDrawMode(Fl_Widget* menuBar, DrawMode mode)
{
    selectDrawMode(mode);
    frameOfMenu(menuBar)->view->redraw();
}

static void chooseQuality(Fl_Widget* menuBar, Quality quality)
{
    selectQuality(quality);
    frameOfMenu(menuBar)->view->redraw();
}

void NormalModeCommand(Fl_Widget* menuBar, void*) { chooseDrawMode(menuBar, Normal); }
void FlatShadedModeCommand(Fl_Widget* menuBar, void*) { chooseDrawMode(menuBar, FlatShaded); }
void WireframeModeCommand(Fl_Widget* menuBar, void*) { chooseDrawMode(menuBar, Wireframe); }
void HighQualityCommand(Fl_Widget* menuBar, void*) { chooseQuality(menuBar, High); }
void MediumQualityCommand(Fl_Widget* menuBar, void*) { chooseQuality(menuBar, Medium); }
void LowQualityCommand(Fl_Widget* menuBar, void*) { chooseQuality(menuBar, Low); }
void PoorQualityCommand(Fl_Widget* menuBar, void*) { chooseQuality(menuBar, Poor); }

// The toolkit has already flipped the toggle when this runs.
void AnimateEnableCommand(Fl_Widget*, void*)
{
    ModelerApplication::Instance()->SetAnimating(animateEnableItem->value() != 0);
}
