/*
 * Drives a RouterEngine against a simulated audio world and checks what a start takes from the
 * interface and what a stop gives back. A start builds an aggregate of interface and loopback,
 * raises the settable channel volumes to unity, clears mutes and listens for changes; the earlier
 * levels go into a record keyed by device UID and channel. A stop undoes this, and levels it
 * cannot return stay on record. Changes made to the world reach the engine's listeners when the
 * world is drained, so tests drain before asserting on a reaction. Expected log text is matched
 * word for word against captured stderr.
 */
#include "Audio/RouterEngine.hpp"
#include "Audio/Support/TestWorld.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <string>

using namespace vessik;
using vessik::testing::TestDevice;
using vessik::testing::TestWorld;

namespace {

// The expected sentences below spell this number out as text, so a new value has to be changed
// there too.
constexpr OSStatus kRefused = -10851;

// An interface "Studio" with four outputs whose channel volumes are 0.9, 0.7, 0.42 and 1.0,
// unmuted mutes, and the loopback; the engine is destroyed before the world goes.
class RouterEngineStart : public ::testing::Test {
protected:
    // Must stay the first member: the two IDs below are initialised by adding devices to it.
    TestWorld w;
    AudioObjectID loopbackID = w.addLoopback();
    AudioObjectID interfaceID =
        w.add(TestDevice("Studio", 4, 4).volumes({0.9f, 0.7f, 0.42f, 1.0f}).mutes());
    RouterEngine engine;

    AudioDeviceInfo interface() const { return w.info(interfaceID); }
    AudioDeviceInfo loopback() const { return w.info(loopbackID); }

    // Drains after the start, so that notifications caused by the engine's own claims are handled
    // here and not in the middle of a later check.
    void start(const std::map<std::string, float>& recovered = {}, bool safetyMute = false) {
        engine.start(interface(), loopback(),
                     MixerSourceDiscovery::sources(loopback(), interface()), recovered, safetyMute,
                     48000.0);
        w.drain();
    }
    // The capture spans the drain inside start() as well, so a message logged in reaction to the
    // claims would show up in the returned text.
    std::string startLogged(const std::map<std::string, float>& recovered = {}) {
        ::testing::internal::CaptureStderr();
        start(recovered);
        return ::testing::internal::GetCapturedStderr();
    }
    // Looks the aggregate up by UID at each call. An empty result is how the tests see that it has
    // been destroyed.
    std::optional<AudioObjectID> aggregate() const {
        return w.world.deviceWithUID(AudioDevices::ownAggregateUID());
    }
    // Dereferences the world's answer unchecked, so the channel must have a volume control;
    // channels count from 1.
    float volume(std::uint32_t channel) const {
        return *w.world.outputVolume(interfaceID, channel);
    }
    std::uint32_t mute(std::uint32_t channel) const {
        return *w.world.outputMute(interfaceID, channel);
    }
    // Adds up the volume and mute listeners on the four channels: 8 while all of them are claimed,
    // 0 once the engine has let go.
    std::size_t guards() const {
        std::size_t n = 0;
        for (std::uint32_t ch = 1; ch <= 4; ++ch)
            n += w.world.listenerCount(interfaceID, AudioDevices::volumeAddress(ch)) +
                 w.world.listenerCount(interfaceID, AudioDevices::muteAddress(ch));
        return n;
    }
};

struct StartFailure {
    const char* name;
    // A plain function pointer, so a case can only use a lambda without captures and must do all
    // its work through the world it is handed.
    void (*arrange)(VirtualDeviceWorld&);
    std::string sentence;
    std::string log; // what stderr holds afterwards
};

class RouterEngineStartFailure : public RouterEngineStart,
                                 public ::testing::WithParamInterface<StartFailure> {};

// The failure is arranged before the start, and the checks after it cover the whole undo: no
// aggregate, no record, no listeners, and channel 3 at its old 0.42.
TEST_P(RouterEngineStartFailure, SetsItsSentenceLogsAsToldAndLeavesNothingBehind) {
    GetParam().arrange(w.world);
    const std::string log = startLogged();
    EXPECT_EQ(engine.state, RouterEngine::State::failed(GetParam().sentence));
    EXPECT_EQ(log, GetParam().log);
    EXPECT_FALSE(aggregate());
    EXPECT_TRUE(engine.borrowedVolumeRecord().empty());
    EXPECT_EQ(guards(), 0u);
    EXPECT_FLOAT_EQ(volume(3), 0.42f);
    // Every callback that was created was destroyed again.
    const std::size_t created = w.world.callCount(AudioCall::createIOProcID);
    const std::size_t destroyed = w.world.callCount(AudioCall::destroyIOProcID);
    // Only this case gets as far as a live callback, so one must be created and destroyed. The
    // others fail before they hold one, and destroying anything there would be an error. The name
    // is wrapped in a std::string so that text is compared, not pointers.
    if (GetParam().name == std::string("DeviceStartRefused")) {
        EXPECT_EQ(created, 1u);
        EXPECT_EQ(destroyed, 1u);
    } else {
        EXPECT_EQ(destroyed, 0u);
    }
}

// The cases follow the order of a start: aggregate, its channel count, callback, device start.
// With 3 aggregate outputs, Studio's 4 channels at offset 0 do not fit, hence the rejection. A
// callback call that reports status 0 must still end as a failed start. The final lambda turns
// each name into a test suffix, so names must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, RouterEngineStartFailure,
    ::testing::Values(
        StartFailure{
            "AggregateRefused",
            [](VirtualDeviceWorld& w) { w.failCall(AudioCall::createAggregateDevice, -50); },
            "Could not create the aggregate audio device (OSStatus -50).",
            "[vessik] engine start failed: Could not create the aggregate audio device (OSStatus "
            "-50).\n"},
        StartFailure{
            "AggregateStillComingUp",
            [](VirtualDeviceWorld& w) { w.setAggregateOutputsComingUp(3); },
            "Studio is still coming up. Waiting for all 4 output channels.",
            "[vessik] aggregate rejected: Studio contributed 4 output channel(s) at offset 0, "
            "aggregate total 3\n"},
        StartFailure{"CallbackRefused",
                     [](VirtualDeviceWorld& w) { w.failCall(AudioCall::createIOProcID, kRefused); },
                     "Could not install the audio callback (OSStatus -10851).", ""},
        StartFailure{"CallbackWithoutID",
                     [](VirtualDeviceWorld& w) { w.failCall(AudioCall::createIOProcID, 0); },
                     "Could not install the audio callback (OSStatus 0).", ""},
        StartFailure{"DeviceStartRefused",
                     [](VirtualDeviceWorld& w) { w.failCall(AudioCall::startDevice, kRefused); },
                     "Could not start the audio device (OSStatus -10851).", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The aggregate total is 4 here, yet only 2 of those outputs are Duo's. The start must therefore
// judge the interface's own contribution and not just the total.
TEST(RouterEngineStartRejected, AnInterfaceContributingTwoOutputsIsStillComingUp) {
    TestWorld w;
    const AudioObjectID loopbackID = w.addLoopback();
    const AudioObjectID twoOut = w.add(TestDevice("Duo", 2, 2).volumes({0.5f, 0.5f}));
    RouterEngine engine;
    ::testing::internal::CaptureStderr();
    engine.start(w.info(twoOut), w.info(loopbackID), {}, {}, false, 48000.0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[vessik] aggregate rejected: Duo contributed 2 output channel(s) at offset 0, "
              "aggregate total 4\n");
    EXPECT_EQ(engine.state, RouterEngine::State::failed(
                                "Duo is still coming up. Waiting for all 4 output channels."));
    EXPECT_FALSE(w->deviceWithUID(AudioDevices::ownAggregateUID()));
    // The rejected start must leave the interface's level where it was, not at unity.
    EXPECT_FLOAT_EQ(*w->outputVolume(twoOut, 1), 0.5f);
}

TEST_F(RouterEngineStart, RunsAndLogsTheFiveLineStartMessage) {
    const std::string log = startLogged();
    EXPECT_EQ(engine.state, RouterEngine::State::running(48000.0, 512));
    // Asserted, not expected, because the next line dereferences the result.
    ASSERT_TRUE(aggregate());
    EXPECT_TRUE(w->isRunning(*aggregate()));
    // Interface inputs come first in the aggregate, the loopback's after them.
    EXPECT_NE(log.find("[vessik] engine started\n"
                       "  output      Studio (4 out) @ aggregate ch 0\n"
                       "  sources     System@4x2, In 1@0x1, In 2@1x1, In 3@2x1, In 4@3x1\n"
                       "  rate        48000.0 Hz\n"
                       "  buffer      512 frames\n"),
              std::string::npos)
        << log;
    // In the log, System@4x2 means two channels from aggregate channel 4 on: the interface's four
    // inputs fill 0 to 3. System is nevertheless listed first, which gives it source index 0 and
    // makes In 1 source 1.
    EXPECT_EQ(engine.systemSourceIndex(), 0);
    EXPECT_EQ(engine.outputBase(), 0);
    // The limit is one past the last output: base 0 plus 4 channels.
    EXPECT_EQ(engine.outputLimit(), 4);
}

// Channel 4 already stands at 1.0 and is still recorded, so the record names each claimed channel
// and not just those whose level changed.
TEST_F(RouterEngineStart, ClaimsEveryChannelAtUnityAndGivesTheVolumesBackOnStop) {
    const std::string log = startLogged();
    for (std::uint32_t ch = 1; ch <= 4; ++ch)
        EXPECT_FLOAT_EQ(volume(ch), 1.0f) << ch;
    EXPECT_NE(log.find("[vessik] channel 3 volume 0.420 -> 1.000 (claimed, restores to 0.420)\n"),
              std::string::npos)
        << log;
    // A key is the device UID, a hash sign and the channel counted from 1. TestDevice forms the
    // UID by adding -uid to the name.
    const std::map<std::string, float> expected{{"Studio-uid#1", 0.9f},
                                                {"Studio-uid#2", 0.7f},
                                                {"Studio-uid#3", 0.42f},
                                                {"Studio-uid#4", 1.0f}};
    EXPECT_EQ(engine.borrowedVolumeRecord(), expected);

    engine.stop();
    w.drain();
    EXPECT_FLOAT_EQ(volume(1), 0.9f);
    EXPECT_FLOAT_EQ(volume(2), 0.7f);
    EXPECT_FLOAT_EQ(volume(3), 0.42f);
    // Levels that were given back leave the record, so a later start cannot mistake them for ones
    // still owed.
    EXPECT_TRUE(engine.borrowedVolumeRecord().empty());
    EXPECT_EQ(guards(), 0u);
}

// A recovered level stands for what the channel had before an earlier claim, so it replaces the
// 0.42 read from the device as the value to restore. The log still shows 0.420 as the level found.
// Channel 2 has no recovered entry and keeps its own 0.7, and the entry for another UID is not
// taken over.
TEST_F(RouterEngineStart, ARecoveredVolumeWinsOverWhatTheDeviceShows) {
    const std::string log = startLogged({{"Studio-uid#3", 0.8f}, {"Other-uid#1", 0.1f}});
    EXPECT_NE(log.find("channel 3 volume 0.420 -> 1.000 (claimed, restores to 0.800)"),
              std::string::npos)
        << log;
    EXPECT_FLOAT_EQ(engine.borrowedVolumeRecord().at("Studio-uid#3"), 0.8f);
    EXPECT_FALSE(engine.borrowedVolumeRecord().contains("Other-uid#1"));
    engine.stop();
    EXPECT_FLOAT_EQ(volume(3), 0.8f);
    EXPECT_FLOAT_EQ(volume(2), 0.7f);
}

TEST_F(RouterEngineStart, AVolumeMovedElsewhereIsHeldAtUnityOnlyWhileRunning) {
    start();
    ::testing::internal::CaptureStderr();
    w->setOutputVolume(interfaceID, 3, 0.5f);
    w.drain();
    // The exact match also shows that the engine's own write back to 1.0 is not logged as a second
    // move.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[vessik] channel 3 moved to 0.500, held at unity\n");
    EXPECT_FLOAT_EQ(volume(3), 1.0f);
    // What is given back is still the level from before the claim.
    EXPECT_FLOAT_EQ(engine.borrowedVolumeRecord().at("Studio-uid#3"), 0.42f);

    engine.stop();
    w.drain();
    EXPECT_FLOAT_EQ(volume(3), 0.42f);
    ::testing::internal::CaptureStderr();
    // The same change as before, now after the stop: with the listeners gone it is neither logged
    // nor undone.
    w->setOutputVolume(interfaceID, 3, 0.5f);
    w.drain();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_FLOAT_EQ(volume(3), 0.5f);
}

// Channel 1 has a settable volume but a read-only mute, channel 2 a read-only volume, channel 3 no
// volume control and channel 4 a settable one. Only 1 and 4 can be claimed, and the start must
// still succeed.
TEST(RouterEngineClaims, AReadOnlyChannelIsNeitherClaimedNorRecorded) {
    TestWorld w;
    const AudioObjectID loopbackID = w.addLoopback();
    const AudioObjectID iface = w.add(TestDevice("Studio", 4, 4)
                                          .volume(1, 0.6f)
                                          .volume(2, 0.3f, /*settable=*/false)
                                          .volume(4, 0.5f)
                                          .mute(1, 1, /*settable=*/false));
    RouterEngine engine;
    ::testing::internal::CaptureStderr();
    engine.start(w.info(iface), w.info(loopbackID), {}, {}, false, 48000.0);
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(engine.state.isRunning());
    EXPECT_FLOAT_EQ(*w->outputVolume(iface, 2), 0.3f);
    EXPECT_EQ(*w->outputMute(iface, 1), 1u);
    // Recording channel 2 would make a later stop owe it a level that could never be written.
    const std::map<std::string, float> expected{{"Studio-uid#1", 0.6f}, {"Studio-uid#4", 0.5f}};
    EXPECT_EQ(engine.borrowedVolumeRecord(), expected);
    EXPECT_EQ(log.find("channel 2 volume"), std::string::npos) << log;
    EXPECT_EQ(log.find("channel 3 volume"), std::string::npos) << log; // no control at all
    EXPECT_EQ(log.find("was muted"), std::string::npos) << log;
    // Listeners are placed per control, not per channel: channel 1 has one on its volume but none
    // on its read-only mute.
    EXPECT_EQ(w->listenerCount(iface, AudioDevices::volumeAddress(2)), 0u);
    EXPECT_EQ(w->listenerCount(iface, AudioDevices::muteAddress(1)), 0u);
    EXPECT_EQ(w->listenerCount(iface, AudioDevices::volumeAddress(1)), 1u);

    // A read-only channel moved elsewhere is not the engine's to hold.
    w->setOutputVolume(iface, 2, 0.1f);
    w.drain();
    EXPECT_FLOAT_EQ(*w->outputVolume(iface, 2), 0.1f);
    engine.stop();
    EXPECT_FLOAT_EQ(*w->outputVolume(iface, 2), 0.1f);
    EXPECT_FLOAT_EQ(*w->outputVolume(iface, 1), 0.6f);
}

// Mutes are handled like volumes: the state from before the claim is what the stop restores, and
// changes made while running are undone.
TEST_F(RouterEngineStart, MutesAreClearedHeldOffAndRestored) {
    w->setOutputMute(interfaceID, 1, 1);
    // Drained before the start, so that the engine finds channel 1 already muted instead of
    // receiving the mute as a change.
    w.drain();
    const std::string log = startLogged();
    EXPECT_NE(log.find("[vessik] channel 1 was muted at the interface; cleared\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("channel 2 was muted"), std::string::npos) << log;
    for (std::uint32_t ch = 1; ch <= 4; ++ch)
        EXPECT_EQ(mute(ch), 0u) << ch;

    ::testing::internal::CaptureStderr();
    w->setOutputMute(interfaceID, 2, 1);
    w.drain();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[vessik] channel 2 muted at the interface, cleared again\n");
    EXPECT_EQ(mute(2), 0u);

    engine.stop();
    w.drain();
    EXPECT_EQ(mute(1), 1u);
    // Channel 2 was open at the claim, so the mute attempted while running must not come back with
    // the stop.
    EXPECT_EQ(mute(2), 0u);
    w->setOutputMute(interfaceID, 3, 1);
    w.drain();
    EXPECT_EQ(mute(3), 1u); // no longer held once stopped
}

// The second start has to give the first claim back before it reads the device. Otherwise it would
// find channel 3 at 1.0, record that as the level to restore, and lose the 0.42.
TEST_F(RouterEngineStart, StartingWhileRunningStopsFirstAndClaimsAfresh) {
    start();
    const AudioObjectID first = *aggregate();
    const std::string log = startLogged({{"Studio-uid#2", 0.25f}});
    ASSERT_TRUE(engine.state.isRunning());

    // One aggregate, one running callback.
    EXPECT_EQ(w->callCount(AudioCall::createAggregateDevice), 2u);
    EXPECT_EQ(w->callCount(AudioCall::destroyAggregateDevice), 1u);
    EXPECT_EQ(w->callCount(AudioCall::createIOProcID), 2u);
    EXPECT_EQ(w->callCount(AudioCall::destroyIOProcID), 1u);
    ASSERT_TRUE(aggregate());
    // A new ID proves that the aggregate was rebuilt and not reused.
    EXPECT_NE(*aggregate(), first);
    EXPECT_FALSE(w->isRunning(first));
    EXPECT_TRUE(w->isRunning(*aggregate()));
    for (std::uint32_t ch = 1; ch <= 4; ++ch) {
        // Exactly one listener per control: two would mean that the first claim's had been left
        // behind.
        EXPECT_EQ(w->listenerCount(interfaceID, AudioDevices::volumeAddress(ch)), 1u) << ch;
        EXPECT_EQ(w->listenerCount(interfaceID, AudioDevices::muteAddress(ch)), 1u) << ch;
    }
    // The first claim was given back before the second read the volumes.
    EXPECT_NE(log.find("channel 3 volume 0.420 -> 1.000 (claimed, restores to 0.420)"),
              std::string::npos)
        << log;
    EXPECT_EQ(engine.borrowedVolumeRecord().at("Studio-uid#3"), 0.42f);
    EXPECT_EQ(engine.borrowedVolumeRecord().at("Studio-uid#2"), 0.25f);

    engine.stop();
    EXPECT_FLOAT_EQ(volume(3), 0.42f);
    EXPECT_FLOAT_EQ(volume(2), 0.25f);
}

// Covers a stop before any start, after a failed start, after a running one, and twice in a row.
// Each must end in the stopped state, so a failure message does not outlive a stop.
TEST_F(RouterEngineStart, StopIsSafeInAnyState) {
    engine.stop(); // never started
    EXPECT_EQ(engine.state, RouterEngine::State::stopped());

    w->failCall(AudioCall::startDevice, kRefused);
    start();
    ASSERT_EQ(engine.state.kind, RouterEngine::State::Kind::failed);
    engine.stop();
    EXPECT_EQ(engine.state, RouterEngine::State::stopped());
    // Lifts the refusal, so that the next start can get through.
    w->clearFailures();

    start();
    ASSERT_TRUE(engine.state.isRunning());
    engine.stop();
    engine.stop();
    EXPECT_EQ(engine.state, RouterEngine::State::stopped());
    EXPECT_FALSE(aggregate());
    // One call for the three stops since the refusal: the device that never started is not
    // stopped, and the repeated stop does nothing more.
    EXPECT_EQ(w->callCount(AudioCall::stopDevice), 1u);
    EXPECT_EQ(w->callCount(AudioCall::destroyIOProcID), 2u); // the failed start's and this one
    EXPECT_FLOAT_EQ(volume(3), 0.42f);
    EXPECT_EQ(guards(), 0u);
}

// Fills the peaks and the flag first and asserts that they are set, because the zeros checked
// after the stop would otherwise prove nothing.
TEST_F(RouterEngineStart, StopClearsEveryPeakAndTheSafetyFlag) {
    w->setInputSignal(interfaceID, 0, {0.5f, 0.0});
    w->setInputSignal(interfaceID, 3, {0.25f, 0.0});
    // Set by hand because no rack runs in this test.
    engine.fx.outputPeak[0].setValue(0.3f); // as a rack's output would leave it
    engine.fx.outputPeak[1].setValue(0.3f);
    start({}, /*safetyMute=*/true);
    ASSERT_TRUE(engine.state.isRunning());
    EXPECT_TRUE(engine.shared.safetyMuted.value());
    // System audio opens the pairs once they have settled; then the outputs peak too.
    w->systemAudio().play(SystemAudioPlayer::Programme::signal, {0.01f, 0.0});
    // At the 512-frame buffer, 50 cycles come to 25600 frames, a little over half a second at
    // 48000 Hz, which is enough for the outputs to open.
    w->runCycles(50);
    ASSERT_FALSE(engine.shared.safetyMuted.value());
    // Source 1 is In 1, fed by the signal on interface input 0; source 0 is System.
    ASSERT_GT(engine.shared.sources[1].peak[0].value(), 0.0f);
    ASSERT_GT(engine.shared.channelPeak[0].value(), 0.0f);

    engine.stop();
    EXPECT_FALSE(engine.shared.safetyMuted.value());
    // Walks the whole array, so slots without a source in this setup must read zero as well.
    for (const auto& s : engine.shared.sources) {
        EXPECT_EQ(s.peak[0].value(), 0.0f);
        EXPECT_EQ(s.peak[1].value(), 0.0f);
    }
    for (const auto& c : engine.shared.channelPeak)
        EXPECT_EQ(c.value(), 0.0f);
    EXPECT_EQ(engine.fx.outputPeak[0].value(), 0.0f);
    EXPECT_EQ(engine.fx.outputPeak[1].value(), 0.0f);

    // A safety-muted engine stopped before it opened leaves the flag clear too.
    start({}, true);
    // Guards the check below: the flag has to be up before the stop can be seen to clear it.
    ASSERT_TRUE(engine.shared.safetyMuted.value());
    engine.stop();
    EXPECT_FALSE(engine.shared.safetyMuted.value());
}

TEST_F(RouterEngineStart, ARemovedInterfaceStopsItsIOAndTheNextStartFails) {
    start();
    ASSERT_TRUE(engine.state.isRunning());
    const AudioObjectID agg = *aggregate();
    // Copied while the device still exists. After the removal interface() would return an entry
    // with no UID or name, and the key check and the second start need both.
    const AudioDeviceInfo gone = interface();
    w->runCycles(3);
    ASSERT_TRUE(w->removeDevice(interfaceID));
    w.drain();
    EXPECT_FALSE(w->isRunning(agg));
    // No callback may run any more, although the engine itself has not been stopped yet.
    EXPECT_EQ(w->runCycles(5), 0u);

    engine.stop();
    w.drain();
    EXPECT_EQ(engine.state, RouterEngine::State::stopped());
    EXPECT_FALSE(aggregate());
    // Nothing to give the volumes back to: they stay on record until the device is back.
    EXPECT_FALSE(engine.borrowedVolumeRecord().empty());
    // rfind with position 0 can only match at the start, so this tests that each key begins with
    // the removed device's UID and the hash sign.
    for (const auto& [key, volume] : engine.borrowedVolumeRecord())
        EXPECT_EQ(key.rfind(gone.uid + "#", 0), 0u) << key;

    ::testing::internal::CaptureStderr();
    // The stale description still promises four outputs, but the device adds none to the
    // aggregate, so the start is rejected as still coming up.
    engine.start(gone, loopback(), MixerSourceDiscovery::sources(loopback(), gone), {}, false,
                 48000.0);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(engine.state, RouterEngine::State::failed(
                                "Studio is still coming up. Waiting for all 4 output channels."));
    EXPECT_NE(log.find("aggregate rejected: Studio"), std::string::npos) << log;
    EXPECT_FALSE(aggregate());
}

// Unlike a removed interface, a removed loopback leaves the volume controls reachable, so the stop
// can return the levels at once and nothing stays on record.
TEST_F(RouterEngineStart, ARemovedLoopbackStopsItsIOAndStopStillGivesTheVolumesBack) {
    start();
    const AudioObjectID agg = *aggregate();
    w->runCycles(3);
    ASSERT_TRUE(w->removeDevice(loopbackID));
    w.drain();
    EXPECT_FALSE(w->isRunning(agg));
    w->runCycles(3);

    engine.stop();
    EXPECT_FALSE(aggregate());
    EXPECT_FLOAT_EQ(volume(3), 0.42f);
    EXPECT_EQ(guards(), 0u);
}

// Levels on record for the interface the engine runs on are never given back to it while it
// runs, not even to channels it could not claim at the start: its stop gives them back.
TEST_F(RouterEngineStart, AGiveBackLeavesTheRunningInterfaceAlone) {
    // Has to come before the start: the claim then finds no volume control and records nothing,
    // while the start itself still succeeds.
    w.withoutVolumeControls(interfaceID); // listed before its volume controls
    start();
    ASSERT_TRUE(engine.state.isRunning());
    ASSERT_TRUE(engine.borrowedVolumeRecord().empty());
    w->clearFailures(); // the controls come
    // Not const, because giving a level back removes its entry from this map.
    std::map<std::string, float> recorded{{"Studio-uid#1", 0.3f}, {"Studio-uid#3", 0.25f}};
    // The interface is in use, so both entries stay and the device keeps 0.9 and 0.42, even though
    // its controls now work.
    EXPECT_FALSE(engine.giveBackWaitingVolumes(recorded));
    EXPECT_EQ(recorded.size(), 2u) << "still on record";
    EXPECT_FLOAT_EQ(volume(1), 0.9f);
    EXPECT_FLOAT_EQ(volume(3), 0.42f);

    engine.stop();
    // The same call with the same map after the stop: now both levels are written and their
    // entries removed.
    EXPECT_TRUE(engine.giveBackWaitingVolumes(recorded));
    EXPECT_TRUE(recorded.empty());
    EXPECT_FLOAT_EQ(volume(1), 0.3f);
    EXPECT_FLOAT_EQ(volume(3), 0.25f);
}

// The interface went away while running and is back under its UID, at unity where the claim
// left it. A volume leaves the record only once given back or refused by a settable control;
// one whose control has not arrived yet waits for a later start.
struct ComeBackCase {
    const char* name;
    // Runs after the device is back but before the rescan, so it decides what the give-back
    // attempt meets.
    void (*arrange)(TestWorld&, AudioObjectID back);
    // Whether the old levels are still on record after the rescan, and so whether they reach the
    // device in the end.
    bool kept;
    // Passed to the returned device's volume controls; the default lets a case leave it out.
    bool settableWhenBack = true;
};

// GoogleTest finds this by argument-dependent lookup. Without it, a parameter would be printed as
// raw bytes.
void PrintTo(const ComeBackCase& c, std::ostream* os) {
    *os << c.name;
}

class RouterEngineComeBack : public RouterEngineStart,
                             public ::testing::WithParamInterface<ComeBackCase> {};

// Goes through removal, return and two more starts. The first start meets the arranged controls,
// and the second finds the failures lifted. A kept level must then arrive, for example 0.42 on
// channel 3, while a dropped one leaves the channel at 1.0.
TEST_P(RouterEngineComeBack, KeepsAVolumeUntilItsControlTakesOrRefusesIt) {
    const std::map<std::string, float> claimed{{"Studio-uid#1", 0.9f},
                                               {"Studio-uid#2", 0.7f},
                                               {"Studio-uid#3", 0.42f},
                                               {"Studio-uid#4", 1.0f}};
    start();
    ASSERT_TRUE(w->removeDevice(interfaceID));
    w.drain();
    engine.stop();
    // With the device gone the stop had nowhere to write, so all four levels must still be on
    // record.
    ASSERT_EQ(engine.borrowedVolumeRecord(), claimed);

    // The new device gets the same UID from its name, so the recorded keys match it. Storing its
    // ID in the fixture's member points interface() and volume() at the new device.
    interfaceID = w.add(TestDevice("Studio", 4, 4)
                            .volumes({1.0f, 1.0f, 1.0f, 1.0f}, GetParam().settableWhenBack)
                            .mutes());
    GetParam().arrange(w, interfaceID);
    start(); // a rescan: its stop tries to give them back first
    ASSERT_TRUE(engine.state.isRunning());
    const std::map<std::string, float> none;
    EXPECT_EQ(engine.borrowedVolumeRecord(), GetParam().kept ? claimed : none);

    w->clearFailures(); // the controls are there now
    // This start's own stop, or the claim that follows, picks up whatever is still on record; the
    // last stop then has to leave the device at those levels.
    start();
    engine.stop();
    EXPECT_TRUE(engine.borrowedVolumeRecord().empty());
    const float given[] = {0.9f, 0.7f, 0.42f, 1.0f};
    for (std::uint32_t ch = 1; ch <= 4; ++ch)
        EXPECT_FLOAT_EQ(volume(ch), GetParam().kept ? given[ch - 1] : 1.0f) << "channel " << ch;
}

// Only the missing control keeps the record. A refused write and a read-only control both settle
// the matter, so their levels are dropped.
INSTANTIATE_TEST_SUITE_P(Cases, RouterEngineComeBack,
                         ::testing::Values(ComeBackCase{"ControlsNotYetThere",
                                                        [](TestWorld& w, AudioObjectID back) {
                                                            // Hides the control completely, so that it looks not
                                                            // yet there instead of refusing.
                                                            w.withoutVolumeControls(back);
                                                        },
                                                        true},
                                           ComeBackCase{"ControlsRefuse",
                                                        [](TestWorld& w, AudioObjectID back) {
                                                            // Fails writes alone: the control can still be read
                                                            // and still reports itself settable, so the refusal
                                                            // comes from the write.
                                                            w->failCall(
                                                                AudioCall::setPropertyData,
                                                                kRefused, back,
                                                                kAudioDevicePropertyVolumeScalar);
                                                        },
                                                        false},
                                           // A control that is there but read-only never takes it.
                                           ComeBackCase{"ControlsReadOnly",
                                                        [](TestWorld&, AudioObjectID) {}, false,
                                                        false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
