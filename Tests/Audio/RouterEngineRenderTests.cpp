#include "Audio/RouterEngine.hpp"
#include "Support/Buffers.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <vector>

using namespace vessik;
using vessik::testing::BufferSet;
using Route = RouterEngine::SourceRoute;

namespace {

constexpr double kRate = 48000.0;

// Interface inputs 0..3 as four mono buffers, the loopback's two inputs (4, 5) as one
// interleaved stereo buffer; the interface's four outputs interleaved in one buffer,
// followed by the loopback's two outputs.
struct Rig {
    explicit Rig(int frames = 256) : in({1, 1, 1, 1, 2}, frames), out({4, 2}, frames) {}
    RouterEngine engine;
    BufferSet in;
    BufferSet out;

    void configure(std::vector<Route> routes, int systemIndex = -1, bool safety = false) {
        engine.configureRun(std::move(routes), 0, 4, systemIndex, kRate, safety);
    }
    void render() { ASSERT_EQ(engine.render(in.list(), out.list()), 0); }
    void renderFor(double seconds) {
        const int cycles = static_cast<int>(std::ceil(seconds * kRate / in.frames()));
        for (int i = 0; i < cycles; ++i) render();
    }
    FXDeviceSettings analyzer(bool enabled = true) {
        FXDeviceSettings d(FXDeviceKind::analyzer);
        d.enabled = enabled;
        return d;
    }
};

} // namespace

TEST(RenderCycle, SkipsOutOfRangeCyclesWithoutTouchingAnything) {
    struct Case { const char* name; int channels; std::uint32_t bytes; bool noBuffers; };
    const Case cases[] = {
        {"zero bytes", 4, 0, false},
        {"too many frames", 4, 8193 * 4 * 4, false},
        {"fewer bytes than one frame", 4, 15, false},
        {"no output buffer", 4, 256 * 16, true},
    };
    for (const auto& c : cases) {
        Rig rig;
        rig.configure({{0, 1}}, -1, true);
        rig.in.setChannel(0, 0.5f);
        std::vector<float> big(8193 * 4, 0.25f);
        rig.out.buffer(0).byteSize = c.bytes;
        rig.out.buffer(0).data = big.data();
        if (c.noBuffers) rig.out.list()->count = 0;
        rig.render();
        for (float v : big) ASSERT_EQ(v, 0.25f) << c.name;
        EXPECT_EQ(rig.out.at(4, 0), 0.0f) << c.name; // second buffer untouched (was zero)
        EXPECT_EQ(rig.engine.shared.sources[0].peak[0].value(), 0.0f) << c.name;
        EXPECT_EQ(rig.engine.safetyFramesElapsed(), 0) << c.name;
        EXPECT_EQ(rig.engine.shared.spectrum.cursor(), 0u) << c.name;
    }
}

TEST(RenderCycle, UnitySourcesSumIntoTheirPair) {
    Rig rig;
    // A stereo source on the loopback inputs and two mono interface inputs, all to pair 0 only.
    rig.configure({{4, 2}, {0, 1}, {3, 1}}, 0);
    for (auto& s : rig.engine.shared.sources) s.sends[1].setValue(false);
    rig.in.generate(4, [](int k) { return 0.001f * k; });
    rig.in.generate(5, [](int k) { return -0.002f * k; });
    rig.in.setChannel(0, 0.25f);
    rig.in.setChannel(3, 0.125f);
    // Garbage in the output buffers must be cleared first.
    for (int ch = 0; ch < 6; ++ch) rig.out.setChannel(ch, 9.0f);
    rig.render();
    for (int k = 0; k < 256; ++k) {
        ASSERT_FLOAT_EQ(rig.out.at(0, k), 0.001f * k + 0.25f + 0.125f);
        ASSERT_FLOAT_EQ(rig.out.at(1, k), -0.002f * k + 0.25f + 0.125f);
        ASSERT_EQ(rig.out.at(2, k), 0.0f);
        ASSERT_EQ(rig.out.at(3, k), 0.0f);
        ASSERT_EQ(rig.out.at(4, k), 0.0f); // loopback outputs are not the interface's
    }
    EXPECT_FLOAT_EQ(rig.engine.shared.sources[0].peak[0].value(), 0.255f);
    EXPECT_FLOAT_EQ(rig.engine.shared.sources[1].peak[1].value(), 0.25f); // mono: both sides
    EXPECT_FLOAT_EQ(rig.engine.shared.channelPeak[0].value(), 0.001f * 255 + 0.375f);
}

TEST(RenderCycle, MonoSourceIsPannedOntoBothSidesOfEveryPair) {
    Rig rig;
    rig.configure({{3, 1}});
    // Unequal factors, so the left side cannot pass for the right one.
    rig.engine.shared.sources[0].panLeft.setValue(0.8f);
    rig.engine.shared.sources[0].panRight.setValue(0.6f);
    rig.in.setChannel(3, 0.5f);
    rig.render();
    for (int ch = 0; ch < 4; ++ch)
        EXPECT_FLOAT_EQ(rig.out.at(ch, 100), 0.5f * (ch % 2 == 0 ? 0.8f : 0.6f)) << ch;
    // While the gain glides, both sides still take their own factor.
    rig.engine.shared.sources[0].gain.setValue(0.25f);
    rig.render();
    for (int k : {0, 100, 255}) {
        const float left = rig.out.at(0, k);
        EXPECT_LT(left, 0.4f) << k;
        for (int ch = 0; ch < 4; ++ch)
            EXPECT_FLOAT_EQ(rig.out.at(ch, k), left * (ch % 2 == 0 ? 1.0f : 0.75f)) << ch << " at " << k;
    }
}

TEST(RenderCycle, GainChangesGlideOverTwentyMilliseconds) {
    Rig rig(960); // exactly 20 ms at 48 kHz
    rig.configure({{0, 1}});
    rig.in.setChannel(0, 1.0f);
    rig.engine.shared.sources[0].gain.setValue(0.0f);
    rig.render();
    EXPECT_NEAR(rig.out.at(0, 959), std::exp(-1.0f), 0.002f);
    EXPECT_GT(rig.out.at(0, 0), 0.99f);
    // Muting glides the same way, and a muted source still reports its input.
    rig.engine.shared.sources[0].gain.setValue(1.0f);
    rig.renderFor(0.5);
    rig.engine.shared.sources[0].peak[0].take();
    rig.engine.shared.sources[0].muted.setValue(true);
    rig.render();
    EXPECT_NEAR(rig.out.at(0, 959), std::exp(-1.0f), 0.002f);
    rig.renderFor(0.5);
    EXPECT_LT(std::fabs(rig.out.at(0, 959)), 1e-6f);
    EXPECT_EQ(rig.engine.shared.sources[0].peak[0].value(), 1.0f);
}

TEST(RenderCycle, SkipsRoutesAndPairsThatCannotBeLocated) {
    Rig rig;
    // Route 0 reads past the input list; route 1 is a stereo route whose right channel is missing.
    rig.configure({{40, 1}, {5, 2}, {0, 1}});
    rig.in.setChannel(0, 0.5f);
    rig.in.setChannel(5, 0.7f);
    // Only the first pair exists on a two-output interface.
    rig.engine.configureRun({{40, 1}, {5, 2}, {0, 1}}, 0, 2, -1, kRate, false);
    rig.render();
    EXPECT_FLOAT_EQ(rig.out.at(0, 10), 0.5f);
    EXPECT_EQ(rig.out.at(2, 10), 0.0f);
    EXPECT_EQ(rig.engine.shared.sources[1].peak[0].value(), 0.0f);
    EXPECT_EQ(rig.engine.shared.channelPeak[2].value(), 0.0f);
    // A buffer without data is absent too.
    rig.in.buffer(0).data = nullptr;
    rig.render();
    EXPECT_EQ(rig.out.at(0, 10), 0.0f);
}

TEST(RenderCycle, SafetyMuteOpensWhenSystemAudioArrivesAfterTheSettleTime) {
    Rig rig(480); // 10 ms cycles
    rig.configure({{4, 2}, {0, 1}}, 0, true);
    rig.in.setChannel(4, 0.01f);
    rig.in.setChannel(0, 0.3f);
    for (int i = 0; i < 34; ++i) {
        rig.render();
        ASSERT_TRUE(rig.engine.shared.safetyMuted.value()) << i;
        ASSERT_EQ(rig.out.at(0, 479), 0.0f) << i;
    }
    rig.render(); // 35 x 480 = 16800 = 0.35 s: opens within this cycle
    EXPECT_FALSE(rig.engine.shared.safetyMuted.value());
    EXPECT_GT(rig.out.at(0, 479), 0.0f);
    rig.renderFor(0.3);
    EXPECT_NEAR(rig.out.at(0, 479), 0.31f, 1e-4f);
}

TEST(RenderCycle, SafetyMuteStaysShutWhileSystemAudioIsSilent) {
    Rig rig(480);
    rig.configure({{4, 2}, {0, 1}}, 0, true);
    rig.in.setChannel(4, 0.002f); // at, not above, the threshold
    rig.in.setChannel(0, 0.3f);
    rig.renderFor(3.0);
    EXPECT_TRUE(rig.engine.shared.safetyMuted.value());
    EXPECT_EQ(rig.out.at(0, 479), 0.0f);
    // The main thread may open it at any time.
    rig.engine.shared.safetyMuted.setValue(false);
    rig.renderFor(0.2);
    EXPECT_GT(rig.out.at(0, 479), 0.29f);
}

TEST(RenderCycle, SafetyMuteWithoutASystemSourceOpensAtTheDeadline) {
    Rig rig(480);
    rig.configure({{0, 1}}, -1, true);
    rig.in.setChannel(0, 0.3f);
    for (int i = 0; i < 149; ++i) rig.render();
    EXPECT_TRUE(rig.engine.shared.safetyMuted.value());
    rig.render(); // 150 x 480 = 72000 = 1.5 s
    EXPECT_FALSE(rig.engine.shared.safetyMuted.value());
}

TEST(RenderCycle, WithoutAnEnabledDeviceTheBusIsIgnored) {
    Rig rig;
    rig.configure({{0, 1}});
    rig.in.setChannel(0, 0.5f);
    const FXDeviceSettings rack[] = {rig.analyzer(false)};
    rig.engine.fx.publish(rack);
    rig.engine.fx.sourceSend[0].setValue(1.0f);
    rig.engine.fx.pairReturn[0].setValue(1.0f);
    rig.engine.fx.pairDry[0].setValue(0.25f);
    rig.engine.shared.pairGain[0].setValue(0.5f);
    rig.configure({{0, 1}}); // pair gains start at their values
    rig.render();
    EXPECT_FLOAT_EQ(rig.out.at(0, 100), 0.25f); // gain x pair mix, dry ignored
    EXPECT_EQ(rig.engine.fxRack.taps[0].cursor(), 256u);
    EXPECT_EQ(rig.engine.fx.outputPeak[0].value(), 0.0f);
}

TEST(RenderCycle, ReturnAndDryShapeThePairOutputWhileTheRackIsActive) {
    struct Case { float ret, dry, expected; };
    // Source 0.5 sent to the bus at 0.5; an enabled analyser passes the bus unchanged (0.25).
    const Case cases[] = {{1.0f, 0.5f, 0.8f * (0.25f + 0.5f * 0.5f)},
                          {0.0f, 0.5f, 0.8f * 0.5f},
                          {0.5f, 0.0f, 0.8f * 0.125f}};
    for (const auto& c : cases) {
        Rig rig;
        rig.in.setChannel(0, 0.5f);
        const FXDeviceSettings rack[] = {rig.analyzer(true)};
        rig.engine.fx.publish(rack);
        rig.engine.fx.sourceSend[0].setValue(0.5f);
        rig.engine.fx.pairReturn[0].setValue(c.ret);
        rig.engine.fx.pairDry[0].setValue(c.dry);
        rig.engine.shared.pairGain[0].setValue(0.8f);
        rig.configure({{0, 1}});
        rig.render();
        EXPECT_FLOAT_EQ(rig.out.at(0, 100), c.expected) << c.ret << " " << c.dry;
        EXPECT_FLOAT_EQ(rig.engine.fx.outputPeak[0].value(), 0.25f);
        float tapped[256];
        ASSERT_TRUE(rig.engine.fxRack.taps[0].readNewest(tapped, 256));
        EXPECT_FLOAT_EQ(tapped[100], 0.25f);
    }
}

TEST(RenderCycle, PairSendIsTakenBeforeThePairGain) {
    Rig rig;
    rig.in.setChannel(0, 0.5f);
    const FXDeviceSettings rack[] = {rig.analyzer(true)};
    rig.engine.fx.publish(rack);
    rig.engine.fx.pairSend[0].setValue(0.5f);
    rig.engine.fx.pairReturn[1].setValue(1.0f);
    rig.engine.fx.pairDry[1].setValue(0.0f);
    rig.engine.shared.pairGain[0].setValue(0.1f);
    rig.engine.shared.sources[0].sends[1].setValue(false);
    rig.configure({{0, 1}});
    rig.render();
    EXPECT_FLOAT_EQ(rig.engine.fx.outputPeak[0].value(), 0.25f); // 0.5 x the ungained mix
    EXPECT_FLOAT_EQ(rig.out.at(2, 10), 0.25f);                   // pair 1 hears only the return
}

TEST(RenderCycle, SpectrumTapGetsTheMeanOfTheChosenPairs) {
    Rig rig;
    rig.configure({{0, 1}, {1, 1}});
    rig.in.setChannel(0, 0.4f);
    rig.in.setChannel(1, 0.2f);
    rig.engine.shared.sources[0].sends[1].setValue(false); // pair 0: 0.6, pair 1: 0.2
    float got[256];
    rig.render();
    ASSERT_TRUE(rig.engine.shared.spectrum.readNewest(got, 256));
    EXPECT_FLOAT_EQ(got[7], (0.6f + 0.6f + 0.2f + 0.2f) / 4);
    rig.engine.shared.pairToSpectrum[0].setValue(false);
    rig.render();
    ASSERT_TRUE(rig.engine.shared.spectrum.readNewest(got, 256));
    EXPECT_FLOAT_EQ(got[7], 0.2f);
    rig.engine.shared.pairToSpectrum[1].setValue(false);
    rig.render();
    ASSERT_TRUE(rig.engine.shared.spectrum.readNewest(got, 256));
    EXPECT_EQ(got[7], 0.0f);
    EXPECT_EQ(rig.engine.shared.spectrum.cursor(), 3u * 256u);
}

TEST(RenderCycle, ChannelLookupWalksBuffersAndStrides) {
    BufferSet set({2, 1, 3}, 4);
    struct Case { int index; int buffer; int offset; int stride; };
    const Case cases[] = {{0, 0, 0, 2}, {1, 0, 1, 2}, {2, 1, 0, 1}, {3, 2, 0, 3}, {5, 2, 2, 3}};
    for (const auto& c : cases) {
        auto ref = RouterEngine::channel(set.list(), c.index);
        EXPECT_EQ(ref.base, static_cast<float*>(set.buffer(c.buffer).data) + c.offset) << c.index;
        EXPECT_EQ(ref.stride, c.stride) << c.index;
    }
    EXPECT_EQ(RouterEngine::channel(set.list(), 6).base, nullptr);
    EXPECT_EQ(RouterEngine::channel(set.list(), 6).stride, 1);
    EXPECT_EQ(RouterEngine::channel(nullptr, 0).base, nullptr);
    EXPECT_EQ(RouterEngine::ioProc(0, nullptr, set.list(), nullptr, set.list(), nullptr, nullptr), 0);
}

TEST(RenderCycle, ChannelsReachOnlyAsFarAsTheirBuffers) {
    BufferSet set({3, 1}, 10);
    set.buffer(0).byteSize = 4 * (3 * 10 + 1); // one sample of an eleventh frame
    set.buffer(1).byteSize = 4 * 4;
    struct Case { int index; int frames; };
    for (const Case c : {Case{0, 11}, Case{1, 10}, Case{2, 10}, Case{3, 4}})
        EXPECT_EQ(RouterEngine::channel(set.list(), c.index).frames, c.frames) << c.index;
    AudioBufferList noBuffers{2, nullptr};
    EXPECT_EQ(RouterEngine::channel(&noBuffers, 0).base, nullptr);
}

// The first output buffer sets the cycle's length; every other buffer is read and written
// only within its own size, whatever the first one says.
TEST(RenderCycle, ShorterBuffersAreFilledWithWhatFits) {
    Rig rig;
    // Pair 0 in the first buffer, pair 1 in a second one that declares 64 frames.
    BufferSet out({2, 2}, 256);
    rig.engine.configureRun({{0, 1}, {4, 2}}, 0, 4, -1, kRate, false);
    rig.in.setChannel(0, 0.25f);
    rig.in.setChannel(4, 0.5f);
    rig.in.setChannel(5, 0.5f);
    // The first input buffer holds 32 frames; what lies beyond them is not its audio.
    rig.in.buffer(0).byteSize = 32 * 4;
    for (int k = 32; k < 256; ++k) rig.in.at(0, k) = 8.0f;
    out.buffer(1).byteSize = 64 * 2 * 4;
    for (int k = 0; k < 256; ++k) out.at(2, k) = out.at(3, k) = 9.0f;
    ASSERT_EQ(rig.engine.render(rig.in.list(), out.list()), 0);
    for (int k = 0; k < 256; ++k) {
        ASSERT_FLOAT_EQ(out.at(0, k), (k < 32 ? 0.25f : 0.0f) + 0.5f) << k;
        ASSERT_FLOAT_EQ(out.at(2, k), k < 64 ? (k < 32 ? 0.75f : 0.5f) : 9.0f) << k;
        ASSERT_FLOAT_EQ(out.at(3, k), k < 64 ? (k < 32 ? 0.75f : 0.5f) : 9.0f) << k;
    }
    EXPECT_EQ(rig.engine.shared.sources[0].peak[0].value(), 0.25f);
    // An input list that claims buffers but has none is skipped like a missing channel.
    AudioBufferList noBuffers{5, nullptr};
    ASSERT_EQ(rig.engine.render(&noBuffers, out.list()), 0);
    EXPECT_EQ(out.at(0, 0), 0.0f);
}

// A glide that took a non-finite value must recover once the value is put back.
TEST(RenderCycle, AGainGlideThatWentNonFiniteLandsOnItsTarget) {
    const struct {
        const char* name;
        bool pair;
        float bad;
    } cases[] = {
        {"source NaN", false, std::nanf("")},
        {"source +inf", false, INFINITY},
        {"pair NaN", true, std::nanf("")},
        {"pair -inf", true, -INFINITY},
    };
    for (const auto& c : cases) {
        Rig rig;
        rig.configure({{0, 1}});
        rig.in.setChannel(0, 0.5f);
        AtomicFloat& gain = c.pair ? rig.engine.shared.pairGain[0] : rig.engine.shared.sources[0].gain;
        gain.setValue(c.bad);
        rig.render();
        gain.setValue(1.0f);
        rig.render();
        rig.renderFor(0.2);
        EXPECT_FLOAT_EQ(rig.out.at(0, 255), 0.5f) << c.name;
        EXPECT_TRUE(std::isfinite(rig.engine.smoothedSourceGain(0))) << c.name;
        EXPECT_TRUE(std::isfinite(rig.engine.smoothedPairGain(0))) << c.name;
    }
}
