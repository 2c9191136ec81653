#include "App/Support/ModelFixture.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace vessik::testing {
namespace {

using Readiness = AppModel::Readiness;

// A running device whose rate changes.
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

TEST_F(ModelFormat, AnEngineThatCannotRunOnAtTheNewRateShowsTheCardAndRetries) {
    AppModel& m = launch();
    ASSERT_EQ(m.readiness(), Readiness::ready());
    const AudioObjectID agg = aggregate();
    world->failCall(AudioCall::startDevice, kAudioStatusUnspecified, agg);

    world->setNominalSampleRate(agg, 44100.0);
    world.drain();

    EXPECT_EQ(m.readiness(),
              Readiness::engineFailed("Could not start the audio device (OSStatus " +
                                      std::to_string(kAudioStatusUnspecified) + ")."));
    EXPECT_EQ(m.engineRetryCount(), 1);
    EXPECT_FALSE(world->deviceWithUID(AudioDevices::ownAggregateUID()));
    world->clearFailures();
    advance(AppModel::kRetryDelay);
    EXPECT_EQ(m.readiness(), Readiness::ready());
}

} // namespace
} // namespace vessik::testing
