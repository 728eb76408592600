// The View menu: draw mode and quality choices, each followed by a deferred redraw of the view.
#include "app/ModelerFrame.h"
#include "draw/DrawState.h"
#include "view/ModelerView.h"

// The redraw is the toolkit's deferred one: the choice takes effect at the
// view's next ordinary pass, never from inside the menu callback.
static void redrawView(Fl_Widget* menuBar)
{
    frameOfMenu(menuBar)->view->redraw();
}

void NormalModeCommand(Fl_Widget* menuBar, void*)
{
    selectDrawMode(Normal);
    redrawView(menuBar);
}

void FlatShadedModeCommand(Fl_Widget* menuBar, void*)
{
    selectDrawMode(FlatShaded);
    redrawView(menuBar);
}

void WireframeModeCommand(Fl_Widget* menuBar, void*)
{
    selectDrawMode(Wireframe);
    redrawView(menuBar);
}

void HighQualityCommand(Fl_Widget* menuBar, void*)
{
    selectQuality(High);
    redrawView(menuBar);
}

void MediumQualityCommand(Fl_Widget* menuBar, void*)
{
    selectQuality(Medium);
    redrawView(menuBar);
}

void LowQualityCommand(Fl_Widget* menuBar, void*)
{
    selectQuality(Low);
    redrawView(menuBar);
}

void PoorQualityCommand(Fl_Widget* menuBar, void*)
{
    selectQuality(Poor);
    redrawView(menuBar);
}
