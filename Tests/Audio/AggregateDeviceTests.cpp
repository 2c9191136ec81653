/*
 * Exercises AggregateDevice against a simulated audio service: what it asks the service to create,
 * where each member's channels land, how it sets sample rates, and how it goes away or fails. The
 * tests build the object from two device records, then compare its answers with the state and call
 * records of the simulated world. Calls are made to fail by arming the world beforehand, so the
 * order of arming and constructing decides which step is hit.
 */
#include "Audio/AggregateDevice.hpp"
#include "Audio/Support/TestWorld.hpp"

#include <gtest/gtest.h>
#include <memory>

using namespace vessik;
using vessik::testing::TestDevice;
using vessik::testing::TestWorld;

namespace {

// The members initialise in this order and must stay so: the ids need the world, and the records
// need the ids. The interface has 6 inputs and 4 outputs, which is where the offsets expected
// below come from.
struct Aggregate : ::testing::Test {
    TestWorld w;
    AudioObjectID studioID = w.add(TestDevice("Studio", 6, 4));
    AudioObjectID loopID = w.addLoopback();
    AudioDeviceInfo studio = w.info(studioID);
    AudioDeviceInfo loop = w.info(loopID);
};

TEST_F(Aggregate, IsCreatedFromTheDescriptionWithTheInterfaceFirstAndAsClock) {
    AggregateDevice aggregate(studio, loop);
    const AudioDictionary* d = w->aggregateDescription(aggregate.id());
    ASSERT_NE(d, nullptr);
    // The interface is the master, so its own drift entry is 0 and the loopback, which has to
    // follow that clock, gets 1. The order of the list matters as well, since it sets the channel
    // order.
    const AudioDictionary expected{{
        {"name", std::string("ORVA vessik Engine")},
        {"uid", std::string("com.orva.vessik.aggregate")},
        {"private", std::int64_t{1}},
        {"stacked", std::int64_t{0}},
        {"master", std::string("Studio-uid")},
        {"subdevices",
         AudioDictionaryList{
             {{{"uid", std::string("Studio-uid")}, {"drift", std::int64_t{0}}}},
             {{{"uid", std::string("BlackHole 2ch-uid")}, {"drift", std::int64_t{1}}}},
         }},
    }};
    EXPECT_EQ(*d, expected);
    EXPECT_EQ(w->subDevices(aggregate.id()), (std::vector<AudioObjectID>{studioID, loopID}));
}

TEST_F(Aggregate, OffsetsPlaceTheLoopbackAfterTheInterface) {
    // Each offset is the sum of the channels before it: the loopback's inputs start at 6 and its
    // outputs at 4, and 4 + 2 outputs make the total of 6.
    AggregateDevice aggregate(studio, loop);
    EXPECT_EQ(aggregate.inputOffsets(),
              (std::map<std::string, int>{{"Studio-uid", 0}, {"BlackHole 2ch-uid", 6}}));
    EXPECT_EQ(aggregate.outputOffsets(),
              (std::map<std::string, int>{{"Studio-uid", 0}, {"BlackHole 2ch-uid", 4}}));
    EXPECT_EQ(aggregate.outputCounts(),
              (std::map<std::string, int>{{"Studio-uid", 4}, {"BlackHole 2ch-uid", 2}}));
    EXPECT_EQ(aggregate.totalOutputChannels(), 6);
}

TEST_F(Aggregate, OffsetsUseTheDevicesCurrentCountsAndTheRecordWhenOneIsGone) {
    AggregateDevice aggregate(studio, loop);
    // The record claims 2 in and 2 out while the device still has 6 and 4, so the live counts must
    // win. The second record has no device behind its id 0, so its own 3 and 5 are used. Inputs
    // then start at 0, 6 and 9, and outputs at 0, 4 and 9.
    AudioDeviceInfo stale = studio;
    stale.inputChannels = 2;
    stale.outputChannels = 2;
    AudioDeviceInfo gone{0, "gone-uid", "Gone", 3, 5};
    aggregate.computeOffsets({stale, gone, loop});
    EXPECT_EQ(aggregate.inputOffsets().at("gone-uid"), 6);
    EXPECT_EQ(aggregate.inputOffsets().at("BlackHole 2ch-uid"), 9);
    EXPECT_EQ(aggregate.outputCounts().at("Studio-uid"), 4);
    EXPECT_EQ(aggregate.outputCounts().at("gone-uid"), 5);
    EXPECT_EQ(aggregate.outputOffsets().at("BlackHole 2ch-uid"), 9);
}

TEST_F(Aggregate, TheTotalLagsWhileTheAggregateIsStillComingUp) {
    // Armed before construction so that the new aggregate reports 2 outputs at first. The counts
    // per device already say 4, which shows that the total is not simply their sum.
    w->setAggregateOutputsComingUp(2);
    AggregateDevice aggregate(studio, loop);
    EXPECT_EQ(aggregate.outputCounts().at("Studio-uid"), 4);
    EXPECT_EQ(aggregate.totalOutputChannels(), 2);
}

TEST_F(Aggregate, DestroyingTheObjectDestroysTheDevice) {
    auto aggregate = std::make_unique<AggregateDevice>(studio, loop);
    const AudioObjectID id = aggregate->id();
    EXPECT_EQ(w->deviceIDs().size(), 3u);
    // This failure is tied to a different object, so it must not stop the destruction below.
    w->failCall(AudioCall::destroyAggregateDevice, -1, kAudioObjectUnknown); // another id
    aggregate.reset();
    EXPECT_EQ(w->deviceIDs(), (std::vector<AudioObjectID>{studioID, loopID}));
    // The records of a removed object are kept with those of other objects that are gone.
    EXPECT_EQ(w->callCount(AudioCall::destroyAggregateDevice, id), 0u);
    EXPECT_EQ(w->callCount(AudioCall::destroyAggregateDevice), 1u);
}

// The status passes unchanged into both the exception and its sentence. Status 0 is a failure too
// when no id comes back, so success cannot be judged by the status alone. After each attempt the
// world still holds just the two real devices, so nothing half-made stays behind.
TEST_F(Aggregate, ARefusedCreationThrowsWithTheStatusInItsSentence) {
    struct Case {
        OSStatus status;
        const char* sentence;
    } cases[] = {
        {-10851, "Could not create the aggregate audio device (OSStatus -10851)."},
        {1852797029, "Could not create the aggregate audio device (OSStatus 1852797029)."},
        {0, "Could not create the aggregate audio device (OSStatus 0)."}, // success, but no id
    };
    for (const Case& c : cases) {
        // Clears the previous case's failure, so that just this status is in force.
        w->clearFailures();
        w->failCall(AudioCall::createAggregateDevice, c.status);
        try {
            AggregateDevice aggregate(studio, loop);
            ADD_FAILURE() << "created despite status " << c.status;
        } catch (const AggregateDevice::Failure& failure) {
            EXPECT_EQ(failure.kind(), AggregateDevice::Failure::Kind::creationFailed);
            EXPECT_EQ(failure.status(), c.status);
            EXPECT_EQ(failure.description(), c.sentence);
        }
        EXPECT_EQ(w->deviceIDs().size(), 2u);
    }
}

// One interface and what matchSampleRate(48000) should do to it: its rate and offered ranges
// before, its rate after, and the rate returned.
struct RateCase {
    const char* what;
    double interfaceRate;
    std::vector<AudioValueRange> interfaceRanges;
    double interfaceAfter;
    double returned;
};

class SampleRate : public ::testing::TestWithParam<RateCase> {};

TEST_P(SampleRate, SubDevicesOfferingTheRateAreSetAndTheAggregatesRateIsReturned) {
    const RateCase& c = GetParam();
    TestWorld w;
    const AudioObjectID studioID =
        w.add(TestDevice("Studio", 2, 4).rate(c.interfaceRate, c.interfaceRanges));
    // The loopback already runs at 48000, so a write to it would be needless; the last check
    // counts such writes.
    const AudioObjectID loopID =
        w.add(TestDevice("BlackHole 2ch", 2, 2).loopback().rate(48000, {{44100, 96000}}));
    const AudioDeviceInfo studio = w.info(studioID), loop = w.info(loopID);
    AggregateDevice aggregate(studio, loop);

    EXPECT_EQ(aggregate.matchSampleRate(48000.0, {studio, loop}), c.returned) << c.what;
    EXPECT_EQ(w->nominalSampleRate(studioID), c.interfaceAfter) << c.what;
    EXPECT_EQ(w->callCount(AudioCall::setPropertyData, loopID), 0u) << "already at the rate";
}

// A range counts when the wanted rate lies within it, ends included, so 48000 to 48000 is enough.
// Ranges are tried past the first one, and one whose minimum exceeds its maximum matches nothing.
// When no range fits, the interface stays at 44100 and that rate is returned instead of the wanted
// one.
INSTANTIATE_TEST_SUITE_P(
    Cases, SampleRate,
    ::testing::Values(
        RateCase{"range covers it", 44100, {{44100, 96000}}, 48000, 48000},
        RateCase{"only 44.1k offered", 44100, {{44100, 44100}}, 44100, 44100},
        RateCase{"inverted range skipped", 44100, {{96000, 44100}}, 44100, 44100},
        RateCase{"second range covers it", 44100, {{22050, 32000}, {48000, 48000}}, 48000, 48000},
        RateCase{"nothing offered", 44100, {}, 44100, 44100}));

TEST_F(Aggregate, AnUnreadableAggregateRateReturnsTheWantedRate) {
    AggregateDevice aggregate(studio, loop);
    // Just the aggregate's own rate is unreadable here; with nothing to report, the wanted rate is
    // returned as the fallback.
    w->failCall(AudioCall::getPropertyData, -1, aggregate.id(),
                kAudioDevicePropertyNominalSampleRate);
    EXPECT_EQ(aggregate.matchSampleRate(96000.0, {studio, loop}), 96000.0);
}

TEST_F(Aggregate, UnreadableRatesLeaveTheDeviceAlone) {
    // Starts at a rate other than the wanted 48000, so that an unwanted write would show. A
    // refused read of the offered rates counts as offering none.
    w->setNominalSampleRate(studioID, 44100);
    AggregateDevice aggregate(studio, loop);
    w->failCall(AudioCall::getPropertyData, -1, studioID,
                kAudioDevicePropertyAvailableNominalSampleRates);
    aggregate.matchSampleRate(48000.0, {studio, loop});
    EXPECT_EQ(w->nominalSampleRate(studioID), 44100.0);
}

} // namespace
