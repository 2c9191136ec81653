#include "Audio/NoAlloc/Support/AllocationCounter.hpp"
#include "Audio/RouterEngine.hpp"
#include "Platform/BuiltInDeviceWorld.hpp"

#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace vessik;
using vessik::testing::AllocationCounter;

namespace {

AudioDeviceInfo find(const std::string& uid) {
    return AudioDevices::device(uid).value_or(AudioDeviceInfo{});
}

// The application's own device world on the real IO thread, system audio playing into the
// loopback and a full rack: once warmed up, a hundred cycles touch no heap. Only the IO
// thread runs while counting; the main thread just watches the cycle count.
TEST(IOThreadAllocation, CyclesOnTheIOThreadAllocateNothing) {
    ManualMainQueue queue;
    auto world = BuiltInDeviceWorld::make(queue, IOClock::realtime);
    AudioObjectService* previous = setAudioObjectService(world.get());
    const AudioDeviceInfo iface = find(BuiltInDeviceWorld::kInterfaceUID);
    const AudioDeviceInfo loop = find(BuiltInDeviceWorld::kLoopbackUID);
    world->setDefaultOutputDevice(loop.id);
    world->setInputSignal(iface.id, 0, {0.3f, 440.0});

    auto engine = std::make_unique<RouterEngine>();
    std::vector<FXDeviceSettings> rack{
        FXDeviceSettings(FXDeviceKind::reverb), FXDeviceSettings(FXDeviceKind::delay),
        FXDeviceSettings(FXDeviceKind::eq), FXDeviceSettings(FXDeviceKind::analyzer)};
    for (int b = 0; b < 5; ++b)
        rack[2].eq.band(b).enabled = true;
    engine->fx.publish(rack);
    for (auto& s : engine->fx.sourceSend)
        s.setValue(0.5f);
    engine->fx.pairSend[0].setValue(0.3f);

    engine->start(iface, loop, MixerSourceDiscovery::sources(loop, iface), {}, true, 48000.0);
    ASSERT_TRUE(engine->state.isRunning()) << engine->state.message;
    const AudioObjectID agg = *world->deviceWithUID(AudioDevices::ownAggregateUID());
    const auto waitFor = [&](std::uint64_t cycles) {
        while (world->cyclesRun(agg) < cycles)
            std::this_thread::yield();
    };
    waitFor(10);
    const std::uint64_t from = world->cyclesRun(agg);
    {
        AllocationCounter::Scope counting;
        waitFor(from + 100);
    }
    EXPECT_EQ(AllocationCounter::allocations.load(), 0u);
    EXPECT_FALSE(engine->shared.safetyMuted.value()); // system audio arrived and opened the outputs

    engine->stop();
    engine.reset();
    setAudioObjectService(previous);
}

} // namespace
