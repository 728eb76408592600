// The allocator settings the modeler starts with: blocks a frame frees come back without faulting pages in again.
#include "app/MemoryReuse.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

long minorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Allocates blocks of these sizes, writes every byte and frees them, last first, as a frame's buffers are.
void useAndFree(const std::vector<std::size_t>& sizes)
{
    std::vector<void*> blocks;
    for (std::size_t size : sizes) {
        void* block = std::malloc(size);
        ASSERT_NE(block, nullptr);
        std::memset(block, 0x5a, size);
        blocks.push_back(block);
    }
    for (auto block = blocks.rbegin(); block != blocks.rend(); ++block)
        std::free(*block);
}

long faultsOfSecondUse(const std::vector<std::size_t>& sizes)
{
    useAndFree(sizes);
    const long before = minorFaults();
    useAndFree(sizes);
    return minorFaults() - before;
}

TEST(MemoryReuse, BuffersOfAFrameAreReusedWithoutFaultingTheirPagesInAgain)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator takes no thresholds";
#endif
    ASSERT_TRUE(keepFreedMemoryForReuse());
    const std::size_t kib = 1024;
    struct Case {
        const char* what;
        std::vector<std::size_t> sizes;
    };
    // In this order: glibc's own adjustment of the thresholds after the larger blocks would hide the first case.
    const Case cases[] = {
        // Blocks that the heap always serves: freed, they leave a free top of 16 MiB.
        {"160 blocks of 100 KiB", std::vector<std::size_t>(160, 100 * kib)},
        // The size that the OpenGL implementation maps and unmaps on every wireframe frame by default.
        {"one block of 520 KiB", {520 * kib}},
        {"the largest block kept", {std::size_t(kLargestReusedBlock) - 64 * kib}},
    };
    for (const Case& c : cases) {
        std::size_t total = 0;
        for (std::size_t size : c.sizes)
            total += size;
        // A page or two a block may be new (headers crossing a page); faulting in every page again would be
        // a quarter of a fault per KiB.
        EXPECT_LT(faultsOfSecondUse(c.sizes), long(c.sizes.size() * 2 + 4)) << c.what << ", " << total / kib << " KiB";
    }
}

} // namespace
