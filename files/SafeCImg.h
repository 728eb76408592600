// CImg as this program builds it: its PNG and JPEG libraries, no display, no messages, no system calls.
#ifndef FILES_SAFECIMG_H
#define FILES_SAFECIMG_H

// Only the PNG and JPEG writers (and, in tests, the decoders) are used, always on an
// open stream: none of the generic savers or loaders that would run an external
// program or take "-" for standard output.
#define cimg_display 0
#define cimg_verbosity 0
#define cimg_use_png
#define cimg_use_jpeg
#define cimg_no_system_calls
#include <CImg.h>

#endif
