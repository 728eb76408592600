// The pipe waiter of the modeler: a moment of plain waiting, then the toolkit's event loop with the window up.
#include "app/PipeWaitWindow.h"

#include "app/FileAlert.h"
#include "app/WindowIdentity.h"
#include "files/PipeWait.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <poll.h>

namespace {

using Clock = std::chrono::steady_clock;

// A wait shorter than this shows nothing: most peers come at once, and a window
// that flashes up and away is worse than the pause.
const std::chrono::milliseconds kMoment{500};
// One turn of the event loop at most, so the wait looks at the pipe again soon.
const double kTurnSeconds = 0.1;

const int kWidth = 420;
const int kHeight = 100;
const int kMargin = 15;
const Fl_Fontsize kTextSize = 14;
const char* const kEllipsis = "\xE2\x80\xA6";

void noteReady(int, void*) {}

std::string nameOf(const PipeWait& wait) { return std::filesystem::path(wait.path).filename().string(); }

class PipeWaitWindow : public PipeWaiter {
public:
    bool pass(const PipeWait& wait, int fd, short events) override
    {
        if (!waiting) {
            waiting = true;
            cancelled = false;
            since = Clock::now();
        }
        if (!window || !window->shown()) {
            const auto left = kMoment - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since);
            if (left.count() > 0) {
                // No events yet: a menu command of the same windows must not start in the middle of this one.
                pollfd ready = {fd, events, 0};
                poll(fd >= 0 ? &ready : nullptr, fd >= 0 ? 1 : 0, int(std::min<long>(left.count(), 50)));
                return true;
            }
            show(wait);
        }
        // The loop wakes as soon as the pipe is ready, or an event or a timer comes.
        if (fd >= 0)
            Fl::add_fd(fd, (events & POLLOUT) ? FL_WRITE : FL_READ, noteReady);
        Fl::wait(kTurnSeconds);
        if (fd >= 0)
            Fl::remove_fd(fd);
        return !cancelled;
    }

    void ended(const PipeWait&) override
    {
        waiting = false;
        if (window)
            window->hide();
    }

private:
    void show(const PipeWait& wait)
    {
        if (!window)
            build();
        // A long name is shortened in its middle; the words around it stay whole.
        const std::string text = pipeWaitText(wait);
        const std::string name = nameOf(wait);
        const std::string words = text.substr(0, text.size() - name.size() - std::strlen(kEllipsis));
        fl_font(FL_HELVETICA, kTextSize);
        const TextWidth width = [](const char* t, int n) { return fl_width(t, n); };
        const int room = kWidth - 2 * kMargin - int(width(words.c_str(), int(words.size())) + width(kEllipsis, 3));
        label = words + labelLine(name, std::max(room, 40), width) + kEllipsis;
        message->label(label.c_str());
        window->hotspot(window);
        window->show();
    }

    void build()
    {
        window = new Fl_Window(kWidth, kHeight, kProgramName);
        message = new Fl_Box(kMargin, kMargin, kWidth - 2 * kMargin, 35);
        message->labelsize(kTextSize);
        message->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
        Fl_Button* cancel = new Fl_Button(kWidth - kMargin - 90, kHeight - kMargin - 25, 90, 25, "Cancel");
        cancel->callback(cancelNow, this);
        window->end();
        window->set_modal();
        // Escape and the window manager's close give the wait up as Cancel does.
        window->callback(cancelNow, this);
    }

    static void cancelNow(Fl_Widget*, void* waiter) { static_cast<PipeWaitWindow*>(waiter)->cancelled = true; }

    Fl_Window* window = nullptr;
    Fl_Box* message = nullptr;
    std::string label;
    bool waiting = false;
    bool cancelled = false;
    Clock::time_point since;
};

PipeWaitWindow pipeWaitWindow;

} // namespace

std::string pipeWaitText(const PipeWait& wait)
{
    return std::string(wait.forReader ? "Waiting for a program to read " : "Waiting for a program to write ") +
        nameOf(wait) + kEllipsis;
}

void waitForPipesInWindow() { usePipeWaiter(&pipeWaitWindow); }
