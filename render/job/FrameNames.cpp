// Frame numbers put into the names of a sequence's files.
#include "render/job/FrameNames.h"

#include <cctype>
#include <cstdlib>

namespace {

// Where the conversion of a pattern starts and ends; false when there is not exactly one.
bool findConversion(const std::string& pattern, std::size_t& start, std::size_t& end, std::string& problem)
{
    int found = 0;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%')
            continue;
        // Both characters of %% are passed at once, so in %%d the second percent starts nothing
        // and the d is plain text.
        if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        while (j < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[j])))
            ++j;
        // j - i - 1 counts the digits: %04d has two and passes, %123d has three and fails. A name
        // that ends after the percent or its digits fails on the first test, before pattern[j] is
        // read.
        if (j >= pattern.size() || pattern[j] != 'd' || j - i - 1 > 2) {
            problem = "only %d, %Nd or %0Nd (N up to 99) may follow a percent sign; %% gives one";
            return false;
        }
        start = i;
        // One past the d, so out_%04d.png gives start 4 and end 8.
        end = j + 1;
        ++found;
        i = j;
    }
    if (found != 1) {
        problem = found == 0 ? "a sequence needs a frame number in the name, such as out_%04d.png"
                             : "the name may hold only one frame number";
        return false;
    }
    return true;
}

} // namespace

// findConversion writes a problem only when it returns false, so an empty text means success and
// its result can be dropped.
std::string framePatternProblem(const std::string& pattern)
{
    std::size_t start = 0, end = 0;
    std::string problem;
    findConversion(pattern, start, end, problem);
    return problem;
}

bool holdsNoFrameNumber(const std::string& name)
{
    for (std::size_t i = 0; i < name.size(); ++i)
        if (name[i] == '%') {
            if (i + 1 >= name.size() || name[i + 1] != '%')
                return false;
            ++i;
        }
    return true;
}

std::string frameFileName(const std::string& pattern, int frame)
{
    std::size_t start = 0, end = 0;
    std::string problem;
    if (!findConversion(pattern, start, end, problem))
        return pattern;
    // Drops the percent and the d: with start 4 and end 8 two characters remain, 04.
    const std::string flags = pattern.substr(start + 1, end - start - 2);
    const bool zeros = !flags.empty() && flags[0] == '0';
    const std::size_t width = flags.empty() ? 0 : std::size_t(std::atoi(flags.c_str()));
    std::string digits = std::to_string(frame);
    // Padding only widens: under %04d frame 7 becomes 0007, while 12345 keeps all its digits.
    if (digits.size() < width)
        digits.insert(0, width - digits.size(), zeros ? '0' : ' ');

    std::string name;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (i == start) {
            name += digits;
            // The loop's own step then lands on end, the first character after the d.
            i = end - 1;
        } else if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == '%') {
            name += '%';
            ++i;
        } else {
            name += pattern[i];
        }
    }
    return name;
}
