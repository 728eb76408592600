// The JPEG quality dialog: a small window that asks for a number and waits for Ok.
#ifndef FILES_QUALITYDIALOG_H
#define FILES_QUALITYDIALOG_H

#include <FL/Fl_Group.H>

// True, with quality set, for a whole number from 1 to 100 written in digits only.
bool parseQuality(const char* text, int& quality);

// The group is never shown; it carries `done` and the question. It ends itself
// as the current group, so widgets made after it do not land inside it.
class Dialog2 : public Fl_Group {
public:
    Dialog2(int x, int y, int w, int h, const char* label);

    // Shows the window and returns the entry once Ok is pressed on a whole number
    // from 1 to 100; any other entry gets a line saying so, and the dialog waits
    // on. When the window is closed instead, `done` stays false and the result
    // is 0: the caller treats that as cancel.
    int askQuality();

    bool done = false;
};

#endif
