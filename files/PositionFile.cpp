// Position files: the loose reader of the camera and the slider values.
#include "files/PositionFile.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <iostream>
#include <string>

namespace {

// Within these bounds a one-pixel drag still moves the camera (1/90 radian of
// an orbit, 0.08 of a dolly are more than half a float's step there), and a
// drag made of such steps stalls at them, so the mouse never carries a number
// beyond. Far beyond, an angle's drag step is lost in its rounding, and a far
// look-at point plus the dolly overflows the eye's arithmetic.
const float kCameraAngleBound = 262144;     // 2^18 radians
const float kCameraDistanceBound = 2097152; // 2^21 units

// The same direction, within half a turn of zero. The sine and cosine reduce
// the angle exactly, however many turns it holds, where dividing by a rounded
// two pi would lose the direction of a large one altogether.
float withinCameraAngleBound(float angle)
{
    if (std::fabs(angle) <= kCameraAngleBound)
        return angle;
    return float(std::atan2(std::sin(double(angle)), std::cos(double(angle))));
}

float withinCameraDistanceBound(float distance)
{
    return std::max(-kCameraDistanceBound, std::min(distance, kCameraDistanceBound));
}

// A failed extraction stores 0 in its target, so each number is read into a
// spare and kept only when it was read whole: a number too large for single
// precision fails the stream and is not taken.
bool readCameraNumber(std::istream& in, float& field, float (*withinBound)(float))
{
    float number;
    if (!(in >> number))
        return false;
    field = withinBound(number);
    return true;
}

bool readCameraAngle(std::istream& in, float& field) { return readCameraNumber(in, field, withinCameraAngleBound); }

bool readCameraDistance(std::istream& in, float& field)
{
    return readCameraNumber(in, field, withinCameraDistanceBound);
}

// The largest magnitude that a float extraction takes: anything from here on
// would round to infinity.
const double kBeyondSinglePrecision = 340282356779733661637539395458142568448.0; // 2^128 - 2^103

template <class Number>
void appendShortestExact(std::string& text, Number number)
{
    char buffer[64];
    const std::to_chars_result written = std::to_chars(buffer, buffer + sizeof buffer, number);
    if (!text.empty() && text.back() != '\n')
        text += ' ';
    text.append(buffer, written.ptr);
}

} // namespace

void appendExactNumber(std::string& text, float number) { appendShortestExact(text, number); }

void appendExactNumber(std::string& text, double number) { appendShortestExact(text, number); }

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
    if (!readCameraAngle(in, elevation))
        return false;
    camera.setElevation(elevation);
    if (readCameraAngle(in, azimuth))
        camera.setAzimuth(azimuth);
    if (readCameraDistance(in, dolly))
        camera.setDolly(dolly);
    if (readCameraAngle(in, twist))
        camera.setTwist(twist);
    if (readCameraDistance(in, lookAt[0])) {
        if (readCameraDistance(in, lookAt[1]))
            readCameraDistance(in, lookAt[2]);
        camera.setLookAt(lookAt[0], lookAt[1], lookAt[2]);
    }
    return true;
}

bool readControlPair(std::istream& in, unsigned& index, double& value, ValuePrecision precision)
{
    if (!(in >> std::ws) || in.peek() == '-' || !(in >> index))
        return false;
    if (precision == ValuePrecision::Double)
        return in >> value && std::fabs(value) < kBeyondSinglePrecision;
    // A float extraction fails on a value beyond single precision's range itself.
    float single;
    if (!(in >> single))
        return false;
    value = single;
    return true;
}

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

} // namespace

LongNumberStop::int_type LongNumberStop::underflow()
{
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    if (!stopped) {
        filled = source.sgetn(buffer, sizeof buffer);
        for (kept = 0; kept < filled; ++kept) {
            run = isDigit(buffer[kept]) ? run + 1 : 0;
            if (run > longest) {
                stopped = true;
                break;
            }
        }
        setg(buffer, buffer, buffer + kept);
        if (kept > 0)
            return traits_type::to_int_type(*gptr());
    }
    // The reading has come to the long run, or to the end.
    if (stopped)
        countLongNumber();
    return traits_type::eof();
}

void LongNumberStop::countLongNumber()
{
    if (longDigits > 0)
        return;
    longDigits = run;
    std::streamsize next = kept + 1;
    while (next < filled && isDigit(buffer[next])) {
        ++longDigits;
        ++next;
    }
    if (next < filled)
        return;
    for (int c = source.sgetc(); c != traits_type::eof() && isDigit(char(c)); c = source.snextc())
        ++longDigits;
}

std::string positionStreamFailure(const BoundedInput& input, const LongNumberStop& numbers)
{
    if (!input.failure().empty())
        return input.failure();
    if (numbers.longNumberDigits() > 0)
        return "it holds a number of " + std::to_string(numbers.longNumberDigits()) +
            " digits, far longer than any position file's; nothing changed";
    if (input.beyondBound())
        return "it is larger than " + std::to_string(kLargestPoseFile / 1000000) +
            " MB, far larger than any position file; nothing changed";
    return "";
}

void reportUnreadablePositionFile(const char* path)
{
    std::cerr << "Error: couldn't read position file " << path << std::endl;
}
