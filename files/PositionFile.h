// Position files: the orbit camera and every slider value as text, written exactly and read loosely.
#ifndef FILES_POSITIONFILE_H
#define FILES_POSITIONFILE_H

#include "files/RegularFile.h"
#include "files/SafeSave.h"
#include "view/Camera.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <istream>
#include <sstream>
#include <string>
#include <vector>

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

// How a control's value is read. A position file holds single-precision values,
// each read as one and widened for its slider. The pose a picture or a glTF file
// carries is written in the fewest digits that read back exactly, and is read
// in double precision, as the slider holds it, so that it comes back exactly.
enum class ValuePrecision { Single, Double };

// Reads the next "index value" pair. False at the end of the file, at anything
// that is not a number, at a negative index (which an unsigned extraction
// would otherwise wrap round, possibly onto a valid control) and at a value
// beyond single precision's range.
bool readControlPair(std::istream& in, unsigned& index, double& value, ValuePrecision precision);

// The whole file as a flat run of numbers: the camera, then pairs in any order
// (the last of a repeated index wins) until a pair cannot be read or names an
// index that is not below the count. Values are set unchanged, not clamped.
// False, with nothing changed, when not even the camera's first number is there:
// that is no position file.
template <class Controls>
bool readPositionFile(std::istream& in, Camera& camera, Controls& controls,
                      ValuePrecision precision = ValuePrecision::Single)
{
    if (!readCameraNumbers(in, camera))
        return false;
    const int count = controls.ControlCount();
    unsigned index;
    double value;
    while (readControlPair(in, index, value, precision) && count > 0 && index < unsigned(count))
        controls.SetControlValue(int(index), value);
    return true;
}

// The pose that a picture or a glTF file carries, at full precision; false,
// with nothing changed, when the text holds not even the camera's first number.
template <class Controls>
bool readPositionText(const std::string& text, Camera& camera, Controls& controls)
{
    std::istringstream in(text);
    return readPositionFile(in, camera, controls, ValuePrecision::Double);
}

// The values a reading sets, held back until it is known to have ended well.
template <class Controls>
class StagedControls {
public:
    explicit StagedControls(const Controls& controls) : values(std::size_t(std::max(0, controls.ControlCount())))
    {
        for (std::size_t i = 0; i < values.size(); ++i)
            values[i] = controls.ControlValue(int(i));
        set.assign(values.size(), false);
    }
    int ControlCount() const { return int(values.size()); }
    double ControlValue(int index) const { return values[std::size_t(index)]; }
    void SetControlValue(int index, double value)
    {
        values[std::size_t(index)] = value;
        set[std::size_t(index)] = true;
    }
    void applyTo(Controls& controls) const
    {
        for (std::size_t i = 0; i < values.size(); ++i)
            if (set[i])
                controls.SetControlValue(int(i), values[i]);
    }

private:
    std::vector<double> values;
    std::vector<bool> set;
};

// A position file, or the pose in a picture, is read no further than this many
// bytes. A pose is a few hundred, and a file of a million control lines is
// still read whole; one that runs on past this is refused rather than read for
// seconds on end inside a menu command.
const std::size_t kLargestPoseFile = 100000000; // 100 MB

// No number of a pose has nearly this many digits in a row: "%f" prints the
// largest float with 39 before its point, the largest double with 309. The
// stream extraction gathers a number's digits in memory, so a longer one is
// refused rather than taken in whole.
const std::size_t kLongestNumber = 4096;

// The bytes of another stream buffer up to a run of more than `longest` digits
// in a row, where the stream ends. Once the reading has come to that run,
// longNumberDigits() says how many digits it has.
class LongNumberStop : public std::streambuf {
public:
    LongNumberStop(std::streambuf& source, std::size_t longest) : source(source), longest(longest) {}
    std::size_t longNumberDigits() const { return longDigits; }

protected:
    int_type underflow() override;

private:
    // Counts the rest of the run from the digit that ended the stream on.
    void countLongNumber();

    std::streambuf& source;
    std::size_t longest;
    std::size_t run = 0;        // digits in a row at the end of what was read from the source
    bool stopped = false;       // the run grew too long at buffer[kept]
    std::streamsize kept = 0;   // the bytes of buffer given on
    std::streamsize filled = 0; // the bytes of buffer read from the source
    std::size_t longDigits = 0;
    char buffer[4096];
};

enum class PositionFileRead {
    Read,
    Unreadable,       // reason holds the file's name and why
    NotAPositionFile, // not even the camera's first number; nothing changed
};

// Why a stream read as a position file did not end well, or empty: a failed
// read, a pipe gone quiet, a number too long, a file too large.
std::string positionStreamFailure(const BoundedInput& input, const LongNumberStop& numbers);

// Reads the opened input as a position file. Nothing changes unless the
// result is Read: the values are held back until the stream has ended well.
template <class Controls>
PositionFileRead readPositionStream(const char* path, BoundedInput& input, Camera& camera, Controls& controls,
                                    std::string& reason)
{
    Camera read = camera;
    StagedControls<Controls> staged(controls);
    LongNumberStop numbers(input, kLongestNumber);
    std::istream in(&numbers);
    const bool started = readPositionFile(in, read, staged);
    const std::string failure = positionStreamFailure(input, numbers);
    if (!failure.empty()) {
        reason = std::string(path) + ": " + failure;
        return PositionFileRead::Unreadable;
    }
    if (!started)
        return PositionFileRead::NotAPositionFile;
    camera = read;
    staged.applyTo(controls);
    return PositionFileRead::Read;
}

// The standard-error line for a file that could not be read.
void reportUnreadablePositionFile(const char* path);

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

// A position file, whatever its first bytes. Nothing changes unless the
// result is Read. When Unreadable, the standard-error line that names the file
// has been written, and reason (if given) holds the file's name and why.
template <class Controls>
PositionFileRead readPositionFileFrom(const char* path, Camera& camera, Controls& controls,
                                      std::string* reason = nullptr)
{
    BoundedInput input(kLargestPoseFile);
    std::string why;
    PositionFileRead result = PositionFileRead::Unreadable;
    if (!input.open(path, why))
        why = std::string(path) + ": " + why;
    else
        result = readPositionStream(path, input, camera, controls, why);
    if (result == PositionFileRead::Unreadable) {
        reportUnreadablePositionFile(path);
        if (reason)
            *reason = why;
    }
    return result;
}

#endif
