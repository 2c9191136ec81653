#include "Audio/RouterEngine.hpp"
#include "Audio/Support/TestWorld.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <gtest/gtest.h>
#include <numbers>
#include <optional>
#include <string>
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

// Only the effects return reaches the outputs, so what the interface plays is the rack's
// answer to a step on In 1.
template <class Param>
class RackOnIn1 : public ::testing::TestWithParam<Param> {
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

// A 100 ms echo, heard alone.
FXDeviceSettings echoAt100ms() {
    FXDeviceSettings delay(FXDeviceKind::delay);
    delay.delay = DelayParameters{100.0f, 0.0f, false, 18000.0f, 1.0f, 0.0f};
    return delay;
}

// When the echo in `out` sets in, in ms at `rate`; absent when no echo came.
std::optional<double> echoOnsetMs(const std::vector<float>& out, double rate) {
    const float loudest = *std::max_element(out.begin(), out.end());
    if (!(loudest > 0.1f)) return std::nullopt;
    const auto onset =
        std::find_if(out.begin(), out.end(), [&](float v) { return v >= 0.5f * loudest; });
    return static_cast<double>(onset - out.begin()) / rate * 1000.0;
}

// The engine asks for 48 kHz and the device ends up running 44.1 kHz, either as soon as it
// starts or later while it runs.
class EngineRate : public RackOnIn1<RateChange> {
protected:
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
};

TEST_P(EngineRate, TheDelaysEchoComesAtItsTimeInTheSamplesTheDeviceRuns) {
    runRackAt44k(echoAt100ms());
    const std::optional<double> ms = echoOnsetMs(answerToStep(30), kRunningRate);
    ASSERT_TRUE(ms) << "no echo came";
    EXPECT_NEAR(*ms, 100.0, 0.1) << "the echo came " << *ms << " ms after the step";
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

// The device's rate changes again while the engine restarts for the last change: the starts
// of the aggregate's IO take the rates of `starts` in turn (over and over when `repeat`), from
// the engine's start of 48 kHz on, or from a change of the running device to 44.1 kHz on.
struct RateStory {
    const char* name;
    RateChange when;
    std::vector<double> starts;
    bool repeat;
    double settlesAt; // 0: never settles
};

void PrintTo(const RateStory& s, std::ostream* os) {
    *os << s.name;
}

class EngineRateStory : public RackOnIn1<RateStory> {
protected:
    void SetUp() override {
        RackOnIn1::SetUp();
        const std::vector<FXDeviceSettings> rack{echoAt100ms()};
        engine.fx.publish(rack);
    }

    std::optional<AudioObjectID> aggregate() const {
        return w.world.deviceWithUID(AudioDevices::ownAggregateUID());
    }

    // Tells the story; the main queue must come to rest.
    void tell(const RateStory& story) {
        if (story.when == RateChange::atStart)
            w->setAggregateRatesOnStart(story.starts, story.repeat);
        const AudioDeviceInfo iface = w.info(interfaceID), loop = w.info(loopbackID);
        engine.start(iface, loop, MixerSourceDiscovery::sources(loop, iface), {}, false, 48000.0);
        if (story.when == RateChange::whileRunning) {
            ASSERT_TRUE(engine.state.isRunning()) << engine.state.message;
            w->runCycles(20);
            w->setAggregateRatesOnStart(story.starts, story.repeat);
            w->setNominalSampleRate(*aggregate(), kRunningRate);
        }
        ASSERT_LT(w.queue.drain(1000), 1000u) << "the engine restarts for ever";
    }

    // When the echo of a step on In 1 comes out of output 1, in ms at `rate`.
    double echoMs(double rate) {
        w->runCycles(200); // the delay's time glide settles
        return echoOnsetMs(answerToStep(30), rate).value_or(0.0);
    }
};

// Whatever the device answers, the engine ends running at the rate it was laid out for, or
// on a failure for a device that never settles; never at one rate laid out for the other.
TEST_P(EngineRateStory, TheEngineRunsOnlyAtTheRateItWasPreparedFor) {
    const RateStory& story = GetParam();
    tell(story);
    if (story.settlesAt == 0.0) {
        EXPECT_EQ(engine.state.kind, RouterEngine::State::Kind::failed)
            << "running at " << engine.state.sampleRate;
        EXPECT_EQ(engine.state.message, "The audio device kept changing its sample rate.");
        EXPECT_FALSE(aggregate() && w->isRunning(*aggregate()));
        return;
    }
    ASSERT_TRUE(engine.state.isRunning()) << engine.state.message;
    ASSERT_TRUE(aggregate());
    const double runs = w->nominalSampleRate(*aggregate()).value_or(0.0);
    EXPECT_EQ(engine.state.sampleRate, runs);
    EXPECT_EQ(engine.safetySettleFrames(), static_cast<std::int64_t>(runs * 0.35))
        << "laid out for another rate than the device's " << runs << " Hz";
    const double ms = echoMs(runs);
    EXPECT_NEAR(ms, 100.0, 0.1) << "the echo came " << ms << " ms after the step";
    EXPECT_EQ(runs, story.settlesAt) << "the device's rates were not all heard";
}

INSTANTIATE_TEST_SUITE_P(
    , EngineRateStory,
    ::testing::Values(
        RateStory{"OnceAtStart", RateChange::atStart, {44100.0, 48000.0}, false, 48000.0},
        RateStory{"TwiceAtStart", RateChange::atStart, {44100.0, 48000.0, 44100.0}, false, 44100.0},
        RateStory{"EveryRestartAtStart", RateChange::atStart, {44100.0, 48000.0}, true, 0.0},
        RateStory{"OnceWhileRunning", RateChange::whileRunning, {48000.0}, false, 48000.0},
        RateStory{
            "TwiceWhileRunning", RateChange::whileRunning, {48000.0, 44100.0}, false, 44100.0},
        RateStory{
            "EveryRestartWhileRunning", RateChange::whileRunning, {48000.0, 44100.0}, true, 0.0}),
    [](const auto& info) { return std::string(info.param.name); });

// A device that answers every restart of its IO with another rate: after a few restarts the
// engine gives up with a sentence the model shows, and the queue comes to rest.
TEST(EngineRateLoop, ADeviceThatAnswersEachRestartWithAnotherRateEndsFailedAfterAFewRestarts) {
    TestWorld w;
    const AudioObjectID loopbackID = w.addLoopback();
    const AudioObjectID interfaceID = w.add(TestDevice("Studio", 4, 4).bufferFrames(kFrames));
    RouterEngine engine;
    std::vector<RouterEngine::State> heard;
    engine.onFormatChange = [&] { heard.push_back(engine.state); };
    const AudioDeviceInfo iface = w.info(interfaceID), loop = w.info(loopbackID);
    engine.start(iface, loop, MixerSourceDiscovery::sources(loop, iface), {}, false, 48000.0);
    ASSERT_TRUE(engine.state.isRunning()) << engine.state.message;
    const AudioObjectID agg = *w.world.deviceWithUID(AudioDevices::ownAggregateUID());
    const std::size_t starts = w->callCount(AudioCall::startDevice);

    w->setAggregateRatesOnStart({48000.0, 44100.0}, true);
    w->setNominalSampleRate(agg, kRunningRate);
    const std::size_t ran = w.queue.drain(1000);

    EXPECT_LT(ran, 1000u);
    const std::size_t restarts = w->callCount(AudioCall::startDevice) - starts;
    EXPECT_GE(restarts, 2u);
    EXPECT_LE(restarts, 8u);
    ASSERT_EQ(heard.size(), 1u) << "the model heard the change this often";
    EXPECT_EQ(heard[0].kind, RouterEngine::State::Kind::failed);
    EXPECT_EQ(heard[0].message, "The audio device kept changing its sample rate.");
    EXPECT_TRUE(engine.state == heard[0]);
    EXPECT_FALSE(w.world.deviceWithUID(AudioDevices::ownAggregateUID()));
}

// The graph goes to 44.1 kHz and the format check tells of it; it is back at 48 kHz when the
// engine reads the rate, and at 44.1 kHz again by the next check. That check must be heard too,
// or the engine runs at 44.1 kHz laid out for 48.
TEST(EngineRateBetweenChecks, ARateThatComesBackBetweenTwoChecksIsFollowed) {
    TestWorld w;
    const AudioObjectID loopbackID = w.addLoopback();
    const AudioObjectID interfaceID = w.add(TestDevice("Studio", 4, 4).bufferFrames(kFrames));
    RouterEngine engine;
    const AudioDeviceInfo iface = w.info(interfaceID), loop = w.info(loopbackID);
    engine.start(iface, loop, MixerSourceDiscovery::sources(loop, iface), {}, false, 48000.0);
    ASSERT_TRUE(engine.state.isRunning()) << engine.state.message;
    const AudioObjectID agg = *w.world.deviceWithUID(AudioDevices::ownAggregateUID());
    const auto cycleAt = [&](double rate) {
        ASSERT_TRUE(w->setRunningRateUnheard(agg, rate));
        w->runCycles(1);
    };
    w->runCycles(1);
    w->checkCycleFormats(); // the first cycle's format, the one the run was laid out for
    w.drain();

    cycleAt(kRunningRate);
    w->checkCycleFormats();
    cycleAt(48000.0);
    w.drain();
    ASSERT_EQ(engine.state.sampleRate, 48000.0);
    cycleAt(kRunningRate);
    w->checkCycleFormats();
    ASSERT_LT(w.queue.drain(1000), 1000u) << "the engine restarts for ever";

    ASSERT_TRUE(engine.state.isRunning()) << engine.state.message;
    const double runs = w->nominalSampleRate(agg).value_or(0.0);
    EXPECT_EQ(runs, kRunningRate);
    EXPECT_EQ(engine.state.sampleRate, runs);
    EXPECT_EQ(engine.safetySettleFrames(), static_cast<std::int64_t>(runs * 0.35))
        << "laid out for another rate than the device's " << runs << " Hz";
}

// Every call the engine makes of the world is watched: when the rack was laid out for another
// rate since the last call, the device must not have been running in between, or the render
// thread could be inside the rack while it is prepared.
TEST_P(EngineRate, TheRackIsPreparedOnlyWhileTheDeviceIsStopped) {
    std::int64_t laidOut = engine.safetySettleFrames();
    int whileRunning = 0, preparations = 0;
    w->setCallObserver([&](AudioCall, AudioObjectID) {
        const std::int64_t now = engine.safetySettleFrames();
        if (now == laidOut) return;
        laidOut = now;
        ++preparations;
        const auto agg = w.world.deviceWithUID(AudioDevices::ownAggregateUID());
        if (agg && w.world.isRunning(*agg)) ++whileRunning;
    });
    runRackAt44k(echoAt100ms());
    w->setCallObserver(nullptr);
    EXPECT_EQ(preparations, 2) << "laid out at 48 kHz, then at 44.1 kHz";
    EXPECT_EQ(whileRunning, 0) << "prepared while the device ran";
}

INSTANTIATE_TEST_SUITE_P(, EngineRate,
                         ::testing::Values(RateChange::atStart, RateChange::whileRunning),
                         [](const auto& info) {
                             return info.param == RateChange::atStart ? "AtStart" : "WhileRunning";
                         });

} // namespace
