// Position files: the loose reader of the camera and the slider values.
#include "files/PositionFile.h"

#include "files/RegularFile.h"

#include <cmath>
#include <cstdarg>
#include <iostream>
#include <string>

namespace {

// The largest camera number, angle or distance, that a file may set. Beyond it a
// drag's step is lost in the number's rounding (the camera would no longer
// turn or move) and the eye, a sum of distances, may overflow.
const float kCameraNumberLimit = 100000;

// A failed extraction stores 0 in its target, so each number is read into a
// spare and kept only when it was read whole. A number beyond the limit fails
// the stream just as one too large for single precision does.
bool readCameraNumber(std::istream& in, float& field)
{
    float number;
    if (!(in >> number))
        return false;
    if (!(std::fabs(number) <= kCameraNumberLimit)) {
        in.setstate(std::ios::failbit);
        return false;
    }
    field = number;
    return true;
}

} // namespace

void appendFormatted(std::string& text, const char* format, ...)
{
    char buffer[128];
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(buffer, sizeof buffer, format, arguments);
    va_end(arguments);
    if (length < 0)
        return;
    if (std::size_t(length) < sizeof buffer) {
        text.append(buffer, std::size_t(length));
        return;
    }
    // "%f" of a large number runs to hundreds of digits.
    const std::size_t start = text.size();
    text.resize(start + std::size_t(length) + 1);
    va_start(arguments, format);
    std::vsnprintf(&text[start], std::size_t(length) + 1, format, arguments);
    va_end(arguments);
    text.resize(start + std::size_t(length));
}

bool readCameraNumbers(std::istream& in, Camera& camera)
{
    float elevation = camera.elevation;
    float azimuth = camera.azimuth;
    float dolly = camera.dolly;
    float twist = camera.twist;
    float lookAt[3] = {camera.lookAt[0], camera.lookAt[1], camera.lookAt[2]};

    // After the first failure the stream stays failed, so the later numbers are
    // not read either; the setters run only for numbers that were read, since
    // setElevation would add 2 pi to a negative value it was merely handed back.
    if (!readCameraNumber(in, elevation))
        return false;
    camera.setElevation(elevation);
    if (readCameraNumber(in, azimuth))
        camera.setAzimuth(azimuth);
    if (readCameraNumber(in, dolly))
        camera.setDolly(dolly);
    if (readCameraNumber(in, twist))
        camera.setTwist(twist);
    if (readCameraNumber(in, lookAt[0])) {
        if (readCameraNumber(in, lookAt[1]))
            readCameraNumber(in, lookAt[2]);
        camera.setLookAt(lookAt[0], lookAt[1], lookAt[2]);
    }
    return true;
}

bool readControlPair(std::istream& in, unsigned& index, float& value)
{
    if (!(in >> std::ws) || in.peek() == '-')
        return false;
    return bool(in >> index >> value);
}

bool openPositionStream(const char* path, std::ifstream& in, std::string* reason)
{
    std::string why;
    if (openRegularFile(path, in, std::ios::in, why))
        return true;
    std::cerr << "Error: couldn't read position file " << path << std::endl;
    if (reason)
        *reason = std::string(path) + ": " + why;
    return false;
}
