// The mixer's filter on a real PipeWire graph. `make bench` runs the benchmarks against a
// private server (scripts/with-pipewire) when the PipeWire packages are present; without a
// server this one reports itself skipped.
#if VESSIK_HAVE_PIPEWIRE

#include "Audio/CoreAudioSupport.hpp"
#include "Audio/MixerSource.hpp"
#include "Audio/RouterEngine.hpp"
#include "BenchSupport.hpp"
#include "Platform/PipeWireDeviceWorld.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

using namespace vessik;

namespace {

// The engine on the loopback and the first interface for 10 s at 48 kHz, the graph at the
// quantum the filter asks for (256), with a rack of [hall reverb, delay, five-band EQ,
// analyser]. p99_callback_us is the time inside the callback; the goal is under 25 % of the
// cycle (1333 us at 256 frames) with no xrun (a cycle the graph skipped).
void PipeWireCycle(benchmark::State& state) {
    ManualMainQueue queue;
    auto world = PipeWireDeviceWorld::connect(queue);
    if (!world) {
        state.SkipWithError("no PipeWire server answered");
        return;
    }
    setAudioObjectService(world.get());
    const auto loopback = AudioDevices::loopbackDevice();
    const auto interfaces = AudioDevices::multiOutputCandidates();
    if (!loopback || interfaces.empty()) {
        setAudioObjectService(nullptr);
        state.SkipWithError("the server has no loopback or no four-output interface");
        return;
    }
    auto engine = std::make_unique<RouterEngine>();
    LatenessLog times(1 << 16);
    std::uint64_t xruns = 0, cycles = 0;
    std::uint32_t frames = 0;
    for (auto _ : state) {
        engine->start(interfaces.front(), *loopback,
                      MixerSourceDiscovery::sources(*loopback, interfaces.front()), {}, false,
                      48000.0);
        if (!engine->state.isRunning()) {
            state.SkipWithError(engine->state.message.c_str());
            break;
        }
        std::vector<FXDeviceSettings> rack{
            FXDeviceSettings(FXDeviceKind::reverb), FXDeviceSettings(FXDeviceKind::delay),
            FXDeviceSettings(FXDeviceKind::eq), FXDeviceSettings(FXDeviceKind::analyzer)};
        rack[0].reverb.algorithm = ReverbAlgorithm::hall;
        for (int b = 0; b < 5; ++b) {
            rack[2].eq.band(b).enabled = true;
            rack[2].eq.band(b).gainDB = b % 2 ? -3.0f : 3.0f;
        }
        engine->fx.publish(rack);
        for (auto& s : engine->fx.sourceSend)
            s.setValue(0.4f);
        const auto aggregate = world->aggregateWithUID(AudioDevices::ownAggregateUID());
        // Let the graph settle on its quantum before timing.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const std::uint64_t missedBefore = world->missedCycles(*aggregate);
        world->setCallbackTimeLog(&times);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            queue.drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        world->setCallbackTimeLog(nullptr);
        xruns = world->missedCycles(*aggregate) - missedBefore;
        cycles = times.count();
        std::uint32_t size = sizeof frames;
        audioObjectService().getPropertyData(*aggregate, {kAudioDevicePropertyBufferFrameSize},
                                             size, &frames);
        engine->stop();
        queue.drain();
    }
    setAudioObjectService(nullptr);
    if (times.count() == 0) return;
    std::vector<double> us(times.samples(), times.samples() + times.count());
    std::sort(us.begin(), us.end());
    double load[1] = {0.0};
    getloadavg(load, 1);
    state.counters["p99_callback_us"] = us[us.size() * 99 / 100];
    state.counters["max_callback_us"] = us.back();
    state.counters["xruns"] = static_cast<double>(xruns);
    state.counters["cycles"] = static_cast<double>(cycles);
    state.counters["quantum"] = frames;
    state.counters["cycle_us"] = frames / 48000.0 * 1e6;
    state.counters["load_1min"] = load[0];
}

} // namespace

BENCHMARK(PipeWireCycle)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

#endif
