/*
 * Times the reverb engine on stereo blocks of 256 frames at 48 kHz, once per algorithm on
 * continuing noise and once on a tail whose input has fallen silent. Both bodies first run untimed
 * blocks through the same engine, so the timed loop meets a reverb that is already filled, and
 * both end in the shared frame counters. Registration happens while statics are initialised, so
 * the benchmarks are in place before main selects which to run.
 */
#include "Audio/DenormalGuard.hpp"
#include "Audio/Reverb.hpp"
#include "BenchSupport.hpp"

#include <benchmark/benchmark.h>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using namespace vessik;

namespace {

constexpr int kBlock = 256;
constexpr float kRate = 48000.0f;

std::vector<float> noise(int frames, std::uint32_t seed) {
    std::vector<float> out(static_cast<std::size_t>(frames));
    for (auto& v : out) {
        // A linear congruential step that relies on unsigned wrap at 32 bits; the same seed always
        // yields the same noise, so runs stay comparable.
        seed = seed * 1664525u + 1013904223u;
        // Read as signed, the word scales to -0.5 through 0.5. Seed 1 first becomes 1015568748,
        // which gives about 0.236.
        v = static_cast<float>(static_cast<std::int32_t>(seed)) * (0.5f / 2147483648.0f);
    }
    return out;
}

void reverbAlgorithm(benchmark::State& state, ReverbAlgorithm algorithm) {
    auto engine = std::make_unique<ReverbEngine>();
    engine->prepare(kRate);
    FXParameters parameters;
    parameters.algorithm = algorithm;
    // A few seconds of blocks, cycled, so the input is not one repeated block.
    const int blocks = 64;
    // Separate seeds keep the two channels from carrying the same signal.
    const auto left = noise(kBlock * blocks, 1);
    const auto right = noise(kBlock * blocks, 2);
    std::vector<float> outLeft(kBlock), outRight(kBlock);
    ScopedDenormalGuard guard;
    // One untimed trip through the 64 blocks; the timed loop then starts again at block 0, so the
    // input carries on round the cycle.
    for (int b = 0; b < blocks; ++b)
        engine->process(left.data() + b * kBlock, right.data() + b * kBlock, outLeft.data(),
                        outRight.data(), kBlock, parameters);
    int b = 0;
    for (auto _ : state) {
        engine->process(left.data() + b * kBlock, right.data() + b * kBlock, outLeft.data(),
                        outRight.data(), kBlock, parameters);
        benchmark::DoNotOptimize(outLeft.data());
        benchmark::DoNotOptimize(outRight.data());
        benchmark::ClobberMemory();
        // Wrapping at 64 keeps the last read at offset 63 * 256 = 16128, whose block ends exactly
        // at the buffers' 16384 samples.
        if (++b == blocks) b = 0;
    }
    bench::setFrameCounters(state, kBlock, kRate);
}

// The hall half a minute after its input stopped: flushing keeps it as cheap as a loud one.
void reverbSilentTail(benchmark::State& state) {
    auto engine = std::make_unique<ReverbEngine>();
    engine->prepare(kRate);
    const FXParameters parameters; // hall
    const auto loud = noise(kBlock, 3);
    std::vector<float> silence(kBlock, 0.0f), outLeft(kBlock), outRight(kBlock);
    ScopedDenormalGuard guard;
    // Integer division: 187 blocks, a little under one second.
    const int blocksPerSecond = static_cast<int>(kRate) / kBlock;
    for (int b = 0; b < blocksPerSecond; ++b) {
        // Fresh noise per block on the left, while the right repeats one block.
        const auto input = noise(kBlock, static_cast<std::uint32_t>(10 + b));
        engine->process(input.data(), loud.data(), outLeft.data(), outRight.data(), kBlock,
                        parameters);
    }
    // 30 * 187 = 5610 silent blocks, about 29.9 s, pass untimed so that only the late tail is
    // measured.
    for (int b = 0; b < 30 * blocksPerSecond; ++b)
        engine->process(silence.data(), silence.data(), outLeft.data(), outRight.data(), kBlock,
                        parameters);
    for (auto _ : state) {
        engine->process(silence.data(), silence.data(), outLeft.data(), outRight.data(), kBlock,
                        parameters);
        benchmark::DoNotOptimize(outLeft.data());
        benchmark::DoNotOptimize(outRight.data());
        benchmark::ClobberMemory();
    }
    bench::setFrameCounters(state, kBlock, kRate);
}

// "Reverb/hall" and so on, by the algorithms' names in code.
constexpr const char* kNames[] = {"smallSpace", "room", "hall",     "arena",  "plate",
                                  "spring",     "echo", "multiTap", "reverse"};

const int registered = [] {
    // Names are looked up by raw value, so kNames must keep the enum's order and have an entry for
    // every algorithm listed.
    for (const auto algorithm : allReverbAlgorithms)
        benchmark::RegisterBenchmark((std::string("Reverb/") + kNames[rawValue(algorithm)]).c_str(),
                                     reverbAlgorithm, algorithm);
    benchmark::RegisterBenchmark("ReverbSilentTail", reverbSilentTail);
    return 0;
}();

} // namespace
