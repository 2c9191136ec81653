#include "Audio/RouterEngine.hpp"
#include "Audio/Support/TestWorld.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <gtest/gtest.h>
#include <numbers>
#include <vector>

using namespace vessik;
using vessik::testing::TestDevice;
using vessik::testing::TestWorld;

namespace {

constexpr std::uint32_t kFrames = 256;
constexpr double kRunningRate = 44100.0;
constexpr float kStep = 0.5f;

enum class RateChange { atStart, whileRunning };

void PrintTo(RateChange c, std::ostream* os) {
    *os << (c == RateChange::atStart ? "atStart" : "whileRunning");
}

// The engine asks for 48 kHz and the device ends up running 44.1 kHz, either as soon as it
// starts or later while it runs. Only the effects return reaches the outputs, so what the
// interface plays is the rack's answer to a step on In 1.
class EngineRate : public ::testing::TestWithParam<RateChange> {
protected:
    TestWorld w;
    AudioObjectID loopbackID = w.addLoopback();
    AudioObjectID interfaceID = w.add(TestDevice("Studio", 4, 4).bufferFrames(kFrames));
    RouterEngine engine;

    void SetUp() override {
        auto& s = engine.shared.sources;
        for (auto& source : s)
            source.muted.setValue(true);
        s[1].muted.setValue(false); // In 1
        engine.fx.sourceSend[1].setValue(1.0f);
        for (int p = 0; p < 2; ++p)
            engine.fx.pairDry[p].setValue(0.0f);
    }

    void runRackAt44k(const FXDeviceSettings& device) {
        const std::vector<FXDeviceSettings> rack{device};
        engine.fx.publish(rack);
        if (GetParam() == RateChange::atStart) w->setAggregateRateOnStart(kRunningRate);
        const AudioDeviceInfo iface = w.info(interfaceID), loop = w.info(loopbackID);
        engine.start(iface, loop, MixerSourceDiscovery::sources(loop, iface), {}, false, 48000.0);
        ASSERT_TRUE(engine.state.isRunning()) << engine.state.message;
        if (GetParam() == RateChange::whileRunning) {
            w->runCycles(20);
            w->setNominalSampleRate(*w->deviceWithUID(AudioDevices::ownAggregateUID()),
                                    kRunningRate);
            w.drain();
        }
        EXPECT_EQ(engine.state.sampleRate, kRunningRate);
        w->runCycles(200); // the delay's time glide settles
    }

    // Output 1 from the step on In 1 on, `cycles` cycles long.
    std::vector<float> answerToStep(int cycles) {
        w->setInputSignal(interfaceID, 0, {kStep, 0.0});
        std::vector<float> out;
        for (int i = 0; i < cycles; ++i) {
            w->runCycles(1);
            const std::vector<float> last = w->lastOutput(interfaceID, 0);
            out.insert(out.end(), last.begin(), last.end());
        }
        return out;
    }
};

TEST_P(EngineRate, TheDelaysEchoComesAtItsTimeInTheSamplesTheDeviceRuns) {
    FXDeviceSettings delay(FXDeviceKind::delay);
    delay.delay = DelayParameters{100.0f, 0.0f, false, 18000.0f, 1.0f, 0.0f};
    runRackAt44k(delay);
    const std::vector<float> out = answerToStep(30);
    const float loudest = *std::max_element(out.begin(), out.end());
    ASSERT_GT(loudest, 0.1f);
    const auto onset =
        std::find_if(out.begin(), out.end(), [&](float v) { return v >= 0.5f * loudest; });
    const double ms = static_cast<double>(onset - out.begin()) / kRunningRate * 1000.0;
    EXPECT_NEAR(ms, 100.0, 0.1) << "the echo came " << ms << " ms after the step";
}

TEST_P(EngineRate, AnEQBandSitsAtItsFrequencyAtTheRateTheDeviceRuns) {
    FXDeviceSettings eq(FXDeviceKind::eq);
    eq.eq.band2 = EQBand{true, 1000.0f, 12.0f, 2.0f};
    runRackAt44k(eq);
    const std::vector<float> step = answerToStep(16);
    // The impulse response is the step response's difference; the band is where it peaks.
    double peakHz = 0.0, peak = 0.0;
    for (double f = 500.0; f <= 2000.0; f += 1.0) {
        std::complex<double> h = 0.0;
        const double w0 = 2.0 * std::numbers::pi * f / kRunningRate;
        for (std::size_t n = 0; n < step.size(); ++n) {
            const double d = step[n] - (n ? step[n - 1] : 0.0f);
            h += d * std::polar(1.0, -w0 * static_cast<double>(n));
        }
        if (std::abs(h) > peak) {
            peak = std::abs(h);
            peakHz = f;
        }
    }
    EXPECT_NEAR(peakHz, 1000.0, 3.0) << "the band peaks at " << peakHz << " Hz";
    EXPECT_NEAR(20.0 * std::log10(peak / kStep), 12.0, 0.2);
}

// Each restart of the IO is answered with yet another rate: the engine follows what the device
// runs after one restart instead of restarting for ever.
TEST(EngineRateLoop, ADeviceThatAnswersEachRestartWithAnotherRateIsRestartedOnce) {
    TestWorld w;
    const AudioObjectID loopbackID = w.addLoopback();
    const AudioObjectID interfaceID = w.add(TestDevice("Studio", 4, 4).bufferFrames(kFrames));
    RouterEngine engine;
    w->setAggregateRateOnStart(kRunningRate);
    const AudioDeviceInfo iface = w.info(interfaceID), loop = w.info(loopbackID);
    engine.start(iface, loop, MixerSourceDiscovery::sources(loop, iface), {}, false, 48000.0);
    ASSERT_TRUE(engine.state.isRunning()) << engine.state.message;
    const AudioObjectID agg = *w.world.deviceWithUID(AudioDevices::ownAggregateUID());
    const std::size_t starts = w->callCount(AudioCall::startDevice, agg);

    w->setNominalSampleRate(agg, 48000.0);
    const std::size_t ran = w.queue.drain(1000);

    EXPECT_LT(ran, 1000u);
    EXPECT_EQ(w->callCount(AudioCall::startDevice, agg), starts + 1);
    EXPECT_TRUE(engine.state.isRunning());
    EXPECT_EQ(engine.state.sampleRate, kRunningRate);
    EXPECT_TRUE(w->isRunning(agg));
}

INSTANTIATE_TEST_SUITE_P(, EngineRate,
                         ::testing::Values(RateChange::atStart, RateChange::whileRunning),
                         [](const auto& info) {
                             return info.param == RateChange::atStart ? "AtStart" : "WhileRunning";
                         });

} // namespace
