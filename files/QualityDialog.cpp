// The JPEG quality dialog: a small window that asks for a number and waits for Ok.
#include "files/QualityDialog.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Int_Input.H>
#include <FL/Fl_Text_Display.H>
#include <FL/Fl_Window.H>

namespace {

const char* const kQualityHint = "Enter a whole number, 1 to 100";

void okPressed(Fl_Widget*, void* dialog) { static_cast<Dialog2*>(dialog)->done = true; }

} // namespace

bool parseQuality(const char* text, int& quality)
{
    if (!text || !*text)
        return false;
    int number = 0;
    for (const char* digit = text; *digit; ++digit) {
        if (*digit < '0' || *digit > '9')
            return false;
        number = number * 10 + (*digit - '0');
        if (number > 100)
            return false;
    }
    if (number < 1)
        return false;
    quality = number;
    return true;
}

Dialog2::Dialog2(int x, int y, int w, int h, const char* label) : Fl_Group(x, y, w, h, label) { end(); }

int Dialog2::askQuality()
{
    done = false;
    Fl_Window* window = new Fl_Window(200, 100, "Enter JPEG quality setting");
    new Fl_Text_Display(100, 20, 0, 0, "Enter JPEG quality setting");
    Fl_Int_Input* entry = new Fl_Int_Input(85, 30, 30, 20);
    entry->value("95");
    Fl_Button* ok = new Fl_Button(75, 60, 50, 20, "Ok");
    ok->callback(okPressed, this);
    // The line under Ok, shown once an entry was refused.
    Fl_Box* hint = new Fl_Box(0, 80, 200, 20, kQualityHint);
    hint->labelsize(11);
    hint->labelcolor(FL_DARK_RED);
    hint->hide();
    window->end();
    window->show();

    // The window's own callback hides it on a close request (or Escape); nothing
    // else would end the wait, so a hidden window means the user gave up.
    int quality = 0;
    while (window->shown()) {
        Fl::wait();
        if (!done)
            continue;
        if (parseQuality(entry->value(), quality))
            break;
        // Refused: say why, and wait for another entry with the old one selected.
        done = false;
        hint->show();
        entry->take_focus();
        entry->position(entry->size(), 0);
    }
    delete window;
    return done ? quality : 0;
}
