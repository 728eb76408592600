// The frame through a filter graph of its own: split into palettegen and paletteuse, then copied out.
#include "render/video/ColourPalette.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
}

#include <cstdio>
#include <cstring>

namespace {

// All 256 entries for colours (none kept for transparency), from the counts of
// this frame alone; paletteuse's default dithering.
const char* const kFilters = "split[a][b];[a]palettegen=max_colors=256:reserve_transparent=0:stats_mode=full[p];"
                             "[b][p]paletteuse=dither=sierra2_4a";

// A graph from a source of the frame's size to a sink; the filters run on the calling thread only.
AVFilterGraph* makeGraph(int width, int height, AVFilterContext*& source, AVFilterContext*& sink)
{
    AVFilterGraph* graph = avfilter_graph_alloc();
    if (!graph)
        return nullptr;
    graph->nb_threads = 1;
    char arguments[128];
    std::snprintf(arguments, sizeof arguments, "video_size=%dx%d:pix_fmt=%d:time_base=1/1:pixel_aspect=1/1", width,
                  height, int(AV_PIX_FMT_RGB24));
    // The names are from the filter text's side: outputs is the open end of the source, which
    // feeds the text's unlabelled input, and inputs is the sink's, which takes its result.
    AVFilterInOut* inputs = avfilter_inout_alloc();
    AVFilterInOut* outputs = avfilter_inout_alloc();
    bool made = inputs && outputs &&
        avfilter_graph_create_filter(&source, avfilter_get_by_name("buffer"), "in", arguments, nullptr, graph) >= 0 &&
        avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, graph) >= 0;
    if (made) {
        // The names must be allocated copies, because avfilter_inout_free frees them along with
        // the lists.
        outputs->name = av_strdup("in");
        outputs->filter_ctx = source;
        inputs->name = av_strdup("out");
        inputs->filter_ctx = sink;
        made = outputs->name && inputs->name &&
            avfilter_graph_parse_ptr(graph, kFilters, &inputs, &outputs, nullptr) >= 0 &&
            avfilter_graph_config(graph, nullptr) >= 0;
    }
    // The parser updates both pointers to whatever is still unconnected, so freeing them here is
    // right whether or not it ran.
    avfilter_inout_free(&inputs);
    avfilter_inout_free(&outputs);
    // Freeing the graph also frees its source and sink and sets graph to null, so the caller sees
    // a failure as nullptr.
    if (!made)
        avfilter_graph_free(&graph);
    return graph;
}

} // namespace

ColourPalette::~ColourPalette()
{
    av_frame_free(&upright);
    av_frame_free(&mapped);
}

bool ColourPalette::quantise(const unsigned char* pixels, int width, int height, unsigned char* indices,
                             int indexStride, std::uint32_t* palette)
{
    if (!upright || upright->width != width || upright->height != height) {
        av_frame_free(&upright);
        upright = av_frame_alloc();
        if (!upright)
            return false;
        upright->format = AV_PIX_FMT_RGB24;
        upright->width = width;
        upright->height = height;
        if (av_frame_get_buffer(upright, 0) < 0)
            return false;
    }
    if (!mapped && !(mapped = av_frame_alloc()))
        return false;
    // The rows of pixels follow each other without padding, while the frame's rows are linesize
    // apart; so each is copied alone, the last one first. At a height of 4, row 0 takes row 3.
    const std::size_t rowBytes = 3 * std::size_t(width);
    for (int y = 0; y < height; ++y)
        std::memcpy(upright->data[0] + std::size_t(y) * std::size_t(upright->linesize[0]),
                    pixels + std::size_t(height - 1 - y) * rowBytes, rowBytes);

    // A graph a frame: palettegen gives its palette once its input ends.
    AVFilterContext* source = nullptr;
    // Both filters belong to the graph and must not be used once it is freed.
    AVFilterContext* sink = nullptr;
    AVFilterGraph* graph = makeGraph(width, height, source, sink);
    // KEEP_REF leaves upright with its own reference, so the frame can be filled again for the
    // next call. The null frame then ends the input, and only after that can the sink give a
    // result.
    bool done = graph && av_buffersrc_add_frame_flags(source, upright, AV_BUFFERSRC_FLAG_KEEP_REF) >= 0 &&
        av_buffersrc_add_frame_flags(source, nullptr, 0) >= 0 && av_buffersink_get_frame(sink, mapped) >= 0 &&
        mapped->format == AV_PIX_FMT_PAL8 && mapped->width == width && mapped->height == height;
    // indices and palette are written only when every step succeeded; after a failure they are as
    // the caller left them.
    if (done) {
        for (int y = 0; y < height; ++y)
            std::memcpy(indices + std::size_t(y) * std::size_t(indexStride),
                        mapped->data[0] + std::size_t(y) * std::size_t(mapped->linesize[0]), std::size_t(width));
        const auto* colours = reinterpret_cast<const std::uint32_t*>(mapped->data[1]);
        // The filter's alpha byte is replaced by full opacity: 0x00123456 becomes 0xFF123456.
        for (int i = 0; i < kColours; ++i)
            palette[i] = 0xFF000000u | (colours[i] & 0xFFFFFFu);
    }
    // Drops the picture's buffers but keeps the frame itself, ready to receive the next result.
    av_frame_unref(mapped);
    avfilter_graph_free(&graph);
    return done;
}
