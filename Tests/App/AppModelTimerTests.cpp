/*
 * Steps a launched model through a test clock and checks what its repeating work does and when it
 * holds still. A tick thirty times a second drains the peaks, mirrors the safety mute and, while
 * the window is visible, moves the meters and counts towards the device checks. A second timer
 * feeds the spectrum analysers and exists only while the panel or an analyser device needs it.
 * Tests write straight into the engine's shared peaks, flags and taps in place of the render
 * thread, then advance the clock and read the model back.
 */
#include "App/Support/ModelFixture.hpp"

#include <QObject>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace vessik::testing {
namespace {

// The step of the meter tick, in seconds. The spectrum timer has its own rate, so tests of it
// advance by fractions such as 1/60 instead.
constexpr double kTick = 1.0 / 30.0;

class ModelTimers : public ModelFixture {
protected:
    // The devices are in the world before the launch, so the model finds them as it starts.
    // Speakers is the system's output at that point; without the loopback the model comes up with
    // readiness noLoopbackDevice.
    void launchWorld(bool withLoopback = true) {
        speakers = world.add(TestDevice("Speakers", 0, 2));
        if (withLoopback) world.addLoopback();
        studio = addInterface("Studio");
        launch();
    }
    // Advances one period at a time, so each tick sees its own 1/30 s; a single long advance would
    // be a different test of the elapsed-time cap.
    void ticks(int n) {
        for (int i = 0; i < n; ++i)
            advance(kTick);
    }
    // A 1 kHz tone long enough for the largest analysis.
    static void feed(SpectrumTap& tap) {
        // 16384 samples at 48 kHz are about 0.34 s of sound.
        std::vector<float> tone(16384);
        for (std::size_t n = 0; n < tone.size(); ++n)
            tone[n] = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 1000.0 * n / 48000.0));
        tap.write(tone.data(), static_cast<int>(tone.size()));
    }
    void setVisible(bool isVisible) {
        // Starts from the current settings so that only the visibility differs from what the model
        // holds.
        SpectrumSettings s = model->spectrumSettings();
        s.isVisible = isVisible;
        model->setSpectrumSettings(s);
    }
    // Counts from the moment of connecting, so call it before the step under test. The lambda
    // holds a reference to the caller's count, which must outlive the last signal.
    static int counter(SpectrumAnalyzer& analyzer, int& count) {
        QObject::connect(&analyzer, &SpectrumAnalyzer::bandsChanged, [&count] { ++count; });
        return 0;
    }

    AudioObjectID speakers = 0, studio = 0;
};

TEST_F(ModelTimers, AHiddenWindowDrainsThePeaksAndLeavesTheMetersAlone) {
    launchWorld();
    SharedState& shared = model->engine().shared;
    FXState& fx = model->engine().fx;
    shared.channelPeak[0].raiseTo(1.0f);
    ticks(1);
    ASSERT_EQ(model->meterModel().output()[0].displayDB, 0.0f);
    const auto meters = model->meterModel().output();
    const int slow = model->slowTickCounter();

    visible = false;
    int published = 0;
    // Connected after the visible tick, so that tick's own change is not counted.
    QObject::connect(&model->meterModel(), &MeterModel::outputChanged, [&] { ++published; });
    for (int i = 0; i < 150; ++i) { // five hidden seconds, peaks arriving all the while
        shared.channelPeak[0].raiseTo(0.5f);
        shared.sources[1].peak[1].raiseTo(0.5f);
        fx.outputPeak[1].raiseTo(0.5f);
        ticks(1);
        // Checked after every tick: a peak left undrained would show on the meters when the window
        // returns.
        ASSERT_EQ(shared.channelPeak[0].value(), 0.0f);
        ASSERT_EQ(shared.sources[1].peak[1].value(), 0.0f);
        ASSERT_EQ(fx.outputPeak[1].value(), 0.0f);
    }
    EXPECT_EQ(published, 0);
    EXPECT_EQ(model->meterModel().output(), meters);
    EXPECT_EQ(model->slowTickCounter(), slow);

    // Back: the first step is one tick long, not the capped 0.1 s, and sees no old peaks.
    visible = true;
    ticks(1);
    // The meters fall 26 dB a second, so one tick gives about -0.87 dB; a step capped at 0.1 s
    // would give -2.6 dB.
    EXPECT_NEAR(model->meterModel().output()[0].displayDB, -26.0f * kTick, 1e-3f);
}

TEST_F(ModelTimers, ABusyMainThreadNeverGivesTheMetersMoreThanATenthOfASecond) {
    launchWorld();
    model->engine().shared.channelPeak[0].raiseTo(1.0f);
    ticks(1);
    ASSERT_EQ(model->meterModel().output()[0].displayDB, 0.0f);

    scheduler.advance(1.0); // thirty ticks fire, none runs until the queue drains
    world.drain();
    // A full second has passed, which would be a fall of 26 dB uncapped; the cap of 0.1 s leaves
    // 2.6 dB.
    EXPECT_NEAR(model->meterModel().output()[0].displayDB, -2.6f, 1e-3f);
}

TEST_F(ModelTimers, TheHiddenTickStillMirrorsTheSafetyMute) {
    launchWorld();
    ASSERT_TRUE(model->isSafetyMuted());
    visible = false;
    model->engine().shared.safetyMuted.setValue(false); // the render thread opened the outputs
    ticks(1);
    EXPECT_FALSE(model->isSafetyMuted());
}

TEST_F(ModelTimers, TheSafetyMuteMirrorNotifiesOnlyOnAChange) {
    launchWorld();
    ASSERT_TRUE(model->isSafetyMuted());
    int notified = 0;
    QObject::connect(model.get(), &AppModel::isSafetyMutedChanged, [&] { ++notified; });
    ticks(10);
    EXPECT_EQ(notified, 0);

    model->engine().shared.safetyMuted.setValue(false); // the render thread opened the outputs
    ticks(1);
    EXPECT_FALSE(model->isSafetyMuted());
    EXPECT_EQ(notified, 1);
    ticks(10);
    EXPECT_EQ(notified, 1);
}

TEST_F(ModelTimers, DeviceChecksCountVisibleTicksAndListChecksEveryFourth) {
    launchWorld();
    world->setDefaultOutputDevice(world.info(studio).id);
    // A device check comes on every fifteenth visible tick, half a second apart, so fourteen leave
    // the old output showing.
    ticks(14);
    EXPECT_EQ(model->slowTickCounter(), 14);
    EXPECT_EQ(model->systemOutput()->uid, "Speakers-uid"); // not checked yet

    ticks(1);
    EXPECT_EQ(model->slowTickCounter(), 0);
    EXPECT_EQ(model->deviceListCounter(), 1);
    EXPECT_EQ(model->systemOutput()->uid, "Studio-uid");

    world.add(TestDevice("Monitors", 0, 2));
    ticks(30); // 1.5 s: three device checks
    EXPECT_EQ(model->deviceListCounter(), 3);
    EXPECT_EQ(model->systemOutputCandidates().size(), 3u); // speakers, loopback, interface
    // The fourth device check, two seconds after the launch, rereads the list and resets its
    // counter; only then does Monitors appear.
    ticks(15);
    EXPECT_EQ(model->deviceListCounter(), 0);
    EXPECT_EQ(model->systemOutputCandidates().size(), 4u);

    visible = false;
    ticks(60);
    EXPECT_EQ(model->slowTickCounter(), 0);
    EXPECT_EQ(model->deviceListCounter(), 0);
}

TEST_F(ModelTimers, AMissingLoopbackIsFoundByTheDeviceCheckWithoutAStart) {
    launchWorld(false);
    ASSERT_EQ(model->readiness(), AppModel::Readiness::noLoopbackDevice());
    world.addLoopback();
    ticks(14);
    EXPECT_FALSE(model->loopback());
    ticks(1);
    EXPECT_TRUE(model->loopback());
    // Finding the loopback does not start the engine: readiness stays as it was and no aggregate
    // device is created.
    EXPECT_EQ(model->readiness(), AppModel::Readiness::noLoopbackDevice());
    EXPECT_EQ(world->callCount(AudioCall::createAggregateDevice), 0u);
}

TEST_F(ModelTimers, AnInterfaceThatGoesAwayIsNotNoticedByTheChecks) {
    launchWorld();
    world->removeDevice(studio);
    // Sixty ticks cover four device checks and so one list check, yet the removed interface stays
    // among the candidates.
    ticks(60);
    EXPECT_EQ(model->outputCandidates().size(), 1u);
    EXPECT_EQ(model->readiness(), AppModel::Readiness::ready());
}

TEST_F(ModelTimers, TheSpectrumTimerRunsWithThePanelAndStopsWithoutIt) {
    launchWorld();
    EXPECT_TRUE(model->hasSpectrumTimer());
    EXPECT_TRUE(scheduler.hasTimerWithInterval(1.0 / 60.0));
    feed(model->engine().shared.spectrum);
    advance(1.0 / 60.0);
    ASSERT_TRUE(model->spectrum().isLive());

    setVisible(false);
    EXPECT_FALSE(model->hasSpectrumTimer());
    EXPECT_FALSE(model->spectrum().isLive());
    EXPECT_EQ(model->spectrum().bands().front(), -200.0f);
    EXPECT_EQ(advance(1.0), 1);
}

TEST_F(ModelTimers, TheFirstAnalyserDeviceStartsTheTimerAndOnlyItsSlotIsFed) {
    launchWorld();
    // With the panel hidden, an analyser device is the only thing left that can start the timer.
    setVisible(false);
    int mainUpdates = 0, slot0Updates = 0, slot1Updates = 0;
    counter(model->spectrum(), mainUpdates);
    counter(model->rackSpectrum(0), slot0Updates);
    counter(model->rackSpectrum(1), slot1Updates);
    feed(model->engine().shared.spectrum);
    // The taps go by slot: this one is filled before the analyser lands in slot 2, behind the
    // reverb and the delay.
    feed(model->engine().fxRack.taps[2]);

    model->setFxChain(
        {FXDeviceSettings(FXDeviceKind::reverb), FXDeviceSettings(FXDeviceKind::delay)});
    EXPECT_FALSE(model->hasSpectrumTimer());
    model->addDevice(FXDeviceKind::analyzer);
    EXPECT_TRUE(model->hasSpectrumTimer());
    advance(0.1);

    EXPECT_TRUE(model->rackSpectrum(2).isLive());
    EXPECT_EQ(mainUpdates, 0);
    EXPECT_EQ(slot0Updates, 0);
    EXPECT_EQ(slot1Updates, 0);

    model->removeDevice(2);
    EXPECT_FALSE(model->hasSpectrumTimer());
    EXPECT_FALSE(model->rackSpectrum(2).isLive());
}

TEST_F(ModelTimers, RemovingTheLastAnalyserKeepsTheTimerWhileThePanelShows) {
    launchWorld();
    model->addDevice(FXDeviceKind::analyzer);
    // The chain has one device at the launch, so the added analyser is at index 1.
    model->removeDevice(1);
    EXPECT_TRUE(model->hasSpectrumTimer());
    EXPECT_TRUE(scheduler.hasTimerWithInterval(1.0 / 60.0));
}

TEST_F(ModelTimers, ARefreshRateChangeRestartsTheTimerAtTheNewRate) {
    launchWorld();
    // Takes the launch's own save out of the way, so the counts that advance returns below belong
    // to this edit alone.
    ASSERT_TRUE(takeSave());
    SpectrumSettings s = model->spectrumSettings();
    s.refreshHz = 15.0;
    model->setSpectrumSettings(s);
    EXPECT_TRUE(scheduler.hasTimerWithInterval(1.0 / 15.0));
    EXPECT_FALSE(scheduler.hasTimerWithInterval(1.0 / 60.0));
    // A save waits 0.75 s after the edit: none at 0.74, one when the last hundredth passes.
    EXPECT_EQ(advance(0.74), 0);
    EXPECT_EQ(advance(0.01), 1);
}

TEST_F(ModelTimers, APaletteChangeKeepsTheTimerAndIsSavedLater) {
    launchWorld();
    ASSERT_TRUE(takeSave());
    feed(model->engine().shared.spectrum);
    int updates = 0;
    counter(model->spectrum(), updates);
    advance(1.0 / 120.0); // half way to the first spectrum tick

    SpectrumSettings s = model->spectrumSettings();
    s.palette = SpectrumPalette::ice;
    model->setSpectrumSettings(s);
    // The two halves make one 1/60 s period. A timer restarted at the edit would be only half way
    // through its first period here, with no update yet.
    EXPECT_EQ(advance(1.0 / 120.0), 0);
    EXPECT_GT(updates, 0); // the running timer kept its phase: not restarted
    // Takes off the 1/120 s already spent since the edit, so the total is again 0.74 s.
    EXPECT_EQ(advance(0.74 - 1.0 / 120.0), 0);
    EXPECT_EQ(advance(0.01), 1);

    model->setSpectrumSettings(s); // equal: nothing
    EXPECT_EQ(advance(1.0), 0);
}

TEST_F(ModelTimers, WhileTheEngineHasFailedEverySpectrumTickClears) {
    launchWorld();
    feed(model->engine().shared.spectrum);
    advance(1.0 / 60.0);
    ASSERT_TRUE(model->spectrum().isLive());

    // Makes the device refuse to start, so the restart ends in engineFailed.
    world->failCall(AudioCall::startDevice, -1);
    model->restartEngine();
    ASSERT_EQ(model->readiness().kind, AppModel::Readiness::Kind::engineFailed);
    // Fresh sound is waiting in the tap, so the cleared bands come from the failed engine and not
    // from a lack of input.
    feed(model->engine().shared.spectrum);
    advance(1.0 / 60.0);
    EXPECT_FALSE(model->spectrum().isLive());
    EXPECT_EQ(model->spectrum().bands().front(), -200.0f);
}

TEST_F(ModelTimers, AHiddenApplicationLeavesTheAnalysersAsTheyWere) {
    launchWorld();
    model->addDevice(FXDeviceKind::analyzer);
    ASSERT_EQ(model->fxChain().size(), 2u);
    SpectrumTap& rackTap = model->engine().fxRack.taps[1];
    feed(model->engine().shared.spectrum);
    feed(rackTap);
    // Fifteen spectrum ticks at 60 Hz, enough for both analysers to show the tone before the
    // window hides.
    advance(0.25);
    const std::vector<float> bands = model->spectrum().bands();
    const std::vector<float> rackBands = model->rackSpectrum(1).bands();
    // They show the tone, above the floor silence sinks to, so what silence did would show.
    const auto loudest = [](const std::vector<float>& b) {
        return b.empty() ? -INFINITY : *std::max_element(b.begin(), b.end());
    };
    const float floorDB = model->spectrumSettings().floorDB;
    ASSERT_GT(loudest(bands), floorDB);
    ASSERT_GT(loudest(rackBands), floorDB);

    visible = false;
    // As many silent samples as the tone had, so an analyser still reading its tap would see the
    // sound gone and its bands would sink.
    model->engine().shared.spectrum.writeSilence(16384);
    rackTap.writeSilence(16384);
    advance(1.0);
    EXPECT_EQ(model->spectrum().bands(), bands);
    EXPECT_EQ(model->rackSpectrum(1).bands(), rackBands);
}

} // namespace
} // namespace vessik::testing
