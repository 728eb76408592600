// Preloaded into the real modeler: times each frame the toolkit draws and swaps, and counts its page faults.
//
// Every frame of the model window goes through the toolkit's GL window flush (draw, then swap), which the
// program reaches through its view's vtable; a definition here comes first in the symbol lookup, so the
// unchanged program of any build is measured as it runs. One line per frame goes to the file named by
// TARVEL_FRAME_LOG: the frame's start (seconds), its length (milliseconds), the CPU time of the drawing
// thread and of the whole process in it (milliseconds), its minor page faults, and the process's resident
// memory after it (KiB).
#include "bench/ResidentMemory.h"

#include <FL/Fl_Gl_Window.H>

#include <GL/gl.h>

#include <dlfcn.h>
#include <sys/resource.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>

namespace {

double secondsOf(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

long minorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

FILE* frameLog()
{
    static FILE* log = [] {
        const char* name = std::getenv("TARVEL_FRAME_LOG");
        FILE* f = name ? std::fopen(name, "w") : nullptr;
        if (f)
            std::setvbuf(f, nullptr, _IOLBF, 0);
        return f;
    }();
    return log;
}

using Flush = void (*)(Fl_Gl_Window*);

} // namespace

void Fl_Gl_Window::flush()
{
    static const auto toolkitFlush = reinterpret_cast<Flush>(dlsym(RTLD_NEXT, "_ZN12Fl_Gl_Window5flushEv"));
    const double start = secondsOf(CLOCK_MONOTONIC);
    const double threadStart = secondsOf(CLOCK_THREAD_CPUTIME_ID);
    const double processStart = secondsOf(CLOCK_PROCESS_CPUTIME_ID);
    const long faults = minorFaults();
    toolkitFlush(this);
    // The swap has handed the picture over; the frame counts as done when OpenGL has finished with it.
    glFinish();
    if (FILE* log = frameLog())
        std::fprintf(log, "%.6f %.3f %.3f %.3f %ld %ld\n", start, (secondsOf(CLOCK_MONOTONIC) - start) * 1000,
                     (secondsOf(CLOCK_THREAD_CPUTIME_ID) - threadStart) * 1000,
                     (secondsOf(CLOCK_PROCESS_CPUTIME_ID) - processStart) * 1000, minorFaults() - faults,
                     residentKiB());
}
