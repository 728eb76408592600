// The progress bar on a terminal: frames done, the rate and the time left, on one line that fits the terminal.
#ifndef RENDER_PROGRESSBAR_H
#define RENDER_PROGRESSBAR_H

#include <chrono>
#include <string>

// "[#####.....] 12/400 frames, 3.4 frames/s, 20 s left" in fewer than columns
// characters, so that the cursor never reaches the last column and wraps: the
// bar narrows first (to 30 at most), then the time left and then the rate go,
// and what still does not fit is cut.
std::string progressLine(int done, int total, double framesPerSecond, int columns);

class ProgressBar {
public:
    // Shown only when fd is a terminal.
    ProgressBar(int total, int fd);

    void frameDone();
    // A line printed while the bar is up goes above it.
    void print(const std::string& line);
    void finish();

private:
    void draw();
    // Asked at every draw, so that the bar follows a resize.
    int columns() const;

    int total;
    int fd;
    bool shown;
    int done = 0;
    std::chrono::steady_clock::time_point start;
};

#endif
