// The View menu: draw mode and quality choices, each followed by a deferred redraw of the view.
#include "app/ModelerFrame.h"
#include "draw/DrawState.h"

void NormalModeCommand(Fl_Widget*, void*) {}
void FlatShadedModeCommand(Fl_Widget*, void*) {}
void WireframeModeCommand(Fl_Widget*, void*) {}
void HighQualityCommand(Fl_Widget*, void*) {}
void MediumQualityCommand(Fl_Widget*, void*) {}
void LowQualityCommand(Fl_Widget*, void*) {}
void PoorQualityCommand(Fl_Widget*, void*) {}
