// Preloaded into tarvel-render by an end-to-end test: fsync never returns, as on a file system that hangs, so
// that a worker is caught in the middle of a save with its temporary file on disk.
#include <unistd.h>

extern "C" int fsync(int)
{
    for (;;)
        pause(); // a caught signal returns from pause, not from the save
}
