/*
 * Checks which mixer sources are offered for a loopback device and an audio interface. Each test
 * adds fake devices to a test world, reads back their info and passes one or both to discovery.
 * The loopback yields a single System source, placed first, and the interface's input channels
 * fill the remaining places up to eight in total.
 */
#include "Audio/MixerSource.hpp"
#include "Audio/Support/TestWorld.hpp"

#include <gtest/gtest.h>

using namespace vessik;
using vessik::testing::TestDevice;
using vessik::testing::TestWorld;

namespace {

// Keeps the order of the sources, so comparing names also checks their sequence.
std::vector<std::string> names(const std::vector<MixerSource>& sources) {
    std::vector<std::string> out;
    for (const auto& s : sources)
        out.push_back(s.name);
    return out;
}

TEST(MixerSourceDiscovery, TenUnnamedInputsGiveSystemAndSevenChannels) {
    TestWorld w;
    const auto loop = w.info(w.addLoopback());
    const auto studio = w.info(w.add(TestDevice("Studio", 10, 4)));
    const auto sources = MixerSourceDiscovery::sources(loop, studio);
    // Ten inputs are available, but System takes one of the eight places, leaving seven.
    ASSERT_EQ(sources.size(), 8u);
    EXPECT_EQ(sources[0],
              (MixerSource{"system", "System", "BlackHole 2ch", "BlackHole 2ch-uid", 0, 2}));
    for (int i = 1; i < 8; ++i) {
        // Ids and firstChannel count from zero while the shown names count from one: In 1 is
        // channel 0.
        EXPECT_EQ(sources[i],
                  (MixerSource{"Studio-uid#" + std::to_string(i - 1), "In " + std::to_string(i),
                               "Studio", "Studio-uid", i - 1, 1}));
    }
}

TEST(MixerSourceDiscovery, ChannelsNamedLoopbackAreLeftOutAndTheNextTakeTheirPlace) {
    TestWorld w;
    const auto loop = w.info(w.addLoopback());
    // Channels 3 and 4 are dropped whatever the case of their names, and the rest keep their own
    // numbers instead of being renumbered.
    const auto studio = w.info(w.add(TestDevice("Studio", 10, 4)
                                         .channelName(1, "Vocal")
                                         .channelName(3, "Loopback L")
                                         .channelName(4, "LOOPBACK R")));
    const auto sources = MixerSourceDiscovery::sources(loop, studio);
    EXPECT_EQ(names(sources), (std::vector<std::string>{"System", "Vocal", "In 2", "In 5", "In 6",
                                                        "In 7", "In 8", "In 9"}));
    // Index 3 follows System, Vocal and In 2. It is the interface's fifth channel, so its
    // zero-based offset is 4.
    EXPECT_EQ(sources[3].id, "Studio-uid#4");
    EXPECT_EQ(sources[3].firstChannel, 4);
}

TEST(MixerSourceDiscovery, EitherDeviceMayBeMissing) {
    TestWorld w;
    const auto loop = w.info(w.addLoopback("BlackHole 16ch", 16, 16));
    const auto studio = w.info(w.add(TestDevice("Studio", 10, 4)));

    const auto onlySystem = MixerSourceDiscovery::sources(loop, std::nullopt);
    ASSERT_EQ(onlySystem.size(), 1u);
    EXPECT_EQ(onlySystem[0].channelCount, 2) << "never more than a stereo pair";

    // Without a System source the interface may fill all eight places.
    const auto onlyInterface = MixerSourceDiscovery::sources(std::nullopt, studio);
    EXPECT_EQ(names(onlyInterface), (std::vector<std::string>{"In 1", "In 2", "In 3", "In 4",
                                                              "In 5", "In 6", "In 7", "In 8"}));
    EXPECT_TRUE(MixerSourceDiscovery::sources(std::nullopt, std::nullopt).empty());
}

TEST(MixerSourceDiscovery, UnreadableOrEmptyNamesFallBackToTheChannelNumber) {
    TestWorld w;
    const AudioObjectID id = w.add(TestDevice("Studio", 3, 4)
                                       .channelName(1, "")
                                       .channelName(2, "Guitar")
                                       .channelName(3, "Keys"));
    // While name reads fail, the named channels 2 and 3 fall back to numbers too, and no channel
    // is lost.
    w->failCall(AudioCall::getPropertyData, -1, id, kAudioObjectPropertyElementName);
    EXPECT_EQ(names(MixerSourceDiscovery::sources(std::nullopt, w.info(id))),
              (std::vector<std::string>{"In 1", "In 2", "In 3"}));
    // With reads working again, channel 1 still shows its number because its name is empty.
    w->clearFailures();
    EXPECT_EQ(names(MixerSourceDiscovery::sources(std::nullopt, w.info(id))),
              (std::vector<std::string>{"In 1", "Guitar", "Keys"}));
}

} // namespace
