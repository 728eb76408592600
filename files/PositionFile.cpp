// File > Save Position File and File > Open Position File: the camera and every slider as text.
#include "app/ModelerFrame.h"

void ModelerFrame::savePositionFile() {}
void ModelerFrame::openPositionFile() {}

void SavePositionFileCommand(Fl_Widget* menuBar, void*) { frameOfMenu(menuBar)->savePositionFile(); }
void OpenPositionFileCommand(Fl_Widget* menuBar, void*) { frameOfMenu(menuBar)->openPositionFile(); }
