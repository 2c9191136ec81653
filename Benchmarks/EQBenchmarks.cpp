#include "Audio/EQUnit.hpp"
#include "BenchSupport.hpp"

#include <cstring>
#include <memory>
#include <random>
#include <vector>

using namespace vessik;

namespace {

// Five active bands, stereo, 256 frames at 48 kHz; the record does not change between
// blocks, as in a render cycle while nobody edits the EQ.
void EQ(benchmark::State& state) {
    constexpr int kFrames = 256;
    constexpr float kRate = 48000.0f;
    auto unit = std::make_unique<EQUnit>();
    unit->prepare(kRate);
    EQParameters parameters = applied(EQPreset::vocal, EQParameters{});

    std::mt19937 rng(5);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    std::vector<float> inLeft(kFrames), inRight(kFrames), left(kFrames), right(kFrames);
    for (int i = 0; i < kFrames; ++i)
        inLeft[i] = d(rng), inRight[i] = d(rng);
    for (auto _ : state) {
        std::memcpy(left.data(), inLeft.data(), sizeof(float) * kFrames);
        std::memcpy(right.data(), inRight.data(), sizeof(float) * kFrames);
        unit->process(left.data(), right.data(), kFrames, parameters);
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
        benchmark::ClobberMemory();
    }
    bench::setFrameCounters(state, kFrames, kRate);
}

} // namespace

BENCHMARK(EQ);
