// Encoding and muxing with libavcodec and libavformat, written through a seekable stdio stream.
#include "render/video/VideoEncoder.h"

#include "render/base/Thread.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <unistd.h>
#include <vector>

namespace {

struct VideoKind {
    const char* encoder;   // libavcodec's name for it
    const char* codecName; // the user's
    const char* container; // libavformat's name for it
    const char* containerName;
    AVPixelFormat pixelFormat;
};

const VideoKind& kindOf(const VideoSettings& settings)
{
    static const VideoKind mp4 = {"libx264", "H.264", "mp4", "MP4", AV_PIX_FMT_YUV420P};
    static const VideoKind losslessMp4 = {"libx264rgb", "H.264 RGB", "mp4", "MP4", AV_PIX_FMT_RGB24};
    static const VideoKind webm = {"libvpx-vp9", "VP9", "webm", "WebM", AV_PIX_FMT_YUV420P};
    static const VideoKind gif = {"gif", "GIF", "gif", "GIF", AV_PIX_FMT_PAL8};
    if (isLosslessVideo(settings))
        return losslessMp4;
    return settings.format == ImageFormat::Mp4 ? mp4 : settings.format == ImageFormat::Webm ? webm : gif;
}

AVRational frameTime(const VideoSettings& settings)
{
    return AVRational{settings.fpsDenominator, settings.fpsNumerator};
}

// The libraries' own messages would break the rule of one line a failure: the
// last error among them is kept, to be added to that line, and the rest dropped.
// Kept for each thread, as each segment's encoder runs on a thread of its own.
thread_local char lastLibraryError[256] = "";

void keepLastError(void* context, int level, const char* format, va_list arguments)
{
    if (level > AV_LOG_ERROR)
        return;
    int prefix = 0;
    char line[sizeof lastLibraryError];
    av_log_format_line2(context, level, format, arguments, line, sizeof line, &prefix);
    std::size_t length = std::strlen(line);
    while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == ' '))
        line[--length] = '\0';
    if (length > 0)
        std::memcpy(lastLibraryError, line, length + 1);
}

void quietLibraries()
{
    av_log_set_callback(keepLastError);
    lastLibraryError[0] = '\0';
}

std::string avError(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    std::string reason = text;
    if (lastLibraryError[0] != '\0')
        reason += std::string(" (") + lastLibraryError + ")";
    return reason;
}

} // namespace

// The file's bytes, at any place: through the descriptor with pread and
// pwrite, each reader and writer at a position of its own (the muxer reads the
// file while it writes it, to move the frames up behind the index), or in
// memory when the stream is not a file open for reading, to be written into it
// at the end.
class VideoEncoder::Output {
public:
    explicit Output(FILE* out) : out(out)
    {
        const int fd = fileno(out);
        const int mode = fd >= 0 ? fcntl(fd, F_GETFL) : -1;
        if (mode >= 0 && (mode & O_ACCMODE) == O_RDWR && std::fflush(out) == 0)
            this->fd = fd;
    }

    // Bytes done, or a negative AVERROR.
    int write(std::int64_t at, const std::uint8_t* data, int size)
    {
        if (discarding)
            return size;
        if (fd < 0) {
            // Called from the muxer's C code, which no exception may cross.
            try {
                if (std::size_t(at) + std::size_t(size) > memory.size())
                    memory.resize(std::size_t(at) + std::size_t(size));
            } catch (const std::bad_alloc&) {
                return AVERROR(ENOMEM);
            }
            std::memcpy(memory.data() + std::size_t(at), data, std::size_t(size));
            return size;
        }
        for (int done = 0; done < size;) {
            const ssize_t wrote = pwrite(fd, data + done, std::size_t(size - done), off_t(at + done));
            if (wrote == 0 || (wrote < 0 && errno != EINTR))
                return AVERROR(wrote == 0 ? EIO : errno);
            done += wrote > 0 ? int(wrote) : 0;
        }
        end = std::max(end, at + size);
        return size;
    }
    int read(std::int64_t at, std::uint8_t* data, int size)
    {
        if (at >= length())
            return AVERROR_EOF;
        const int wanted = int(std::min<std::int64_t>(size, length() - at));
        if (fd < 0) {
            std::memcpy(data, memory.data() + std::size_t(at), std::size_t(wanted));
            return wanted;
        }
        ssize_t got = 0;
        do
            got = pread(fd, data, std::size_t(wanted), off_t(at));
        while (got < 0 && errno == EINTR);
        return got < 0 ? AVERROR(errno) : got == 0 ? AVERROR_EOF : int(got);
    }
    std::int64_t length() const { return fd < 0 ? std::int64_t(memory.size()) : end; }

    // From now on every byte is dropped and nothing is read: the file was given up, its descriptor may be closed.
    void discard()
    {
        fd = -1;
        discarding = true;
        memory.clear();
    }

    // The bytes in memory into the stream, and the stream's position at the end of the file.
    bool finish(std::string& error)
    {
        errno = 0;
        const bool written = fd >= 0 ? lseek(fd, off_t(end), SEEK_SET) >= 0
                                     : std::fwrite(memory.data(), 1, memory.size(), out) == memory.size();
        if (!written)
            error = std::strerror(errno ? errno : EIO);
        return written;
    }

private:
    FILE* out;
    int fd = -1;
    bool discarding = false;
    std::int64_t end = 0;
    std::vector<std::uint8_t> memory;
};

namespace {

// libavformat reads and writes through these, each context at a place of its own in the output.
struct Cursor {
    VideoEncoder::Output* output;
    std::int64_t at = 0;
};

#if LIBAVFORMAT_VERSION_MAJOR >= 61
int writeToOutput(void* opaque, const uint8_t* bytes, int size)
#else
int writeToOutput(void* opaque, uint8_t* bytes, int size)
#endif
{
    auto* cursor = static_cast<Cursor*>(opaque);
    const int wrote = cursor->output->write(cursor->at, bytes, size);
    if (wrote > 0)
        cursor->at += wrote;
    return wrote;
}

int readFromOutput(void* opaque, uint8_t* bytes, int size)
{
    auto* cursor = static_cast<Cursor*>(opaque);
    const int got = cursor->output->read(cursor->at, bytes, size);
    if (got > 0)
        cursor->at += got;
    return got;
}

int64_t seekInOutput(void* opaque, int64_t offset, int whence)
{
    auto* cursor = static_cast<Cursor*>(opaque);
    const std::int64_t length = cursor->output->length();
    if (whence == AVSEEK_SIZE)
        return length;
    whence &= ~AVSEEK_FORCE;
    const std::int64_t to = whence == SEEK_SET ? offset : whence == SEEK_CUR ? cursor->at + offset : length + offset;
    if (to < 0)
        return AVERROR(EINVAL);
    cursor->at = to;
    return to;
}

// A context on the output with a cursor of its own; nullptr for want of memory.
AVIOContext* openCursor(VideoEncoder::Output* output, bool writing)
{
    const int bufferSize = 1 << 16;
    auto* buffer = static_cast<unsigned char*>(av_malloc(bufferSize));
    auto* cursor = new (std::nothrow) Cursor{output};
    AVIOContext* io = buffer && cursor
        ? avio_alloc_context(buffer, bufferSize, writing ? 1 : 0, cursor, writing ? nullptr : readFromOutput,
                             writing ? writeToOutput : nullptr, seekInOutput)
        : nullptr;
    if (!io) {
        av_free(buffer);
        delete cursor;
    }
    return io;
}

void closeCursor(AVIOContext*& io)
{
    if (!io)
        return;
    avio_flush(io);
    delete static_cast<Cursor*>(io->opaque);
    av_freep(&io->buffer);
    avio_context_free(&io);
}

// The muxer's second look at its own file, to move the frames behind the index (an MP4's faststart).
int openForReading(AVFormatContext* container, AVIOContext** io, const char*, int flags, AVDictionary**)
{
    if (flags & AVIO_FLAG_WRITE)
        return AVERROR(ENOSYS);
    *io = openCursor(static_cast<VideoEncoder::Output*>(container->opaque), false);
    return *io ? 0 : AVERROR(ENOMEM);
}

int closeReading(AVFormatContext*, AVIOContext* io)
{
    closeCursor(io);
    return 0;
}

struct PresetSpeeds {
    const char* x264; // x264's preset
    int vp9;          // libvpx's cpu-used at the good deadline
};

// One name for each codec's speed. The default, fast, is x264's "faster": of
// its presets the fastest that keeps an MP4 within 1.2 times the size of its
// default preset's at the same PSNR (bench/render_video.py), where ultrafast
// was twice the size; for VP9 it is what WebM has always been.
PresetSpeeds speedsOf(VideoPreset preset)
{
    switch (preset) {
    case VideoPreset::Fastest: return {"ultrafast", 5};
    case VideoPreset::Fast: return {"faster", 4};
    case VideoPreset::Medium: return {"medium", 2};
    case VideoPreset::Slow: return {"slow", 1};
    case VideoPreset::Slowest: return {"veryslow", 0};
    }
    return {"faster", 4};
}

// The encoder's settings: a constant quality at the preset's speed.
AVDictionary* encoderOptions(const VideoSettings& settings)
{
    AVDictionary* options = nullptr;
    const int quality = settings.quality >= 0 ? settings.quality : defaultVideoQuality(settings.format);
    const PresetSpeeds speeds = speedsOf(settings.preset);
    if (settings.format == ImageFormat::Mp4) {
        av_dict_set_int(&options, "crf", quality, 0);
        av_dict_set(&options, "preset", speeds.x264, 0);
    } else if (settings.format == ImageFormat::Webm) {
        // Constant quality in VP9 is a rate factor with no bit rate.
        av_dict_set_int(&options, "crf", quality, 0);
        av_dict_set_int(&options, "b", 0, 0);
        av_dict_set(&options, "deadline", "good", 0);
        av_dict_set_int(&options, "cpu-used", speeds.vp9, 0);
        av_dict_set_int(&options, "row-mt", 1, 0);
        // Its look-ahead of 25 frames changed no byte of a video in one pass at
        // a constant quality, and held about 60 MB an encoder at 1280x720.
        av_dict_set_int(&options, "lag-in-frames", 0, 0);
    }
    return options;
}

// Runs of frames encoded side by side, each from a key frame on: one encoder,
// whatever its threads, takes each frame in turn on one thread first, and fell
// behind the workers of every core at 1920x1080; three at a time keep up
// (bench/render_video.py). x264's own count of threads, one for every two
// thirds of a core, allocates and clears a frame for each at the start, while
// the workers take every core; four a segment start sooner.
const int kConcurrentSegments = 3;
const int kH264ThreadsPerSegment = 4;
// VP9's encoder holds far more than x264's: three side by side, each with a
// thread a core, held about 720 MB at 1280x720. WebM is one segment at a time
// on 8 threads (row-mt), about 150 MB, a little slower (bench/render_video.py).
const int kVp9Threads = 8;
// A segment is a second of frames, so a key frame a second; at least 8, so
// that a low rate does not make every frame a key frame, and never two in a row.
const int kLeastSegmentFrames = 8;

// The encoder's context, open; nullptr with the reason. threads 0 for as many as the encoder finds suit.
AVCodecContext* openCodec(const VideoSettings& settings, bool globalHeader, int threads, std::string& error)
{
    const VideoKind& kind = kindOf(settings);
    const AVCodec* encoder = avcodec_find_encoder_by_name(kind.encoder);
    if (!encoder) {
        error = std::string("this build of FFmpeg's libavcodec has no ") + kind.codecName + " encoder (" +
            kind.encoder + ")";
        return nullptr;
    }
    AVCodecContext* codec = avcodec_alloc_context3(encoder);
    if (!codec) {
        error = "out of memory";
        return nullptr;
    }
    codec->width = settings.width;
    codec->height = settings.height;
    codec->pix_fmt = kind.pixelFormat;
    codec->time_base = frameTime(settings);
    codec->framerate = AVRational{settings.fpsNumerator, settings.fpsDenominator};
    codec->sample_aspect_ratio = AVRational{1, 1};
    codec->thread_count = threads;
    if (kind.pixelFormat != AV_PIX_FMT_PAL8) {
        // As the frames are converted (see VideoFrameConverter), so that players turn them back into the same RGB.
        const bool rgb = kind.pixelFormat == AV_PIX_FMT_RGB24;
        codec->color_range = rgb ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
        codec->colorspace = rgb ? AVCOL_SPC_RGB : AVCOL_SPC_BT709;
        codec->color_primaries = AVCOL_PRI_BT709;
        codec->color_trc = AVCOL_TRC_BT709;
    }
    if (globalHeader)
        codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = encoderOptions(settings);
    const int opened = avcodec_open2(codec, encoder, &options);
    av_dict_free(&options);
    if (opened < 0) {
        error = std::string("the ") + kind.codecName + " encoder refuses " + std::to_string(settings.width) + "x" +
            std::to_string(settings.height) + " at " + std::to_string(settings.fpsNumerator) +
            (settings.fpsDenominator == 1 ? "" : "/" + std::to_string(settings.fpsDenominator)) +
            " frames a second: " + avError(opened);
        avcodec_free_context(&codec);
        return nullptr;
    }
    return codec;
}

const AVOutputFormat* findContainer(const VideoSettings& settings, std::string& error)
{
    const VideoKind& kind = kindOf(settings);
    const AVOutputFormat* muxer = av_guess_format(kind.container, nullptr, nullptr);
    if (!muxer)
        error = std::string("this build of FFmpeg's libavformat cannot write ") + kind.containerName + " files";
    return muxer;
}

} // namespace

bool isLosslessVideo(const VideoSettings& settings)
{
    return settings.format == ImageFormat::Mp4 && settings.quality == 0;
}

VideoFrameLayout videoFrameLayout(const VideoSettings& settings)
{
    const int width = settings.width, height = settings.height;
    VideoFrameLayout layout;
    if (isLosslessVideo(settings)) {
        layout.planeCount = 1;
        layout.rowBytes[0] = 3 * width;
        layout.rows[0] = height;
    } else if (settings.format == ImageFormat::Gif) {
        layout.planeCount = 2;
        layout.rowBytes[0] = width;
        layout.rows[0] = height;
        layout.rowBytes[1] = AVPALETTE_SIZE;
        layout.rows[1] = 1;
    } else {
        layout.planeCount = 3;
        layout.rowBytes[0] = width;
        layout.rows[0] = height;
        for (int p = 1; p < 3; ++p) {
            layout.rowBytes[p] = (width + 1) / 2;
            layout.rows[p] = (height + 1) / 2;
        }
    }
    for (int p = 0; p < layout.planeCount; ++p) {
        layout.stride[p] = (layout.rowBytes[p] + 63) / 64 * 64;
        layout.offset[p] = layout.bytes;
        layout.bytes += std::size_t(layout.stride[p]) * std::size_t(layout.rows[p]);
    }
    return layout;
}

int defaultVideoQuality(ImageFormat format) { return format == ImageFormat::Webm ? 31 : 20; }

// A run of frames from a key frame on, encoded on a thread of its own by an
// encoder of its own; its packets are taken for the container as they come
// once the segments before it are in, so that a video of one segment (a GIF)
// does not collect them.
class VideoEncoder::Segment {
public:
    Segment(const VideoSettings& settings, const VideoFrameLayout& layout, bool globalHeader, int threads,
            long long firstTime)
        : settings(settings), layout(layout), globalHeader(globalHeader), threads(threads), firstTime(firstTime)
    {
        // The default stack: the codec's own code runs on this thread.
        const int failed = thread.start([this] { run(); }, 0);
        if (failed != 0)
            error = threadStartFailure("the video encoder's thread", failed);
    }
    ~Segment()
    {
        close();
        thread.join();
        for (AVPacket*& packet : packets)
            av_packet_free(&packet);
    }
    Segment(const Segment&) = delete;
    Segment& operator=(const Segment&) = delete;

    void add(const unsigned char* frame, void (*release)(void*, unsigned char*), void* opaque)
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            queue.push_back({frame, release, opaque});
        }
        wake.notify_one();
    }
    void close()
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            closed = true;
        }
        wake.notify_one();
    }
    // Every frame encoded; false with the reason when any failed.
    bool wait(std::string& reason)
    {
        close();
        thread.join();
        reason = error;
        return error.empty();
    }

    // False when its thread could not start: it takes no frames, and wait() says why.
    bool started() const { return thread.started(); }

    // The packets out so far, oldest first, handed over to the caller; with
    // any, the encoder's headers, which it had before its first packet.
    void takePackets(std::deque<AVPacket*>& into, std::vector<unsigned char>& headers)
    {
        std::lock_guard<std::mutex> hold(lock);
        into.swap(packets);
        if (!into.empty())
            headers = extradata;
    }

private:
    struct Waiting {
        const unsigned char* frame;
        void (*release)(void*, unsigned char*);
        void* opaque;
    };

    void run();
    bool encode(AVCodecContext* codec, AVFrame* picture, const Waiting* waiting);

    VideoSettings settings;
    VideoFrameLayout layout;
    bool globalHeader;
    int threads;
    long long firstTime;
    Thread thread;
    std::mutex lock;
    std::condition_variable wake;
    std::deque<Waiting> queue;
    std::deque<AVPacket*> packets; // time stamps in frames from the video's start
    std::vector<unsigned char> extradata;
    bool closed = false;
    long long sentFrames = 0;
    std::string error; // written by the thread only, read once it has ended
};

void VideoEncoder::Segment::run()
{
    AVCodecContext* codec = openCodec(settings, globalHeader, threads, error);
    AVFrame* picture = av_frame_alloc();
    if (codec && !picture)
        error = "out of memory";
    if (codec && codec->extradata) {
        std::lock_guard<std::mutex> hold(lock);
        extradata.assign(codec->extradata, codec->extradata + codec->extradata_size);
    }
    for (;;) {
        Waiting waiting{};
        {
            std::unique_lock<std::mutex> hold(lock);
            wake.wait(hold, [this] { return closed || !queue.empty(); });
            if (queue.empty())
                break;
            waiting = queue.front();
            queue.pop_front();
        }
        // After a failure the frames are still let go of, so that no worker waits for their slots.
        if (!error.empty())
            waiting.release(waiting.opaque, const_cast<unsigned char*>(waiting.frame));
        else if (!encode(codec, picture, &waiting) && error.empty())
            error = "cannot encode";
    }
    if (error.empty())
        encode(codec, picture, nullptr);
    av_frame_free(&picture);
    avcodec_free_context(&codec);
}

// One frame, or with none the frames the encoder still holds; every packet out so far is passed on.
bool VideoEncoder::Segment::encode(AVCodecContext* codec, AVFrame* picture, const Waiting* waiting)
{
    int result = 0;
    if (waiting) {
        // Read only: the encoder copies what it keeps, and lets go of the buffer when it has.
        auto* bytes = const_cast<unsigned char*>(waiting->frame);
        picture->buf[0] =
            av_buffer_create(bytes, layout.bytes, waiting->release, waiting->opaque, AV_BUFFER_FLAG_READONLY);
        if (!picture->buf[0]) {
            waiting->release(waiting->opaque, bytes);
            error = "out of memory";
            return false;
        }
        picture->format = codec->pix_fmt;
        picture->width = settings.width;
        picture->height = settings.height;
        for (int p = 0; p < layout.planeCount; ++p) {
            picture->data[p] = bytes + layout.offset[p];
            picture->linesize[p] = layout.stride[p];
        }
        picture->pts = sentFrames++;
        result = avcodec_send_frame(codec, picture);
        av_frame_unref(picture);
    } else {
        result = avcodec_send_frame(codec, nullptr);
    }
    if (result < 0) {
        error = "cannot encode frame " + std::to_string(firstTime + sentFrames) + ": " + avError(result);
        return false;
    }
    for (;;) {
        AVPacket* packet = av_packet_alloc();
        if (!packet) {
            error = "out of memory";
            return false;
        }
        result = avcodec_receive_packet(codec, packet);
        if (result < 0) {
            av_packet_free(&packet);
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
                return true;
            error = "cannot encode: " + avError(result);
            return false;
        }
        // Each frame lasts one frame time; a GIF's last frame keeps it only when the packet says so.
        if (packet->duration == 0)
            packet->duration = 1;
        packet->pts += firstTime;
        packet->dts += firstTime;
        std::lock_guard<std::mutex> hold(lock);
        packets.push_back(packet);
    }
}

VideoEncoder::VideoEncoder() = default;

VideoEncoder::~VideoEncoder() { close(); }

void VideoEncoder::close()
{
    segments.clear();
    if (container && !containerEnded) {
        // A muxer may hold a packet until the end (GIF's keeps the last, for its duration) and free it only there:
        // a video given up is ended too, into nothing.
        output->discard();
        av_write_trailer(container);
    }
    containerEnded = true;
    if (container) {
        avformat_free_context(container);
        container = nullptr;
        stream = nullptr;
    }
    closeCursor(io);
    output.reset();
}

bool VideoEncoder::check(const VideoSettings& settings, std::string& error)
{
    quietLibraries();
    const AVOutputFormat* muxer = findContainer(settings, error);
    if (!muxer)
        return false;
    AVCodecContext* codec = openCodec(settings, (muxer->flags & AVFMT_GLOBALHEADER) != 0, 1, error);
    const bool opened = codec != nullptr;
    avcodec_free_context(&codec);
    return opened;
}

bool VideoEncoder::open(const VideoSettings& videoSettings, FILE* out, std::string& error)
{
    close();
    quietLibraries();
    settings = videoSettings;
    layout = videoFrameLayout(settings);
    nextTime = 0;
    const AVOutputFormat* muxer = findContainer(settings, error);
    if (!muxer)
        return false;
    globalHeader = (muxer->flags & AVFMT_GLOBALHEADER) != 0;
    // The stream's parameters from an encoder like the segments' own, opened on one thread only for them.
    AVCodecContext* codec = openCodec(settings, globalHeader, 1, error);
    if (!codec)
        return false;

    output.reset(new Output(out));
    io = openCursor(output.get(), true);
    if (!io || avformat_alloc_output_context2(&container, muxer, nullptr, nullptr) < 0 ||
        !(stream = avformat_new_stream(container, nullptr))) {
        avcodec_free_context(&codec);
        error = "out of memory";
        return false;
    }
    container->pb = io;
    container->flags |= AVFMT_FLAG_CUSTOM_IO;
    container->opaque = output.get();
    container->io_open = openForReading;
    container->io_close2 = closeReading;
    // Matroska draws its segment's and tracks' identifiers at random unless asked
    // for the same bytes every time, as a video's bytes depend on the pose alone.
    if (settings.format == ImageFormat::Webm)
        container->flags |= AVFMT_FLAG_BITEXACT;
    stream->time_base = codec->time_base;
    stream->avg_frame_rate = codec->framerate;
    int result = avcodec_parameters_from_context(stream->codecpar, codec);
    avcodec_free_context(&codec);
    if (result >= 0) {
        AVDictionary* containerOptions = nullptr;
        // A GIF's last frame would otherwise last as long as the one before it,
        // and a GIF of one frame a tenth of a second (what a delay of 0 means).
        if (settings.format == ImageFormat::Gif) {
            const long long hundredths =
                (100LL * settings.fpsDenominator + settings.fpsNumerator / 2) / settings.fpsNumerator;
            av_dict_set_int(&containerOptions, "final_delay", hundredths, 0);
        }
        // The index before the frames, so that a player starts before the whole file is in.
        if (settings.format == ImageFormat::Mp4)
            av_dict_set(&containerOptions, "movflags", "+faststart", 0);
        result = avformat_write_header(container, &containerOptions);
        av_dict_free(&containerOptions);
        containerEnded = result < 0;
    }
    if (result < 0) {
        error = "cannot start the " + std::string(kindOf(settings).containerName) + " file: " + avError(result);
        return false;
    }
    return true;
}

int VideoEncoder::segmentFrames() const
{
    // A GIF's frames build on the ones before them, so it is one segment.
    if (settings.format == ImageFormat::Gif)
        return INT_MAX;
    const int second = (settings.fpsNumerator + settings.fpsDenominator - 1) / settings.fpsDenominator;
    return std::max(kLeastSegmentFrames, second);
}

bool VideoEncoder::encode(const unsigned char* frame, void (*release)(void* opaque, unsigned char* frame), void* opaque,
                          std::string& error)
{
    if (segments.empty() || nextTime - segmentStart >= segmentFrames()) {
        const int concurrent = settings.format == ImageFormat::Webm ? 1 : kConcurrentSegments;
        if (int(segments.size()) >= concurrent && !writeOldestSegment(error)) {
            release(opaque, const_cast<unsigned char*>(frame));
            return false;
        }
        if (!segments.empty())
            segments.back()->close();
        segmentStart = nextTime;
        const int threads = settings.format == ImageFormat::Mp4 ? kH264ThreadsPerSegment
            : settings.format == ImageFormat::Webm              ? kVp9Threads
                                                                : 0;
        segments.emplace_back(new Segment(settings, layout, globalHeader, threads, segmentStart));
        if (!segments.back()->started()) {
            segments.back()->wait(error);
            release(opaque, const_cast<unsigned char*>(frame));
            return false;
        }
    }
    segments.back()->add(frame, release, opaque);
    ++nextTime;
    return writeReadyPackets(*segments.front(), error);
}

// The packets the oldest segment has made so far, into the container.
bool VideoEncoder::writeReadyPackets(Segment& segment, std::string& error)
{
    std::deque<AVPacket*> ready;
    std::vector<unsigned char> headers;
    segment.takePackets(ready, headers);
    if (ready.empty())
        return true;
    const std::vector<unsigned char> streamHeaders(stream->codecpar->extradata,
                                                   stream->codecpar->extradata + stream->codecpar->extradata_size);
    bool written = headers == streamHeaders;
    if (!written)
        error = "the encoder's headers differ from one run of frames to the next";
    for (AVPacket*& packet : ready) {
        if (written) {
            av_packet_rescale_ts(packet, frameTime(settings), stream->time_base);
            packet->stream_index = stream->index;
            const int result = av_interleaved_write_frame(container, packet);
            if (result < 0) {
                error = avError(result);
                written = false;
            }
        }
        av_packet_free(&packet);
    }
    return written;
}

bool VideoEncoder::writeOldestSegment(std::string& error)
{
    std::unique_ptr<Segment> segment = std::move(segments.front());
    segments.pop_front();
    return writeReadyPackets(*segment, error) && segment->wait(error) && writeReadyPackets(*segment, error);
}

bool VideoEncoder::finish(std::string& error)
{
    while (!segments.empty())
        if (!writeOldestSegment(error))
            return false;
    containerEnded = true;
    int result = av_write_trailer(container);
    if (result < 0) {
        error = avError(result);
        return false;
    }
    avio_flush(io);
    if (io->error < 0) {
        error = avError(io->error);
        return false;
    }
    if (!output->finish(error))
        return false;
    close();
    return true;
}
