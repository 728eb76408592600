// Encoding and saving frame images on a thread of their own, so that the next frame is drawn meanwhile.
// render/image/: PNG and JPEG frames encoded and saved. It uses job/, base/ and the modeler's file writers.
#ifndef RENDER_FRAMEWRITER_H
#define RENDER_FRAMEWRITER_H

#include "render/base/ByteBuffer.h"
#include "render/base/Thread.h"
#include "render/image/PngEncoder.h"
#include "render/job/RenderOptions.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// Milliseconds spent on each step of one frame.
struct FrameTimings {
    double draw = 0;     // the draw pass, until OpenGL has finished it
    double readBack = 0; // glReadPixels
    double encode = 0;   // PNG or JPEG bytes in memory
    double save = 0;     // the safe save of the image: write, sync, rename
    double scene = 0;    // the scene file's draw pass and its save
};

// The milliseconds from `start` to now, and `start` moved to now, for timing one step after another.
double millisecondsSince(std::chrono::steady_clock::time_point& start);

// Exit status 2 for a mistake on the command line, 1 for anything else.
struct RenderFailure {
    int status = 0;
    std::string message; // one line, naming the file or option
};

// The failure of a save of path, naming the file once.
RenderFailure saveFailure(const std::string& path, const std::string& reason);

// Told of each frame whose files are all in place, in the order they were handed over.
using FrameWritten = std::function<void(int frame, const FrameTimings& timings)>;

// One frame in hand at a time: while the thread encodes and saves one, the
// caller draws the next into the other pixel buffer. A frame's file is the same
// as when it is written at once.
class FrameWriter {
public:
    FrameWriter(const RenderOptions& options, int encoderThreads);
    // Waits for the frame in hand, which is abandoned (no file left, not even a
    // temporary) when stopRequested says stop before it is in place.
    ~FrameWriter();
    FrameWriter(const FrameWriter&) = delete;
    FrameWriter& operator=(const FrameWriter&) = delete;

    // Empty when the writer's thread and the encoder's started; else why not,
    // and the writer must not be given a frame.
    std::string startProblem() const;

    // The buffer to read the next frame into; the thread has no part in it.
    ByteBuffer& nextPixels() { return pixels[next]; }

    // Hands over the frame read into nextPixels(), to be saved as path with the
    // pose text. First waits for the frame before it and tells written of it,
    // or returns false with its failure (status 0 when it was stopped); the new
    // frame is then not taken.
    bool write(int frame, const std::string& path, const std::string& poseText, const FrameTimings& timings,
               bool (*stopRequested)(), RenderFailure& failure, const FrameWritten& written);

    // Waits for the frame in hand, if any, and tells written of it; false with its failure.
    bool finish(RenderFailure& failure, const FrameWritten& written);

private:
    struct Job {
        int frame = 0;
        std::string path;
        std::string poseText;
        FrameTimings timings;
        bool (*stopRequested)() = nullptr;
        bool ok = false;
        RenderFailure failure;
    };

    void run();
    void encodeAndSave(Job& job, const ByteBuffer& framePixels);

    const RenderOptions& options;
    PngEncoder png;
    std::vector<unsigned char> encoded;
    ByteBuffer pixels[2];
    int next = 0; // the buffer the caller reads into; the other is the thread's

    std::mutex mutex;
    std::condition_variable changed;
    Job job;
    bool inHand = false; // job is the thread's until done
    bool done = false;
    bool stopping = false;
    Thread thread;
    int threadError = 0;
};

#endif
