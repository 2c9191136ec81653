#pragma once

#include <benchmark/benchmark.h>
#include <cstring>
#include <random>
#include <vector>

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

// Times an in-place stereo unit (`unit.process(left, right, frames, parameters)`) on one block
// of noise, refreshed before every call, after `warmup` untimed calls.
template <class Unit, class Parameters>
void timeInPlaceStereo(benchmark::State& state, Unit& unit, const Parameters& parameters, int frames,
                       double sampleRate, unsigned seed, int warmup = 0) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    const auto n = static_cast<std::size_t>(frames);
    std::vector<float> inLeft(n), inRight(n), left(n), right(n);
    for (std::size_t i = 0; i < n; ++i) inLeft[i] = d(rng), inRight[i] = d(rng);
    auto once = [&] {
        std::memcpy(left.data(), inLeft.data(), sizeof(float) * n);
        std::memcpy(right.data(), inRight.data(), sizeof(float) * n);
        unit.process(left.data(), right.data(), frames, parameters);
    };
    for (int i = 0; i < warmup; ++i) once();
    for (auto _ : state) {
        once();
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
        benchmark::ClobberMemory();
    }
    setFrameCounters(state, frames, sampleRate);
}

} // namespace vessik::bench
