#include "BenchSupport.hpp"
#include "Workloads.hpp"

using namespace vessik;

namespace {

// Sources: a stereo loopback, then mono interface inputs; devices: the first of a rack of
// [hall reverb, delay, EQ with five active bands, analyser]. Both pairs feed the spectrum.
void RenderCycle(benchmark::State& state) {
    const int frames = static_cast<int>(state.range(0));
    bench::RenderRig rig(frames, static_cast<int>(state.range(1)), static_cast<int>(state.range(2)));
    for (auto _ : state) {
        rig.render();
        benchmark::DoNotOptimize(rig.output());
        benchmark::ClobberMemory();
    }
    bench::setFrameCounters(state, frames, bench::kRate);
}

} // namespace

// The full cycle at two block sizes, then the growth per source and per rack device.
BENCHMARK(RenderCycle)
    ->ArgNames({"frames", "sources", "devices"})
    ->Args({64, 8, 4})
    ->ArgsProduct({{256}, {1, 4, 8}, {0, 1, 2, 3, 4}});
