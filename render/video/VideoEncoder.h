// One video file from frames in order, with FFmpeg's libraries: H.264 in MP4, VP9 in WebM, or an animated GIF.
#ifndef RENDER_VIDEOENCODER_H
#define RENDER_VIDEOENCODER_H

#include "render/job/RenderOptions.h"

#include <cstddef>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>

struct AVFormatContext;
struct AVIOContext;
struct AVStream;

struct VideoSettings {
    ImageFormat format = ImageFormat::Mp4;
    int width = 0;
    int height = 0;
    int fpsNumerator = 24; // frames a second, as a ratio
    int fpsDenominator = 1;
    int quality = -1; // the constant rate factor; -1 for the format's default
    VideoPreset preset = VideoPreset::Fast;
};

// An MP4 at quality 0 is the rendered frames exactly: H.264 in RGB (its High
// 4:4:4 profile), which FFmpeg's players, VLC and mpv play, but not browsers.
bool isLosslessVideo(const VideoSettings& settings);

// A frame as the encoder takes it, one block of memory: for MP4 and WebM the
// Y, U and V planes of 4:2:0 (colour at half the resolution), for a lossless
// MP4 one plane of RGB, for GIF a byte a pixel and then its palette of 256
// colours, 0xAARRGGBB in the machine's order. Rows run top first; each plane
// and row starts at a multiple of 64 bytes, as the converters' vector code wants.
struct VideoFrameLayout {
    int planeCount = 0;
    std::size_t offset[3] = {0, 0, 0};
    int rowBytes[3] = {0, 0, 0}; // the bytes of a row that hold pixels
    int stride[3] = {0, 0, 0};   // from one row to the next
    int rows[3] = {0, 0, 0};
    std::size_t bytes = 0;
};
VideoFrameLayout videoFrameLayout(const VideoSettings& settings);

// The constant rate factor when none is given: 20 for H.264 (x264's own 23
// shows banding in the model's smooth shading at 340x296), 31 for VP9.
int defaultVideoQuality(ImageFormat format);

class VideoEncoder {
public:
    VideoEncoder();
    ~VideoEncoder();
    VideoEncoder(const VideoEncoder&) = delete;
    VideoEncoder& operator=(const VideoEncoder&) = delete;

    // Whether this build of FFmpeg's libraries writes the format at these
    // settings: the encoder and the container are there and the encoder opens.
    // Starts no thread, writes nothing. False with the reason.
    static bool check(const VideoSettings& settings, std::string& error);

    // Starts the file in out. An MP4's index goes before its frames, which
    // needs the file read back at the end: out is written through its
    // descriptor when that is open for reading too, and otherwise the video is
    // collected in memory and written into out by finish().
    bool open(const VideoSettings& settings, FILE* out, std::string& error);
    // The next frame, in videoFrameLayout's form. The encoder reads it where it
    // is, without a copy, and calls release(opaque, frame) once it no longer
    // needs it, which is after this returns, on another thread. MP4 and WebM
    // are encoded in runs of frames, each from a key frame on: an MP4's side
    // by side, a WebM's one at a time.
    bool encode(const unsigned char* frame, void (*release)(void* opaque, unsigned char* frame), void* opaque,
                std::string& error);
    // The frames the encoders still hold, then the container's end.
    bool finish(std::string& error);

    class Output; // where the bytes go, read back for the MP4 index

private:
    class Segment;

    void close();
    int segmentFrames() const;
    bool writeReadyPackets(Segment& segment, std::string& error);
    bool writeOldestSegment(std::string& error);

    VideoSettings settings;
    VideoFrameLayout layout;
    bool globalHeader = false;
    AVFormatContext* container = nullptr;
    bool containerEnded = true; // false from its header to its trailer
    std::unique_ptr<Output> output;
    AVIOContext* io = nullptr;
    AVStream* stream = nullptr;
    std::deque<std::unique_ptr<Segment>> segments; // the oldest first
    long long segmentStart = 0;                    // the newest segment's first frame
    long long nextTime = 0;                        // in frames
};

#endif
