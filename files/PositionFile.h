// Position files: the orbit camera and every slider value as text, written exactly and read loosely.
#ifndef FILES_POSITIONFILE_H
#define FILES_POSITIONFILE_H

#include "files/SafeSave.h"
#include "view/Camera.h"

#include <cstdio>
#include <fstream>
#include <istream>
#include <sstream>
#include <string>

// Controls is anything with ControlCount(), ControlValue(int) and
// SetControlValue(int, double): the application itself, or a plain table in tests.

// printf into the end of text, however long the result.
void appendFormatted(std::string& text, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The file's whole text. Line 1: the camera's seven numbers; then "index value"
// per control in index order.
template <class Controls>
std::string positionFileText(const Camera& camera, const Controls& controls)
{
    std::string text;
    appendFormatted(text, "%f %f %f %f %f %f %f\n", camera.elevation, camera.azimuth, camera.dolly, camera.twist,
                    camera.lookAt[0], camera.lookAt[1], camera.lookAt[2]);
    for (int i = 0; i < controls.ControlCount(); ++i)
        appendFormatted(text, "%d %f\n", i, controls.ControlValue(i));
    return text;
}

// Appends the number in the fewest digits that read back as exactly that float
// or double, with a space before it unless it starts the text.
void appendExactNumber(std::string& text, float number);
void appendExactNumber(std::string& text, double number);

// The same pose as positionFileText, in the same layout, but every number in
// as many digits as it takes to read back bit for bit: what a picture carries,
// so that a picture rendered again from its pose has the very same pixels.
template <class Controls>
std::string exactPositionFileText(const Camera& camera, const Controls& controls)
{
    std::string text;
    for (float number : {camera.elevation, camera.azimuth, camera.dolly, camera.twist, camera.lookAt[0],
                         camera.lookAt[1], camera.lookAt[2]})
        appendExactNumber(text, number);
    text += '\n';
    for (int i = 0; i < controls.ControlCount(); ++i) {
        text += std::to_string(i);
        appendExactNumber(text, controls.ControlValue(i));
        text += '\n';
    }
    return text;
}

// Write errors are left in the stream's error flag for the caller to check.
template <class Controls>
void writePositionFile(FILE* out, const Camera& camera, const Controls& controls)
{
    const std::string text = positionFileText(camera, controls);
    std::fwrite(text.data(), 1, text.size(), out);
}

// Moves the camera through its setters. A number that cannot be read leaves its
// field as it was, so a short or empty file never zeroes the camera. Every
// number read is taken; one so far out that the mouse could no longer steer it
// is brought back first (an angle by whole turns, a distance to the farthest
// place a drag still moves), so every field stays finite and steerable. False
// when not even the first number could be read.
bool readCameraNumbers(std::istream& in, Camera& camera);

// Reads the next "index value" pair. False at the end of the file, at anything
// that is not a number, at a negative index (which an unsigned extraction
// would otherwise wrap round, possibly onto a valid control) and at a value
// beyond single precision's range. The value is read in double precision, as
// the slider holds it, so that an exact pose comes back exactly.
bool readControlPair(std::istream& in, unsigned& index, double& value);

// The whole file as a flat run of numbers: the camera, then pairs in any order
// (the last of a repeated index wins) until a pair cannot be read or names an
// index that is not below the count. Values are set unchanged, not clamped.
// False, with nothing changed, when not even the camera's first number is there:
// that is no position file.
template <class Controls>
bool readPositionFile(std::istream& in, Camera& camera, Controls& controls)
{
    if (!readCameraNumbers(in, camera))
        return false;
    const int count = controls.ControlCount();
    unsigned index;
    double value;
    while (readControlPair(in, index, value) && count > 0 && index < unsigned(count))
        controls.SetControlValue(int(index), value);
    return true;
}

// The pose in a position file's text, as a picture carries it.
template <class Controls>
void readPositionText(const std::string& text, Camera& camera, Controls& controls)
{
    std::istringstream in(text);
    readPositionFile(in, camera, controls);
}

// Saves through SafeSave: false when the file cannot be created or any write
// fails, and then a file that was there before is left as it was. The reason,
// naming the file, goes to error when given.
template <class Controls>
bool writePositionFileTo(const char* path, const Camera& camera, const Controls& controls, std::string* error = nullptr)
{
    SafeSave save;
    if (save.open(path)) {
        writePositionFile(save.stream(), camera, controls);
        if (save.commit())
            return true;
    }
    if (error)
        *error = save.error();
    return false;
}

// Opens path for reading; false, after the standard-error line that names it
// and with the file's name and the reason in reason when given, when it cannot
// be opened or is not a regular file (a folder, a pipe, a device), which is
// refused at once instead of being waited on.
bool openPositionStream(const char* path, std::ifstream& in, std::string* reason = nullptr);

enum class PositionFileRead {
    Read,
    Unreadable,       // the standard-error line that names the file has been written
    NotAPositionFile, // not even the camera's first number; nothing changed
};

// Nothing changes unless the result is Read. When Unreadable, reason (if
// given) holds the file's name and why.
template <class Controls>
PositionFileRead readPositionFileFrom(const char* path, Camera& camera, Controls& controls,
                                      std::string* reason = nullptr)
{
    std::ifstream in;
    if (!openPositionStream(path, in, reason))
        return PositionFileRead::Unreadable;
    return readPositionFile(in, camera, controls) ? PositionFileRead::Read : PositionFileRead::NotAPositionFile;
}

#endif
