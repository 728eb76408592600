// The unicycle application and the offscreen contexts that the benchmarks draw with, one per picture size.
#ifndef BENCH_BENCHSCENE_H
#define BENCH_BENCHSCENE_H

#include "bench/ResidentMemory.h"
#include "draw/DrawState.h"
#include "model/UnicycleModel.h"

#include <vector>

// The sizes the benchmarks draw at: the modeler's model window, and a large frame.
struct PictureSize {
    int width, height;
};
const PictureSize kWindowSize = {340, 296};
const PictureSize kLargeSize = {1600, 1200};

// Makes the context of that size current, sizes the view to it and selects the
// draw mode; the model has the unicycle's start-up sliders and camera.
UnicycleModel& benchModel(PictureSize size, DrawMode mode = Normal);

// The current context's picture as the modeler reads its frame back: RGB rows, bottom row first.
std::vector<unsigned char> readBackPixels(PictureSize size);

#endif
