// The writer's thread takes one job at a time: encode the pixels, save the file, report how it went.
#include "render/image/FrameWriter.h"

#include "files/FrameImage.h"
#include "files/ImagePose.h"
#include "files/SafeSave.h"

#include <chrono>
#include <cstdio>

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point& start)
{
    const Clock::time_point now = Clock::now();
    const double elapsed = std::chrono::duration<double, std::milli>(now - start).count();
    start = now;
    return elapsed;
}

// The save names the file it writes, which for a symbolic link is the file linked to; the user knows the link.
RenderFailure saveFailure(const std::string& path, const std::string& reason)
{
    if (reason.compare(0, path.size() + 1, path + ":") == 0)
        return {1, reason};
    return {1, path + ": " + reason};
}

FrameWriter::FrameWriter(const RenderOptions& options, int encoderThreads)
    : options(options), png(PngSettings{PngSettings().level, PngFilter::Sub, encoderThreads})
{
    // Interrupts go to the drawing thread, whose system calls they are meant to cut short.
    threadError = thread.start([this] { run(); });
}

std::string FrameWriter::startProblem() const
{
    if (threadError != 0)
        return threadStartFailure("the image writer's thread", threadError);
    if (png.threadStartError() != 0)
        return threadStartFailure("the image encoder's threads", png.threadStartError());
    return "";
}

FrameWriter::~FrameWriter()
{
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return !inHand || done; });
        stopping = true;
    }
    changed.notify_all();
    thread.join();
}

bool FrameWriter::finish(RenderFailure& failure, const FrameWritten& written)
{
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return !inHand || done; });
    if (!inHand)
        return true;
    inHand = false;
    if (!job.ok) {
        failure = job.failure;
        return false;
    }
    const int frame = job.frame;
    const FrameTimings timings = job.timings;
    lock.unlock();
    written(frame, timings);
    return true;
}

bool FrameWriter::write(int frame, const std::string& path, const std::string& poseText, const FrameTimings& timings,
                        bool (*stopRequested)(), RenderFailure& failure, const FrameWritten& written)
{
    if (!finish(failure, written))
        return false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        job.frame = frame;
        job.path = path;
        job.poseText = poseText;
        job.timings = timings;
        job.stopRequested = stopRequested;
        job.ok = false;
        job.failure = RenderFailure();
        inHand = true;
        done = false;
        next = 1 - next;
    }
    changed.notify_all();
    return true;
}

void FrameWriter::run()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        changed.wait(lock, [this] { return stopping || (inHand && !done); });
        if (stopping)
            return;
        // The caller touches neither the job nor this buffer until done is set.
        const ByteBuffer& framePixels = pixels[1 - next];
        lock.unlock();
        encodeAndSave(job, framePixels);
        lock.lock();
        done = true;
        changed.notify_all();
    }
}

void FrameWriter::encodeAndSave(Job& work, const ByteBuffer& framePixels)
{
    Clock::time_point start = Clock::now();
    const bool alpha = options.transparent;
    std::string error;
    const std::string& poseText = work.poseText;
    // The PNG encoder writes the pose's chunk itself; the JPEG gets its comments added to the encoded bytes.
    bool encodedWell = options.imageFormat == ImageFormat::Png
        ? png.encode(framePixels.data(), options.width, options.height, alpha ? 4 : 3, kPoseKeyword, poseText,
                     encoded, error)
        : encodeFrameImage(framePixels.data(), options.width, options.height, FrameFormat::Jpeg,
                           options.jpegQuality, encoded, error) &&
            addPoseText(encoded, poseText);
    work.timings.encode = millisecondsSince(start);
    if (!encodedWell) {
        work.failure = {1, work.path + ": " + (error.empty() ? "cannot encode the image" : error)};
        return;
    }

    SafeSave save;
    if (!save.open(work.path.c_str())) {
        work.failure = saveFailure(work.path, save.error());
        return;
    }
    std::fwrite(encoded.data(), 1, encoded.size(), save.stream());
    if (work.stopRequested()) {
        save.abandon();
        return; // stopped: no failure of its own
    }
    if (!save.commit()) {
        work.failure = saveFailure(work.path, save.error());
        return;
    }
    work.timings.save = millisecondsSince(start);
    work.ok = true;
}
