#include "App/Support/ModelFixture.hpp"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace vessik::testing {
namespace {

using ModelEndToEnd = ModelFixture;

float loudest(const std::vector<float>& samples) {
    float m = 0.0f;
    for (float s : samples)
        m = std::max(m, std::fabs(s));
    return m;
}

// The model on the hardware stand-in: the desktop's demo programme played into the loopback
// reaches the meters and the analyser, and quitting puts the devices back as they were.
TEST_F(ModelEndToEnd, SystemAudioRoutedIntoTheLoopbackIsMeteredAnalysedAndQuitCleanly) {
    const AudioObjectID studio =
        world.add(TestDevice("Studio", 2, 4).volumes({0.5f, 0.6f, 0.7f, 0.8f}).mutes(1));
    const AudioObjectID loop = world.addLoopback();
    ASSERT_EQ(world->defaultOutputDevice(), studio);

    AppModel& m = launch();
    ASSERT_EQ(m.readiness(), AppModel::Readiness::ready());
    ASSERT_TRUE(m.isSafetyMuted());
    m.routeSystemAudioToLoopback();
    ASSERT_TRUE(m.systemAudioIsRouted());
    world->systemAudio().play(SystemAudioPlayer::Programme::demo);

    for (int tick = 0; tick < 60; ++tick) { // two seconds of 512-frame cycles at 48 kHz
        world->runCycles(3);
        advance(1.0 / 30.0);
    }

    EXPECT_FALSE(m.isSafetyMuted()); // the outputs opened once system audio played
    ASSERT_EQ(m.meterModel().sources().size(), 2u * m.sources().size());
    EXPECT_GT(m.meterModel().sources()[0].displayDB, -40.0f); // System, left
    EXPECT_GT(m.meterModel().sources()[1].displayDB, -40.0f);
    EXPECT_EQ(m.meterModel().sources()[2].displayDB, -80.0f); // a muted interface input
    EXPECT_GT(m.meterModel().output()[0].displayDB, -40.0f);  // main out
    EXPECT_GT(m.meterModel().output()[1].displayDB, -40.0f);
    EXPECT_TRUE(m.spectrum().isLive());
    EXPECT_GT(m.spectrum().peakLevelDB(), m.spectrumSettings().floorDB);
    EXPECT_GT(loudest(world->lastOutput(studio, 0)), 0.0f);
    EXPECT_EQ(world->outputVolume(studio, 1), 1.0f); // claimed while running
    EXPECT_EQ(world->outputMute(studio, 1), 0u);

    m.onTerminate();

    const Json file = readSettingsJson();
    EXPECT_TRUE(file["borrowedVolumes"].is_object());
    EXPECT_TRUE(file["borrowedVolumes"].empty());
    EXPECT_EQ(file["selectedOutputUID"], "Studio-uid");
    EXPECT_EQ(file["sources"]["system"]["gainDB"], 0.0);
    EXPECT_EQ(file["sources"]["system"]["muted"], false);
    EXPECT_EQ(file["sources"]["Studio-uid#0"]["muted"], true);
    EXPECT_EQ(file["fxChain"].size(), 1u);
    EXPECT_FALSE(file.contains("fx"));
    const float original[] = {0.5f, 0.6f, 0.7f, 0.8f};
    for (std::uint32_t channel = 1; channel <= 4; ++channel) {
        EXPECT_EQ(world->outputVolume(studio, channel), original[channel - 1]) << channel;
        EXPECT_EQ(world->outputMute(studio, channel), 1u) << channel;
    }
    EXPECT_EQ(world->outputVolume(loop, 0), 1.0f); // the system volume is the user's
    EXPECT_EQ(world->defaultOutputDevice(), studio);
    EXPECT_FALSE(world->isRunning(studio));
    EXPECT_EQ(world->deviceIDs().size(), 2u); // the aggregate is gone
}

} // namespace
} // namespace vessik::testing
