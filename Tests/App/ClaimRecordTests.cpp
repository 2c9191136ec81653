#include "App/Support/ModelFixture.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace vessik::testing {
namespace {

// What a claim changes must be in the file before it is changed: whatever the moment a kill
// comes, the file gives the user's level and mute back.
constexpr float kUsersLevel = 0.5f;

bool ofStudio(const std::string& key) {
    return key.rfind("Studio-uid#", 0) == 0;
}

// Studio's records only: another interface unplugged on the way keeps its own.
std::map<std::string, float> volumesIn(const Json& file) {
    std::map<std::string, float> volumes;
    if (file.contains("borrowedVolumes"))
        for (const auto& [key, value] : file["borrowedVolumes"].items())
            if (ofStudio(key)) volumes[key] = value.get<float>();
    return volumes;
}

std::set<std::string> mutesIn(const Json& file) {
    std::set<std::string> mutes;
    if (file.contains("borrowedMutes"))
        for (const auto& [key, value] : file["borrowedMutes"].items())
            if (ofStudio(key) && value.get<bool>()) mutes.insert(key);
    return mutes;
}

class ClaimRecord : public ModelFixture {
public:
    AudioObjectID addStudio() {
        return world.add(TestDevice("Studio", 2, 4)
                             .volumes({kUsersLevel, kUsersLevel, kUsersLevel, kUsersLevel})
                             .mutes(1));
    }

    // From now on, before every call into the device world: each channel of `studio` that
    // has left the user's level or mute is on record in the file with what to give back.
    void watch(AudioObjectID studio) {
        world->setCallObserver([this, studio](AudioCall, AudioObjectID) { check(studio); });
    }
    void unwatch() { world->setCallObserver(nullptr); }

    void check(AudioObjectID studio) {
        const Json file = settingsFileExists() ? readSettingsJson() : Json::object();
        const std::map<std::string, float> volumes = volumesIn(file);
        const std::set<std::string> mutes = mutesIn(file);
        for (std::uint32_t ch = 1; ch <= 4; ++ch) {
            const std::string key = "Studio-uid#" + std::to_string(ch);
            const std::optional<float> level = world->outputVolume(studio, ch);
            if (level && *level != kUsersLevel) {
                const auto stored = volumes.find(key);
                if (stored == volumes.end() || stored->second != kUsersLevel)
                    note("channel " + std::to_string(ch) + " at " + std::to_string(*level) +
                         " with the file giving back " +
                         (stored == volumes.end() ? std::string("nothing")
                                                  : std::to_string(stored->second)));
            }
            const std::optional<std::uint32_t> muted = world->outputMute(studio, ch);
            if (muted && *muted == 0 && !mutes.count(key))
                note("channel " + std::to_string(ch) + " unmuted with no mute on record");
        }
    }

    void note(const std::string& fault) {
        if (faults_.insert(fault).second) firstFaults_.push_back(fault);
    }
    std::string faults() const {
        std::ostringstream out;
        for (const std::string& f : firstFaults_)
            out << f << "\n";
        return out.str();
    }

private:
    std::set<std::string> faults_;
    std::vector<std::string> firstFaults_;
};

struct ClaimPath {
    const char* name;
    // Ends with the engine running on Studio, which it has claimed.
    std::function<void(ClaimRecord&, AudioObjectID& studio)> claim;
};

void PrintTo(const ClaimPath& c, std::ostream* os) {
    *os << c.name;
}

class EveryClaim : public ClaimRecord, public ::testing::WithParamInterface<ClaimPath> {};

TEST_P(EveryClaim, HasTheUsersLevelAndMuteInTheFileBeforeTheInterfaceChanges) {
    world.addLoopback();
    AudioObjectID studio = kAudioObjectUnknown;
    GetParam().claim(*this, studio);
    check(studio);
    unwatch();
    ASSERT_EQ(model->readiness(), AppModel::Readiness::ready());
    ASSERT_EQ(model->selectedOutputUID(), "Studio-uid");
    for (std::uint32_t ch = 1; ch <= 4; ++ch) {
        ASSERT_EQ(world->outputVolume(studio, ch), 1.0f) << "claimed";
        ASSERT_EQ(world->outputMute(studio, ch), 0u) << "claimed";
    }
    EXPECT_EQ(faults(), "");

    // A kill now: the next run's quit gives both back.
    model.reset();
    launch();
    model->onTerminate();
    for (std::uint32_t ch = 1; ch <= 4; ++ch) {
        EXPECT_EQ(world->outputVolume(studio, ch), kUsersLevel) << "channel " << ch;
        EXPECT_EQ(world->outputMute(studio, ch), 1u) << "channel " << ch;
    }
    const Json file = readSettingsJson();
    EXPECT_TRUE(volumesIn(file).empty());
    EXPECT_TRUE(mutesIn(file).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Paths, EveryClaim,
    ::testing::Values(ClaimPath{"TheLaunch",
                                [](ClaimRecord& f, AudioObjectID& studio) {
                                    studio = f.addStudio();
                                    f.watch(studio);
                                    f.launch();
                                }},
                      // The interface in use unplugged: the engine moves to Studio at once.
                      ClaimPath{"AMoveToAnotherInterface",
                                [](ClaimRecord& f, AudioObjectID& studio) {
                                    const AudioObjectID alpha = f.addInterface("Alpha");
                                    studio = f.addStudio();
                                    PersistedSettings stored;
                                    stored.selectedOutputUID = "Alpha-uid";
                                    f.writeSettings(stored);
                                    f.launch();
                                    f.watch(studio);
                                    f.world->removeDevice(alpha);
                                    f.world.drain();
                                }},
                      ClaimPath{"ARescan",
                                [](ClaimRecord& f, AudioObjectID& studio) {
                                    f.launch();
                                    studio = f.addStudio();
                                    f.watch(studio);
                                    f.model->refreshDevices(); // as the card's Rescan
                                    f.model->restartEngine();
                                    f.world.drain();
                                }},
                      // The audio server gone and back: the restart claims the interface again.
                      ClaimPath{"ARestartAfterTheServersLoss",
                                [](ClaimRecord& f, AudioObjectID& studio) {
                                    studio = f.addStudio();
                                    f.launch();
                                    f.world->setServerAway(true);
                                    f.world.drain();
                                    f.watch(studio);
                                    f.world->setServerAway(false);
                                    f.scheduler.advance(2.0, [&] { f.world.drain(); });
                                }},
                      // Listed before its controls: they are claimed when they come.
                      ClaimPath{"ControlsThatComeLate",
                                [](ClaimRecord& f, AudioObjectID& studio) {
                                    studio = f.addStudio();
                                    f.world.withoutVolumeControls(studio);
                                    for (AudioCall call :
                                         {AudioCall::hasProperty, AudioCall::isPropertySettable,
                                          AudioCall::getPropertyDataSize,
                                          AudioCall::getPropertyData, AudioCall::setPropertyData,
                                          AudioCall::addPropertyListener})
                                        f.world->failCall(call, kAudioStatusUnknownProperty, studio,
                                                          kAudioDevicePropertyMute);
                                    f.launch();
                                    f.watch(studio);
                                    f.world->clearFailures();
                                    f.scheduler.advance(1.0, [&] { f.world.drain(); });
                                }}),
    [](const auto& info) { return std::string(info.param.name); });

// A run killed after its claim, its helper's give-back (no engine), and what the log says.
TEST_F(ClaimRecord, TheGiveBackAfterAKillReturnsTheMuteAndNamesWhatWentBack) {
    world.addLoopback();
    const AudioObjectID studio = addStudio();
    launch();
    model.reset(); // killed: the interface at unity and unmuted
    makeModel();
    const std::optional<std::string> words = model->giveBackAfterUncleanEnd();
    for (std::uint32_t ch = 1; ch <= 4; ++ch) {
        EXPECT_EQ(world->outputVolume(studio, ch), kUsersLevel) << "channel " << ch;
        EXPECT_EQ(world->outputMute(studio, ch), 1u) << "channel " << ch;
    }
    EXPECT_EQ(
        words,
        "the level of Studio (channels 1, 2, 3, 4), the mute of Studio (channels 1, 2, 3, 4)");
    const Json file = readSettingsJson();
    EXPECT_TRUE(volumesIn(file).empty());
    EXPECT_TRUE(mutesIn(file).empty());

    // Nothing on record: nothing said, nothing touched.
    model.reset();
    makeModel();
    EXPECT_EQ(model->giveBackAfterUncleanEnd(), std::nullopt);
}

// The interface gone when the engine stops: its mute waits on record for it, as its level does.
TEST_F(ClaimRecord, AMuteWhoseInterfaceIsGoneWaitsForItsReturn) {
    world.addLoopback();
    AudioObjectID studio = addStudio();
    launch();
    world->removeDevice(studio);
    world.drain();
    model->onTerminate();
    EXPECT_EQ(mutesIn(readSettingsJson()).size(), 4u) << "kept for its return";

    studio = world.add(TestDevice("Studio", 2, 4)
                           .volumes({1.0f, 1.0f, 1.0f, 1.0f})
                           .mutes(0)); // as the run left it
    makeModel();
    const std::optional<std::string> words = model->giveBackAfterUncleanEnd();
    ASSERT_TRUE(words);
    EXPECT_NE(words->find("the mute of Studio"), std::string::npos) << *words;
    for (std::uint32_t ch = 1; ch <= 4; ++ch)
        EXPECT_EQ(world->outputMute(studio, ch), 1u) << "channel " << ch;
    EXPECT_TRUE(mutesIn(readSettingsJson()).empty());
}

} // namespace
} // namespace vessik::testing
