// File > Save Image File: the current frame as PNG or JPEG.
#include "app/ModelerFrame.h"

void ModelerFrame::saveImageFile() {}

void SaveImageFileCommand(Fl_Widget* menuBar, void*) { frameOfMenu(menuBar)->saveImageFile(); }
