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
#include <cstring>
#include <deque>
#include <mutex>

namespace {

struct VideoKind {
    const char* encoder;   // libavcodec's name for it
    const char* codecName; // the user's
    const char* container; // libavformat's name for it
    const char* containerName;
    AVPixelFormat pixelFormat;
};

const VideoKind& kindOf(ImageFormat format)
{
    static const VideoKind mp4 = {"libx264", "H.264", "mp4", "MP4", AV_PIX_FMT_YUV420P};
    static const VideoKind webm = {"libvpx-vp9", "VP9", "webm", "WebM", AV_PIX_FMT_YUV420P};
    static const VideoKind gif = {"gif", "GIF", "gif", "GIF", AV_PIX_FMT_PAL8};
    return format == ImageFormat::Mp4 ? mp4 : format == ImageFormat::Webm ? webm : gif;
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

// libavformat writes through these, so that the caller decides where the bytes go.
#if LIBAVFORMAT_VERSION_MAJOR >= 61
int writeToStream(void* opaque, const uint8_t* bytes, int size)
#else
int writeToStream(void* opaque, uint8_t* bytes, int size)
#endif
{
    FILE* out = static_cast<FILE*>(opaque);
    // A stream on a file fails with the system's reason (a full disk, say); one in memory only for want of it.
    errno = 0;
    if (std::fwrite(bytes, 1, std::size_t(size), out) == std::size_t(size))
        return size;
    return AVERROR(errno ? errno : EIO);
}

int64_t seekInStream(void* opaque, int64_t offset, int whence)
{
    FILE* out = static_cast<FILE*>(opaque);
    if (whence == AVSEEK_SIZE) {
        const off_t here = ftello(out);
        if (here < 0 || fseeko(out, 0, SEEK_END) != 0)
            return AVERROR(errno);
        const off_t end = ftello(out);
        return fseeko(out, here, SEEK_SET) == 0 ? end : AVERROR(errno);
    }
    if (fseeko(out, off_t(offset), whence & ~AVSEEK_FORCE) != 0)
        return AVERROR(errno);
    return ftello(out);
}

// The encoder's settings: a constant quality, and for the two lossy codecs a
// speed that keeps the encoder ahead of the frames rendered on every core.
AVDictionary* encoderOptions(const VideoSettings& settings)
{
    AVDictionary* options = nullptr;
    const int quality = settings.quality >= 0 ? settings.quality : defaultVideoQuality(settings.format);
    if (settings.format == ImageFormat::Mp4) {
        av_dict_set_int(&options, "crf", quality, 0);
        av_dict_set(&options, "preset", "ultrafast", 0);
    } else if (settings.format == ImageFormat::Webm) {
        // Constant quality in VP9 is a rate factor with no bit rate.
        av_dict_set_int(&options, "crf", quality, 0);
        av_dict_set_int(&options, "b", 0, 0);
        av_dict_set(&options, "deadline", "good", 0);
        av_dict_set_int(&options, "cpu-used", 4, 0);
        av_dict_set_int(&options, "row-mt", 1, 0);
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
// A segment is a second of frames, so a key frame a second; at least 8, so
// that a low rate does not make every frame a key frame, and never two in a row.
const int kLeastSegmentFrames = 8;

// The encoder's context, open; nullptr with the reason. threads 0 for as many as the encoder finds suit.
AVCodecContext* openCodec(const VideoSettings& settings, bool globalHeader, int threads, std::string& error)
{
    const VideoKind& kind = kindOf(settings.format);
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
    codec->time_base = AVRational{1, settings.fps};
    codec->framerate = AVRational{settings.fps, 1};
    codec->sample_aspect_ratio = AVRational{1, 1};
    codec->thread_count = threads;
    if (kind.pixelFormat == AV_PIX_FMT_YUV420P) {
        // As the frames are converted (see VideoFrameConverter), so that players turn them back into the same RGB.
        codec->color_range = AVCOL_RANGE_MPEG;
        codec->colorspace = AVCOL_SPC_BT709;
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
            std::to_string(settings.height) + " at " + std::to_string(settings.fps) +
            " frames a second: " + avError(opened);
        avcodec_free_context(&codec);
        return nullptr;
    }
    return codec;
}

const AVOutputFormat* findContainer(ImageFormat format, std::string& error)
{
    const VideoKind& kind = kindOf(format);
    const AVOutputFormat* muxer = av_guess_format(kind.container, nullptr, nullptr);
    if (!muxer)
        error = std::string("this build of FFmpeg's libavformat cannot write ") + kind.containerName + " files";
    return muxer;
}

} // namespace

VideoFrameLayout videoFrameLayout(ImageFormat format, int width, int height)
{
    VideoFrameLayout layout;
    if (format == ImageFormat::Gif) {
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
// encoder of its own; its packets wait for the container until the segments
// before it are in.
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

    std::vector<AVPacket*> packets; // time stamps in frames from the video's start
    std::vector<unsigned char> extradata;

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
    if (codec && codec->extradata)
        extradata.assign(codec->extradata, codec->extradata + codec->extradata_size);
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

// One frame, or with none the frames the encoder still holds; every packet out so far is kept.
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
        packets.push_back(packet);
    }
}

VideoEncoder::VideoEncoder() = default;

VideoEncoder::~VideoEncoder() { close(); }

void VideoEncoder::close()
{
    segments.clear();
    if (container) {
        avformat_free_context(container);
        container = nullptr;
        stream = nullptr;
    }
    if (io) {
        av_freep(&io->buffer);
        avio_context_free(&io);
    }
}

bool VideoEncoder::check(const VideoSettings& settings, std::string& error)
{
    quietLibraries();
    const AVOutputFormat* muxer = findContainer(settings.format, error);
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
    layout = videoFrameLayout(settings.format, settings.width, settings.height);
    nextTime = 0;
    const AVOutputFormat* muxer = findContainer(settings.format, error);
    if (!muxer)
        return false;
    globalHeader = (muxer->flags & AVFMT_GLOBALHEADER) != 0;
    // The stream's parameters from an encoder like the segments' own, opened on one thread only for them.
    AVCodecContext* codec = openCodec(settings, globalHeader, 1, error);
    if (!codec)
        return false;

    const int bufferSize = 1 << 16;
    auto* buffer = static_cast<unsigned char*>(av_malloc(bufferSize));
    io = buffer ? avio_alloc_context(buffer, bufferSize, 1, out, nullptr, writeToStream, seekInStream) : nullptr;
    if (!io)
        av_free(buffer);
    if (!io || avformat_alloc_output_context2(&container, muxer, nullptr, nullptr) < 0 ||
        !(stream = avformat_new_stream(container, nullptr))) {
        avcodec_free_context(&codec);
        error = "out of memory";
        return false;
    }
    container->pb = io;
    container->flags |= AVFMT_FLAG_CUSTOM_IO;
    // Matroska draws its segment's and tracks' identifiers at random unless asked
    // for the same bytes every time, as a video's bytes depend on the pose alone.
    if (settings.format == ImageFormat::Webm)
        container->flags |= AVFMT_FLAG_BITEXACT;
    stream->time_base = codec->time_base;
    stream->avg_frame_rate = codec->framerate;
    int result = avcodec_parameters_from_context(stream->codecpar, codec);
    avcodec_free_context(&codec);
    if (result >= 0) {
        // A GIF's last frame would otherwise last as long as the one before it,
        // and a GIF of one frame a tenth of a second (what a delay of 0 means).
        AVDictionary* containerOptions = nullptr;
        if (settings.format == ImageFormat::Gif)
            av_dict_set_int(&containerOptions, "final_delay", (100 + settings.fps / 2) / settings.fps, 0);
        result = avformat_write_header(container, &containerOptions);
        av_dict_free(&containerOptions);
    }
    if (result < 0) {
        error = "cannot start the " + std::string(kindOf(settings.format).containerName) + " file: " + avError(result);
        return false;
    }
    return true;
}

int VideoEncoder::segmentFrames() const
{
    // A GIF's frames build on the ones before them, so it is one segment.
    return settings.format == ImageFormat::Gif ? INT_MAX : std::max(kLeastSegmentFrames, settings.fps);
}

bool VideoEncoder::encode(const unsigned char* frame, void (*release)(void* opaque, unsigned char* frame), void* opaque,
                          std::string& error)
{
    if (segments.empty() || nextTime - segmentStart >= segmentFrames()) {
        if (int(segments.size()) >= kConcurrentSegments && !writeOldestSegment(error)) {
            release(opaque, const_cast<unsigned char*>(frame));
            return false;
        }
        if (!segments.empty())
            segments.back()->close();
        segmentStart = nextTime;
        const int threads = settings.format == ImageFormat::Mp4 ? kH264ThreadsPerSegment : 0;
        segments.emplace_back(new Segment(settings, layout, globalHeader, threads, segmentStart));
        if (!segments.back()->started()) {
            segments.back()->wait(error);
            release(opaque, const_cast<unsigned char*>(frame));
            return false;
        }
    }
    segments.back()->add(frame, release, opaque);
    ++nextTime;
    return true;
}

bool VideoEncoder::writeOldestSegment(std::string& error)
{
    std::unique_ptr<Segment> segment = std::move(segments.front());
    segments.pop_front();
    if (!segment->wait(error))
        return false;
    const std::vector<unsigned char> header(stream->codecpar->extradata,
                                            stream->codecpar->extradata + stream->codecpar->extradata_size);
    if (segment->extradata != header) {
        error = "the encoder's headers differ from one run of frames to the next";
        return false;
    }
    for (AVPacket*& packet : segment->packets) {
        av_packet_rescale_ts(packet, AVRational{1, settings.fps}, stream->time_base);
        packet->stream_index = stream->index;
        const int result = av_interleaved_write_frame(container, packet);
        av_packet_free(&packet);
        if (result < 0) {
            error = avError(result);
            return false;
        }
    }
    return true;
}

bool VideoEncoder::finish(std::string& error)
{
    while (!segments.empty())
        if (!writeOldestSegment(error))
            return false;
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
    // A stream ends where its position stands: after the index has been filled in at the start, the end is the end.
    FILE* out = static_cast<FILE*>(io->opaque);
    if (fseeko(out, 0, SEEK_END) != 0) {
        error = std::strerror(errno);
        return false;
    }
    close();
    return true;
}
