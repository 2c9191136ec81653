/*
 * Runs the effect chain over stereo buffers in memory and checks the settings around it: clamping,
 * JSON coding and publishing. In the audio tests a rack of device settings becomes a snapshot,
 * which the chain applies in place to the left and right buffers once prepare has set the sample
 * rate. Expected sound comes from a stand-alone unit fed the same input, or from silent input,
 * where any output must be stored state. The chain carries that state from one call to the next,
 * so the order of calls is part of each audio test.
 */
#include "Audio/FXChain.hpp"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

using namespace vessik;

namespace {

// Fields other than kind and enabled keep their defaults, so a test sets just the values it
// depends on.
FXDeviceSettings device(FXDeviceKind kind, bool enabled = true) {
    FXDeviceSettings d(kind);
    d.enabled = enabled;
    return d;
}

// Both channels get the same length at construction, which lets one frame count describe the two
// raw pointers handed to process.
struct Bus {
    explicit Bus(int frames) : left(static_cast<std::size_t>(frames)), right(static_cast<std::size_t>(frames)) {}
    std::vector<float> left, right;
    int frames() const { return static_cast<int>(left.size()); }
    // Clears first, so frame 0 holds the only sound. The right channel is negated, which makes the
    // mono sum zero. Needs at least one frame.
    void impulse(float v = 1.0f) {
        silence();
        left[0] = v;
        right[0] = -v;
    }
    void silence() {
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
    }
    // The same seed gives the same samples, which is how two buses receive equal input. The shift
    // leaves 24 bits, which a float holds exactly, so left lies in [-0.5, 0.5). Right is minus
    // half of left, so the mono mean is a quarter of left and does not cancel.
    void noise(unsigned seed) {
        for (int k = 0; k < frames(); ++k) {
            seed = seed * 1664525u + 1013904223u;
            left[k] = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
            right[k] = -left[k] * 0.5f;
        }
    }
    // Squaring keeps channels of opposite sign from cancelling, as a plain sum would let them do
    // after impulse().
    float energy() const {
        float e = 0.0f;
        for (int k = 0; k < frames(); ++k) e += left[k] * left[k] + right[k] * right[k];
        return e;
    }
};

} // namespace

TEST(FXChainSnapshot, KeepsTheFirstFourDevicesClamped) {
    std::vector<FXDeviceSettings> rack;
    for (int i = 0; i < 6; ++i) rack.push_back(device(FXDeviceKind::delay));
    rack[0].delay.timeMs = 3.0f;
    rack[0].delay.feedback = 1.2f;
    rack[0].delay.pan = -3.0f;
    rack[0].delay.dampHz = 30000.0f;
    rack[1].delay.level = std::nanf("");
    // This device is a delay, yet its reverb block is clamped too: the blocks a device is not
    // using must also be in range, since its kind can change later.
    rack[1].reverb.tapCount = 40;
    rack[2].eq.outputDB = -20.0f;
    const FXChainSnapshot s(rack);
    EXPECT_EQ(s.count, 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(s.slots[i].id, rack[i].id);
    EXPECT_EQ(s.slots[0].delay.timeMs, 5.0f);
    EXPECT_EQ(s.slots[0].delay.feedback, 0.95f);
    EXPECT_EQ(s.slots[0].delay.pan, -1.0f);
    EXPECT_EQ(s.slots[0].delay.dampHz, 18000.0f);
    EXPECT_EQ(s.slots[1].delay.level, DelayParameters{}.level); // not a number: the default
    EXPECT_EQ(s.slots[1].reverb.tapCount, 16);
    EXPECT_EQ(s.slots[2].eq.outputDB, -12.0f);
    // Values already in range must pass through unchanged.
    EXPECT_EQ(s.slots[3].delay, rack[3].delay);
}

// One enabled device is enough, wherever it stands in the rack: in the mixed case the first is off
// and the second on.
TEST(FXChainSnapshot, IsActiveOnlyWithAnEnabledDeviceInItsCount) {
    const FXChainSnapshot empty(std::vector<FXDeviceSettings>{});
    EXPECT_EQ(empty.count, 0);
    EXPECT_FALSE(empty.isActive());
    const std::vector<FXDeviceSettings> off{device(FXDeviceKind::eq, false)};
    EXPECT_FALSE(FXChainSnapshot(off).isActive());
    const std::vector<FXDeviceSettings> mixed{device(FXDeviceKind::eq, false), device(FXDeviceKind::delay)};
    EXPECT_TRUE(FXChainSnapshot(mixed).isActive());
    // Slots beyond the count never count, whatever they hold.
    FXChainSnapshot s(off);
    // The rack held one device, so the count is 1 and slot 2 lies outside it.
    s.slots[2].enabled = true;
    EXPECT_FALSE(s.isActive());
}

TEST(FXDeviceSettings, DecodesMissingKeysToTheirDefaults) {
    FXDeviceSettings d;
    fromJson(Json::parse(R"({"kind": "delay"})"), d);
    EXPECT_EQ(d.kind, FXDeviceKind::delay);
    EXPECT_TRUE(d.enabled);
    EXPECT_TRUE(d.expanded);
    EXPECT_EQ(d.editPage, FXEditPage::reverb);
    EXPECT_EQ(d.reverb, FXParameters{});
    EXPECT_EQ(d.delay, DelayParameters{});
    EXPECT_EQ(d.eq, EQParameters{});
    FXDeviceSettings other;
    fromJson(Json::parse(R"({"kind": "delay"})"), other);
    EXPECT_NE(d.id, other.id); // a fresh id each time
}

TEST(FXDeviceSettings, RoundTripsThroughJSON) {
    FXDeviceSettings d(FXDeviceKind::analyzer);
    d.enabled = false;
    d.expanded = false;
    d.editPage = FXEditPage::gate;
    // Neither 123.456 nor 0.1 has an exact binary form, so the comparison at the end also proves
    // that the written digits restore the same float.
    d.delay.timeMs = 123.456f;
    d.reverb.decaySeconds = 0.1f;
    const Json j = toJson(d);
    for (const char* key : {"id", "kind", "enabled", "reverb", "delay", "eq", "editPage", "expanded"})
        EXPECT_TRUE(j.contains(key)) << key;
    EXPECT_EQ(j["kind"], "analyzer");
    // A UUID as text is 32 hex digits and 4 hyphens.
    EXPECT_EQ(j["id"].get<std::string>().size(), 36u);
    FXDeviceSettings back;
    fromJson(Json::parse(j.dump()), back);
    EXPECT_EQ(back, d);
}

// An error inside a nested block is reported as a dotted path such as delay.timeMs, while a block
// that is itself of the wrong type is reported by its own name.
TEST(FXDeviceSettings, WrongTypesAndUnknownTextsFailNamingTheKey) {
    struct Case { const char* json; const char* key; };
    const Case cases[] = {
        {R"({"kind": "chorus"})", "kind"},
        {R"({"kind": 1})", "kind"},
        {R"({"enabled": "yes"})", "enabled"},
        {R"({"editPage": "main"})", "editPage"},
        {R"({"id": "not-a-uuid"})", "id"},
        {R"({"delay": {"timeMs": "long"}})", "delay.timeMs"},
        {R"({"reverb": 3})", "reverb"},
    };
    for (const auto& c : cases) {
        FXDeviceSettings d;
        // Caught by hand because the key inside the exception is checked; ADD_FAILURE is reached
        // only if decoding returned normally.
        try {
            fromJson(Json::parse(c.json), d);
            ADD_FAILURE() << c.json << " decoded";
        } catch (const DecodingError& e) {
            EXPECT_EQ(e.key(), c.key) << c.json;
        }
    }
}

TEST(FXChain, AnalyserSeesTheBusAfterTheDevicesBeforeIt) {
    FXChain chain;
    chain.prepare(48000.0);
    std::vector<FXDeviceSettings> rack{device(FXDeviceKind::eq), device(FXDeviceKind::analyzer)};
    rack[0].eq.band0.gainDB = 9.0f;
    rack[0].eq.band2.gainDB = -6.0f;
    const FXChainSnapshot snap(rack);

    // The reference reads its settings from the snapshot rather than the rack, so both EQs work
    // from the same clamped values.
    EQUnit reference;
    reference.prepare(48000.0f);
    Bus bus(512), expected(512);
    bus.noise(7);
    expected.noise(7);
    chain.process(bus.left.data(), bus.right.data(), 512, snap);
    reference.process(expected.left.data(), expected.right.data(), 512, snap.slots[0].eq);
    // Exact equality also shows that the analyzer after the EQ leaves the audio untouched.
    EXPECT_EQ(bus.left, expected.left);
    EXPECT_EQ(bus.right, expected.right);
    std::vector<float> tapped(512);
    ASSERT_TRUE(chain.taps[1].readNewest(tapped.data(), 512));
    // The tap stores the mean of the two channels as they stand after the EQ.
    for (int k = 0; k < 512; ++k) ASSERT_FLOAT_EQ(tapped[k], (expected.left[k] + expected.right[k]) * 0.5f);
    // Slot 0 holds an EQ, so its tap must not have advanced.
    EXPECT_EQ(chain.taps[0].cursor(), 0u);
}

TEST(FXChain, ADisabledDeviceIsBypassed) {
    FXChain chain;
    chain.prepare(48000.0);
    const std::vector<FXDeviceSettings> rack{device(FXDeviceKind::reverb, false), device(FXDeviceKind::delay)};
    DelayUnit reference;
    reference.prepare(48000.0f);
    Bus bus(1024), expected(1024);
    // Forty buffers in a row compare the delay's carried state as well as its response to a single
    // buffer.
    for (int cycle = 0; cycle < 40; ++cycle) {
        bus.noise(cycle);
        expected.noise(cycle);
        chain.process(bus.left.data(), bus.right.data(), 1024, FXChainSnapshot(rack));
        // The reference gets the unclamped rack values; this matches because the defaults are
        // already in range.
        reference.process(expected.left.data(), expected.right.data(), 1024, rack[1].delay);
        ASSERT_EQ(bus.left, expected.left) << cycle;
    }
}

TEST(FXChain, AKindChangeStartsTheNewKindsUnitFromSilence) {
    FXChain chain;
    chain.prepare(48000.0);
    std::vector<FXDeviceSettings> rack{device(FXDeviceKind::delay)};
    // 10 ms is 480 frames at 48 kHz, so echoes fall inside a 1024-frame buffer, and the high
    // feedback keeps them going.
    rack[0].delay.timeMs = 10.0f;
    rack[0].delay.feedback = 0.9f;
    Bus bus(1024);
    bus.impulse();
    chain.process(bus.left.data(), bus.right.data(), 1024, FXChainSnapshot(rack));
    bus.silence();
    chain.process(bus.left.data(), bus.right.data(), 1024, FXChainSnapshot(rack)); // echo in flight
    EXPECT_GT(bus.energy(), 0.0f);

    rack[0].kind = FXDeviceKind::reverb;
    bus.silence();
    chain.process(bus.left.data(), bus.right.data(), 1024, FXChainSnapshot(rack));
    EXPECT_EQ(chain.previousKind(0), FXDeviceKind::reverb);
    rack[0].kind = FXDeviceKind::delay;
    // Ten buffers are 10240 frames, over 21 delay times, so a leftover echo has ample time to
    // surface. Cleared memory fed with silence gives exactly zero, hence no tolerance.
    for (int i = 0; i < 10; ++i) {
        bus.silence();
        chain.process(bus.left.data(), bus.right.data(), 1024, FXChainSnapshot(rack));
        ASSERT_EQ(bus.energy(), 0.0f) << "the old echo came back after " << i << " cycles";
    }
}

TEST(FXChain, ASlotThatLeavesTheRackIsCleared) {
    FXChain chain;
    chain.prepare(48000.0);
    std::vector<FXDeviceSettings> rack{device(FXDeviceKind::eq), device(FXDeviceKind::eq),
                                       device(FXDeviceKind::delay)};
    rack[2].delay.feedback = 0.9f;
    Bus bus(1024);
    bus.impulse();
    chain.process(bus.left.data(), bus.right.data(), 1024, FXChainSnapshot(rack));
    EXPECT_EQ(chain.previousCount(), 3);
    // The copy keeps the device's id, so the clean restart below can't be put down to a new
    // identity; it has to come from the chain clearing the vacated slot.
    const FXDeviceSettings removed = rack.back();
    rack.pop_back();
    bus.silence();
    chain.process(bus.left.data(), bus.right.data(), 1024, FXChainSnapshot(rack));
    EXPECT_EQ(chain.previousCount(), 2);
    // A slot beyond the current count has no previous kind at all.
    EXPECT_FALSE(chain.previousKind(2).has_value());
    // Put the same delay back: it starts clean, the old echo is gone.
    rack.push_back(removed);
    for (int i = 0; i < 10; ++i) {
        bus.silence();
        chain.process(bus.left.data(), bus.right.data(), 1024, FXChainSnapshot(rack));
        ASSERT_EQ(bus.energy(), 0.0f) << i;
    }
}

TEST(FXChain, SilencedTapsKeepEveryUnitsState) {
    FXChain chain;
    chain.prepare(48000.0);
    std::vector<FXDeviceSettings> rack{device(FXDeviceKind::delay), device(FXDeviceKind::analyzer)};
    rack[0].delay.timeMs = 10.0f;
    Bus bus(1024);
    bus.impulse();
    chain.process(bus.left.data(), bus.right.data(), 1024, FXChainSnapshot(rack));
    const auto tapBefore = chain.taps[1].cursor();

    rack[0].enabled = rack[1].enabled = false;
    const FXChainSnapshot off(rack);
    ASSERT_FALSE(off.isActive());
    // Stands in for process while no device is active. The analyzer's tap moves on by the full
    // frame count although its device is disabled, while the delay's tap stays at zero.
    chain.silenceTaps(1024, off);
    EXPECT_EQ(chain.taps[1].cursor(), tapBefore + 1024);
    EXPECT_EQ(chain.taps[0].cursor(), 0u);

    rack[0].enabled = true;
    bus.silence();
    // The input is silent, so whatever is heard here was stored in the delay during the first
    // call.
    chain.process(bus.left.data(), bus.right.data(), 1024, FXChainSnapshot(rack));
    float echo = 0.0f;
    for (int k = 0; k < 1024; ++k) echo = std::max({echo, std::fabs(bus.left[k]), std::fabs(bus.right[k])});
    EXPECT_GT(echo, 0.01f); // the echo stored before the bypass is still there
}

TEST(FXState, TakesTheNewestOfTwoPublishes) {
    FXState state;
    EXPECT_EQ(state.snapshot().count, 0);
    const std::vector<FXDeviceSettings> one{device(FXDeviceKind::eq)};
    const std::vector<FXDeviceSettings> two{device(FXDeviceKind::delay), device(FXDeviceKind::reverb)};
    state.publish(one);
    state.publish(two);
    // Nothing reads the state between the two publishes, so the first is never seen.
    const FXChainSnapshot& s = state.snapshot();
    EXPECT_EQ(s.count, 2);
    EXPECT_EQ(s.slots[0].id, two[0].id);
    // The version counts publishes, including the one that was skipped.
    EXPECT_EQ(state.version(), 2u);
}
