// The two windows, the main menu and the callbacks of the sliders, browser, timer and windows.
#include "app/ModelerFrame.h"

#include "app/ModelerApplication.h"
#include "view/ModelerView.h"

#include <FL/Fl.H>
#include <FL/Fl_Browser.H>
#include <FL/Fl_Menu_Bar.H>
#include <FL/Fl_Pack.H>
#include <FL/Fl_Scroll.H>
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

ModelerFrame::ModelerFrame()
{
    mainWindow = new Fl_Window(395, 326, "Tarvel Modeler");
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

void ModelerFrame::Show()
{
    mainWindow->show();
    modelWindow->show();
    view->show();
}

ModelerFrame* frameOfMenu(Fl_Widget* menuBar)
{
    return static_cast<ModelerFrame*>(menuBar->window()->user_data());
}

static void hideBothWindows(ModelerFrame* frame)
{
    frame->mainWindow->hide();
    frame->modelWindow->hide();
}

void SliderChanged(Fl_Widget*, void*)
{
    ModelerApplication::Instance()->Frame()->view->redraw();
}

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
        hideBothWindows(static_cast<ModelerFrame*>(frame));
}

void ExitCommand(Fl_Widget* menuBar, void*)
{
    hideBothWindows(frameOfMenu(menuBar));
}

// The toolkit has already flipped the toggle when this runs.
void AnimateEnableCommand(Fl_Widget*, void*)
{
    ModelerApplication::Instance()->SetAnimating(animateEnableItem->value() != 0);
}
