/*
 * Drives a simulated audio system through the calls a client would make: properties, listeners,
 * aggregates and IO procs. The World fixture steps everything by hand: nothing reaches a listener
 * until queue.drain() runs, and no IO cycle happens until runCycles() does, so a test can look at
 * the state between two steps. Aggregates combine devices that were added first, by UID, and IO
 * needs a proc that is created, started, stopped and destroyed in that order. Probe and Echo are
 * the procs that record what a cycle delivered and fill its outputs.
 */
#include "Platform/VirtualDeviceWorld.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <memory>

using namespace vessik;

namespace {

VirtualDeviceDescription device(std::string name, std::string uid, std::vector<std::uint32_t> ins,
                                std::vector<std::uint32_t> outs) {
    VirtualDeviceDescription d;
    d.name = std::move(name);
    d.uid = std::move(uid);
    d.inputStreams = std::move(ins);
    d.outputStreams = std::move(outs);
    return d;
}

AudioPropertyAddress global(AudioPropertySelector s) {
    return {s};
}
AudioPropertyAddress output(AudioPropertySelector s, std::uint32_t element) {
    return {s, kAudioObjectPropertyScopeOutput, element};
}

struct World : ::testing::Test {
    // Declared before world, which is built on it; members are destroyed in reverse order, so the
    // queue is still there while the world goes down.
    ManualMainQueue queue;
    VirtualDeviceWorld world{queue, IOClock::manual};

    // Reads a string property. The call hands over a reference that the reader must release, so
    // the text is copied out first. A failed call and a null reference both give nullopt, so a
    // test cannot tell the two apart here.
    std::optional<std::string> string(AudioObjectID id, AudioPropertyAddress a) {
        AudioStringRef ref = nullptr;
        std::uint32_t size = sizeof ref;
        if (world.getPropertyData(id, a, size, &ref) != 0 || !ref) return std::nullopt;
        std::string text(audioStringView(ref));
        audioStringRelease(ref);
        return text;
    }
    // Demands the exact size back, so a property of another width than T counts as missing instead
    // of leaving v partly filled.
    template <typename T> std::optional<T> value(AudioObjectID id, AudioPropertyAddress a) {
        T v{};
        std::uint32_t size = sizeof v;
        if (world.getPropertyData(id, a, size, &v) != 0 || size != sizeof v) return std::nullopt;
        return v;
    }
    template <typename T> OSStatus set(AudioObjectID id, AudioPropertyAddress a, T v) {
        return world.setPropertyData(id, a, sizeof v, &v);
    }
    // Stream widths of one scope, read the way a client reads 'slay'.
    std::vector<std::uint32_t> streams(AudioObjectID id, AudioPropertyScope scope) {
        const AudioPropertyAddress a{kAudioDevicePropertyStreamConfiguration, scope};
        std::uint32_t size = 0;
        if (world.getPropertyDataSize(id, a, size) != 0) return {};
        // The list varies in length: a count followed by that many buffers. A vector of
        // AudioBuffer gives aligned storage, and the extra element makes up for the remainder the
        // division drops. If a buffer takes 16 bytes, a size of 40 gives 2 + 1 = 3 elements, or 48
        // bytes.
        std::vector<AudioBuffer> block(size / sizeof(AudioBuffer) + 1);
        if (world.getPropertyData(id, a, size, block.data()) != 0) return {};
        const auto* list = reinterpret_cast<const AudioBufferList*>(block.data());
        std::vector<std::uint32_t> widths;
        for (std::uint32_t i = 0; i < list->count; ++i)
            widths.push_back(list->buffers[i].channelCount);
        return widths;
    }
    // The block holds a reference to count, so count must still exist whenever the queue delivers
    // to it. Every call makes a new block, and removal goes by the very object, so a test that
    // removes a listener has to keep the pointer.
    PropertyListener counter(int& count) {
        return std::make_shared<const PropertyListenerBlock>(
            [&count](std::uint32_t, const AudioPropertyAddress*) { ++count; });
    }
};

TEST_F(World, DevicesAnswerTheirPropertiesAndRefuseOthers) {
    auto d = device("Studio", "studio-uid", {2, 1}, {4});
    // Channel names are keyed from 1 across all input streams, so with streams of 2 and 1 channels
    // key 3 is the only channel of the second stream. Channel 1 is given no name and so lacks the
    // property altogether.
    d.inputChannelNames[3] = "Talkback";
    d.availableSampleRates = {{44100, 96000}};
    d.bufferFrameSize = 256;
    const AudioObjectID id = world.addDevice(d);

    EXPECT_EQ(string(id, global(kAudioDevicePropertyDeviceUID)), "studio-uid");
    EXPECT_EQ(string(id, global(kAudioObjectPropertyName)), "Studio");
    EXPECT_EQ(string(id, {kAudioObjectPropertyElementName, kAudioObjectPropertyScopeInput, 3}),
              "Talkback");
    EXPECT_FALSE(world.hasProperty(
        id, {kAudioObjectPropertyElementName, kAudioObjectPropertyScopeInput, 1}));
    EXPECT_EQ(streams(id, kAudioObjectPropertyScopeInput), (std::vector<std::uint32_t>{2, 1}));
    EXPECT_EQ(streams(id, kAudioObjectPropertyScopeOutput), (std::vector<std::uint32_t>{4}));
    EXPECT_EQ(value<double>(id, global(kAudioDevicePropertyNominalSampleRate)), 48000.0);
    EXPECT_EQ(value<std::uint32_t>(id, global(kAudioDevicePropertyBufferFrameSize)), 256u);
    auto range =
        value<AudioValueRange>(id, global(kAudioDevicePropertyAvailableNominalSampleRates));
    ASSERT_TRUE(range);
    EXPECT_EQ(range->minimum, 44100.0);
    EXPECT_EQ(range->maximum, 96000.0);

    // No controls were given, so there are none; an unknown object is refused outright.
    EXPECT_FALSE(world.hasProperty(id, output(kAudioDevicePropertyVolumeScalar, 1)));
    std::uint32_t size = 4;
    float v = 0;
    EXPECT_EQ(world.getPropertyData(id, output(kAudioDevicePropertyVolumeScalar, 1), size, &v),
              kAudioStatusUnknownProperty);
    EXPECT_EQ(world.getPropertyData(999, global(kAudioObjectPropertyName), size, &v),
              kAudioStatusBadObject);
    // Too little room for a value is an error, not a truncated read.
    size = 4;
    double rate = 0;
    EXPECT_EQ(world.getPropertyData(id, global(kAudioDevicePropertyNominalSampleRate), size, &rate),
              kAudioStatusBadPropertySize);
}

TEST_F(World, ADeviceWithoutNameOrUIDHasNoSuchProperty) {
    VirtualDeviceDescription d;
    d.outputStreams = {2};
    const AudioObjectID id = world.addDevice(d);
    EXPECT_FALSE(world.hasProperty(id, global(kAudioDevicePropertyDeviceUID)));
    EXPECT_FALSE(world.hasProperty(id, global(kAudioObjectPropertyName)));
    EXPECT_EQ(string(id, global(kAudioDevicePropertyDeviceUID)), std::nullopt);
}

TEST_F(World, TheDeviceListWritesAsManyIDsAsFit) {
    const AudioObjectID a = world.addDevice(device("A", "a", {}, {2}));
    const AudioObjectID b = world.addDevice(device("B", "b", {2}, {}));
    std::uint32_t size = 0;
    ASSERT_EQ(world.getPropertyDataSize(kAudioObjectSystemObject,
                                        global(kAudioHardwarePropertyDevices), size),
              0);
    EXPECT_EQ(size, 8u);
    AudioObjectID ids[2] = {};
    ASSERT_EQ(world.getPropertyData(kAudioObjectSystemObject, global(kAudioHardwarePropertyDevices),
                                    size, ids),
              0);
    EXPECT_EQ(ids[0], a);
    EXPECT_EQ(ids[1], b);
    // Room for one ID of 4 bytes. The call still succeeds and reports 4 bytes, whereas a single
    // value that does not fit is refused with kAudioStatusBadPropertySize.
    size = 4;
    ASSERT_EQ(world.getPropertyData(kAudioObjectSystemObject, global(kAudioHardwarePropertyDevices),
                                    size, ids),
              0);
    EXPECT_EQ(size, 4u);
}

TEST_F(World, ControlsAreWrittenOnlyWhenSettable) {
    auto d = device("Out", "out", {}, {2});
    // Channel 1 can be written, channel 2 can only be read, and only channel 1 has a mute. A
    // refused write on an existing control gives kAudioStatusIllegalOperation, while the missing
    // mute of channel 2 gives kAudioStatusUnknownProperty.
    d.volumes[1] = {0.5f, true};
    d.volumes[2] = {0.5f, false};
    d.mutes[1] = {0, true};
    const AudioObjectID id = world.addDevice(d);

    struct Case {
        std::uint32_t element;
        float set;
        OSStatus status;
        float after;
    } cases[] = {
        {1, 0.25f, kAudioStatusOK, 0.25f},
        {1, 7.0f, kAudioStatusOK, 1.0f}, // clamped to the control's range
        {2, 0.9f, kAudioStatusIllegalOperation, 0.5f},
    };
    for (const Case& c : cases) {
        bool settable = false;
        ASSERT_EQ(world.isPropertySettable(id, output(kAudioDevicePropertyVolumeScalar, c.element),
                                           settable),
                  0);
        EXPECT_EQ(settable, c.element == 1);
        EXPECT_EQ(set(id, output(kAudioDevicePropertyVolumeScalar, c.element), c.set), c.status);
        EXPECT_EQ(world.outputVolume(id, c.element), c.after);
    }
    // The dB form follows the scalar on the device's curve, and can be set too.
    EXPECT_EQ(value<float>(id, output(kAudioDevicePropertyVolumeDecibels, 1)), 0.0f);
    EXPECT_EQ(set(id, output(kAudioDevicePropertyVolumeDecibels, 1), -32.0f), 0);
    EXPECT_FLOAT_EQ(*world.outputVolume(id, 1), 0.5f);
    // A mute keeps the value written.
    EXPECT_EQ(set<std::uint32_t>(id, output(kAudioDevicePropertyMute, 1), 2u), 0);
    EXPECT_EQ(value<std::uint32_t>(id, output(kAudioDevicePropertyMute, 1)), 2u);
    EXPECT_EQ(set<std::uint32_t>(id, output(kAudioDevicePropertyMute, 2), 1u),
              kAudioStatusUnknownProperty);
}

TEST_F(World, ListenersHearChangesThroughTheMainQueueOnly) {
    auto d = device("Out", "out", {}, {2});
    d.volumes[1] = {};
    const AudioObjectID id = world.addDevice(d);
    // Clears whatever adding the device has queued, so the counts below start from an empty queue.
    queue.drain();
    int heard = 0, decibels = 0;
    auto listener = counter(heard);
    ASSERT_EQ(world.addPropertyListener(id, output(kAudioDevicePropertyVolumeScalar, 1), listener),
              0);
    ASSERT_EQ(world.addPropertyListener(id, output(kAudioDevicePropertyVolumeDecibels, 1),
                                        counter(decibels)),
              0);

    set(id, output(kAudioDevicePropertyVolumeScalar, 1), 0.3f);
    EXPECT_EQ(heard, 0) << "delivered before the main queue ran";
    queue.drain();
    EXPECT_EQ(heard, 1);
    // One write of the scalar is announced on the dB address too, since both describe the same
    // control.
    EXPECT_EQ(decibels, 1);

    set(id, output(kAudioDevicePropertyVolumeScalar, 1), 0.3f); // no change, no call
    world.setOutputVolume(id, 1, 0.6f);                         // a change from elsewhere
    queue.drain();
    // Of the two calls since the last drain only the move from 0.3 to 0.6 counts, which takes the
    // total from 1 to 2.
    EXPECT_EQ(heard, 2);
}

TEST_F(World, OnlyTheVeryListenerThatWasAddedCanBeRemoved) {
    auto d = device("Out", "out", {}, {2});
    d.mutes[1] = {};
    const AudioObjectID id = world.addDevice(d);
    const auto address = output(kAudioDevicePropertyMute, 1);
    int heard = 0;
    auto listener = counter(heard);
    ASSERT_EQ(world.addPropertyListener(id, address, listener), 0);

    // Same callback, different object. Removal compares identity rather than content, so this copy
    // is refused and the original stays registered.
    auto copy = std::make_shared<const PropertyListenerBlock>(*listener);
    EXPECT_NE(world.removePropertyListener(id, address, copy), 0);
    EXPECT_EQ(world.listenerCount(id, address), 1u);

    // A change queued before the removal is not delivered after it.
    world.setOutputMute(id, 1, 1);
    // The change is already queued at this point, so what decides is whether the listener is still
    // registered when the queue runs, not when the change happened.
    EXPECT_EQ(world.removePropertyListener(id, address, listener), 0);
    queue.drain();
    EXPECT_EQ(heard, 0);
    EXPECT_EQ(world.listenerCount(id, address), 0u);
}

TEST_F(World, ListenersNeedAnExistingProperty) {
    const AudioObjectID id = world.addDevice(device("Out", "out", {}, {2}));
    int heard = 0;
    EXPECT_EQ(
        world.addPropertyListener(id, output(kAudioDevicePropertyVolumeScalar, 1), counter(heard)),
        kAudioStatusUnknownProperty);
    EXPECT_EQ(world.addPropertyListener(77, global(kAudioObjectPropertyName), counter(heard)),
              kAudioStatusBadObject);
}

TEST_F(World, DevicesComeAndGoAndTheDefaultOutputFollows) {
    int listChanges = 0, defaultChanges = 0;
    world.addPropertyListener(kAudioObjectSystemObject, global(kAudioHardwarePropertyDevices),
                              counter(listChanges));
    world.addPropertyListener(kAudioObjectSystemObject,
                              global(kAudioHardwarePropertyDefaultOutputDevice),
                              counter(defaultChanges));

    // Three additions make three list changes, but the default changes once, when the speakers
    // become the first device with outputs. The microphone cannot be the default, and the phones
    // do not displace the speakers.
    const AudioObjectID mic = world.addDevice(device("Mic", "mic", {1}, {}));
    EXPECT_EQ(world.defaultOutputDevice(), kAudioObjectUnknown) << "an input-only device";
    const AudioObjectID speakers = world.addDevice(device("Speakers", "spk", {}, {2}));
    const AudioObjectID phones = world.addDevice(device("Phones", "ph", {}, {2}));
    EXPECT_EQ(world.defaultOutputDevice(), speakers);
    queue.drain();
    EXPECT_EQ(listChanges, 3);
    EXPECT_EQ(defaultChanges, 1);

    // The default output can be set only to a device that has outputs.
    EXPECT_NE(set(kAudioObjectSystemObject, global(kAudioHardwarePropertyDefaultOutputDevice), mic),
              0);
    EXPECT_EQ(
        set(kAudioObjectSystemObject, global(kAudioHardwarePropertyDefaultOutputDevice), phones),
        0);
    EXPECT_EQ(value<AudioObjectID>(kAudioObjectSystemObject,
                                   global(kAudioHardwarePropertyDefaultOutputDevice)),
              phones);

    int nameChanges = 0;
    world.addPropertyListener(phones, global(kAudioObjectPropertyName), counter(nameChanges));
    // Nothing is drained between choosing the phones and removing them, and both changes are still
    // delivered one by one: none to speakers, speakers to phones and phones back to speakers make
    // 3 default changes. The removal is the fourth list change.
    ASSERT_TRUE(world.removeDevice(phones));
    EXPECT_EQ(world.defaultOutputDevice(), speakers);
    EXPECT_EQ(world.deviceIDs(), (std::vector<AudioObjectID>{mic, speakers}));
    EXPECT_EQ(world.listenerCount(phones, global(kAudioObjectPropertyName)), 0u);
    EXPECT_FALSE(world.hasProperty(phones, global(kAudioObjectPropertyName)));
    queue.drain();
    EXPECT_EQ(listChanges, 4);
    EXPECT_EQ(defaultChanges, 3);
}

TEST_F(World, SampleRatesAreSetOnlyWithinTheOfferedRanges) {
    auto d = device("Out", "out", {}, {2});
    d.nominalSampleRate = 44100;
    // The first range is a single rate. 48000 lies in the gap between the two and is refused,
    // leaving 44100 in place. 96000 is accepted, so the upper end of a range belongs to it.
    d.availableSampleRates = {{44100, 44100}, {88200, 96000}};
    const AudioObjectID id = world.addDevice(d);
    EXPECT_NE(set(id, global(kAudioDevicePropertyNominalSampleRate), 48000.0), 0);
    EXPECT_EQ(world.nominalSampleRate(id), 44100.0);
    EXPECT_EQ(set(id, global(kAudioDevicePropertyNominalSampleRate), 96000.0), 0);
    EXPECT_EQ(world.nominalSampleRate(id), 96000.0);
}

TEST_F(World, InjectedFailuresHitOnlyTheirCall) {
    const AudioObjectID id = world.addDevice(device("Out", "out", {}, {2}));
    // The failure is narrowed to one call, one object and one selector, so the name still reads
    // and hasProperty still answers true. The failed call is counted like any other: the count is
    // 1 after the one UID read, and the name read is not included.
    world.failCall(AudioCall::getPropertyData, -50, id, kAudioDevicePropertyDeviceUID);
    EXPECT_EQ(string(id, global(kAudioDevicePropertyDeviceUID)), std::nullopt);
    EXPECT_EQ(string(id, global(kAudioObjectPropertyName)), "Out");
    EXPECT_TRUE(world.hasProperty(id, global(kAudioDevicePropertyDeviceUID)));
    EXPECT_EQ(world.callCount(AudioCall::getPropertyData, id, kAudioDevicePropertyDeviceUID), 1u);
    world.clearFailures();
    EXPECT_EQ(string(id, global(kAudioDevicePropertyDeviceUID)), "out");
}

// --- Aggregates ---

AudioDictionary aggregateDescription(std::string uid, std::vector<std::string> subs,
                                     std::string master) {
    AudioDictionaryList list;
    for (auto& s : subs)
        list.push_back({{{"uid", s}, {"drift", std::int64_t{0}}}});
    return {{{"name", std::string("Agg")},
             {"uid", std::move(uid)},
             {"private", std::int64_t{1}},
             {"stacked", std::int64_t{0}},
             {"master", std::move(master)},
             {"subdevices", std::move(list)}}};
}

TEST_F(World, AnAggregateHasItsSubDevicesChannelsInOrder) {
    auto studio = device("Studio", "studio", {6}, {2, 2});
    studio.nominalSampleRate = 44100;
    studio.availableSampleRates = {{44100, 96000}};
    studio.bufferFrameSize = 128;
    const AudioObjectID a = world.addDevice(studio);
    const AudioObjectID b = world.addDevice(device("Loop", "loop", {2}, {2}));

    AudioObjectID agg = 0;
    // No device has the UID "gone". Creation succeeds without it, and the streams are those of the
    // studio followed by the loop: inputs 6 then 2, outputs 2 and 2 then 2. The description reads
    // back unchanged, with the missing entry still in it.
    const auto description = aggregateDescription("agg", {"studio", "gone", "loop"}, "studio");
    ASSERT_EQ(world.createAggregateDevice(description, agg), 0);
    ASSERT_NE(agg, 0u);
    EXPECT_EQ(world.subDevices(agg), (std::vector<AudioObjectID>{a, b})) << "missing one left out";
    EXPECT_EQ(streams(agg, kAudioObjectPropertyScopeInput), (std::vector<std::uint32_t>{6, 2}));
    EXPECT_EQ(streams(agg, kAudioObjectPropertyScopeOutput), (std::vector<std::uint32_t>{2, 2, 2}));
    EXPECT_EQ(string(agg, global(kAudioDevicePropertyDeviceUID)), "agg");
    EXPECT_EQ(*world.aggregateDescription(agg), description);
    // The clock device gives the rate, the rates offered and the buffer size.
    EXPECT_EQ(value<double>(agg, global(kAudioDevicePropertyNominalSampleRate)), 44100.0);
    EXPECT_EQ(value<std::uint32_t>(agg, global(kAudioDevicePropertyBufferFrameSize)), 128u);
    // Accepted because the clock device offers 44100 to 96000.
    EXPECT_EQ(set(agg, global(kAudioDevicePropertyNominalSampleRate), 48000.0), 0);
    EXPECT_EQ(world.deviceIDs().back(), agg) << "listed like any device of this process";

    AudioObjectID again = 0;
    EXPECT_NE(world.createAggregateDevice(description, again), 0) << "the UID is taken";
    EXPECT_EQ(again, 0u);

    ASSERT_EQ(world.destroyAggregateDevice(agg), 0);
    EXPECT_EQ(world.deviceIDs(), (std::vector<AudioObjectID>{a, b}));
    EXPECT_NE(world.destroyAggregateDevice(a), 0) << "not an aggregate";
}

TEST_F(World, AnAggregateStillComingUpShowsFewerOutputs) {
    world.addDevice(device("Studio", "studio", {2}, {4}));
    world.addDevice(device("Loop", "loop", {2}, {2}));
    // With this set to 2, the outputs read as one 2-channel stream while the inputs are complete,
    // so an aggregate can exist before all its channels show. Clearing it reveals {4, 2} on the
    // same object, without creating it again.
    world.setAggregateOutputsComingUp(2);
    AudioObjectID agg = 0;
    ASSERT_EQ(
        world.createAggregateDevice(aggregateDescription("agg", {"studio", "loop"}, "studio"), agg),
        0);
    EXPECT_EQ(streams(agg, kAudioObjectPropertyScopeOutput), (std::vector<std::uint32_t>{2}));
    EXPECT_EQ(streams(agg, kAudioObjectPropertyScopeInput), (std::vector<std::uint32_t>{2, 2}));
    world.setAggregateOutputsComingUp(std::nullopt);
    EXPECT_EQ(streams(agg, kAudioObjectPropertyScopeOutput), (std::vector<std::uint32_t>{4, 2}));
}

TEST_F(World, AggregateCreationFailsWithTheChosenStatus) {
    world.addDevice(device("Studio", "studio", {2}, {4}));
    const auto description = aggregateDescription("agg", {"studio"}, "studio");
    // Starts at something other than 0, so the check after the failed creation proves that the ID
    // was reset.
    AudioObjectID agg = 99;
    world.failCall(AudioCall::createAggregateDevice, -10851);
    EXPECT_EQ(world.createAggregateDevice(description, agg), -10851);
    EXPECT_EQ(agg, 0u);
    world.clearFailures();
    // An injected status of 0 still replaces the real work: the call reports success, yet gives no
    // object, and the device list stays at one entry. A caller therefore has to check the ID as
    // well as the status.
    world.failCall(AudioCall::createAggregateDevice, 0);
    EXPECT_EQ(world.createAggregateDevice(description, agg), 0);
    EXPECT_EQ(agg, 0u) << "success without an object";
    EXPECT_EQ(world.deviceIDs().size(), 1u);
}

// --- IO cycles ---

// Records what an IO proc saw and plays a fixed value per output channel.
struct Probe {
    int calls = 0;
    std::uint32_t device = 0;
    std::vector<std::uint32_t> inputWidths, outputWidths;
    std::vector<float> firstInputSample; // per input channel, flattened
    float play = 0.0f;
    double sampleTime = -1;

    // Called once per cycle with the Probe as client pointer, so the Probe must exist for as long
    // as cycles are run. Widths and samples are rebuilt each time and describe the latest cycle
    // only, while calls adds up.
    static int proc(std::uint32_t device, const AudioTimeStamp* now, const AudioBufferList* in,
                    const AudioTimeStamp*, AudioBufferList* out, const AudioTimeStamp*,
                    void* client) {
        auto& p = *static_cast<Probe*>(client);
        ++p.calls;
        p.device = device;
        p.sampleTime = now->sampleTime;
        p.inputWidths.clear();
        p.outputWidths.clear();
        p.firstInputSample.clear();
        for (std::uint32_t i = 0; i < in->count; ++i) {
            const AudioBuffer& b = in->buffers[i];
            p.inputWidths.push_back(b.channelCount);
            // Samples are interleaved, so the first channelCount values are the first frame. For
            // inputs {2, 1} the flattened list has three entries, and index 2 is the only channel
            // of the second buffer.
            for (std::uint32_t c = 0; c < b.channelCount; ++c)
                p.firstInputSample.push_back(static_cast<const float*>(b.data)[c]);
        }
        for (std::uint32_t i = 0; i < out->count; ++i) {
            AudioBuffer& b = out->buffers[i];
            p.outputWidths.push_back(b.channelCount);
            auto* samples = static_cast<float*>(b.data);
            for (std::uint32_t k = 0; k < b.byteSize / 4; ++k)
                samples[k] = p.play;
        }
        return 0;
    }
};

TEST_F(World, IOCyclesRunOnlyWhenSteppedAndOnlyWhileStarted) {
    auto d = device("Studio", "studio", {2, 1}, {4});
    d.bufferFrameSize = 64;
    const AudioObjectID id = world.addDevice(d);
    // Channels are counted from 0 here, unlike the per-channel volume elements, so 2 is the
    // channel of the second input stream and shows up as the third flattened sample.
    world.setInputSignal(id, 2, {0.25f, 0.0});
    Probe probe;
    probe.play = 0.5f;
    AudioIOProcID proc = 0;
    ASSERT_EQ(world.createIOProcID(id, &Probe::proc, &probe, proc), 0);
    EXPECT_EQ(world.runCycles(3), 0u) << "not started";
    ASSERT_EQ(world.startDevice(id, proc), 0);
    // The return value is the number of cycles that ran. They start at sample times 0, 64 and 128,
    // and the probe keeps the last.
    EXPECT_EQ(world.runCycles(3), 3u);
    EXPECT_EQ(probe.calls, 3);
    EXPECT_EQ(probe.device, id);
    EXPECT_EQ(probe.sampleTime, 128.0);
    EXPECT_EQ(probe.inputWidths, (std::vector<std::uint32_t>{2, 1}));
    EXPECT_EQ(probe.firstInputSample, (std::vector<float>{0.0f, 0.0f, 0.25f}));
    EXPECT_EQ(world.lastOutput(id, 3), std::vector<float>(64, 0.5f));
    EXPECT_EQ(world.cyclesRun(id), 3u);

    ASSERT_EQ(world.stopDevice(id, proc), 0);
    world.runCycles(2);
    EXPECT_EQ(probe.calls, 3);
    EXPECT_EQ(world.destroyIOProcID(id, proc), 0);
    EXPECT_NE(world.startDevice(id, proc), 0) << "destroyed";
}

TEST_F(World, IOProcCallsFailWithTheChosenStatus) {
    const AudioObjectID id = world.addDevice(device("Studio", "studio", {2}, {4}));
    Probe probe;
    AudioIOProcID proc = 0;
    for (AudioCall call : {AudioCall::createIOProcID, AudioCall::startDevice}) {
        // Lifts the failure of the previous pass, since the second pass needs createIOProcID to
        // work before it can see startDevice fail. The proc it makes is kept for the checks after
        // the loop.
        world.clearFailures();
        world.failCall(call, -66);
        AudioIOProcID p = 0;
        const OSStatus created = world.createIOProcID(id, &Probe::proc, &probe, p);
        if (call == AudioCall::createIOProcID) {
            EXPECT_EQ(created, -66);
            EXPECT_EQ(p, 0u);
        } else {
            proc = p;
            EXPECT_EQ(world.startDevice(id, proc), -66);
            EXPECT_FALSE(world.isRunning(id));
        }
    }
    world.clearFailures();
    // The same proc starts now, so the failed start did not use it up. A failed stop likewise
    // changes nothing, and the device is still running afterwards.
    ASSERT_EQ(world.startDevice(id, proc), 0);
    world.failCall(AudioCall::stopDevice, -67);
    EXPECT_EQ(world.stopDevice(id, proc), -67);
    EXPECT_TRUE(world.isRunning(id));
}

TEST_F(World, AnAggregateCycleCarriesEverySubDevicesChannels) {
    const AudioObjectID studio = world.addDevice(device("Studio", "studio", {6}, {4}));
    const AudioObjectID loop = world.addDevice(device("Loop", "loop", {2}, {2}));
    // Channel 5 is the last of the studio's six inputs. The studio comes first in the aggregate,
    // so the signal keeps index 5 there; one on the loop's first input would appear at 6 + 0 = 6.
    world.setInputSignal(studio, 5, {0.6f, 0.0});
    AudioObjectID agg = 0;
    ASSERT_EQ(
        world.createAggregateDevice(aggregateDescription("agg", {"studio", "loop"}, "studio"), agg),
        0);
    Probe probe;
    probe.play = 0.1f;
    AudioIOProcID proc = 0;
    world.createIOProcID(agg, &Probe::proc, &probe, proc);
    ASSERT_EQ(world.startDevice(agg, proc), 0);
    world.runCycles(1);
    EXPECT_EQ(probe.device, agg);
    EXPECT_EQ(probe.inputWidths, (std::vector<std::uint32_t>{6, 2}));
    EXPECT_EQ(probe.outputWidths, (std::vector<std::uint32_t>{4, 2}));
    EXPECT_EQ(probe.firstInputSample[5], 0.6f);
    EXPECT_EQ(world.lastOutput(studio, 0).at(0), 0.1f);
    EXPECT_EQ(world.lastOutput(loop, 1).at(0), 0.1f);

    // A sub-device in use by a running aggregate cannot run IO of its own.
    Probe other;
    AudioIOProcID otherProc = 0;
    world.createIOProcID(studio, &Probe::proc, &other, otherProc);
    EXPECT_EQ(world.startDevice(studio, otherProc), kAudioStatusBusy);
}

TEST_F(World, ARemovedSubDeviceStopsTheAggregatesIO) {
    const AudioObjectID studio = world.addDevice(device("Studio", "studio", {2}, {4}));
    world.addDevice(device("Loop", "loop", {2}, {2}));
    AudioObjectID agg = 0;
    world.createAggregateDevice(aggregateDescription("agg", {"studio", "loop"}, "studio"), agg);
    Probe probe;
    AudioIOProcID proc = 0;
    world.createIOProcID(agg, &Probe::proc, &probe, proc);
    world.startDevice(agg, proc);
    world.runCycles(1);

    // The studio is also the clock device. Losing it stops the IO, so the four cycles asked for
    // next do not reach the proc and its count stays at 1, but the aggregate itself remains, with
    // only the loop's 2 outputs.
    ASSERT_TRUE(world.removeDevice(studio));
    EXPECT_FALSE(world.isRunning(agg));
    world.runCycles(4);
    EXPECT_EQ(probe.calls, 1);
    EXPECT_EQ(streams(agg, kAudioObjectPropertyScopeOutput), (std::vector<std::uint32_t>{2}));
    // Tearing down afterwards still works, in the usual order.
    EXPECT_EQ(world.stopDevice(agg, proc), 0);
    EXPECT_EQ(world.destroyIOProcID(agg, proc), 0);
    EXPECT_EQ(world.destroyAggregateDevice(agg), 0);
}

// A proc that plays a ramp and keeps the inputs it was given, one cycle at a time.
struct Echo {
    std::vector<float> heard;
    float base = 0.0f;

    // Uses the first buffer on each side only, so the device needs an input and an output stream.
    // The ramp climbs by 0.001 a sample over the interleaved data, and base rises by 0.5 each
    // cycle, so a heard value shows both its place and its cycle.
    static int proc(std::uint32_t, const AudioTimeStamp*, const AudioBufferList* in,
                    const AudioTimeStamp*, AudioBufferList* out, const AudioTimeStamp*,
                    void* client) {
        auto& e = *static_cast<Echo*>(client);
        const AudioBuffer& i = in->buffers[0];
        const auto* samples = static_cast<const float*>(i.data);
        e.heard.assign(samples, samples + i.byteSize / 4);
        AudioBuffer& o = out->buffers[0];
        auto* played = static_cast<float*>(o.data);
        for (std::uint32_t k = 0; k < o.byteSize / 4; ++k)
            played[k] = e.base + 0.001f * k;
        e.base += 0.5f;
        return 0;
    }
};

TEST_F(World, ALoopbackReturnsWhatWasPlayedOneCycleLater) {
    auto d = device("BlackHole 2ch", "bh", {2}, {2});
    d.loopback = true;
    d.bufferFrameSize = 16;
    d.volumes[0] = {1.0f};
    d.mutes[0] = {};
    const AudioObjectID id = world.addDevice(d);
    Echo echo;
    AudioIOProcID proc = 0;
    world.createIOProcID(id, &Echo::proc, &echo, proc);
    world.startDevice(id, proc);

    // Each cycle hears the ramp of the cycle before: the first hears silence, the second the ramp
    // from 0, the third the one from 0.5.
    world.runCycles(1);
    EXPECT_EQ(echo.heard, std::vector<float>(32, 0.0f)) << "nothing was played yet";
    world.runCycles(1);
    ASSERT_EQ(echo.heard.size(), 32u);
    for (std::size_t k = 0; k < 32; ++k)
        EXPECT_FLOAT_EQ(echo.heard[k], 0.001f * k);

    // Its volume and mute shape what comes back: -32 dB at half volume, nothing when muted.
    world.setOutputVolume(id, 0, 0.5f);
    world.runCycles(1);
    // Sample 10 of the second ramp is 0.5 + 0.01 = 0.51. Half volume is -32 dB, a factor of about
    // 0.0251, which leaves about 0.0128. The volume was changed after that ramp was played, so it
    // acts when the sound comes back.
    EXPECT_NEAR(echo.heard[10], (0.5f + 0.01f) * std::pow(10.0f, -32.0f / 20.0f), 1e-6);
    world.setOutputMute(id, 0, 1);
    world.runCycles(1);
    EXPECT_EQ(echo.heard, std::vector<float>(32, 0.0f));
}

TEST_F(World, SystemAudioReachesOnlyTheDefaultOutput) {
    const AudioObjectID speakers = world.addDevice(device("Speakers", "spk", {}, {2}));
    auto d = device("BlackHole 2ch", "bh", {2}, {2});
    d.loopback = true;
    d.bufferFrameSize = 8;
    // Added second, so the speakers are already the default output and the loop hears no system
    // audio until the default is moved.
    const AudioObjectID loop = world.addDevice(d);
    world.systemAudio().play(SystemAudioPlayer::Programme::signal, {0.2f, 0.0});
    Echo echo;
    AudioIOProcID proc = 0;
    world.createIOProcID(loop, &Echo::proc, &echo, proc);
    world.startDevice(loop, proc);
    echo.base = 0.0f;

    ASSERT_EQ(world.defaultOutputDevice(), speakers);
    world.runCycles(1);
    EXPECT_EQ(echo.heard, std::vector<float>(16, 0.0f));
    world.setDefaultOutputDevice(loop);
    world.runCycles(1); // hears the system audio plus its own ramp from the cycle before
    EXPECT_FLOAT_EQ(echo.heard[0], 0.2f);
    EXPECT_FLOAT_EQ(echo.heard[1], 0.2f + 0.001f);
}

} // namespace

// Every engine start makes an aggregate with a new id; what the world keeps of each must go
// with it, or memory grows with every start.
TEST_F(World, AnAggregateLeavesNothingBehindOnceDestroyed) {
    world.addDevice(device("Studio", "studio", {2}, {4}));
    world.addDevice(device("Loop", "loop", {2}, {2}));
    int heard = 0;
    // One listener object serves every round, and removal needs exactly this pointer.
    const PropertyListener listener = counter(heard);
    auto startAndStop = [&] {
        AudioObjectID agg = 0;
        ASSERT_EQ(world.createAggregateDevice(aggregateDescription("agg", {"studio", "loop"}, "studio"), agg), 0);
        EXPECT_EQ(streams(agg, kAudioObjectPropertyScopeOutput), (std::vector<std::uint32_t>{4, 2}));
        ASSERT_EQ(world.addPropertyListener(agg, global(kAudioDevicePropertyNominalSampleRate), listener), 0);
        Probe probe;
        AudioIOProcID proc = 0;
        ASSERT_EQ(world.createIOProcID(agg, &Probe::proc, &probe, proc), 0);
        ASSERT_EQ(world.startDevice(agg, proc), 0);
        world.runCycles(1);
        EXPECT_EQ(world.stopDevice(agg, proc), 0);
        EXPECT_EQ(world.destroyIOProcID(agg, proc), 0);
        EXPECT_EQ(world.removePropertyListener(agg, global(kAudioDevicePropertyNominalSampleRate), listener), 0);
        EXPECT_EQ(world.destroyAggregateDevice(agg), 0);
        // A late call on the gone id is answered and counted, but keeps no record of its own.
        EXPECT_EQ(world.destroyAggregateDevice(agg), kAudioStatusBadObject);
    };
    startAndStop();
    // Taken after one full round, so whatever is recorded once for good is already included. The
    // 20 further rounds use new IDs, so a single entry kept per aggregate would raise the count by
    // 20.
    const std::size_t records = world.callRecordCount();
    const std::size_t destroys = world.callCount(AudioCall::destroyAggregateDevice);
    for (int i = 0; i < 20; ++i) startAndStop();
    EXPECT_EQ(world.callRecordCount(), records);
    // Each round calls destroy twice, once on the live aggregate and once on the gone ID, so the
    // first round leaves 2 and 21 rounds leave 42. The total per call survives although the
    // records per object do not.
    EXPECT_EQ(world.callCount(AudioCall::destroyAggregateDevice), 21 * destroys);
}
