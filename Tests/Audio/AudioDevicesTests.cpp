/*
 * Checks the device queries and controls against a simulated audio service, then the text
 * comparison behind name matching and sorting. Each test fills a TestWorld with devices, calls
 * AudioDevices or CA, and compares the result with what the world holds or which calls it
 * recorded. Refused calls are expected to turn into empty lists, zero counts, absent values or
 * false rather than exceptions. Changes reach observers through the world's main queue, so a test
 * has to drain it before it can see them.
 */
#include "Audio/CoreAudioSupport.hpp"
#include "Audio/Support/TestWorld.hpp"

#include <gtest/gtest.h>

using namespace vessik;
using vessik::testing::TestDevice;
using vessik::testing::TestWorld;

namespace {

// Keeps the order of the list, so comparing names also checks sorting.
std::vector<std::string> names(const std::vector<AudioDeviceInfo>& devices) {
    std::vector<std::string> out;
    for (const auto& d : devices)
        out.push_back(d.name);
    return out;
}

TEST(AudioDevices, AllDescribesEveryDeviceInTheSystemsOrder) {
    TestWorld w;
    // Channels are summed over the streams: 2 + 1 inputs give 3, and 4 + 2 outputs give 6.
    const AudioObjectID studio = w.add(TestDevice("Studio", 0, 0).streams({2, 1}, {4, 2}));
    const AudioObjectID mic = w.add(TestDevice("Mic", 1, 0));
    EXPECT_EQ(AudioDevices::all(), (std::vector<AudioDeviceInfo>{
                                       {studio, "Studio-uid", "Studio", 3, 6},
                                       {mic, "Mic-uid", "Mic", 1, 0},
                                   }));
    EXPECT_EQ(AudioDevices::device("Mic-uid")->id, mic);
    EXPECT_EQ(AudioDevices::device("mic-uid"), std::nullopt) << "UIDs match exactly";
}

TEST(AudioDevices, ADeviceWithoutUIDIsInNoListAndOneWithoutNameGoesByItsUID) {
    TestWorld w;
    w.add(TestDevice("Ghost Interface", 2, 8).uid(std::nullopt));
    const AudioObjectID unreadable = w.add(TestDevice("Unreadable Interface", 2, 8));
    // A UID that exists but cannot be read has the same effect as none: the device is left out,
    // since nothing could identify it later.
    w->failCall(AudioCall::getPropertyData, -1, unreadable, kAudioDevicePropertyDeviceUID);
    const AudioObjectID nameless =
        w.add(TestDevice("x", 2, 8).uid("nameless-uid").name(std::nullopt));

    for (const auto& list : {AudioDevices::all(), AudioDevices::multiOutputCandidates(),
                             AudioDevices::outputDestinations()})
        EXPECT_EQ(names(list), (std::vector<std::string>{"nameless-uid"}));
    EXPECT_EQ(AudioDevices::all().at(0).id, nameless);

    // The default output is described the same way.
    w->setDefaultOutputDevice(unreadable);
    // The default output really is set here, but its UID cannot be read, so the answer is absent
    // rather than a record with an empty UID.
    EXPECT_EQ(AudioDevices::systemDefaultOutput(), std::nullopt);
    w->setDefaultOutputDevice(nameless);
    EXPECT_EQ(AudioDevices::systemDefaultOutput()->name, "nameless-uid");
}

// Two and three outputs fall below the minimum of four. The names containing "Multi-Output" or
// "Aggregate" are left out despite their 8 outputs, whatever the case of the letters, and the
// device named "Engine" is left out by its UID alone. The two that remain keep the system's order.
TEST(AudioDevices, InterfaceCandidatesHaveFourOutputsAndAreNoAggregates) {
    TestWorld w;
    w.add(TestDevice("Studio Interface", 2, 4));
    w.add(TestDevice("Multi-Output Device", 0, 8));
    w.add(TestDevice("My Aggregate", 0, 8));
    w.add(TestDevice("MULTI-OUTPUT two", 0, 8));
    w.add(TestDevice("Speakers", 0, 2));
    w.add(TestDevice("Three Out", 0, 3));
    w.add(TestDevice("Engine", 8, 8).uid(AudioDevices::ownAggregateUID()));
    w.add(TestDevice("Big Desk", 16, 16));
    EXPECT_EQ(names(AudioDevices::multiOutputCandidates()),
              (std::vector<std::string>{"Studio Interface", "Big Desk"}));
}

// The name has to contain "blackhole" in any case, so "Black Hole" with a space does not match,
// and a single input is too few. The first match in the system's order wins: with a 16-channel and
// a 2-channel one present, the 16-channel one is taken because it comes first.
TEST(AudioDevices, TheLoopbackIsTheFirstBlackHoleWithTwoInputs) {
    struct Case {
        std::vector<std::pair<std::string, int>> devices; // name, inputs
        std::optional<std::string> found;
    } cases[] = {
        {{{"BlackHole 2ch", 2}}, "BlackHole 2ch"},
        {{{"BlackHole 1ch", 1}}, std::nullopt},
        {{{"Speakers", 0}, {"blackhole 16ch", 16}, {"BlackHole 2ch", 2}}, "blackhole 16ch"},
        {{{"My BLACKHOLE", 2}}, "My BLACKHOLE"},
        {{{"Black Hole", 2}}, std::nullopt},
    };
    for (const Case& c : cases) {
        TestWorld w;
        for (const auto& [name, inputs] : c.devices)
            w.add(TestDevice(name, inputs, 2));
        // The device is reduced to its name so that absence and a wrong pick are compared in one
        // step.
        const auto found = AudioDevices::loopbackDevice();
        EXPECT_EQ(found ? std::optional(found->name) : std::nullopt, c.found);
    }
}

TEST(AudioDevices, OutputDestinationsAreSortedByNameWithoutInputOnlyDevicesOrTheOwnAggregate) {
    TestWorld w;
    w.add(TestDevice("gamma", 0, 2));
    w.add(TestDevice("Microphone", 1, 0));
    w.add(TestDevice("Beta", 0, 2).uid("beta-1"));
    w.add(TestDevice("ORVA vessik Engine", 6, 6).uid(AudioDevices::ownAggregateUID()));
    w.add(TestDevice("alpha", 2, 2));
    w.add(TestDevice("beta", 0, 2).uid("beta-2"));
    // Sorting ignores case, so "Beta" and "beta" compare equal and must keep the order in which
    // they were added. An unstable sort could swap them and make the list jump between calls.
    const auto list = AudioDevices::outputDestinations();
    EXPECT_EQ(names(list), (std::vector<std::string>{"alpha", "Beta", "beta", "gamma"}));
    EXPECT_EQ(list[1].uid, "beta-1") << "equal names keep the system's order";
}

TEST(AudioDevices, OutputDestinationsSortLettersWithMarksAmongTheirBaseLetters) {
    TestWorld w;
    w.add(TestDevice("Speakers", 0, 2));
    w.add(TestDevice("Écouteurs", 0, 2));
    w.add(TestDevice("dock", 0, 2));
    // É is sorted as a kind of E, which puts it between d and S.
    EXPECT_EQ(names(AudioDevices::outputDestinations()),
              (std::vector<std::string>{"dock", "Écouteurs", "Speakers"}));
}

TEST(AudioDevices, TheOwnAggregateIsNeitherCandidateNorDestinationWhileItExists) {
    TestWorld w;
    w.add(TestDevice("Studio", 6, 4));
    w.addLoopback();
    // The aggregate is created straight through the service under the app's own UID, without an
    // AggregateDevice, so that the lists are tested on their own.
    AudioDictionary description{
        {{"uid", AudioDevices::ownAggregateUID()},
         {"name", std::string("ORVA vessik Engine")},
         {"subdevices", AudioDictionaryList{{{{"uid", std::string("Studio-uid")}}},
                                            {{{"uid", std::string("BlackHole 2ch-uid")}}}}}}};
    AudioObjectID aggregate = 0;
    ASSERT_EQ(w->createAggregateDevice(description, aggregate), 0);
    // Proves that the aggregate is really listed, as otherwise its absence from the other two
    // lists would show nothing. The loopback is missing from the candidates for another reason: it
    // has too few outputs.
    ASSERT_EQ(AudioDevices::all().size(), 3u);
    EXPECT_EQ(names(AudioDevices::multiOutputCandidates()), (std::vector<std::string>{"Studio"}));
    EXPECT_EQ(names(AudioDevices::outputDestinations()),
              (std::vector<std::string>{"BlackHole 2ch", "Studio"}));
}

TEST(AudioDevices, TheDefaultOutputIsAbsentWhenItCannotBeRead) {
    TestWorld w;
    const AudioObjectID speakers = w.add(TestDevice("Speakers", 0, 2));
    EXPECT_EQ(AudioDevices::systemDefaultOutput(),
              (AudioDeviceInfo{speakers, "Speakers-uid", "Speakers", 0, 2}));
    // Fails just the question of which device is the default; the speakers themselves stay
    // readable, as the check above shows.
    w->failCall(AudioCall::getPropertyData, -1, kAudioObjectSystemObject,
                kAudioHardwarePropertyDefaultOutputDevice);
    EXPECT_EQ(AudioDevices::systemDefaultOutput(), std::nullopt);
}

TEST(AudioDevices, RefusedReadsGiveEmptyListsAndZeroCounts) {
    // Reading a list takes a size query and then the data read, so each step is refused in its own
    // round.
    for (AudioCall call : {AudioCall::getPropertyDataSize, AudioCall::getPropertyData}) {
        TestWorld w;
        const AudioObjectID studio = w.add(TestDevice("Studio", 2, 4));
        w->failCall(call, -1, studio, kAudioDevicePropertyStreamConfiguration);
        EXPECT_EQ(CA::channelCount(studio, kAudioObjectPropertyScopeOutput), 0);
        // The device stays in the list with 0 outputs; losing its stream layout does not remove
        // it.
        EXPECT_EQ(AudioDevices::all().at(0).outputChannels, 0);
        // Now the device list itself is refused, which empties the whole result.
        w->failCall(call, -1, kAudioObjectSystemObject, kAudioHardwarePropertyDevices);
        EXPECT_TRUE(AudioDevices::all().empty());
        EXPECT_TRUE(CA::array(kAudioObjectSystemObject, {kAudioHardwarePropertyDevices}).empty());
    }
    TestWorld empty;
    EXPECT_TRUE(AudioDevices::all().empty()) << "a size of 0";
}

// There is deliberately no TestWorld in this test. The queries must cope with a missing service,
// and the volume call must report false.
TEST(AudioDevices, WithNoServiceInstalledEverythingIsEmpty) {
    EXPECT_TRUE(AudioDevices::all().empty());
    EXPECT_EQ(AudioDevices::systemDefaultOutput(), std::nullopt);
    EXPECT_FALSE(AudioDevices::setOutputVolume(2, 1, 1.0f));
}

// Each channel stands for one situation. Channel 1 has a settable volume and mute, channel 2 has
// both but read-only, channel 3 has a volume without decibels and no mute, and channel 4 has no
// volume at all. The world must be declared before the device that is added to it.
struct Controls : ::testing::Test {
    TestWorld w;
    AudioObjectID d = w.add(TestDevice("Studio", 2, 4)
                                .volume(1, 0.42f)
                                .volume(2, 0.7f, /*settable*/ false)
                                .volume(3, 0.3f, true, /*decibels*/ false)
                                .mute(1, 2)
                                .mute(2, 0, /*settable*/ false));

    // Counts the writes that reached the device for one property. It tells a change turned down
    // beforehand from one that was tried and failed, which both return false.
    std::size_t sets(AudioPropertySelector s) {
        return w->callCount(AudioCall::setPropertyData, d, s);
    }
};

TEST_F(Controls, VolumesReadAsScalarAndDecibels) {
    EXPECT_EQ(AudioDevices::outputVolume(d, 1), 0.42f);
    EXPECT_FLOAT_EQ(*AudioDevices::outputVolumeDecibels(d, 1),
                    VirtualDeviceWorld::decibelsForScalar(0.42f));
    EXPECT_EQ(AudioDevices::outputVolume(d, 4), std::nullopt);
    EXPECT_EQ(AudioDevices::outputVolumeDecibels(d, 3), std::nullopt);
    // The control still exists, but a failed read gives an absent value, not 0, which would look
    // like silence.
    w->failCall(AudioCall::getPropertyData, -1, d, kAudioDevicePropertyVolumeScalar);
    EXPECT_EQ(AudioDevices::outputVolume(d, 1), std::nullopt);
}

TEST_F(Controls, AVolumeIsSetOnlyWhenItExistsAndIsSettable) {
    EXPECT_TRUE(AudioDevices::setOutputVolume(d, 1, 1.0f));
    EXPECT_EQ(w->outputVolume(d, 1), 1.0f);
    EXPECT_EQ(sets(kAudioDevicePropertyVolumeScalar), 1u);

    EXPECT_FALSE(AudioDevices::setOutputVolume(d, 4, 1.0f)) << "no control";
    EXPECT_FALSE(AudioDevices::setOutputVolume(d, 2, 1.0f)) << "read-only";
    EXPECT_EQ(sets(kAudioDevicePropertyVolumeScalar), 1u) << "neither was written";
    EXPECT_EQ(w->outputVolume(d, 2), 0.7f);

    // When the service cannot say whether the volume is settable, it counts as read-only and no
    // write is tried.
    w->failCall(AudioCall::isPropertySettable, -1, d, kAudioDevicePropertyVolumeScalar);
    EXPECT_FALSE(AudioDevices::setOutputVolume(d, 1, 0.5f));
    EXPECT_EQ(sets(kAudioDevicePropertyVolumeScalar), 1u);
    // Without this the settable query would still fail and the write below would never be reached.
    w->clearFailures();
    w->failCall(AudioCall::setPropertyData, -1, d, kAudioDevicePropertyVolumeScalar);
    EXPECT_FALSE(AudioDevices::setOutputVolume(d, 1, 0.5f));
}

TEST_F(Controls, MutesReadAnyNonZeroValueAsMuted) {
    // The stored 2 tests that a mute is read as zero or not zero, rather than compared with 1.
    EXPECT_EQ(AudioDevices::outputMute(d, 1), true) << "a stored 2";
    EXPECT_EQ(AudioDevices::outputMute(d, 2), false);
    EXPECT_EQ(AudioDevices::outputMute(d, 3), std::nullopt);

    // Writes use plain 0 and 1, so the odd value 2 does not come back once the mute is set again.
    EXPECT_TRUE(AudioDevices::setOutputMute(d, 1, false));
    EXPECT_EQ(w->outputMute(d, 1), 0u);
    EXPECT_TRUE(AudioDevices::setOutputMute(d, 1, true));
    EXPECT_EQ(w->outputMute(d, 1), 1u);
    EXPECT_FALSE(AudioDevices::setOutputMute(d, 2, true)) << "read-only";
    EXPECT_FALSE(AudioDevices::setOutputMute(d, 3, true)) << "missing";
    // Two writes were accepted above; the read-only and the missing control were turned down
    // without a write.
    EXPECT_EQ(sets(kAudioDevicePropertyMute), 2u);
}

TEST_F(Controls, AnObserverHearsChangesOnTheMainQueueUntilItsListenerIsRemoved) {
    int heard = 0;
    PropertyListener listener = AudioDevices::observeOutputVolume(
        d, 1, [&](std::uint32_t, const AudioPropertyAddress*) { ++heard; });
    ASSERT_TRUE(listener);
    EXPECT_EQ(w->listenerCount(d, AudioDevices::volumeAddress(1)), 1u);

    w->setOutputVolume(d, 1, 0.1f); // from elsewhere
    // The change is made, but its notice still waits in the queue. Observers must not run inside
    // the call that changes the volume.
    EXPECT_EQ(heard, 0);
    w.drain();
    EXPECT_EQ(heard, 1);

    ASSERT_EQ(
        audioObjectService().removePropertyListener(d, AudioDevices::volumeAddress(1), listener),
        0);
    // The count staying at 1 after this change and a drain shows that the listener is really gone.
    w->setOutputVolume(d, 1, 0.2f);
    w.drain();
    EXPECT_EQ(heard, 1);
}

TEST_F(Controls, ObserversAreAbsentWithoutTheControlOrWhenRegistrationFails) {
    const auto ignore = [](std::uint32_t, const AudioPropertyAddress*) {};
    EXPECT_FALSE(AudioDevices::observeOutputVolume(d, 4, ignore));
    EXPECT_FALSE(AudioDevices::observeOutputMute(d, 3, ignore));
    EXPECT_TRUE(AudioDevices::observeOutputMute(d, 1, ignore));
    // Channel 1 has a volume, so the empty result below can come just from the refused
    // registration.
    w->failCall(AudioCall::addPropertyListener, -1);
    EXPECT_FALSE(AudioDevices::observeOutputVolume(d, 1, ignore));
}

TEST(LocalizedText, ContainmentAndOrderIgnoreCase) {
    // Case is folded beyond ASCII, as the accented and Cyrillic pairs show. An empty search text
    // is contained in nothing, unlike with std::string::find, so an empty name pattern cannot
    // match every device.
    EXPECT_TRUE(localizedCaseInsensitiveContains("Mon BLACKHOLE 2ch", "blackhole"));
    EXPECT_TRUE(localizedCaseInsensitiveContains("ÉCOUTE Loopback", "écoute"));
    EXPECT_TRUE(localizedCaseInsensitiveContains("ЗВУК", "звук"));
    EXPECT_FALSE(localizedCaseInsensitiveContains("Studio", "studios"));
    EXPECT_FALSE(localizedCaseInsensitiveContains("Studio", ""));
    EXPECT_LT(localizedCaseInsensitiveCompare("alpha", "Beta"), 0);
    EXPECT_LT(localizedCaseInsensitiveCompare("Beta", "gamma"), 0);
    EXPECT_EQ(localizedCaseInsensitiveCompare("Beta", "bETA"), 0);
}

} // namespace

namespace {

// Code points put "Écouteurs" after "Speakers"; a collation puts it among the E's, and the
// locale decides where letters with marks go.
TEST(LocalizedText, OrderFollowsTheLocalesCollation) {
    // The pairs are chosen so that locales disagree. German treats Ö as a kind of O and puts it
    // before P, while Swedish has it as a letter of its own after Z. In the French pair the accent
    // does not decide: the first two letters count as equal, and o comes before r.
    const struct {
        const char* locale;
        const char* before;
        const char* after;
    } cases[] = {
        {"", "Écouteurs", "Speakers"},
        {"en_US", "écouteurs", "Speakers"},
        {"fr_FR", "Écouteurs", "ecran"},
        {"de_DE", "Öffnung", "Pegel"},
        {"sv_SE", "Zon", "Öra"},
        {"", "alpha", "Beta"},
    };
    for (const auto& c : cases) {
        const TextCollator collator(c.locale);
        EXPECT_LT(collator.compare(c.before, c.after), 0) << c.locale << ": " << c.before << " < " << c.after;
        // The reverse comparison must agree, or a sort using this collator would be given
        // contradictory answers.
        EXPECT_GT(collator.compare(c.after, c.before), 0) << c.locale;
    }
    // Case alone makes no difference, but an accent does once the base letters are the same. Names
    // that differ just in an accent therefore have a fixed order, while names that differ just in
    // case are ties.
    EXPECT_EQ(TextCollator("de_DE").compare("ÖFFNUNG", "öffnung"), 0);
    EXPECT_NE(TextCollator("fr_FR").compare("ecouteurs", "écouteurs"), 0) << "accents still count";
}

} // namespace
