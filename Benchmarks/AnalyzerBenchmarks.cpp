#include "App/Spectrum.hpp"
#include "Audio/SharedState.hpp"

#include <array>
#include <benchmark/benchmark.h>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

using namespace vessik;

namespace {

// The heaviest spectrum tick the model can run: the main analyser and an analyser device in
// each of the four rack slots, every one at FFT size 8192 with 160 bands, each on its own busy
// tap. core_percent_at_60hz is the share of one core that tick costs at 60 Hz.
void Analyzers(benchmark::State& state) {
    SpectrumSettings settings;
    settings.fftSize = 8192;
    settings.bandCount = 160;
    settings = settings.normalized();

    constexpr std::size_t kAnalyzers = 5;
    std::array<std::unique_ptr<SpectrumTap>, kAnalyzers> taps;
    std::array<std::unique_ptr<SpectrumAnalyzer>, kAnalyzers> analyzers;
    std::vector<float> block(SpectrumTap::kCapacity);
    for (std::size_t a = 0; a < kAnalyzers; ++a) {
        const double f1 = 110.0 * static_cast<double>(a + 1), f2 = 2900.0 + 400.0 * static_cast<double>(a);
        for (std::size_t k = 0; k < block.size(); ++k) {
            const double t = static_cast<double>(k) / 48000.0;
            block[k] = static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * f1 * t) +
                                          0.2 * std::sin(2 * std::numbers::pi * f2 * t));
        }
        taps[a] = std::make_unique<SpectrumTap>();
        taps[a]->write(block.data(), static_cast<int>(block.size()));
        analyzers[a] = std::make_unique<SpectrumAnalyzer>();
        analyzers[a]->update(*taps[a], settings, 48000.0, 1.0 / 60.0); // lays out the shape once
    }

    for (auto _ : state) {
        for (std::size_t a = 0; a < kAnalyzers; ++a) {
            analyzers[a]->update(*taps[a], settings, 48000.0, 1.0 / 60.0);
            benchmark::DoNotOptimize(analyzers[a]->bands().data());
        }
    }
    state.counters["core_percent_at_60hz"] =
        benchmark::Counter(static_cast<double>(state.iterations()) / 6000.0,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK(Analyzers)->Unit(benchmark::kMicrosecond);
