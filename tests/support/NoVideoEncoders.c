/* Preloaded into tarvel-render, hides every encoder of libavcodec, as a build of it without them would. */
#include <stddef.h>

struct AVCodec;

const struct AVCodec* avcodec_find_encoder_by_name(const char* name)
{
    (void)name;
    return NULL;
}

const struct AVCodec* avcodec_find_encoder(int id)
{
    (void)id;
    return NULL;
}
