#pragma once

#include "Audio/CoreAudioSupport.hpp"
#include "PipeWire/Support/PipeWireServer.hpp"
#include "Platform/PipeWireDeviceWorld.hpp"

#include <gtest/gtest.h>
#include <memory>

namespace vessik::testing {

// The devices the private server declares (scripts/pipewire-test/pipewire.conf).
inline constexpr const char* kLoopbackUID = "BlackHole_2ch";
inline constexpr const char* kSpeakersUID = "vessik-test-speakers";
inline constexpr const char* kInterfaceUID = "vessik-test-interface";
inline constexpr const char* kInterfaceSink = "vessik-test-interface.playback";

// The device is listed as an interface with its four outputs.
inline bool listed(const char* uid) {
    const auto d = AudioDevices::device(uid);
    return d && d->outputChannels == 4;
}

// A world on the private server, installed as the process's service for the test.
class PipeWireTest : public ::testing::Test {
protected:
    ManualMainQueue queue;
    std::unique_ptr<PipeWireDeviceWorld> world;

    void SetUp() override {
        world = PipeWireDeviceWorld::connect(queue);
        ASSERT_TRUE(world) << "no PipeWire server answered";
        setAudioObjectService(world.get());
        queue.drain();
    }
    void TearDown() override {
        setAudioObjectService(nullptr);
        world.reset();
        queue.drain();
    }
    AudioDeviceInfo device(const char* uid) {
        auto d = AudioDevices::device(uid);
        EXPECT_TRUE(d) << uid;
        return d.value_or(AudioDeviceInfo{});
    }
};

} // namespace vessik::testing
