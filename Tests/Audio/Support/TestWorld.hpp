#pragma once

// A small virtual device world for one test: a manual main queue, IO cycles stepped by hand,
// installed as the process's audio service for the test's lifetime.

#include "Audio/CoreAudioSupport.hpp"
#include "Platform/MainQueue.hpp"
#include "Platform/VirtualDeviceWorld.hpp"

#include <optional>
#include <string>
#include <vector>

namespace vessik::testing {

// A device description built step by step: TestDevice("Studio", 6, 4).volumes({...}).
// The UID is the name followed by "-uid" unless given; each direction is one interleaved
// stream unless streams() says otherwise.
class TestDevice {
public:
    TestDevice(std::string name, int inputs, int outputs);

    TestDevice& uid(std::optional<std::string> uid);
    TestDevice& name(std::optional<std::string> name);
    TestDevice& streams(std::vector<std::uint32_t> inputs, std::vector<std::uint32_t> outputs);
    TestDevice& loopback();
    TestDevice& channelName(std::uint32_t channel, std::string name); // 1-based input channel
    TestDevice& rate(double nominal, std::vector<AudioValueRange> available);
    TestDevice& bufferFrames(std::uint32_t frames);
    // Element 0 is the main control, n the output channel n.
    TestDevice& volume(std::uint32_t element, float scalar, bool settable = true,
                       bool decibels = true);
    // One volume per output channel, from channel 1.
    TestDevice& volumes(const std::vector<float>& perChannel, bool settable = true);
    TestDevice& mute(std::uint32_t element, std::uint32_t value, bool settable = true);
    // A mute on every output channel, each with the given value.
    TestDevice& mutes(std::uint32_t value = 0, bool settable = true);

    const VirtualDeviceDescription& description() const noexcept { return d_; }

private:
    VirtualDeviceDescription d_;
};

class TestWorld {
public:
    TestWorld();
    ~TestWorld();
    TestWorld(const TestWorld&) = delete;
    TestWorld& operator=(const TestWorld&) = delete;

    ManualMainQueue queue;
    VirtualDeviceWorld world;

    VirtualDeviceWorld* operator->() noexcept { return &world; }

    AudioObjectID add(const TestDevice& device);
    // "BlackHole 2ch": 2 in, 2 out, a settable main volume at 1.
    AudioObjectID addLoopback(std::string name = "BlackHole 2ch", int inputs = 2, int outputs = 2);
    // Until clearFailures(), the device answers as one listed before its volume controls
    // have arrived, as an audio server may list it right after a restart.
    void withoutVolumeControls(AudioObjectID device);
    // The device as the device layer describes it; only `id` is set when it has no UID.
    AudioDeviceInfo info(AudioObjectID device) const;
    std::size_t drain() { return queue.drain(); }

private:
    AudioObjectService* previous_;
};

} // namespace vessik::testing
