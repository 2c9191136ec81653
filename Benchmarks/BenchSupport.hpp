#pragma once

#include <benchmark/benchmark.h>

namespace vessik::bench {

// Counters every audio benchmark reports, so runs compare one to another:
// ns_per_frame (CPU time per processed frame) and realtime_factor (audio seconds per CPU second).
inline void setFrameCounters(benchmark::State& state, double framesPerIteration, double sampleRate) {
    const double frames = framesPerIteration * static_cast<double>(state.iterations());
    state.counters["ns_per_frame"] =
        benchmark::Counter(frames * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["realtime_factor"] =
        benchmark::Counter(frames / sampleRate, benchmark::Counter::kIsRate);
}

} // namespace vessik::bench
