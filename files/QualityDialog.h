// The JPEG quality dialog: a small window that asks for a number and waits for Ok.
#ifndef FILES_QUALITYDIALOG_H
#define FILES_QUALITYDIALOG_H

#include <FL/Fl_Group.H>

// The group is never shown; it carries `done` and the question. It ends itself
// as the current group, so widgets made after it do not land inside it.
class Dialog2 : public Fl_Group {
public:
    Dialog2(int x, int y, int w, int h, const char* label);

    // Shows the window and returns atoi of the entry (no range check) once Ok
    // is pressed. When the window is closed instead, `done` stays false and the
    // number means nothing: the caller treats that as cancel.
    int askQuality();

    bool done = false;
};

#endif
