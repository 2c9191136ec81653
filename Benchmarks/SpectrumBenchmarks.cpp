#include "App/Spectrum.hpp"
#include "Audio/SharedState.hpp"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <numbers>
#include <vector>

using namespace vessik;

namespace {

// One analyser update of a busy tap at 48 kHz, FFT size from the argument, default bands and
// smoothing; core_percent_at_60hz is the share of one core at the default refresh rate.
void SpectrumAnalyzerUpdate(benchmark::State& state) {
    SpectrumSettings settings;
    settings.fftSize = static_cast<int>(state.range(0));
    settings.bandCount = static_cast<int>(state.range(1));

    SpectrumTap tap;
    std::vector<float> block(SpectrumTap::kCapacity);
    for (std::size_t k = 0; k < block.size(); ++k) {
        const double t = static_cast<double>(k) / 48000.0;
        block[k] = static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * 220 * t) +
                                      0.2 * std::sin(2 * std::numbers::pi * 3100 * t));
    }
    tap.write(block.data(), static_cast<int>(block.size()));

    SpectrumAnalyzer analyzer;
    analyzer.update(tap, settings, 48000.0, 1.0 / 60.0); // lays out the shape once
    for (auto _ : state) {
        analyzer.update(tap, settings, 48000.0, 1.0 / 60.0);
        benchmark::DoNotOptimize(analyzer.bands().data());
    }
    state.counters["core_percent_at_60hz"] =
        benchmark::Counter(static_cast<double>(state.iterations()) / 6000.0,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK(SpectrumAnalyzerUpdate)
    ->Name("SpectrumAnalyzer")
    ->ArgNames({"fftSize", "bands"})
    ->Args({1024, 72})
    ->Args({4096, 72})
    ->Args({8192, 72})
    ->Args({8192, 160});
