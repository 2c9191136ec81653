#include "Audio/AggregateDevice.hpp"
#include "Audio/MixerSource.hpp"
#include "Audio/RouterEngine.hpp"
#include "PipeWire/Support/PipeWireFixture.hpp"

#include <csignal>
#include <filesystem>
#include <functional>
#include <thread>
#include <unistd.h>

using namespace vessik;
using namespace vessik::testing;

namespace {

constexpr double kToneHz = 440.0;
constexpr float kToneLevel = 0.25f;

class PipeWireEngine : public PipeWireTest {
protected:
    RouterEngine engine;
    AudioDeviceInfo iface, loop;
    std::string graphWhilePlaying; // the links, for a failure's message

    void TearDown() override {
        engine.stop();
        PipeWireTest::TearDown();
    }
    void start() {
        iface = device(kInterfaceUID);
        loop = device(kLoopbackUID);
        engine.start(iface, loop, MixerSourceDiscovery::sources(loop, iface), {}, false, 48000.0);
        ASSERT_TRUE(engine.state.isRunning()) << engine.state.message;
    }
    std::optional<AudioObjectID> aggregate() const {
        return world->aggregateWithUID(AudioDevices::ownAggregateUID());
    }
    std::size_t linksOf(std::uint32_t node) const {
        std::size_t n = 0;
        for (const auto& o : dumpGraph())
            if (o.value("type", "") == "PipeWire:Interface:Link") {
                const auto& info = o["info"];
                if (info.value("output-node-id", 0u) == node ||
                    info.value("input-node-id", 0u) == node)
                    ++n;
            }
        return n;
    }
    std::optional<Recording> playAndRecord(double seconds) {
        return playIntoLoopbackAndRecord(queue, seconds, kToneHz, kToneLevel, &graphWhilePlaying);
    }
};

// Blocks that carry the tone at `level` and kToneHz. The blocks at the tone's two ends are
// partly silent and stalls of a loaded machine spoil more (a stall shows as a block with a
// lower level and fewer crossings), so it takes `minimumBlocks` good blocks inside the tone;
// a wrong gain or a wrong signal spoils them all.
void expectTone(const Recording& r, int channel, float level, int minimumBlocks) {
    SCOPED_TRACE("output " + std::to_string(channel + 1));
    const ToneBlocks t = toneBlocks(r, channel, level, kToneHz);
    EXPECT_GE(t.matching, minimumBlocks) << t.matching << " of " << t.inside << " blocks:" << t.seen;
}

TEST_F(PipeWireEngine, ClaimsTheInterfaceVolumesAndMutesAndGivesThemBack) {
    iface = device(kInterfaceUID);
    ASSERT_TRUE(AudioDevices::setOutputVolume(iface.id, 3, 0.42f));
    ASSERT_TRUE(AudioDevices::setOutputMute(iface.id, 1, true));
    start();
    for (std::uint32_t ch = 1; ch <= 4; ++ch) {
        EXPECT_NEAR(AudioDevices::outputVolume(iface.id, ch).value_or(0.0f), 1.0f, 1e-5f) << ch;
    }
    EXPECT_EQ(AudioDevices::outputMute(iface.id, 1), false);
    EXPECT_NEAR(engine.borrowedVolumeRecord()[std::string(kInterfaceUID) + "#3"], 0.42f, 1e-5f);
    EXPECT_TRUE(drainUntil(queue, [] {
        auto props = nodeProps(kInterfaceSink);
        return props && (*props)["channelVolumes"][2].get<float>() > 0.999f &&
               !(*props)["mute"].get<bool>();
    })) << "the server holds the claim";

    // The aggregate: not listed, one filter node linked to the two devices' ports only.
    for (const auto& d : AudioDevices::all())
        EXPECT_NE(d.uid, AudioDevices::ownAggregateUID());
    ASSERT_TRUE(aggregate());
    const auto node = world->aggregateNodeID(*aggregate());
    ASSERT_TRUE(node);
    EXPECT_EQ(linksOf(*node), 4u + 2u + 4u);
    EXPECT_GT(engine.state.bufferFrames, 0);

    // Another client moves a claimed channel: the guard holds it at unity.
    const auto sink = nodeIDByName(kInterfaceSink);
    ASSERT_TRUE(shell("wpctl set-volume " + std::to_string(*sink) + " 0.3"));
    EXPECT_TRUE(drainUntil(queue, [&] {
        auto props = nodeProps(kInterfaceSink);
        return props && (*props)["channelVolumes"][0].get<float>() > 0.999f &&
               AudioDevices::outputVolume(iface.id, 1).value_or(0.0f) > 0.999f;
    }));

    engine.stop();
    EXPECT_NEAR(AudioDevices::outputVolume(iface.id, 3).value_or(0.0f), 0.42f, 1e-5f);
    EXPECT_EQ(AudioDevices::outputMute(iface.id, 1), true);
    EXPECT_FALSE(aggregate());
    // Ids are reused at once; the node's name says whether it is still there.
    EXPECT_TRUE(drainUntil(queue, [] { return !nodeIDByName(AudioDevices::ownAggregateUID()); }))
        << "the node is gone";
    AudioDevices::setOutputVolume(iface.id, 3, 1.0f);
    AudioDevices::setOutputMute(iface.id, 1, false);
}

TEST_F(PipeWireEngine, SoundPlayedIntoTheLoopbackArrivesOnTheInterfaceOutputs) {
    start();
    const auto r = playAndRecord(2.0);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->channels, 4);
    // The System source at unity reaches both pairs.
    SCOPED_TRACE("links while playing:\n" + graphWhilePlaying);
    for (int ch = 0; ch < 4; ++ch)
        expectTone(*r, ch, kToneLevel, 5);
    EXPECT_GT(world->cyclesRun(*aggregate()), 100u);

    // The loopback's own volume is what the mixer hears: 0.5 is 1/8 of the gain.
    ASSERT_TRUE(AudioDevices::setOutputVolume(loop.id, 0, 0.5f));
    const auto quieter = playAndRecord(2.0);
    AudioDevices::setOutputVolume(loop.id, 0, 1.0f);
    ASSERT_TRUE(quieter);
    expectTone(*quieter, 0, kToneLevel / 8.0f, 5);
}

TEST_F(PipeWireEngine, EachCycleCarriesTheGraphsCurrentQuantum) {
    start();
    const AudioObjectID agg = *aggregate();
    auto frames = [&] {
        std::uint32_t n = 0, size = sizeof n;
        audioObjectService().getPropertyData(agg, {kAudioDevicePropertyBufferFrameSize}, size, &n);
        return n;
    };
    EXPECT_TRUE(
        drainUntil(queue, [&] { return frames() == PipeWireDeviceWorld::kRequestedQuantum; }));
    ASSERT_TRUE(shell("pw-metadata -n settings 0 clock.force-quantum 512 >/dev/null"));
    const bool followed = drainUntil(queue, [&] { return frames() == 512; });
    shell("pw-metadata -n settings 0 clock.force-quantum 0 >/dev/null");
    EXPECT_TRUE(followed) << frames();
    EXPECT_TRUE(
        drainUntil(queue, [&] { return frames() == PipeWireDeviceWorld::kRequestedQuantum; }));
    // The devices report the graph's own quantum again once nothing forces one.
    std::uint32_t deviceFrames = 0, size = sizeof deviceFrames;
    audioObjectService().getPropertyData(iface.id, {kAudioDevicePropertyBufferFrameSize}, size,
                                         &deviceFrames);
    EXPECT_EQ(deviceFrames, 1024u);
}

// What start reports, and what the state follows while running, is the quantum and rate
// the graph really runs, whatever the engine asked for.
TEST_F(PipeWireEngine, ReportsTheQuantumTheGraphRunsAndFollowsItsChanges) {
    struct Unforce {
        ~Unforce() { shell("pw-metadata -n settings 0 clock.force-quantum 0 >/dev/null"); }
    } unforce;
    ASSERT_TRUE(shell("pw-metadata -n settings 0 clock.force-quantum 1024 >/dev/null"));
    ::testing::internal::CaptureStderr();
    start();
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(engine.state.bufferFrames, 1024);
    EXPECT_EQ(engine.state.sampleRate, 48000.0);
    EXPECT_NE(log.find("\n  buffer      1024 frames"), std::string::npos) << log;

    ASSERT_TRUE(shell("pw-metadata -n settings 0 clock.force-quantum 512 >/dev/null"));
    EXPECT_TRUE(drainUntil(queue, [&] { return engine.state.bufferFrames == 512; }))
        << engine.state.bufferFrames;
    ASSERT_TRUE(shell("pw-metadata -n settings 0 clock.force-quantum 0 >/dev/null"));
    EXPECT_TRUE(drainUntil(queue, [&] {
        return engine.state.bufferFrames ==
               static_cast<int>(PipeWireDeviceWorld::kRequestedQuantum);
    })) << engine.state.bufferFrames;
    EXPECT_TRUE(engine.state.isRunning());
}

TEST_F(PipeWireEngine, AnInterfaceThatGoesAwayStopsTheIO) {
    // A second interface made at run time, so removing it leaves the server as it was.
    for (const char* part : {"playback", "capture"}) {
        const std::string kind =
            part == std::string("playback") ? "Audio/Sink" : "Audio/Source/Virtual";
        ASSERT_TRUE(shell(
            std::string("pw-cli create-node adapter '{ factory.name = support.null-audio-sink "
                        "node.name = vessik-test-spare.") +
            part +
            " device.name = vessik-test-spare device.description = \"Spare 4x4\" "
            "media.class = " +
            kind +
            " audio.position = [ AUX0 AUX1 AUX2 AUX3 ] "
            "object.linger = true }' >/dev/null"));
    }
    ASSERT_TRUE(drainUntil(queue, [] {
        auto d = AudioDevices::device("vessik-test-spare");
        return d && d->inputChannels == 4 && d->outputChannels == 4;
    }));
    iface = device("vessik-test-spare");
    loop = device(kLoopbackUID);
    engine.start(iface, loop, MixerSourceDiscovery::sources(loop, iface), {}, false, 48000.0);
    ASSERT_TRUE(engine.state.isRunning()) << engine.state.message;
    const AudioObjectID agg = *aggregate();
    ASSERT_TRUE(drainUntil(queue, [&] { return world->cyclesRun(agg) > 10; }));

    int heard = 0;
    auto listener = std::make_shared<const PropertyListenerBlock>([&](auto, auto) { ++heard; });
    audioObjectService().addPropertyListener(kAudioObjectSystemObject,
                                             {kAudioHardwarePropertyDevices}, listener);
    for (const char* part : {"playback", "capture"})
        if (auto id = nodeIDByName(std::string("vessik-test-spare.") + part))
            shell("pw-cli destroy " + std::to_string(*id) + " >/dev/null");
    EXPECT_TRUE(
        drainUntil(queue, [&] { return heard > 0 && !AudioDevices::device("vessik-test-spare"); }));
    const auto ran = world->cyclesRun(agg);
    // The model stops the engine when it hears the list change; by then no proc runs.
    queue.drain();
    EXPECT_EQ(world->cyclesRun(agg), ran);
    engine.stop();
    EXPECT_EQ(engine.state, RouterEngine::State::stopped());
    audioObjectService().removePropertyListener(kAudioObjectSystemObject,
                                                {kAudioHardwarePropertyDevices}, listener);
}

// A node the aggregate is linked to, removed and made again under the same name before the
// main thread runs: the device list reads as before (same UID, id and channels), so only the
// aggregate itself can say its links are gone.
TEST_F(PipeWireEngine, AnInterfaceNodeMadeAgainUnderItsNameLeavesTheAggregateDead) {
    start();
    const AudioObjectID agg = *aggregate();
    ASSERT_TRUE(drainUntil(queue, [&] { return world->cyclesRun(agg) > 10; }));
    const auto outputs = [] {
        return AudioDevices::device(kInterfaceUID).value_or(AudioDeviceInfo{}).outputChannels;
    };
    // Waits on the world itself, leaving the queue alone.
    const auto waitFor = [](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return done();
    };
    const auto old = nodeIDByName(kInterfaceSink);
    ASSERT_TRUE(old);
    ASSERT_TRUE(shell("pw-cli destroy " + std::to_string(*old) + " >/dev/null"));
    ASSERT_TRUE(waitFor([&] { return outputs() != 4; }));
    ASSERT_TRUE(shell(std::string("pw-cli create-node adapter '{ factory.name = "
                                  "support.null-audio-sink node.name = ") +
                      kInterfaceSink +
                      " node.description = \"Test Interface 4x4 Playback\" "
                      "device.name = vessik-test-interface device.description = \"Test "
                      "Interface 4x4\" media.class = Audio/Sink audio.position = [ AUX0 AUX1 "
                      "AUX2 AUX3 ] priority.session = 100 object.linger = true }' >/dev/null"));
    ASSERT_TRUE(waitFor([&] { return outputs() == 4; }));
    EXPECT_EQ(AudioDevices::device(kInterfaceUID).value_or(AudioDeviceInfo{}).id, iface.id);
    EXPECT_FALSE(engine.isDeviceAlive()) << "its output links went with the old node";
}

// The server going away is every device going away: the aggregate dies and says so, the list
// empties and the engine stops cleanly. Run on a server of its own (it stops it).
class PipeWireServerGone : public PipeWireEngine {};

TEST_F(PipeWireServerGone, IsEveryDeviceGoingAway) {
    start();
    const AudioObjectID agg = *aggregate();
    ASSERT_TRUE(drainUntil(queue, [&] { return world->cyclesRun(agg) > 10; }));
    int heard = 0, died = 0;
    auto listener = std::make_shared<const PropertyListenerBlock>([&](auto, auto) { ++heard; });
    auto death = std::make_shared<const PropertyListenerBlock>([&](auto, auto) { ++died; });
    audioObjectService().addPropertyListener(kAudioObjectSystemObject,
                                             {kAudioHardwarePropertyDevices}, listener);
    audioObjectService().addPropertyListener(agg, {kAudioDevicePropertyDeviceIsAlive}, death);

    ASSERT_TRUE(stopServer());
    EXPECT_TRUE(drainUntil(queue, [&] { return heard > 0 && !world->isConnected(); }));
    EXPECT_TRUE(AudioDevices::all().empty());
    EXPECT_FALSE(AudioDevices::systemDefaultOutput());
    EXPECT_EQ(died, 1) << "the aggregate's listeners hear it die";
    EXPECT_FALSE(engine.isDeviceAlive());
    audioObjectService().removePropertyListener(kAudioObjectSystemObject,
                                                {kAudioHardwarePropertyDevices}, listener);
    audioObjectService().removePropertyListener(agg, {kAudioDevicePropertyDeviceIsAlive}, death);

    // A server that answers again brings the devices back by itself, under their old ids;
    // the aggregate of the lost connection stays dead, and a new start runs.
    ASSERT_TRUE(startServer());
    EXPECT_TRUE(drainUntil(
        queue, [&] { return world->isConnected() && AudioDevices::device(kInterfaceUID); },
        std::chrono::seconds(10)));
    EXPECT_EQ(AudioDevices::device(kInterfaceUID).value_or(AudioDeviceInfo{}).id, iface.id);
    EXPECT_FALSE(engine.isDeviceAlive());
    engine.stop();
    EXPECT_EQ(engine.state, RouterEngine::State::stopped());
    start();
    const AudioObjectID again = *aggregate();
    EXPECT_TRUE(drainUntil(queue, [&] { return world->cyclesRun(again) > 10; }));
}

// A start whose server goes away before its first cycle fails, and its aggregate is dead: the
// server is frozen so that no cycle can come, then killed while the start waits for one.
TEST_F(PipeWireServerGone, AStartWhoseServerGoesBeforeItsFirstCycleFails) {
    iface = device(kInterfaceUID);
    loop = device(kLoopbackUID);
    AudioObjectService& service = audioObjectService();
    AudioObjectID agg = kAudioObjectUnknown;
    ASSERT_EQ(service.createAggregateDevice(AggregateDevice::description(iface, loop), agg),
              kAudioStatusOK);
    AudioIOProcID proc = 0;
    const AudioDeviceIOProc silent =
        [](AudioObjectID, const AudioTimeStamp*, const AudioBufferList*, const AudioTimeStamp*,
           AudioBufferList*, const AudioTimeStamp*, void*) -> OSStatus { return kAudioStatusOK; };
    ASSERT_EQ(service.createIOProcID(agg, silent, nullptr, proc), kAudioStatusOK);

    const auto pid = serverPid();
    ASSERT_TRUE(pid);
    ASSERT_EQ(kill(*pid, SIGSTOP), 0);
    std::thread killer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        kill(*pid, SIGKILL);
    });
    const OSStatus started = service.startDevice(agg, proc);
    killer.join();
    EXPECT_NE(started, kAudioStatusOK);
    std::uint32_t alive = 1, size = sizeof alive;
    EXPECT_EQ(service.getPropertyData(agg, {kAudioDevicePropertyDeviceIsAlive}, size, &alive),
              kAudioStatusOK);
    EXPECT_EQ(alive, 0u);
    service.destroyIOProcID(agg, proc);
    service.destroyAggregateDevice(agg);

    ASSERT_TRUE(killServer());
    ASSERT_TRUE(startServer());
    EXPECT_TRUE(drainUntil(
        queue, [&] { return world->isConnected() && AudioDevices::device(kInterfaceUID); },
        std::chrono::seconds(10)));
}

} // namespace

namespace {

// A reconnect that completes while a build waits for the server fails the build, whether it
// waits for its ports or for its links: nothing made on the lost connection is kept, and the
// next build, on the new one, runs. Killed from outside, the server's loss wakes the wait
// before a new server can answer; here the wait is held with the loop free (as a loaded
// machine can hold the waiting thread) while the server is killed and a new one connects.
// The new connection is then kept busy until its answers pass the number the wait waits for,
// so only the connection the wait began on tells the two apart.
struct BuildWaitCase {
    const char* name;
    PipeWireDeviceWorld::BuildWait at;
};

void PrintTo(const BuildWaitCase& c, std::ostream* os) { *os << c.name; }

class PipeWireServerGoneInABuild : public PipeWireServerGone,
                                   public ::testing::WithParamInterface<BuildWaitCase> {
protected:
    // Volume sets, each with a sync of its own, ending where the channel was: a hundred carry
    // the new connection's answers well past the few tens a fresh connection's build waits for.
    void keepTheConnectionBusy() {
        const float was = AudioDevices::outputVolume(iface.id, 1).value_or(1.0f);
        for (int i = 1; i <= kBusySets; ++i)
            AudioDevices::setOutputVolume(iface.id, 1, i % 2 ? was * 0.5f : was);
    }
    static constexpr int kBusySets = 100;
};

TEST_P(PipeWireServerGoneInABuild, AReconnectDuringTheWaitFailsIt) {
    const BuildWaitCase& c = GetParam();
    AudioObjectService& service = audioObjectService();
    iface = device(kInterfaceUID);
    loop = device(kLoopbackUID);
    bool met = false;
    world->setBuildWaitHook([&](PipeWireDeviceWorld::BuildWait waiting) {
        if (waiting != c.at || met) return;
        met = true;
        ASSERT_TRUE(killServer());
        ASSERT_TRUE(startServer());
        ASSERT_TRUE(drainUntil(
            queue,
            [&] { return world->isConnected() && AudioDevices::outputVolume(iface.id, 1); },
            std::chrono::seconds(15)))
            << "the world did not connect again";
        keepTheConnectionBusy();
    });
    AudioObjectID agg = kAudioObjectUnknown;
    const OSStatus built =
        service.createAggregateDevice(AggregateDevice::description(iface, loop), agg);
    world->setBuildWaitHook({});
    ASSERT_TRUE(met) << "the build never waited for its " << c.name;
    EXPECT_NE(built, kAudioStatusOK);
    EXPECT_FALSE(aggregate()) << "an aggregate of the lost connection was kept";

    if (aggregate()) service.destroyAggregateDevice(*aggregate());
    start();
    const AudioObjectID again = *aggregate();
    EXPECT_TRUE(drainUntil(queue, [&] { return world->cyclesRun(again) > 10; }));
}

INSTANTIATE_TEST_SUITE_P(
    , PipeWireServerGoneInABuild,
    ::testing::Values(BuildWaitCase{"Ports", PipeWireDeviceWorld::BuildWait::ports},
                      BuildWaitCase{"Links", PipeWireDeviceWorld::BuildWait::links}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
