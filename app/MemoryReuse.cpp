// The allocator's thresholds, fixed: mallopt also turns off glibc's own adjustment of them, which keeps
// mapping a block that is exactly as large as the last one freed.
#include "app/MemoryReuse.h"

#include <malloc.h>

bool keepFreedMemoryForReuse()
{
    const bool mapped = mallopt(M_MMAP_THRESHOLD, kLargestReusedBlock) == 1;
    const bool trimmed = mallopt(M_TRIM_THRESHOLD, kKeptFreeHeapTop) == 1;
    return mapped && trimmed;
}
