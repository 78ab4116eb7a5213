// The process's resident memory, as the kernel counts it, for the tests and
// the benchmark that watch it.
#ifndef VELLOBRIN_TESTS_RESIDENT_MEMORY_H
#define VELLOBRIN_TESTS_RESIDENT_MEMORY_H

#include <cstdio>

#include <unistd.h>

// In KiB; 0 when it cannot be read.
inline long ResidentKiB() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

#endif
