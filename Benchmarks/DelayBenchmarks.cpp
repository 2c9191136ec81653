#include "Audio/DelayUnit.hpp"
#include "BenchSupport.hpp"

#include <cstring>
#include <memory>
#include <random>
#include <vector>

using namespace vessik;

namespace {

// A 256-frame stereo block at 48 kHz through the default delay (375 ms, ping-pong, damped
// feedback), after the glide has settled.
void Delay(benchmark::State& state) {
    constexpr int kFrames = 256;
    constexpr float kRate = 48000.0f;
    auto unit = std::make_unique<DelayUnit>();
    unit->prepare(kRate);
    const DelayParameters parameters;

    std::mt19937 rng(3);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    std::vector<float> inLeft(kFrames), inRight(kFrames), left(kFrames), right(kFrames);
    for (int i = 0; i < kFrames; ++i)
        inLeft[i] = d(rng), inRight[i] = d(rng);
    for (int i = 0; i < 400; ++i) {
        std::memcpy(left.data(), inLeft.data(), sizeof(float) * kFrames);
        std::memcpy(right.data(), inRight.data(), sizeof(float) * kFrames);
        unit->process(left.data(), right.data(), kFrames, parameters);
    }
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

BENCHMARK(Delay);
