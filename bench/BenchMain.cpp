// Entry point of the benchmarks; they read the model's sliders, so run them on a display: tests/support/with-display.
#include <benchmark/benchmark.h>

BENCHMARK_MAIN();
