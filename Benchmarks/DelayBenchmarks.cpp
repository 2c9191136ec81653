#include "Audio/DelayUnit.hpp"
#include "BenchSupport.hpp"

#include <memory>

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

    bench::timeInPlaceStereo(state, *unit, parameters, kFrames, kRate, 3, 400);
}

} // namespace

BENCHMARK(Delay);
