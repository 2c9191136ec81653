#include "Audio/RouterEngine.hpp"
#include "Audio/Support/TestWorld.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <numbers>

using namespace vessik;
using vessik::testing::TestDevice;
using vessik::testing::TestWorld;

namespace {

constexpr std::uint32_t kFrames = 256;
constexpr double kRate = 48000.0;
constexpr float kSystemLevel = 0.25f;
constexpr double kToneHz = 1000.0;
constexpr float kToneLevel = 0.5f;

// The loopback (the default output, so system audio plays into it) and a 4x4 interface; the
// mix is laid out in the cells before start, so only the safety mute glides.
class EngineEndToEnd : public ::testing::Test {
protected:
    TestWorld w;
    AudioObjectID loopbackID = w.addLoopback();
    AudioObjectID interfaceID = w.add(TestDevice("Studio", 4, 4).bufferFrames(kFrames));
    RouterEngine engine;

    void SetUp() override {
        w->setDefaultOutputDevice(loopbackID);
        w->setInputSignal(interfaceID, 0, {kToneLevel, kToneHz}); // In 1
        w->setInputSignal(interfaceID, 1, {0.2f, 0.0});           // In 2, muted below
        w->setInputSignal(interfaceID, 2, {0.1f, 0.0});           // In 3
        auto& s = engine.shared.sources;
        s[0].gain.setValue(0.8f); // System: pair 0 only
        s[0].sends[1].setValue(false);
        s[1].gain.setValue(0.5f); // In 1: panned, both pairs
        s[1].panLeft.setValue(0.3f);
        s[1].panRight.setValue(0.9f);
        s[2].muted.setValue(true);
        s[3].sends[0].setValue(false); // In 3: pair 1 only
        engine.shared.pairGain[1].setValue(0.5f);
    }

    void start(bool safetyMute) {
        const AudioDeviceInfo iface = w.info(interfaceID), loop = w.info(loopbackID);
        engine.start(iface, loop, MixerSourceDiscovery::sources(loop, iface), {}, safetyMute,
                     kRate);
        ASSERT_TRUE(engine.state.isRunning());
        ASSERT_EQ(engine.routes().size(), 5u);
    }
    AudioObjectID aggregate() const {
        return *w.world.deviceWithUID(AudioDevices::ownAggregateUID());
    }

    // The four interface outputs of the last cycle against the mix the cells describe.
    void expectMix(float system) const {
        const double start = static_cast<double>((w.world.cyclesRun(aggregate()) - 1) * kFrames);
        std::vector<std::vector<float>> out;
        for (std::uint32_t ch = 0; ch < 4; ++ch)
            out.push_back(w.world.lastOutput(interfaceID, ch));
        for (std::uint32_t k = 0; k < kFrames; ++k) {
            const float tone =
                kToneLevel * static_cast<float>(
                                 std::sin(2.0 * std::numbers::pi * kToneHz * (start + k) / kRate));
            const float in1 = 0.5f * tone;
            ASSERT_NEAR(out[0][k], 0.8f * system + 0.3f * in1, 1e-4f) << k;
            ASSERT_NEAR(out[1][k], 0.8f * system + 0.9f * in1, 1e-4f) << k;
            ASSERT_NEAR(out[2][k], 0.5f * (0.3f * in1 + 0.1f), 1e-4f) << k;
            ASSERT_NEAR(out[3][k], 0.5f * (0.9f * in1 + 0.1f), 1e-4f) << k;
        }
    }
};

TEST_F(EngineEndToEnd, InterfaceOutputsCarryTheMixOfSystemAudioAndInputs) {
    w->systemAudio().play(SystemAudioPlayer::Programme::signal, {kSystemLevel, 0.0});
    start(false);
    w->runCycles(40); // the muted source's 20 ms glide down has long ended
    expectMix(kSystemLevel);
    // Input peaks are taken before gain and mute.
    EXPECT_NEAR(engine.shared.sources[0].peak[0].value(), kSystemLevel, 1e-6f);
    EXPECT_NEAR(engine.shared.sources[2].peak[0].value(), 0.2f, 1e-6f);
    EXPECT_NEAR(engine.shared.sources[1].peak[1].value(), kToneLevel, 1e-3f);
    // The engine plays nothing back into the loopback.
    for (std::uint32_t ch = 0; ch < 2; ++ch)
        for (float v : w->lastOutput(loopbackID, ch))
            ASSERT_EQ(v, 0.0f);
}

TEST_F(EngineEndToEnd, ChangingTheCellsWhileRunningReachesTheOutputs) {
    w->systemAudio().play(SystemAudioPlayer::Programme::signal, {kSystemLevel, 0.0});
    start(false);
    w->runCycles(2);
    engine.shared.sources[3].sends[0].setValue(true); // In 3 joins pair 0 at once
    engine.shared.pairMuted[1].setValue(true);        // pair 1 glides to silence
    w->runCycles(40);
    const auto main = w->lastOutput(interfaceID, 0);
    const auto line = w->lastOutput(interfaceID, 2);
    const float before = 0.8f * kSystemLevel + 0.1f;
    for (std::uint32_t k = 0; k < kFrames; ++k) {
        const double start = static_cast<double>((w->cyclesRun(aggregate()) - 1) * kFrames);
        const float tone =
            kToneLevel *
            static_cast<float>(std::sin(2.0 * std::numbers::pi * kToneHz * (start + k) / kRate));
        ASSERT_NEAR(main[k], before + 0.3f * 0.5f * tone, 1e-4f) << k;
        ASSERT_NEAR(line[k], 0.0f, 1e-4f) << k;
    }
}

TEST_F(EngineEndToEnd, TheSafetyMuteOpensWhenSystemAudioArrives) {
    start(true);
    // Over two seconds of silent System audio the outputs stay shut, deadline or not.
    w->runCycles(static_cast<int>(2 * kRate / kFrames));
    EXPECT_TRUE(engine.shared.safetyMuted.value());
    for (std::uint32_t ch = 0; ch < 4; ++ch)
        for (float v : w->lastOutput(interfaceID, ch))
            ASSERT_EQ(v, 0.0f) << ch;
    EXPECT_GT(engine.shared.sources[1].peak[0].value(), 0.0f); // the inputs are there all the same

    w->systemAudio().play(SystemAudioPlayer::Programme::signal, {kSystemLevel, 0.0});
    w->runCycles(1);
    EXPECT_FALSE(engine.shared.safetyMuted.value());
    EXPECT_GT(std::abs(w->lastOutput(interfaceID, 0).back()), 0.0f); // opening in that very cycle
    w->runCycles(40);
    expectMix(kSystemLevel);
}

TEST_F(EngineEndToEnd, WithoutASystemSourceTheSafetyMuteOpensByTimeAlone) {
    const AudioDeviceInfo iface = w.info(interfaceID), loop = w.info(loopbackID);
    engine.start(iface, loop, MixerSourceDiscovery::sources(std::nullopt, iface), {}, true, kRate);
    ASSERT_TRUE(engine.state.isRunning());
    ASSERT_EQ(engine.systemSourceIndex(), -1);
    const int deadlineCycles = static_cast<int>(1.5 * kRate / kFrames); // 281.25
    w->runCycles(deadlineCycles);
    EXPECT_TRUE(engine.shared.safetyMuted.value());
    w->runCycles(1);
    EXPECT_FALSE(engine.shared.safetyMuted.value());
}

} // namespace
