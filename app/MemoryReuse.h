// Keeping the memory that a frame frees for the next frame, instead of handing it back to the kernel.
#ifndef APP_MEMORYREUSE_H
#define APP_MEMORYREUSE_H

// Sets the C allocator's thresholds once, at start-up, before any frame is drawn.
// The OpenGL implementation frees and allocates the same few buffers of half a
// megabyte to a few megabytes on every frame; by default the allocator gives
// them back (unmapped, or the heap's top trimmed) and the next frame faults
// every page in again, which doubles a wireframe frame. With these settings such
// buffers come from the heap and stay there; only larger ones (a big saved
// frame's pixels) are still mapped and unmapped on their own.
// False when the allocator refused a setting.
bool keepFreedMemoryForReuse();

// Blocks of up to this size come from the heap and are reused once freed.
constexpr int kLargestReusedBlock = 8 * 1024 * 1024;
// Free memory at the top of the heap is given back only beyond this.
constexpr int kKeptFreeHeapTop = 32 * 1024 * 1024;

#endif
