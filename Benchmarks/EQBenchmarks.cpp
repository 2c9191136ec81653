#include "Audio/EQUnit.hpp"
#include "BenchSupport.hpp"

#include <memory>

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
    bench::timeInPlaceStereo(state, *unit, parameters, kFrames, kRate, 5);
}

} // namespace

BENCHMARK(EQ);
