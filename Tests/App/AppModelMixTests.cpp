/*
 * Checks how settings written to the app model reach the running engine and the saved file. The
 * fixture launches a model on simulated devices; each test then edits sources, pairs, the effects
 * rack or the safety switch through the model, and reads the engine's cells back straight away.
 * Saves are debounced, so tests move a simulated clock with advance, which answers how many saves
 * happened. Counts are meaningful because earlier saves are taken first, in SetUp or by an extra
 * advance before the step under test.
 */
#include "App/Support/ModelFixture.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <gtest/gtest.h>
#include <vector>

namespace vessik::testing {
namespace {

// System (stereo) at 0, then the interface's two mono inputs.
class ModelMix : public ModelFixture {
protected:
    // The devices must exist before launch, since the model builds its source list from what it
    // finds then. A failed ASSERT here stops the test body from running, so tests can index
    // sources 0 to 2 without checking.
    void SetUp() override {
        world.addLoopback();
        addInterface("Studio", 2);
        launch();
        ASSERT_EQ(model->sources().size(), 3u);
        // Takes the save made by the launch itself. Left in place, it would be counted with a
        // test's own saves, and the tests that expect 0 or 1 from advance would be wrong.
        ASSERT_TRUE(takeSave());
    }
    // Looks the cell up through the model on each call, so it reads what the engine holds now.
    // There is no range check: a negative index would turn into a huge one in the cast, so pass 0
    // to 2.
    SourceState& cells(int i) {
        return model->engine().shared.sources[static_cast<std::size_t>(i)];
    }
    // Reads the current settings, changes three fields and writes the whole struct back, so the
    // sends and the effects send keep their values. It also clears the mute; a test about muting
    // has to write the binding itself.
    void setSource(int i, float gainDB, float pan) {
        SourceSettings s = model->sourceBinding(i)();
        s.gainDB = gainDB;
        s.pan = pan;
        s.muted = false;
        model->sourceBinding(i).set(s);
    }
};

// A pan position and the linear gains expected for the two sides.
struct PanCase {
    float pan;
    float left;
    float right;
};

class PanLaw : public ModelMix, public ::testing::WithParamInterface<PanCase> {};

// The expected gains are the cosine and sine of (pan + 1) * pi / 4. Their squares add up to 1 at
// each position, so the power stays the same as a source moves across.
TEST_P(PanLaw, MonoSourcesFollowTheEqualPowerLaw) {
    setSource(1, 0.0f, GetParam().pan);
    EXPECT_NEAR(cells(1).panLeft.value(), GetParam().left, 1e-6f);
    EXPECT_NEAR(cells(1).panRight.value(), GetParam().right, 1e-6f);
}

// Centre pan gives the angle pi / 4, where cosine and sine are both about 0.7071. The tables of
// bad values below use it too, for a source whose pan falls back to the centre.
const float kHalf = std::cos(3.1415925f / 4.0f);
// For pan 0.5 the angle is 1.5 * pi / 4 = 0.375 pi, giving about 0.383 left and 0.924 right.
// Positions beyond the ends count as the ends: 5 gives the same as 1, and -3 the same as -1.
INSTANTIATE_TEST_SUITE_P(Cases, PanLaw,
                         ::testing::Values(PanCase{0.0f, kHalf, kHalf}, PanCase{-1.0f, 1.0f, 0.0f},
                                           PanCase{1.0f, 0.0f, 1.0f}, PanCase{5.0f, 0.0f, 1.0f},
                                           PanCase{-3.0f, 1.0f, 0.0f},
                                           PanCase{0.5f, std::cos(0.375f * 3.1415925f),
                                                   std::sin(0.375f * 3.1415925f)}));

// Source 0 is already stereo, so both its sides stay at exactly 1 whatever pan is written. With
// the mono law, pan -1 would silence its right side.
TEST_F(ModelMix, TheStereoSystemSourceIsNeverPanned) {
    for (float pan : {-1.0f, 0.3f, 1.0f}) {
        setSource(0, 0.0f, pan);
        EXPECT_EQ(cells(0).panLeft.value(), 1.0f);
        EXPECT_EQ(cells(0).panRight.value(), 1.0f);
    }
}

struct GainCase {
    float db;
    float gain;
};

class GainLaw : public ModelMix, public ::testing::WithParamInterface<GainCase> {};

// One level goes to a source and to a pair, and both engine cells must show the same linear gain,
// so a change to the conversion has to hold for both.
TEST_P(GainLaw, SourcesAndPairsShareIt) {
    setSource(1, GetParam().db, 0.0f);
    PairSettings pair = model->pairBinding(1)();
    pair.gainDB = GetParam().db;
    model->pairBinding(1).set(pair);

    EXPECT_NEAR(cells(1).gain.value(), GetParam().gain, 1e-3f);
    EXPECT_NEAR(model->engine().shared.pairGain[1].value(), GetParam().gain, 1e-3f);
}

// Gains are 10^(dB / 20): 6 dB gives 10^0.3 = 1.9953 and -6 dB gives 10^-0.3 = 0.5012. At -80 dB
// and below the expected gain is 0, the bottom of the range meaning silence.
INSTANTIATE_TEST_SUITE_P(Cases, GainLaw,
                         ::testing::Values(GainCase{-80.0f, 0.0f}, GainCase{-120.0f, 0.0f},
                                           GainCase{-79.9f, 1.0116e-4f}, GainCase{0.0f, 1.0f},
                                           GainCase{6.0f, 1.9953f}, GainCase{-6.0f, 0.5012f}));

TEST_F(ModelMix, APairWriteReachesEveryPairCell) {
    // The fields in order are gain, mute, effects send, effects return, feed to the spectrum, and
    // dry level. Each value differs from the pair's default, so a cell that was not pushed shows
    // up.
    model->pairBinding(1).set({-6.0f, true, 0.25f, 0.5f, true, 0.75f});
    const RouterEngine& e = model->engine();
    EXPECT_NEAR(e.shared.pairGain[1].value(), 0.5012f, 1e-4f);
    EXPECT_TRUE(e.shared.pairMuted[1].value());
    EXPECT_EQ(e.fx.pairSend[1].value(), 0.25f);
    EXPECT_EQ(e.fx.pairReturn[1].value(), 0.5f);
    EXPECT_EQ(e.fx.pairDry[1].value(), 0.75f);
    EXPECT_TRUE(e.shared.pairToSpectrum[1].value());
    // Six values changed in one write, yet they make a single save.
    EXPECT_EQ(advance(1.0), 1);

    // Just the two flags differ from the first write, which shows that they are cleared as well as
    // set.
    model->pairBinding(1).set({-6.0f, false, 0.25f, 0.5f, false, 0.75f});
    EXPECT_FALSE(e.shared.pairMuted[1].value());
    EXPECT_FALSE(e.shared.pairToSpectrum[1].value());
}

TEST_F(ModelMix, AnUnchangedPairAssignmentStillPushesAndSaves) {
    // Puts the engine out of step with the model on purpose. Assigning the model's own unchanged
    // list must bring the cell back to 1.0 (0 dB), so the setter may not skip the push when the
    // values compare equal.
    model->engine().shared.pairGain[0].setValue(0.25f);
    model->setPairSettings(model->pairSettings());
    EXPECT_EQ(model->engine().shared.pairGain[0].value(), 1.0f);
    EXPECT_EQ(advance(1.0), 1);
}

TEST_F(ModelMix, AWholeSourceListAssignmentPushesAndSaves) {
    std::vector<SourceSettings> settings = model->sourceSettings();
    settings[2].gainDB = -6.0f;
    settings[2].muted = false;
    model->setSourceSettings(settings);
    EXPECT_NEAR(cells(2).gain.value(), 0.5012f, 1e-4f);
    EXPECT_FALSE(cells(2).muted.value());
    EXPECT_EQ(advance(1.0), 1);
    // The file names a source by its device and a channel counted from 0 within that device.
    // Source 2 is the interface's second input, hence #1.
    EXPECT_EQ(lastSave()["sources"]["Studio-uid#1"]["gainDB"], -6.0);
}

TEST_F(ModelMix, ASourceWriteReachesItsMuteSendsAndEffectsSend) {
    // The two flags in braces are the source's sends, one per pair; they are set differently so
    // that swapped sends would be noticed. The effects send lives in the engine's fx part, apart
    // from the other cells.
    model->sourceBinding(2).set({-6.0f, 0.0f, true, {false, true}, 0.4f});
    EXPECT_TRUE(cells(2).muted.value());
    EXPECT_FALSE(cells(2).sends[0].value());
    EXPECT_TRUE(cells(2).sends[1].value());
    EXPECT_EQ(model->engine().fx.sourceSend[2].value(), 0.4f);
    EXPECT_EQ(advance(1.0), 1);
}

// A value the file's normalisation would not keep reaches the engine as that normalisation
// gives it: out of range to the nearer end, non-finite to the default.
struct BadSourceCase {
    // Label added to a failure message, since all cases run in one test.
    const char* what;
    SourceSettings written;
    float gain, panLeft, panRight, fxSend;
};

const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// A huge finite gain and an infinite one end differently: 1e30 is held to the top, 6 dB or 1.9953,
// while +inf becomes the default 0 dB, or 1.0. Likewise an effects send of 1.5 becomes 1, but +inf
// becomes 0.
TEST_F(ModelMix, SourceValuesReachTheEngineOnlyAsTheFileWouldKeepThem) {
    const BadSourceCase cases[] = {
        {"gain +inf", {kInf, 0.0f, false, {true, true}, 0.0f}, 1.0f, kHalf, kHalf, 0.0f},
        {"gain -inf", {-kInf, 0.0f, false, {true, true}, 0.0f}, 1.0f, kHalf, kHalf, 0.0f},
        {"gain 1e30", {1e30f, 0.0f, false, {true, true}, 0.0f}, 1.9953f, kHalf, kHalf, 0.0f},
        {"gain NaN", {kNaN, 0.0f, false, {true, true}, 0.0f}, 1.0f, kHalf, kHalf, 0.0f},
        {"pan NaN", {0.0f, kNaN, false, {true, true}, 0.0f}, 1.0f, kHalf, kHalf, 0.0f},
        {"pan +inf", {0.0f, kInf, false, {true, true}, 0.0f}, 1.0f, kHalf, kHalf, 0.0f},
        {"fxSend +inf", {0.0f, 0.0f, false, {true, true}, kInf}, 1.0f, kHalf, kHalf, 0.0f},
        {"fxSend NaN", {0.0f, 0.0f, false, {true, true}, kNaN}, 1.0f, kHalf, kHalf, 0.0f},
        {"fxSend 1.5", {0.0f, 0.0f, false, {true, true}, 1.5f}, 1.0f, kHalf, kHalf, 1.0f},
        {"fxSend -2", {0.0f, 0.0f, false, {true, true}, -2.0f}, 1.0f, kHalf, kHalf, 0.0f},
    };
    for (const BadSourceCase& c : cases) {
        model->sourceBinding(1).set(c.written);
        EXPECT_NEAR(cells(1).gain.value(), c.gain, 1e-3f) << c.what;
        EXPECT_NEAR(cells(1).panLeft.value(), c.panLeft, 1e-6f) << c.what;
        EXPECT_NEAR(cells(1).panRight.value(), c.panRight, 1e-6f) << c.what;
        EXPECT_EQ(model->engine().fx.sourceSend[1].value(), c.fxSend) << c.what;

        // The same value again through the whole-list setter, which must normalise as the single
        // binding does.
        std::vector<SourceSettings> list = model->sourceSettings();
        list[1] = c.written;
        model->setSourceSettings(list);
        EXPECT_NEAR(cells(1).gain.value(), c.gain, 1e-3f) << c.what << " (list)";
        EXPECT_EQ(model->engine().fx.sourceSend[1].value(), c.fxSend) << c.what << " (list)";
    }
}

struct BadPairCase {
    const char* what;
    PairSettings written;
    float gain, send, ret, dry;
};

// The defaults here are not all 0: return and dry fall back to 1. So a return of -1 is held to 0,
// while a dry level of -inf goes to 1 and not to the lower end.
TEST_F(ModelMix, PairValuesReachTheEngineOnlyAsTheFileWouldKeepThem) {
    const BadPairCase cases[] = {
        {"gain +inf", {kInf, false, 0.0f, 1.0f, true, 1.0f}, 1.0f, 0.0f, 1.0f, 1.0f},
        {"gain 1e30", {1e30f, false, 0.0f, 1.0f, true, 1.0f}, 1.9953f, 0.0f, 1.0f, 1.0f},
        {"gain NaN", {kNaN, false, 0.0f, 1.0f, true, 1.0f}, 1.0f, 0.0f, 1.0f, 1.0f},
        {"send +inf", {0.0f, false, kInf, 1.0f, true, 1.0f}, 1.0f, 0.0f, 1.0f, 1.0f},
        {"send 3", {0.0f, false, 3.0f, 1.0f, true, 1.0f}, 1.0f, 1.0f, 1.0f, 1.0f},
        {"return NaN", {0.0f, false, 0.0f, kNaN, true, 1.0f}, 1.0f, 0.0f, 1.0f, 1.0f},
        {"return -1", {0.0f, false, 0.0f, -1.0f, true, 1.0f}, 1.0f, 0.0f, 0.0f, 1.0f},
        {"dry NaN", {0.0f, false, 0.0f, 1.0f, true, kNaN}, 1.0f, 0.0f, 1.0f, 1.0f},
        {"dry -inf", {0.0f, false, 0.0f, 1.0f, true, -kInf}, 1.0f, 0.0f, 1.0f, 1.0f},
    };
    const RouterEngine& e = model->engine();
    for (const BadPairCase& c : cases) {
        // Runs each case through the single binding first and then through the whole list.
        for (bool whole : {false, true}) {
            if (whole) {
                std::vector<PairSettings> pairs = model->pairSettings();
                pairs[0] = c.written;
                model->setPairSettings(pairs);
            } else {
                model->pairBinding(0).set(c.written);
            }
            EXPECT_NEAR(e.shared.pairGain[0].value(), c.gain, 1e-3f) << c.what << whole;
            EXPECT_EQ(e.fx.pairSend[0].value(), c.send) << c.what << whole;
            EXPECT_EQ(e.fx.pairReturn[0].value(), c.ret) << c.what << whole;
            EXPECT_EQ(e.fx.pairDry[0].value(), c.dry) << c.what << whole;
        }
    }
}

TEST_F(ModelMix, OutOfRangeSourceBindingsAnswerTheFixedValueAndIgnoreWrites) {
    // An index without a source reads as muted at 0 dB, with both sends on.
    const SourceSettings fallback{0.0f, 0.0f, true, {true, true}, 0.0f};
    const std::vector<SourceSettings> before = model->sourceSettings();
    int notified = 0;
    QObject::connect(model.get(), &AppModel::sourceSettingsChanged, [&] { ++notified; });
    // Valid indices are 0 to 2, so 3 is the first one past the end. The write differs from the
    // fallback in each field, and still the list, the change signal and the file must not react.
    for (int index : {-1, 3, 100}) {
        EXPECT_EQ(model->sourceBinding(index)(), fallback) << index;
        model->sourceBinding(index).set({6.0f, 1.0f, false, {false, false}, 1.0f});
    }
    EXPECT_EQ(model->sourceSettings(), before);
    EXPECT_EQ(notified, 0);
    EXPECT_EQ(advance(1.0), 0);
}

TEST_F(ModelMix, OutOfRangePairBindingsAnswerTheFixedValueAndPushNothing) {
    // Unlike the source fallback, this one is not muted. There are two pairs, so 2 is the first
    // index past the end.
    const PairSettings fallback{0.0f, false, 0.0f, 1.0f, true, 1.0f};
    const float gain = model->engine().shared.pairGain[0].value();
    for (int index : {-1, 2}) {
        EXPECT_EQ(model->pairBinding(index)(), fallback) << index;
        model->pairBinding(index).set({-20.0f, true, 1.0f, 0.0f, false, 0.0f});
    }
    EXPECT_EQ(model->pairSettings(), PairSettings::defaults());
    EXPECT_EQ(model->engine().shared.pairGain[0].value(), gain);
    EXPECT_EQ(advance(1.0), 0);
}

// The rack starts with one device, so 1 is just past its end. Each out-of-range read makes a new
// device with its own id; neither id may match the other or that of the real device.
TEST_F(ModelMix, OutOfRangeDeviceBindingsAnswerAFreshDefaultReverb) {
    const FXDeviceSettings a = model->deviceBinding(1)();
    const FXDeviceSettings b = model->deviceBinding(-1)();
    EXPECT_EQ(a.kind, FXDeviceKind::reverb);
    EXPECT_TRUE(a.enabled);
    EXPECT_NE(a.id, b.id);
    EXPECT_NE(a.id, model->fxChain()[0].id);
    const std::uint64_t version = rackVersion();
    model->deviceBinding(1).set(FXDeviceSettings(FXDeviceKind::delay));
    EXPECT_EQ(model->fxChain().size(), 1u);
    EXPECT_EQ(rackVersion(), version);
    EXPECT_EQ(advance(1.0), 0);
}

// One rack edit from a starting rack: the kinds left and whether it changed anything.
struct RackCase {
    // Also used as the test's name suffix, so it must be unique and hold no spaces or punctuation.
    const char* name;
    std::vector<FXDeviceKind> start;
    std::function<void(AppModel&)> edit;
    std::vector<FXDeviceKind> expected;
    // Kept apart from the expected kinds because an edit can change a device and leave the kinds
    // alone, as the power toggle does.
    bool changes;
};

class RackEdit : public ModelMix, public ::testing::WithParamInterface<RackCase> {};

TEST_P(RackEdit, OneSnapshotAndOneSavePerRealChange) {
    std::vector<FXDeviceSettings> start;
    for (FXDeviceKind k : GetParam().start)
        start.emplace_back(k);
    // Setting up the rack is itself a change. Its save is let through before the version is noted,
    // so what is counted below comes from the edit alone.
    model->setFxChain(start);
    advance(1.0);
    const std::uint64_t version = rackVersion();

    GetParam().edit(*model);

    std::vector<FXDeviceKind> kinds;
    for (const FXDeviceSettings& d : model->fxChain())
        kinds.push_back(d.kind);
    EXPECT_EQ(kinds, GetParam().expected);
    // A real change raises the version by exactly one; an edit that does nothing leaves both the
    // version and the file alone.
    EXPECT_EQ(rackVersion(), version + (GetParam().changes ? 1 : 0));
    EXPECT_EQ(advance(1.0), GetParam().changes ? 1 : 0);
}

using K = FXDeviceKind;
// The rack holds at most four devices. Adding a fifth, removing at -1 or at the size, moving past
// either end, moving by 0 and writing back an equal device all count as no change.
INSTANTIATE_TEST_SUITE_P(
    Cases, RackEdit,
    ::testing::Values(RackCase{"AddToThree",
                               {K::reverb, K::delay, K::eq},
                               [](AppModel& m) { m.addDevice(K::analyzer); },
                               {K::reverb, K::delay, K::eq, K::analyzer},
                               true},
                      RackCase{"AddToFour",
                               {K::reverb, K::delay, K::eq, K::reverb},
                               [](AppModel& m) { m.addDevice(K::analyzer); },
                               {K::reverb, K::delay, K::eq, K::reverb},
                               false},
                      RackCase{"RemoveFirstOfThree",
                               {K::reverb, K::delay, K::eq},
                               [](AppModel& m) { m.removeDevice(0); },
                               {K::delay, K::eq},
                               true},
                      RackCase{"RemoveIndexThreeOfThree",
                               {K::reverb, K::delay, K::eq},
                               [](AppModel& m) { m.removeDevice(3); },
                               {K::reverb, K::delay, K::eq},
                               false},
                      RackCase{"RemoveNegative",
                               {K::reverb, K::delay},
                               [](AppModel& m) { m.removeDevice(-1); },
                               {K::reverb, K::delay},
                               false},
                      RackCase{"MoveFirstUp",
                               {K::reverb, K::delay},
                               [](AppModel& m) { m.moveDevice(0, -1); },
                               {K::reverb, K::delay},
                               false},
                      RackCase{"MoveFirstDown",
                               {K::reverb, K::delay, K::eq},
                               [](AppModel& m) { m.moveDevice(0, 1); },
                               {K::delay, K::reverb, K::eq},
                               true},
                      RackCase{"MoveLastDown",
                               {K::reverb, K::delay},
                               [](AppModel& m) { m.moveDevice(1, 1); },
                               {K::reverb, K::delay},
                               false},
                      RackCase{"MoveByZero",
                               {K::reverb, K::delay},
                               [](AppModel& m) { m.moveDevice(1, 0); },
                               {K::reverb, K::delay},
                               false},
                      RackCase{"TogglePowerThroughTheBinding",
                               {K::reverb, K::delay},
                               [](AppModel& m) {
                                   // The binding hands out a copy here, so the switch takes effect
                                   // only once it is set back.
                                   FXDeviceSettings d = m.deviceBinding(1)();
                                   d.enabled = false;
                                   m.deviceBinding(1).set(d);
                               },
                               {K::reverb, K::delay},
                               true},
                      RackCase{"WriteBackUnchanged",
                               {K::reverb, K::delay},
                               [](AppModel& m) { m.deviceBinding(0).set(m.deviceBinding(0)()); },
                               {K::reverb, K::delay},
                               false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModelMix, RemovingMovesTheDevicesBehindUpByOne) {
    model->setFxChain(
        {FXDeviceSettings(K::reverb), FXDeviceSettings(K::delay), FXDeviceSettings(K::eq)});
    // A copy taken before the removal. Whole devices are compared, ids included, so the remaining
    // ones must be moved and not made anew.
    const auto before = model->fxChain();
    model->removeDevice(0);
    ASSERT_EQ(model->fxChain().size(), 2u);
    EXPECT_EQ(model->fxChain()[0], before[1]);
    EXPECT_EQ(model->fxChain()[1], before[2]);
}

// The switch works in one direction at once: off opens the outputs of the running engine, but on
// again is saved and takes hold at the next engine start.
TEST_F(ModelMix, SwitchingTheSafetySwitchOffOpensHeldOutputsAtOnce) {
    ASSERT_TRUE(model->isSafetyMuted());
    model->setSafetyMuteEnabled(false);
    EXPECT_FALSE(model->engine().shared.safetyMuted.value());
    EXPECT_FALSE(model->isSafetyMuted());
    EXPECT_EQ(advance(1.0), 1);
    EXPECT_EQ(lastSave()["safetyMute"], false);

    // On again: the running engine keeps its outputs open until the next start.
    model->setSafetyMuteEnabled(true);
    EXPECT_FALSE(model->engine().shared.safetyMuted.value());
    EXPECT_FALSE(model->isSafetyMuted());
    EXPECT_EQ(advance(1.0), 1);
    EXPECT_EQ(lastSave()["safetyMute"], true);
    model->restartEngine();
    EXPECT_TRUE(model->engine().shared.safetyMuted.value());
    EXPECT_TRUE(model->isSafetyMuted());
}

TEST_F(ModelMix, TheNextLaunchStartsWithTheSavedSafetySwitch) {
    // Off comes first because the switch is on by default; a launch that ignored the file would
    // pass with on but fail here.
    for (bool enabled : {false, true}) {
        SCOPED_TRACE(enabled ? "on" : "off");
        model->setSafetyMuteEnabled(enabled);
        model->onTerminate(); // saves at once
        world.drain();
        // The old model goes before the new launch, so the setting can carry over only through the
        // file.
        model.reset();
        launch();
        ASSERT_EQ(model->readiness(), AppModel::Readiness::ready());
        EXPECT_EQ(model->safetyMuteEnabled(), enabled);
        EXPECT_EQ(model->isSafetyMuted(), enabled);
        EXPECT_EQ(model->engine().shared.safetyMuted.value(), enabled);
    }
}

TEST_F(ModelMix, AnUnchangedSafetySwitchIsNotSaved) {
    // It is on already, and setting it to the same value must not cause a save, unlike assigning
    // an unchanged pair list.
    model->setSafetyMuteEnabled(true);
    EXPECT_EQ(advance(1.0), 0);
}

TEST_F(ModelMix, ResetLeavesDefaultsEverywhereAndWritesAtOnce) {
    setSource(0, -12.0f, 0.0f);
    setSource(1, 3.0f, 0.5f);
    model->pairBinding(0).set({-10.0f, true, 0.5f, 0.5f, false, 0.5f});
    model->addDevice(K::delay);
    SpectrumSettings spectrum = model->spectrumSettings();
    spectrum.palette = SpectrumPalette::ember;
    model->setSpectrumSettings(spectrum);
    // Lets the saves of the edits above happen first, so the save taken after the reset can only
    // be the reset's own.
    advance(1.0);

    model->resetSettings();

    // The clock has not moved since the reset, so this save did not wait for the usual delay.
    ASSERT_TRUE(takeSave());
    ASSERT_EQ(model->fxChain().size(), 1u);
    EXPECT_EQ(model->fxChain()[0].kind, K::reverb);
    EXPECT_EQ(model->pairSettings(), PairSettings::defaults());
    EXPECT_EQ(model->spectrumSettings(), SpectrumSettings{});
    // Defaults depend on the source: the system source starts open at 0 dB, the interface's inputs
    // at -80 dB.
    for (std::size_t i = 0; i < model->sources().size(); ++i)
        EXPECT_EQ(model->sourceSettings()[i], AppModel::defaultSourceSettings(model->sources()[i]));
    EXPECT_EQ(model->sourceSettings()[0].gainDB, 0.0f);
    EXPECT_FALSE(model->sourceSettings()[0].muted);
    EXPECT_EQ(lastSave()["sources"]["Studio-uid#0"]["gainDB"], -80.0);
    EXPECT_EQ(model->selectedOutputUID(), "Studio-uid");
}

TEST_F(ModelMix, LinkedSystemGainIgnoresTheStripsOwnLevel) {
    ASSERT_TRUE(model->systemVolumeIsLinked());
    const float before = cells(0).gain.value();
    // Were the strip's level used, -30 dB would bring the gain to about 0.032. While linked, the
    // cell must stay exactly as it was.
    setSource(0, -30.0f, 0.0f);
    EXPECT_EQ(cells(0).gain.value(), before);
}

} // namespace
} // namespace vessik::testing
