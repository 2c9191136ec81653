#include "App/Support/ModelFixture.hpp"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace vessik::testing {
namespace {

using Readiness = AppModel::Readiness;

// A running device that changes in place: its rate, or its channels under the same id.
class ModelFormat : public ModelFixture {
protected:
    AudioObjectID loopbackID = world.addLoopback();
    AudioObjectID interfaceID = addInterface("Studio", 2, 4);

    AudioObjectID aggregate() const {
        return *world.world.deviceWithUID(AudioDevices::ownAggregateUID());
    }
};

TEST_F(ModelFormat, ANewRateWhileRunningLaysTheEngineOutForItAndTheFooterFollows) {
    AppModel& m = launch();
    ASSERT_EQ(m.readiness(), Readiness::ready());
    ASSERT_EQ(m.sampleRate(), 48000.0);

    world->setNominalSampleRate(aggregate(), 44100.0);
    world.drain();

    EXPECT_EQ(m.readiness(), Readiness::ready());
    EXPECT_EQ(m.sampleRate(), 44100.0);
    const RouterEngine& e = m.engine();
    EXPECT_FLOAT_EQ(e.smoothingCoefficient(), 1.0f - std::exp(-1.0f / (44100.0f * 0.02f)));
    EXPECT_EQ(e.safetySettleFrames(), static_cast<std::int64_t>(44100.0 * 0.35));
    EXPECT_TRUE(world->isRunning(aggregate()));
}

struct RunOnCase {
    const char* name;
    std::function<void(VirtualDeviceWorld&, AudioObjectID aggregate)> breaks;
    std::string sentence;
};

void PrintTo(const RunOnCase& c, std::ostream* os) {
    *os << c.name;
}

class ModelRunOn : public ModelFormat, public ::testing::WithParamInterface<RunOnCase> {};

TEST_P(ModelRunOn, AnEngineThatCannotRunOnAtTheNewRateShowsTheCardAndRetries) {
    AppModel& m = launch();
    ASSERT_EQ(m.readiness(), Readiness::ready());
    const AudioObjectID agg = aggregate();
    GetParam().breaks(world.world, agg);

    world->setNominalSampleRate(agg, 44100.0);
    world.drain();

    EXPECT_EQ(m.readiness(), Readiness::engineFailed(GetParam().sentence));
    EXPECT_EQ(m.engineRetryCount(), 1);
    EXPECT_FALSE(world->deviceWithUID(AudioDevices::ownAggregateUID()));
    world->clearFailures();
    world->setAggregateRatesOnStart({});
    advance(AppModel::kRetryDelay);
    EXPECT_EQ(m.readiness(), Readiness::ready());
}

// The stop that ends the run gave the user's volumes back: a crash before the retry must not
// leave a file that claims them, or the next launch would restore a level nobody holds.
TEST_P(ModelRunOn, ACrashBeforeTheRetryLeavesNoVolumeItGaveBack) {
    AppModel& m = launch();
    ASSERT_EQ(m.readiness(), Readiness::ready());
    ASSERT_EQ(readSettingsJson()["borrowedVolumes"].size(), 4u) << "the start-up save";
    GetParam().breaks(world.world, aggregate());

    world->setNominalSampleRate(aggregate(), 44100.0);
    world.drain();
    ASSERT_EQ(m.readiness(), Readiness::engineFailed(GetParam().sentence));
    ASSERT_EQ(world->outputVolume(interfaceID, 1), 0.5f) << "given back";
    scheduler.advance(AppModel::kRetryDelay - 0.1, [&] { world.drain(); });
    ASSERT_NE(m.readiness(), Readiness::ready()) << "the retry has not run yet";
    model.reset(); // no quit: the file is what the run left

    EXPECT_TRUE(readSettingsJson()["borrowedVolumes"].empty());
}

INSTANTIATE_TEST_SUITE_P(
    , ModelRunOn,
    ::testing::Values(RunOnCase{"StartRefused",
                                [](VirtualDeviceWorld& w, AudioObjectID agg) {
                                    w.failCall(AudioCall::startDevice, kAudioStatusUnspecified,
                                               agg);
                                },
                                "Could not start the audio device (OSStatus " +
                                    std::to_string(kAudioStatusUnspecified) + ")."},
                      // Each restart of its IO is answered with the other rate.
                      RunOnCase{"RateNeverSettles",
                                [](VirtualDeviceWorld& w, AudioObjectID) {
                                    w.setAggregateRatesOnStart({48000.0, 44100.0}, true);
                                },
                                "The audio device kept changing its sample rate."}),
    [](const auto& info) { return std::string(info.param.name); });

struct ReconfigureCase {
    const char* name;
    std::vector<std::uint32_t> inputs, outputs;
    Readiness ends;
    int sources; // once it has ended there
};

void PrintTo(const ReconfigureCase& c, std::ostream* os) {
    *os << c.name;
}

class ModelReconfigure : public ModelFormat,
                         public ::testing::WithParamInterface<ReconfigureCase> {};

// The interface keeps its UID and id but not its channels: the engine laid out for the old
// ones cannot go on, so the model ends on the card or runs the engine again.
TEST_P(ModelReconfigure, ARunningInterfaceWhoseChannelsChangeIsNotRunOnAsItWas) {
    const ReconfigureCase& c = GetParam();
    AppModel& m = launch();
    ASSERT_EQ(m.readiness(), Readiness::ready());
    const std::size_t before = starts();

    ASSERT_TRUE(world->setStreams(interfaceID, c.inputs, c.outputs));
    world.drain();

    EXPECT_EQ(m.readiness(), c.ends);
    EXPECT_EQ(static_cast<int>(m.sources().size()), c.sources);
    if (c.ends == Readiness::ready()) {
        EXPECT_GT(starts(), before) << "the engine ran on without a restart";
        EXPECT_EQ(m.engine().routes().size(), static_cast<std::size_t>(c.sources));
    }
}

INSTANTIATE_TEST_SUITE_P(
    , ModelReconfigure,
    ::testing::Values(ReconfigureCase{"OutputsFourToTwo", {2}, {2}, Readiness::noOutputDevice(), 1},
                      ReconfigureCase{"InputsTwoToOne", {1}, {4}, Readiness::ready(), 2}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace vessik::testing
