// The process's resident memory, for the benchmarks and the frame timer preloaded into the modeler.
#ifndef BENCH_RESIDENTMEMORY_H
#define BENCH_RESIDENTMEMORY_H

#include <cstdio>
#include <unistd.h>

// From /proc/self/statm; 0 if it cannot be read.
inline long residentKiB()
{
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

#endif
