/*
 * Runs RouterEngine against a virtual world whose own thread calls the IO, while the test thread
 * plays the main queue and the display. The fixture installs the world as the audio service, adds
 * the devices and sets the mix cells; runUntil then keeps both threads busy until enough cycles
 * have passed. Output samples are compared only after the engine has stopped.
 */
#include "Audio/RouterEngine.hpp"
#include "Platform/VirtualDeviceWorld.hpp"

#include <gtest/gtest.h>
#include <thread>

using namespace vessik;

namespace {

// The loopback (the default output, playing a steady system level) and a 4x4 interface at
// 128 frames, each cycle run by the world's real-time IO thread.
class EngineIOThread : public ::testing::Test {
protected:
    ManualMainQueue queue;
    VirtualDeviceWorld world{queue, IOClock::realtime};
    // Members are initialised in the order they are declared, so the world is the installed
    // service before the engine is built. The old service is kept for TearDown to put back.
    AudioObjectService* previous = setAudioObjectService(&world);
    AudioObjectID loopbackID = world.addDevice(device("BlackHole 2ch", 2, 2, true));
    AudioObjectID interfaceID = world.addDevice(device("Studio", 4, 4, false));
    RouterEngine engine;

    static VirtualDeviceDescription device(std::string name, std::uint32_t in, std::uint32_t out,
                                           bool loopback) {
        VirtualDeviceDescription d;
        // The uid has to be built before the name is moved from on the next line.
        d.uid = name + "-uid";
        d.name = std::move(name);
        d.inputStreams = {in};
        d.outputStreams = {out};
        d.bufferFrameSize = 128;
        d.loopback = loopback;
        if (!loopback)
            for (std::uint32_t ch = 1; ch <= out; ++ch)
                d.volumes[ch] = {0.6f, true, true};
        return d;
    }

    void SetUp() override {
        world.setDefaultOutputDevice(loopbackID);
        world.systemAudio().play(SystemAudioPlayer::Programme::signal, {0.25f, 0.0});
        world.setInputSignal(interfaceID, 0, {0.5f, 0.0});
        auto& s = engine.shared.sources;
        s[0].gain.setValue(0.8f);
        // System audio stays out of pair 1, so outputs 3 and 4 carry In 1 alone.
        s[0].sends[1].setValue(false);
        s[1].gain.setValue(0.5f);
        s[1].panLeft.setValue(0.3f);
        s[1].panRight.setValue(0.9f);
    }
    void TearDown() override {
        // The engine stops while the world is still the installed service; the old one comes back
        // only afterwards.
        engine.stop();
        setAudioObjectService(previous);
    }

    AudioDeviceInfo info(AudioObjectID id) const {
        for (const AudioDeviceInfo& d : AudioDevices::all())
            if (d.id == id) return d;
        return {};
    }
    void start() {
        const AudioDeviceInfo iface = info(interfaceID), loop = info(loopbackID);
        engine.start(iface, loop, MixerSourceDiscovery::sources(loop, iface), {}, false, 48000.0);
    }
    AudioObjectID aggregate() const {
        // The lookup is dereferenced unchecked, so call this only while the aggregate exists,
        // after a start that succeeded.
        return *world.deviceWithUID(AudioDevices::ownAggregateUID());
    }

    // Waits on the IO thread's progress, draining the main queue and taking the peaks as the
    // display would, so both sides touch the shared cells at once.
    void runUntil(AudioObjectID device, std::uint64_t cycles) {
        // The target is compared with the device's whole cycle count, not with cycles counted from
        // this call.
        while (world.cyclesRun(device) < cycles) {
            queue.drain();
            for (auto& p : engine.shared.channelPeak)
                p.take();
            // This writes the value the cell already holds, so the threads share the cell without
            // the expected mix changing.
            engine.shared.sources[1].gain.setValue(0.5f);
            std::this_thread::yield();
        }
    }
};

TEST_F(EngineIOThread, MixesOnTheRealIOThreadAcrossRepeatedStartsAndStops) {
    for (int round = 0; round < 3; ++round) {
        const float lineGain = 0.25f * static_cast<float>(round + 1);
        engine.shared.pairGain[1].setValue(lineGain);
        start();
        ASSERT_TRUE(engine.state.isRunning()) << engine.state.message;
        EXPECT_EQ(engine.state.bufferFrames, 128);
        const AudioObjectID agg = aggregate();
        runUntil(agg, 40); // about 107 ms of audio
        // A volume moved elsewhere meanwhile is held at unity by the main queue.
        world.setOutputVolume(interfaceID, 2, 0.3f);
        queue.drain();
        EXPECT_FLOAT_EQ(*world.outputVolume(interfaceID, 2), 1.0f);
        // The stop comes before the buffers are read, as the IO thread would otherwise still be
        // writing them.
        engine.stop();
        ASSERT_FALSE(world.isRunning(agg));

        // Once the thread is gone, the last cycle's outputs can be read.
        const auto mainL = world.lastOutput(interfaceID, 0),
                   mainR = world.lastOutput(interfaceID, 1);
        const auto lineL = world.lastOutput(interfaceID, 2),
                   lineR = world.lastOutput(interfaceID, 3);
        ASSERT_EQ(mainL.size(), 128u);
        for (std::size_t k = 0; k < mainL.size(); ++k) {
            // System gives 0.8 * 0.25 = 0.2 and In 1 gives 0.5 * 0.5 = 0.25 before panning, so
            // left is 0.275 and right 0.425.
            ASSERT_NEAR(mainL[k], 0.8f * 0.25f + 0.3f * 0.25f, 1e-4f) << round;
            ASSERT_NEAR(mainR[k], 0.8f * 0.25f + 0.9f * 0.25f, 1e-4f) << round;
            // In the second round lineGain is 0.5, which makes these 0.0375 and 0.1125.
            ASSERT_NEAR(lineL[k], lineGain * 0.3f * 0.25f, 1e-4f) << round;
            ASSERT_NEAR(lineR[k], lineGain * 0.9f * 0.25f, 1e-4f) << round;
        }
        // Stopping brings back the level from before the start, neither the 0.3 set meanwhile nor
        // the unity held while running.
        EXPECT_FLOAT_EQ(*world.outputVolume(interfaceID, 2), 0.6f);
    }
}

TEST_F(EngineIOThread, RemovingTheInterfaceWhileRunningStopsItsIOWithoutHarm) {
    start();
    ASSERT_TRUE(engine.state.isRunning());
    const AudioObjectID agg = aggregate();
    // Taken before the removal, because info() returns an empty description once the device is no
    // longer listed; the last start needs the name and channel count.
    const AudioDeviceInfo gone = info(interfaceID);
    runUntil(agg, 20);
    ASSERT_TRUE(world.removeDevice(interfaceID));
    // The IO must already have ended when removeDevice returns, before the main queue has run
    // anything.
    EXPECT_FALSE(world.isRunning(agg));
    queue.drain();

    engine.stop();
    queue.drain();
    EXPECT_EQ(engine.state, RouterEngine::State::stopped());
    EXPECT_FALSE(world.deviceWithUID(AudioDevices::ownAggregateUID()));

    const AudioDeviceInfo loop = info(loopbackID);
    // Starting with the kept description of the removed interface must fail with a message, not
    // run.
    engine.start(gone, loop, MixerSourceDiscovery::sources(loop, gone), {}, false, 48000.0);
    EXPECT_EQ(engine.state, RouterEngine::State::failed(
                                "Studio is still coming up. Waiting for all 4 output channels."));
}

} // namespace
