/*
 * Measures how late a realtime virtual device clock wakes for its cycles while a started engine
 * renders a loaded rack, and reports the median, 99th percentile and maximum. The benchmark puts
 * its own device world in place as the process-wide audio object service, adds a loopback and an
 * interface to it, and publishes the rack before starting the engine. The timed pass lends the
 * world a log, sleeps until enough cycles are in it, then stops the engine and copies the samples
 * out. The engine is destroyed before the previous service returns, and the world outlives both
 * steps.
 */
#include "Audio/RouterEngine.hpp"
#include "Platform/VirtualDeviceWorld.hpp"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <thread>
#include <vector>

using namespace vessik;

namespace {

constexpr double kRate = 48000.0;
constexpr std::uint32_t kFrames = 128;
constexpr double kSeconds = 10.0;

VirtualDeviceDescription device(std::string name, std::uint32_t in, std::uint32_t out,
                                bool loopback) {
    VirtualDeviceDescription d;
    // Built before the name is moved from, since the next line leaves that string unspecified.
    d.uid = name + "-uid";
    d.name = std::move(name);
    d.inputStreams = {in};
    d.outputStreams = {out};
    d.bufferFrameSize = kFrames;
    d.loopback = loopback;
    return d;
}

// How late the IO thread wakes for its cycles while the engine renders the full rack
// [hall reverb, delay, EQ with five active bands, analyser] at 48 kHz and 128 frames,
// system audio playing into the loopback and a tone on every interface input.
void IOThreadLateness(benchmark::State& state) {
    ManualMainQueue queue;
    VirtualDeviceWorld world(queue, IOClock::realtime);
    AudioObjectService* previous = setAudioObjectService(&world);
    const AudioObjectID loopbackID = world.addDevice(device("BlackHole 2ch", 2, 2, true));
    const AudioObjectID interfaceID = world.addDevice(device("Studio", 4, 4, false));
    world.setDefaultOutputDevice(loopbackID);
    world.systemAudio().play(SystemAudioPlayer::Programme::demo);
    for (std::uint32_t ch = 0; ch < 4; ++ch)
        world.setInputSignal(interfaceID, ch, {0.2f, 220.0 * (ch + 1)});

    auto engine = std::make_unique<RouterEngine>();
    std::vector<FXDeviceSettings> rack{
        FXDeviceSettings(FXDeviceKind::reverb), FXDeviceSettings(FXDeviceKind::delay),
        FXDeviceSettings(FXDeviceKind::eq), FXDeviceSettings(FXDeviceKind::analyzer)};
    rack[0].reverb.algorithm = ReverbAlgorithm::hall;
    const float gains[5] = {3.0f, -2.0f, 4.0f, -3.0f, 2.0f};
    for (int b = 0; b < 5; ++b) {
        rack[2].eq.band(b).enabled = true;
        rack[2].eq.band(b).gainDB = gains[b];
    }
    engine->fx.publish(rack);
    for (auto& s : engine->fx.sourceSend)
        s.setValue(0.4f);
    engine->fx.pairSend[0].setValue(0.2f);

    // 10 s at 48000 / 128 = 375 cycles a second gives 3750 cycles.
    const auto cycles = static_cast<std::size_t>(kSeconds * kRate / kFrames);
    std::vector<double> lateness;
    for (auto _ : state) {
        // The 64 spare entries cover cycles that run on after the target is reached: one 20 ms
        // sleep below spans about 7.5 cycles of 2.67 ms.
        LatenessLog log(cycles + 64);
        world.setLatenessLog(&log);
        AudioDeviceInfo iface, loop;
        for (const AudioDeviceInfo& d : AudioDevices::all()) {
            if (d.id == interfaceID) iface = d;
            if (d.id == loopbackID) loop = d;
        }
        engine->start(iface, loop, MixerSourceDiscovery::sources(loop, iface), {}, false, kRate);
        if (!engine->state.isRunning()) {
            state.SkipWithError("the engine did not start");
            break;
        }
        while (log.count() < cycles)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        engine->stop();
        world.setLatenessLog(nullptr);
        // Copied out because the log lives only as long as this pass.
        lateness.assign(log.samples(), log.samples() + log.count());
    }
    engine.reset();
    setAudioObjectService(previous);
    // Empty when the engine did not start; the percentile lookup would then wrap size() - 1 and
    // index nothing.
    if (lateness.empty()) return;

    std::sort(lateness.begin(), lateness.end());
    // Nearest sample by truncation: with 3750 samples, 0.99 gives 3712.5, so index 3712. The clamp
    // keeps a q of 1 on the last sample.
    const auto at = [&](double q) {
        return lateness[std::min(
            lateness.size() - 1,
            static_cast<std::size_t>(q * static_cast<double>(lateness.size())))];
    };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = lateness.back();
}

} // namespace

// One pass already lasts about 10 s, and real time is used because this thread mostly sleeps.
BENCHMARK(IOThreadLateness)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
