// Drawing the progress bar over itself with a carriage return, as wide as the terminal is now.
#include "render/run/ProgressBar.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace {

const int kWidestBar = 30;
const int kNarrowestBar = 5;

std::string formatted(const char* format, double a, double b = 0)
{
    char text[64];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

} // namespace

std::string progressLine(int done, int total, double framesPerSecond, int columns)
{
    // The floor of 1 keeps the cut at the end valid when columns is 0 or 1.
    const int room = std::max(1, columns - 1);
    const std::string count = formatted(" %.0f/%.0f frames", done, total);
    const std::string rate = formatted(", %.1f frames/s", framesPerSecond);
    // A rate of 0 gives 0 s left rather than a division by zero.
    const std::string left = formatted(", %.0f s left", framesPerSecond > 0 ? (total - done) / framesPerSecond : 0.0);
    std::string withRate = count;
    withRate += rate;
    std::string whole = withRate;
    whole += left;
    // Longest text first: for the header's example the three take 39, 28 and 14 characters, so 80
    // columns leave 38 for the bar, capped at 30, while 40 columns drop the time left and get a
    // bar of 9.
    for (const std::string& text : {whole, withRate, count}) {
        const int bar = std::min(kWidestBar, room - 2 - int(text.size()));
        if (bar >= kNarrowestBar) {
            // Rounded down, so the bar is full only at the last frame; done must not exceed total,
            // or the count of dots turns negative.
            const int filled = total > 0 ? int(double(done) / total * bar) : 0;
            return "[" + std::string(std::size_t(filled), '#') + std::string(std::size_t(bar - filled), '.') + "]" +
                text;
        }
    }
    return count.substr(1, std::size_t(room));
}

ProgressBar::ProgressBar(int total, int fd)
    : total(total), fd(fd), shown(isatty(fd) == 1), start(std::chrono::steady_clock::now())
{}

void ProgressBar::frameDone()
{
    ++done;
    draw();
}

// Ends the bar's line under the same condition that let draw() put one there, so later messages
// start on a fresh line.
void ProgressBar::finish()
{
    if (shown && done > 0)
        std::fputc('\n', stderr);
}

void ProgressBar::print(const std::string& line)
{
    if (shown)
        std::fputs("\r\033[K", stderr);
    std::fputs(line.c_str(), stderr);
    std::fputc('\n', stderr);
    draw();
}

void ProgressBar::draw()
{
    if (!shown || done == 0)
        return;
    // The rate is the mean since construction, start-up included.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::string line = progressLine(done, total, seconds > 0 ? done / seconds : 0, columns());
    // Erasing to the end of the line removes the tail of a longer earlier text.
    std::fprintf(stderr, "\r%s\033[K", line.c_str());
    std::fflush(stderr);
}

int ProgressBar::columns() const
{
    winsize size{};
    if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}
