// Turns of the shared slots kept with futexes on shared memory, conversion with libswscale or the colour palette.
#include "render/video/VideoFrames.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <cerrno>
#include <climits>
#include <cstring>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Not the private futex operations: the word is shared between processes.
void waitWhileEqual(std::atomic<int>* word, int value)
{
    // The kernel compares the word with value again before it sleeps, so a turn passed since the
    // caller's load ends the call at once instead of being missed. The result can be ignored
    // because waitForTurn loads the word again after every return, whether from a wake, a mismatch
    // or a signal.
    syscall(SYS_futex, reinterpret_cast<int*>(word), FUTEX_WAIT, value, nullptr, nullptr, 0);
}

void wakeAll(std::atomic<int>* word)
{
    // Wakes every waiter, since workers with frames of different rounds can sleep on one word;
    // waking a single one might pick a frame whose turn is still to come.
    syscall(SYS_futex, reinterpret_cast<int*>(word), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

} // namespace

VideoFrameSlots::~VideoFrameSlots()
{
    if (memory)
        munmap(memory, memoryBytes);
}

std::size_t VideoFrameSlots::headerBytes() const
{
    const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
    // Whole pages, so that the first slot keeps the mapping's alignment: 10 slots need 40 bytes of
    // turns and get 4096 with pages of that size.
    return (sizeof(std::atomic<int>) * std::size_t(slotCount) + page - 1) / page * page;
}

std::atomic<int>* VideoFrameSlots::turn(int slot) const { return static_cast<std::atomic<int>*>(memory) + slot; }

bool VideoFrameSlots::create(int count, std::size_t bytes, int first, std::string& error)
{
    static_assert(std::atomic<int>::is_always_lock_free && sizeof(std::atomic<int>) == sizeof(int),
                  "a futex word shared between processes is a plain int");
    slotCount = count;
    // Rounded up to 64 so that each slot starts aligned, as the layout's offsets assume: 100 bytes
    // become 128.
    slotBytes = (bytes + 63) / 64 * 64;
    firstFrame = first;
    // headerBytes() reads slotCount, which therefore has to be set by now.
    memoryBytes = headerBytes() + slotBytes * std::size_t(slotCount);
    void* mapped = mmap(nullptr, memoryBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        error = std::string("no memory for the frames on their way to the encoder: ") + std::strerror(errno);
        return false;
    }
    memory = mapped;
    // Each word holds the number of the frame whose turn it is: from frame 1 with 4 slots they
    // start as 1, 2, 3, 4.
    for (int slot = 0; slot < slotCount; ++slot)
        new (turn(slot)) std::atomic<int>(firstFrame + slot);
    return true;
}

unsigned char* VideoFrameSlots::slotAt(int slot) const
{
    return static_cast<unsigned char*>(memory) + headerBytes() + slotBytes * std::size_t(slot);
}

unsigned char* VideoFrameSlots::waitForTurn(int frame, bool (*stopRequested)())
{
    // The frame must not come before firstFrame, or the remainder could be negative. From frame 1
    // with 4 slots, frame 7 takes slot 2 and waits until frame 3 has passed it on.
    const int slot = (frame - firstFrame) % slotCount;
    std::atomic<int>* word = turn(slot);
    for (;;) {
        if (stopRequested())
            return nullptr;
        const int now = word->load();
        if (now == frame)
            return slotAt(slot);
        waitWhileEqual(word, now);
    }
}

// Neither waits nor looks at the turn: the caller has to know that the frame is finished.
const unsigned char* VideoFrameSlots::slotOf(int frame) const { return slotAt((frame - firstFrame) % slotCount); }

void VideoFrameSlots::passTurn(const unsigned char* slot)
{
    std::atomic<int>* word = turn(int(std::size_t(slot - slotAt(0)) / slotBytes));
    // Raised before the wake, or a woken worker could read the old number and sleep again. Once
    // per frame only: a second call would skip a round.
    word->fetch_add(slotCount);
    wakeAll(word);
}

VideoFrameConverter::VideoFrameConverter(const VideoSettings& settings)
    : settings(settings), layout(videoFrameLayout(settings))
{}

VideoFrameConverter::~VideoFrameConverter() { sws_freeContext(scaler); }

bool VideoFrameConverter::convert(const unsigned char* pixels, unsigned char* frame)
{
    const int width = settings.width, height = settings.height;
    const int rowBytes = 3 * width;
    if (settings.format == ImageFormat::Gif)
        return palette.quantise(pixels, width, height, frame + layout.offset[0], layout.stride[0],
                                reinterpret_cast<std::uint32_t*>(frame + layout.offset[1]));
    if (isLosslessVideo(settings)) {
        // The rows are turned over: with a height of 3, row 0 is copied from row 2.
        for (int y = 0; y < height; ++y)
            std::memcpy(frame + layout.offset[0] + std::size_t(y) * std::size_t(layout.stride[0]),
                        pixels + std::size_t(height - 1 - y) * std::size_t(rowBytes), std::size_t(rowBytes));
        return true;
    }
    if (!scaler) {
        // Accurate rounding: a flat colour comes back as itself, not a level off.
        scaler = sws_getContext(width, height, AV_PIX_FMT_RGB24, width, height, AV_PIX_FMT_YUV420P,
                                SWS_BILINEAR | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP, nullptr, nullptr, nullptr);
        if (!scaler)
            return false;
        // Contrast and saturation are 16.16 fixed point, so 1 << 16 leaves them unchanged.
        const int fullRange = 1, limitedRange = 0, unity = 1 << 16;
        sws_setColorspaceDetails(scaler, sws_getCoefficients(SWS_CS_ITU709), fullRange,
                                 sws_getCoefficients(SWS_CS_ITU709), limitedRange, 0, unity, unity);
    }
    // Read from the top row down: start at the last row and step backwards.
    const uint8_t* source[1] = {pixels + std::size_t(height - 1) * std::size_t(rowBytes)};
    const int sourceStride[1] = {-rowBytes};
    uint8_t* planes[3];
    int strides[3];
    for (int p = 0; p < 3; ++p) {
        planes[p] = frame + layout.offset[p];
        strides[p] = layout.stride[p];
    }
    sws_scale(scaler, source, sourceStride, 0, height, planes, strides);
    return true;
}
