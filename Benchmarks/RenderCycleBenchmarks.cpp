#include "Audio/RouterEngine.hpp"
#include "BenchSupport.hpp"

#include <cstdint>
#include <vector>

using namespace vessik;

namespace {

// 8 sources (one stereo loopback, seven mono interface inputs) at 48 kHz, both pairs to the
// spectrum, a rack of [hall reverb, delay, EQ with five active bands, analyser].
void RenderCycle(benchmark::State& state) {
    const int frames = static_cast<int>(state.range(0));
    auto engine = std::make_unique<RouterEngine>();

    std::vector<std::vector<float>> inputs(8);
    std::vector<AudioBuffer> inBuffers;
    std::uint32_t seed = 1;
    for (int b = 0; b < 8; ++b) {
        const int ch = b == 7 ? 2 : 1;
        inputs[b].resize(static_cast<std::size_t>(frames * ch));
        for (float& v : inputs[b]) v = static_cast<float>((seed = seed * 1664525u + 1013904223u) >> 8) / 16777216.0f - 0.5f;
        inBuffers.push_back({static_cast<std::uint32_t>(ch), static_cast<std::uint32_t>(inputs[b].size() * 4), inputs[b].data()});
    }
    std::vector<float> interfaceOut(static_cast<std::size_t>(frames * 4)), loopbackOut(static_cast<std::size_t>(frames * 2));
    std::vector<AudioBuffer> outBuffers{{4, static_cast<std::uint32_t>(interfaceOut.size() * 4), interfaceOut.data()},
                                        {2, static_cast<std::uint32_t>(loopbackOut.size() * 4), loopbackOut.data()}};
    AudioBufferList in{static_cast<std::uint32_t>(inBuffers.size()), inBuffers.data()};
    AudioBufferList out{static_cast<std::uint32_t>(outBuffers.size()), outBuffers.data()};

    std::vector<RouterEngine::SourceRoute> routes{{7, 2}};
    for (int ch = 0; ch < 7; ++ch) routes.push_back({ch, 1});
    engine->configureRun(routes, 0, 4, 0, 48000.0, false);
    for (auto& s : engine->fx.sourceSend) s.setValue(0.4f);
    engine->fx.pairSend[0].setValue(0.2f);
    for (int i = 0; i < 8; ++i) engine->shared.sources[static_cast<std::size_t>(i)].panLeft.setValue(0.7f);

    std::vector<FXDeviceSettings> rack{FXDeviceSettings(FXDeviceKind::reverb), FXDeviceSettings(FXDeviceKind::delay),
                                       FXDeviceSettings(FXDeviceKind::eq), FXDeviceSettings(FXDeviceKind::analyzer)};
    rack[0].reverb.algorithm = ReverbAlgorithm::hall;
    const float gains[5] = {3.0f, -2.0f, 4.0f, -3.0f, 2.0f};
    for (int b = 0; b < 5; ++b) {
        rack[2].eq.band(b).enabled = true;
        rack[2].eq.band(b).gainDB = gains[b];
    }
    engine->fx.publish(rack);

    for (int i = 0; i < 200; ++i) engine->render(&in, &out); // settle glides and caches
    for (auto _ : state) {
        engine->render(&in, &out);
        benchmark::DoNotOptimize(interfaceOut.data());
    }
    bench::setFrameCounters(state, frames, 48000.0);
}

} // namespace

BENCHMARK(RenderCycle)->Arg(64)->Arg(256);
