// A byte vector that grows without writing its new bytes, for buffers that are overwritten at once.
// render/base/: byte buffers and the thread pool that the folders above share. It uses nothing of the program's.
#ifndef RENDER_BYTEBUFFER_H
#define RENDER_BYTEBUFFER_H

#include <memory>
#include <vector>

// Constructs nothing in place of a value: resize() leaves the new bytes as the
// allocator gave them, so a frame's buffers are not filled with zeros first (for
// a large frame that pass, and the faults it takes, cost as much as the fill
// that follows).
template <typename T> struct UnfilledAllocator : std::allocator<T> {
    template <typename U> struct rebind {
        using other = UnfilledAllocator<U>;
    };
    UnfilledAllocator() = default;
    template <typename U> explicit UnfilledAllocator(const UnfilledAllocator<U>&) {}
    template <typename U> void construct(U* place) { ::new (static_cast<void*>(place)) U; }
    template <typename U, typename... Args> void construct(U* place, Args&&... args)
    {
        ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
    }
};

using ByteBuffer = std::vector<unsigned char, UnfilledAllocator<unsigned char>>;

#endif
