#include "App/Support/ModelFixture.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <string>

namespace vessik::testing {
namespace {

// A model launched on a loopback whose main volume is as given, beside an interface.
class ModelSystem : public ModelFixture {
public:
    AudioObjectID launchWith(float volume, bool settable = true, bool decibels = true) {
        speakers = world.add(TestDevice("Speakers", 0, 2));
        phones = world.add(TestDevice("Phones", 0, 2));
        loop = world.add(
            TestDevice("BlackHole 2ch", 2, 2).loopback().volume(0, volume, settable, decibels));
        addInterface("Studio");
        launch();
        return loop;
    }
    float systemGain() { return model->engine().shared.sources[0].gain.value(); }

    AudioObjectID speakers = 0, phones = 0, loop = 0;
};

struct VolumeCase {
    float volume;
    bool decibels;
    float compensationDB;
    const char* readout;
};

class Compensation : public ModelSystem, public ::testing::WithParamInterface<VolumeCase> {};

TEST_P(Compensation, FollowsASixtyDecibelCurveLessTheDevicesOwnAttenuation) {
    launchWith(GetParam().volume, true, GetParam().decibels);
    ASSERT_TRUE(model->systemVolumeIsLinked());
    ASSERT_FLOAT_EQ(model->systemVolume(), GetParam().volume);
    EXPECT_EQ(model->systemVolumeDB().has_value(), GetParam().decibels);

    EXPECT_NEAR(model->systemCompensationDB(), GetParam().compensationDB, 0.01f);
    EXPECT_EQ(model->systemVolumeReadout(), GetParam().readout);
    const float expectedGain = GetParam().compensationDB <= -80.0f
                                   ? 0.0f
                                   : std::pow(10.0f, GetParam().compensationDB / 20.0f);
    EXPECT_NEAR(systemGain(), expectedGain, 1e-3f * std::max(expectedGain, 1.0f));
}

// The world's controls report (v - 1) * 64 dB, the same as the fallback for no reading.
INSTANTIATE_TEST_SUITE_P(Cases, Compensation,
                         ::testing::Values(VolumeCase{1.0f, true, 0.0f, "0.0"},
                                           VolumeCase{0.5f, false, 13.938f, "-18.1"},
                                           VolumeCase{0.5f, true, 13.938f, "-18.1"},
                                           VolumeCase{0.1f, true, -2.4f, "-60.0"},
                                           VolumeCase{0.02f, true, -80.0f, "\u2212\u221E"},
                                           VolumeCase{5e-5f, false, -80.0f, "\u2212\u221E"},
                                           VolumeCase{0.0f, true, -80.0f, "\u2212\u221E"}));

TEST_F(ModelSystem, TheFaderTravelClampsAndSetsTheDeviceVolume) {
    launchWith(0.5f);
    Binding<double> travel = model->systemVolumeTravel();
    EXPECT_DOUBLE_EQ(travel(), 0.5);

    travel.set(1.3);
    EXPECT_EQ(world->outputVolume(loop, 0), 1.0f);
    EXPECT_EQ(model->systemVolume(), 1.0f);
    EXPECT_NEAR(systemGain(), 1.0f, 1e-5f);

    travel.set(-0.2);
    EXPECT_EQ(world->outputVolume(loop, 0), 0.0f);
    EXPECT_EQ(model->systemVolume(), 0.0f);
    EXPECT_EQ(systemGain(), 0.0f);
}

TEST_F(ModelSystem, AVolumeChangedElsewhereReachesTheSystemGainUntilTheLinkStops) {
    launchWith(1.0f);
    world->setOutputVolume(loop, 0, 0.5f);
    world.drain();
    EXPECT_EQ(model->systemVolume(), 0.5f);
    EXPECT_NEAR(systemGain(), std::pow(10.0f, 13.938f / 20.0f), 5e-3f);

    model->onTerminate();
    world->setOutputVolume(loop, 0, 0.25f);
    world.drain();
    EXPECT_EQ(model->systemVolume(), 0.5f);
}

TEST_F(ModelSystem, ALoopbackWithoutASettableVolumeLeavesTheStripInCharge) {
    launchWith(0.5f, false);
    EXPECT_FALSE(model->systemVolumeIsLinked());
    EXPECT_EQ(model->systemVolume(), 1.0f);
    EXPECT_EQ(world->listenerCount(loop, AudioDevices::volumeAddress(0)), 0u);

    SourceSettings system = model->sourceBinding(0)();
    system.gainDB = -6.0f;
    model->sourceBinding(0).set(system);
    EXPECT_NEAR(systemGain(), 0.5012f, 1e-4f);
}

TEST_F(ModelSystem, RoutingHereMakesTheLoopbackTheDefaultAndRemembersTheOldOne) {
    launchWith(1.0f);
    ASSERT_FALSE(model->systemAudioIsRouted());
    model->routeSystemAudioToLoopback();
    EXPECT_EQ(world->defaultOutputDevice(), loop);
    EXPECT_TRUE(model->systemAudioIsRouted());
    EXPECT_EQ(model->previousSystemOutputUID(), "Speakers-uid");

    model->routeSystemAudioToLoopback(); // again: the loopback is never the one remembered
    EXPECT_EQ(model->previousSystemOutputUID(), "Speakers-uid");
}

TEST_F(ModelSystem, ChoosingAnOutputRemembersItAndLogsIt) {
    launchWith(1.0f);
    ::testing::internal::CaptureStderr();
    model->setSystemOutput(world.info(phones));
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, "[vessik] system output set to Phones\n");
    EXPECT_EQ(world->defaultOutputDevice(), phones);
    EXPECT_EQ(model->systemOutput()->uid, "Phones-uid");
    EXPECT_EQ(model->previousSystemOutputUID(), "Phones-uid");

    model->setSystemOutput(world.info(loop)); // the loopback keeps the phones remembered
    EXPECT_EQ(model->previousSystemOutputUID(), "Phones-uid");
}

TEST_F(ModelSystem, ARejectedSwitchChangesNothingAndSaysNothing) {
    launchWith(1.0f);
    world->failCall(AudioCall::setPropertyData, -1, kAudioObjectSystemObject,
                    kAudioHardwarePropertyDefaultOutputDevice);
    ::testing::internal::CaptureStderr();
    model->setSystemOutput(world.info(phones));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(model->previousSystemOutputUID(), "Speakers-uid");
    EXPECT_EQ(model->systemOutput()->uid, "Speakers-uid");
}

TEST_F(ModelSystem, WithoutALoopbackTheSwitchesAndVolumeDoNothing) {
    world.add(TestDevice("Speakers", 0, 2));
    addInterface("Studio");
    launch();
    model->routeSystemAudioToLoopback();
    model->setSystemVolume(0.2f);
    EXPECT_EQ(model->systemVolume(), 1.0f);
    EXPECT_EQ(model->previousSystemOutputUID(), "Speakers-uid");
    EXPECT_FALSE(model->systemVolumeIsLinked());
}

// The output to give back, as the file records it: a value, or no key at all.
std::optional<std::string> heldInFile(const Json& file) {
    if (!file.contains("previousSystemOutputUID")) return std::nullopt;
    return file["previousSystemOutputUID"].get<std::string>();
}

// While the system's output is on the loopback, the file names the output to give back, at
// once, as it names borrowed levels; it drops it as soon as the output is elsewhere.
TEST_F(ModelSystem, TheFileRecordsTheOutputToGiveBackOnlyWhileTheLoopbackHoldsIt) {
    launchWith(1.0f);
    EXPECT_EQ(heldInFile(readSettingsJson()), std::nullopt) << "at the launch";
    model->routeSystemAudioToLoopback();
    EXPECT_EQ(heldInFile(readSettingsJson()), "Speakers-uid") << "routed, before any edit's save";
    model->setSystemOutput(world.info(phones));
    EXPECT_EQ(heldInFile(readSettingsJson()), std::nullopt) << "the user's choice";
    model->setSystemOutput(world.info(loop));
    EXPECT_EQ(heldInFile(readSettingsJson()), "Phones-uid");
    world->setDefaultOutputDevice(speakers); // the desktop's own settings
    advance(1.0);
    EXPECT_EQ(heldInFile(lastSave()), std::nullopt) << "moved elsewhere by the desktop";
    model->routeSystemAudioToLoopback();
    EXPECT_EQ(heldInFile(readSettingsJson()), "Phones-uid") << "the one remembered";
    model->onTerminate();
    EXPECT_EQ(world->defaultOutputDevice(), phones);
    EXPECT_EQ(heldInFile(readSettingsJson()), std::nullopt) << "given back at quit";
}

// A run routed to the loopback ends without its shut-down (a crash, the display gone on
// Wayland), its file naming the speakers; what follows, and where the desktop's output ends.
class RoutedEnd;
struct AfterRoutedEnd {
    const char* name;
    std::function<void(RoutedEnd&)> then;
    const char* endsOn;                   // the default output's name at the end
    std::optional<std::string> fileHolds; // the record the file has then
};

void PrintTo(const AfterRoutedEnd& c, std::ostream* os) {
    *os << c.name;
}

class RoutedEnd : public ModelSystem, public ::testing::WithParamInterface<AfterRoutedEnd> {
public:
    void launchAgainAndQuit() {
        model.reset();
        launch();
        model->onTerminate();
    }
    void hideDefaultOutput() {
        world->failCall(AudioCall::getPropertyData, kAudioStatusUnknownProperty,
                        kAudioObjectSystemObject, kAudioHardwarePropertyDefaultOutputDevice);
    }
    AudioObjectID deviceNamed(const std::string& name) {
        for (AudioObjectID d : world->deviceIDs())
            if (world.info(d).name == name) return d;
        return kAudioObjectUnknown;
    }
};

TEST_P(RoutedEnd, GivesBackTheOutputThatRunHeldUnlessTheUserMovedIt) {
    launchWith(1.0f);
    model->routeSystemAudioToLoopback();
    ASSERT_EQ(heldInFile(readSettingsJson()), "Speakers-uid");
    model.reset(); // no shut-down: the desktop stays on the loopback
    ASSERT_EQ(world->defaultOutputDevice(), loop);
    GetParam().then(*this);
    EXPECT_EQ(world->defaultOutputDevice(), deviceNamed(GetParam().endsOn));
    EXPECT_EQ(heldInFile(readSettingsJson()), GetParam().fileHolds);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RoutedEnd,
    ::testing::Values(
        AfterRoutedEnd{"TheNextRunsQuit", [](RoutedEnd& f) { f.launchAgainAndQuit(); }, "Speakers",
                       std::nullopt},
        AfterRoutedEnd{"TheNextRunsQuitAfterTheSecondEnd",
                       [](RoutedEnd& f) {
                           f.launch();
                           f.model.reset();
                           f.launchAgainAndQuit();
                       },
                       "Speakers", std::nullopt},
        // What the helper that outlives the mixer does, with no engine and no window.
        AfterRoutedEnd{"TheGiveBackAfterTheEnd",
                       [](RoutedEnd& f) {
                           f.makeModel();
                           EXPECT_TRUE(f.model->giveBackAfterUncleanEnd());
                           f.world.drain();
                       },
                       "Speakers", std::nullopt},
        AfterRoutedEnd{"TheDesktopsOwnChoiceSince",
                       [](RoutedEnd& f) {
                           f.world->setDefaultOutputDevice(f.phones);
                           f.launchAgainAndQuit();
                       },
                       "Phones", std::nullopt},
        AfterRoutedEnd{"TheUsersChoiceInTheMenu",
                       [](RoutedEnd& f) {
                           f.model.reset();
                           f.launch();
                           f.model->setSystemOutput(f.world.info(f.phones));
                           f.model->onTerminate();
                       },
                       "Phones", std::nullopt},
        // Read as absent (the session manager stopped, or not up yet at login): nothing is
        // known of where the desktop is, so the record stays for the run after.
        AfterRoutedEnd{"TheGiveBackWithTheDefaultUnread",
                       [](RoutedEnd& f) {
                           f.hideDefaultOutput();
                           f.makeModel();
                           f.model->giveBackAfterUncleanEnd();
                           EXPECT_EQ(heldInFile(f.readSettingsJson()), "Speakers-uid");
                           f.world->clearFailures();
                           f.launchAgainAndQuit();
                       },
                       "Speakers", std::nullopt},
        AfterRoutedEnd{"TheLaunchWithTheDefaultUnread",
                       [](RoutedEnd& f) {
                           f.hideDefaultOutput();
                           f.launch();
                           EXPECT_EQ(heldInFile(f.readSettingsJson()), "Speakers-uid")
                               << "the launch's save";
                           f.world->clearFailures(); // published, still on the loopback
                           f.advance(1.0);
                           EXPECT_EQ(heldInFile(f.lastSave()), "Speakers-uid");
                           f.model->onTerminate();
                       },
                       "Speakers", std::nullopt},
        AfterRoutedEnd{"TheLaunchWithTheDefaultUnreadThenTheDesktopsChoice",
                       [](RoutedEnd& f) {
                           f.hideDefaultOutput();
                           f.launch();
                           f.world->clearFailures();
                           f.world->setDefaultOutputDevice(f.phones);
                           f.advance(1.0);
                           f.model->onTerminate();
                       },
                       "Phones", std::nullopt},
        // Not forced onto an output that has gone; it waits on record for a later run.
        AfterRoutedEnd{"TheOutputGone",
                       [](RoutedEnd& f) {
                           f.world->removeDevice(f.speakers);
                           f.launchAgainAndQuit();
                       },
                       "BlackHole 2ch", std::string("Speakers-uid")},
        AfterRoutedEnd{"TheOutputGoneBeforeTheGiveBack",
                       [](RoutedEnd& f) {
                           f.world->removeDevice(f.speakers);
                           f.makeModel();
                           f.model->giveBackAfterUncleanEnd();
                       },
                       "BlackHole 2ch", std::string("Speakers-uid")}),
    [](const auto& info) { return std::string(info.param.name); });

// A file from before the record, left by a crash while routed: read as it always was, the
// loopback is the output the launch found, and so the one its quit keeps.
TEST_F(ModelSystem, AFileWithoutTheRecordReadsAsBefore) {
    launchWith(1.0f);
    model->routeSystemAudioToLoopback();
    model.reset();
    PersistedSettings stored = readSettings();
    stored.previousSystemOutputUID.reset();
    writeSettings(stored);
    launch();
    EXPECT_EQ(model->previousSystemOutputUID(), "BlackHole 2ch-uid");
    model->onTerminate();
    EXPECT_EQ(world->defaultOutputDevice(), loop);
    EXPECT_EQ(heldInFile(readSettingsJson()), std::nullopt);
}

// With nothing on record the give-back after an end touches neither the devices nor the file.
TEST_F(ModelSystem, TheGiveBackAfterACleanEndDoesNothing) {
    launchWith(1.0f);
    model->routeSystemAudioToLoopback();
    model->onTerminate();
    world->setDefaultOutputDevice(loop); // the user's own choice after the quit
    std::filesystem::remove(settingsFile());
    writeSettings(PersistedSettings{});
    const auto written = std::filesystem::last_write_time(settingsFile());
    model.reset();
    makeModel();
    EXPECT_FALSE(model->giveBackAfterUncleanEnd());
    EXPECT_EQ(world->defaultOutputDevice(), loop);
    EXPECT_EQ(std::filesystem::last_write_time(settingsFile()), written);
}

} // namespace
} // namespace vessik::testing
