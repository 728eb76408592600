// The widget tree of both windows, the main menu and the toolkit callbacks that drive them.
#ifndef APP_MODELERFRAME_H
#define APP_MODELERFRAME_H

#include <FL/Fl_Menu_Item.H>

class Fl_Widget;
class Fl_Window;
class Fl_Menu_Bar;
class Fl_Browser;
class Fl_Scroll;
class Fl_Pack;
class Fl_File_Chooser;
class ModelerView;

class ModelerFrame {
public:
    ModelerFrame();
    // Deletes both windows, and with them every widget in them, and both choosers.
    ~ModelerFrame();
    ModelerFrame(const ModelerFrame&) = delete;
    ModelerFrame& operator=(const ModelerFrame&) = delete;
    void Show();
    // Hides both windows, which ends the event loop.
    void Hide();

    // File menu commands; each runs to completion inside its menu callback.
    // The first four ask for a file; the others do the command's work on the
    // file chosen, and tell the user in an alert when that fails.
    void saveRaytracerFile();
    void savePositionFile();
    void openPositionFile();
    void saveImageFile();
    void saveRaytracerFileAs(const char* path);
    void savePositionFileAs(const char* path);
    void openPositionFileAt(const char* path);
    // filter: the chooser's pattern, such as "*.png"; it chooses the format.
    void saveImageFileAs(const char* path, const char* filter);

    Fl_Window* mainWindow = nullptr;
    Fl_File_Chooser* imageChooser = nullptr;
    // The chooser that the scene and position commands share, made on first use.
    Fl_File_Chooser* fileChooser = nullptr;
    Fl_Menu_Bar* menuBar = nullptr;
    Fl_Browser* controlBrowser = nullptr;
    Fl_Scroll* sliderScroll = nullptr;
    Fl_Pack* sliderPack = nullptr;
    Fl_Window* modelWindow = nullptr;
    ModelerView* view = nullptr;
};

// The menu bar uses this table in place, so the radio marks and the toggle live in it.
extern Fl_Menu_Item mainMenu[];
extern Fl_Menu_Item* animateEnableItem;

// The frame behind a menu command: the user data of the menu bar's window.
ModelerFrame* frameOfMenu(Fl_Widget* menuBar);

// Toolkit callbacks.
void SliderChanged(Fl_Widget*, void*);
void AnimationTick(void*);
void ControlBrowserChanged(Fl_Widget*, void*);
void WindowClosing(Fl_Widget*, void* frame);
void ExitCommand(Fl_Widget* menuBar, void*);
void AnimateEnableCommand(Fl_Widget*, void*);

// File menu commands: each calls the frame's operation of the same name.
void SaveRaytracerFileCommand(Fl_Widget* menuBar, void*);
void SaveImageFileCommand(Fl_Widget* menuBar, void*);
void OpenPositionFileCommand(Fl_Widget* menuBar, void*);
void SavePositionFileCommand(Fl_Widget* menuBar, void*);

// View menu commands: each sets the draw state and asks for a redraw.
void NormalModeCommand(Fl_Widget* menuBar, void*);
void FlatShadedModeCommand(Fl_Widget* menuBar, void*);
void WireframeModeCommand(Fl_Widget* menuBar, void*);
void HighQualityCommand(Fl_Widget* menuBar, void*);
void MediumQualityCommand(Fl_Widget* menuBar, void*);
void LowQualityCommand(Fl_Widget* menuBar, void*);
void PoorQualityCommand(Fl_Widget* menuBar, void*);

#endif
