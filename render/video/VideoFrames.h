// Frames on their way from the rendering processes to the one that encodes them: slots in shared memory that frames
// take in turn, and each frame's conversion into the encoder's form.
#ifndef RENDER_VIDEOFRAMES_H
#define RENDER_VIDEOFRAMES_H

#include "render/job/RenderOptions.h"
#include "render/video/ColourPalette.h"
#include "render/video/VideoEncoder.h"

#include <atomic>
#include <cstddef>
#include <string>

struct SwsContext;

// Frame f goes into slot (f - first) mod slotCount, once the frame slotCount
// before it has been encoded: the encoder takes frames in order while the
// workers render them in any order, and no worker waits unless it is a whole
// round of slots ahead. The frame that every other one waits for is the
// oldest unfinished one, whose slot is always free, so nothing waits forever.
class VideoFrameSlots {
public:
    VideoFrameSlots() = default;
    ~VideoFrameSlots();
    VideoFrameSlots(const VideoFrameSlots&) = delete;
    VideoFrameSlots& operator=(const VideoFrameSlots&) = delete;

    // Made before the workers are forked, so that they and the encoder share it.
    bool create(int slotCount, std::size_t slotBytes, int firstFrame, std::string& error);

    // In a worker: the frame's slot once it is the frame's turn; nullptr when
    // stopRequested says stop while it waits (a signal wakes the wait).
    unsigned char* waitForTurn(int frame, bool (*stopRequested)());

    // In the encoder: the slot a finished frame is in, and passing the slot on
    // to the frame a round later once the frame in it has been taken.
    const unsigned char* slotOf(int frame) const;
    void passTurn(const unsigned char* slot);

private:
    std::size_t headerBytes() const;
    std::atomic<int>* turn(int slot) const;
    unsigned char* slotAt(int slot) const;

    void* memory = nullptr;
    std::size_t memoryBytes = 0;
    int slotCount = 0;
    std::size_t slotBytes = 0;
    int firstFrame = 1;
};

// The frame as read back (RGB rows, bottom row first) into videoFrameLayout's form:
// for MP4 and WebM, BT.709 limited-range Y'CbCr 4:2:0 as HD video is and as the
// file says it is; for a lossless MP4 the RGB as it is; for GIF, 256 colours of its own.
class VideoFrameConverter {
public:
    explicit VideoFrameConverter(const VideoSettings& settings);
    ~VideoFrameConverter();
    VideoFrameConverter(const VideoFrameConverter&) = delete;
    VideoFrameConverter& operator=(const VideoFrameConverter&) = delete;

    // False when the scaler or the palette's filters cannot be made (no memory).
    bool convert(const unsigned char* pixels, unsigned char* frame);

private:
    VideoSettings settings;
    VideoFrameLayout layout;
    SwsContext* scaler = nullptr;
    ColourPalette palette;
};

#endif
