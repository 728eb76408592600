// File > Save Position File and File > Open Position File: the camera and every slider as text.
#include "files/PositionFile.h"

#include "app/ModelerApplication.h"
#include "app/ModelerFrame.h"
#include "view/ModelerView.h"

#include <FL/Fl_File_Chooser.H>
#include <FL/fl_ask.H>

#include <iostream>
#include <sys/stat.h>

namespace {

// A failed extraction stores 0 in its target, so each number is read into a
// spare and kept only when it was read whole.
bool readNumber(std::istream& in, float& field)
{
    float number;
    if (!(in >> number))
        return false;
    field = number;
    return true;
}

bool isFolder(const char* path)
{
    struct stat info;
    return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

void readCameraNumbers(std::istream& in, Camera& camera)
{
    float elevation = camera.elevation;
    float azimuth = camera.azimuth;
    float dolly = camera.dolly;
    float twist = camera.twist;
    float lookAt[3] = {camera.lookAt[0], camera.lookAt[1], camera.lookAt[2]};

    // After the first failure the stream stays failed, so the later numbers are
    // not read either; the setters run only for numbers that were read, since
    // setElevation would add 2 pi to a negative value it was merely handed back.
    if (readNumber(in, elevation))
        camera.setElevation(elevation);
    if (readNumber(in, azimuth))
        camera.setAzimuth(azimuth);
    if (readNumber(in, dolly))
        camera.setDolly(dolly);
    if (readNumber(in, twist))
        camera.setTwist(twist);
    if (readNumber(in, lookAt[0])) {
        if (readNumber(in, lookAt[1]))
            readNumber(in, lookAt[2]);
        camera.setLookAt(lookAt[0], lookAt[1], lookAt[2]);
    }
}

bool readControlPair(std::istream& in, unsigned& index, float& value)
{
    if (!(in >> std::ws) || in.peek() == '-')
        return false;
    return bool(in >> index >> value);
}

bool openPositionStream(const char* path, std::ifstream& in)
{
    // A folder opens as a stream but yields nothing; it is no position file either.
    if (!isFolder(path))
        in.open(path);
    if (!in.is_open()) {
        std::cerr << "Error: couldn't read position file " << path << std::endl;
        return false;
    }
    return true;
}

void ModelerFrame::savePositionFile()
{
    const char* path = fl_file_chooser("Save .pos File", "*.pos", nullptr, 0);
    if (!path)
        return;
    // Unlike a bare fopen and fclose, this also reports a full disk or a failed
    // write, and keeps the file that was there before.
    if (!writePositionFileTo(path, view->camera, *ModelerApplication::Instance()))
        fl_alert("Save failed!");
}

void ModelerFrame::openPositionFile()
{
    const char* path = fl_file_chooser("Open .pos File", "*.pos", nullptr, 0);
    if (!path)
        return;
    // One deferred redraw once every value is set; the sliders repaint themselves.
    if (readPositionFileFrom(path, view->camera, *ModelerApplication::Instance()))
        view->redraw();
}

void SavePositionFileCommand(Fl_Widget* menuBar, void*)
{
    frameOfMenu(menuBar)->savePositionFile();
}
void OpenPositionFileCommand(Fl_Widget* menuBar, void*)
{
    frameOfMenu(menuBar)->openPositionFile();
}
