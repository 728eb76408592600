// A model view that counts its draw passes, for tests of when the view is redrawn.
#ifndef TESTS_SUPPORT_COUNTINGVIEW_H
#define TESTS_SUPPORT_COUNTINGVIEW_H

#include "view/ModelerView.h"

class CountingView : public ModelerView {
public:
    CountingView(int x, int y, int w, int h, const char* label) : ModelerView(x, y, w, h, label) {}
    void draw() override
    {
        ++draws;
        ModelerView::draw();
    }
    int draws = 0;
};

inline ModelerView* makeCountingView(int x, int y, int w, int h, const char* label)
{
    return new CountingView(x, y, w, h, label);
}

#endif
