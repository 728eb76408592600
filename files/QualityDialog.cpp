// The JPEG quality dialog: a small window that asks for a number and waits for Ok.
#include "files/QualityDialog.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Int_Input.H>
#include <FL/Fl_Text_Display.H>
#include <FL/Fl_Window.H>

#include <cstdlib>

namespace {

void okPressed(Fl_Widget*, void* dialog)
{
    static_cast<Dialog2*>(dialog)->done = true;
}

} // namespace

Dialog2::Dialog2(int x, int y, int w, int h, const char* label) : Fl_Group(x, y, w, h, label)
{
    end();
}

int Dialog2::askQuality()
{
    done = false;
    Fl_Window* window = new Fl_Window(200, 100, "Enter JPEG quality setting");
    new Fl_Text_Display(100, 20, 0, 0, "Enter JPEG quality setting");
    Fl_Int_Input* entry = new Fl_Int_Input(85, 30, 30, 20);
    entry->value("95");
    Fl_Button* ok = new Fl_Button(75, 60, 50, 20, "Ok");
    ok->callback(okPressed, this);
    window->end();
    window->show();

    // The window's own callback hides it on a close request (or Escape); nothing
    // else would end the wait, so a hidden window means the user gave up.
    while (!done && window->shown())
        Fl::wait();

    int quality = std::atoi(entry->value());
    delete window;
    return quality;
}
