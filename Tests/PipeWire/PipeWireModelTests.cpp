#include "PipeWire/Support/PipeWireModelFixture.hpp"

#include <cmath>
#include <csignal>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace vessik;
using namespace vessik::testing;

namespace {

using Readiness = AppModel::Readiness;

TEST_F(PipeWireModelTest, TheFooterFiguresAreWhatTheGraphRunsAndFollowIt) {
    struct Unforce {
        ~Unforce() { shell("pw-metadata -n settings 0 clock.force-quantum 0 >/dev/null"); }
    } unforce;
    ASSERT_TRUE(shell("pw-metadata -n settings 0 clock.force-quantum 1024 >/dev/null"));
    AppModel& m = launch();
    ASSERT_EQ(m.readiness(), Readiness::ready());
    EXPECT_EQ(m.bufferFrames(), 1024);
    EXPECT_EQ(m.sampleRate(), 48000.0);

    int heard = 0;
    QObject::connect(&m, &AppModel::bufferFramesChanged, [&] { ++heard; });
    ASSERT_TRUE(shell("pw-metadata -n settings 0 clock.force-quantum 512 >/dev/null"));
    EXPECT_TRUE(drainUntil(queue, [&] { return m.bufferFrames() == 512; })) << m.bufferFrames();
    EXPECT_EQ(heard, 1);
}

} // namespace

namespace {

// Nodes as the private server declares them (scripts/pipewire-test/pipewire.conf), for a
// test that takes a device away and plugs it in again under the same names.
struct NodeSpec {
    const char* name;
    const char* props;
};

const NodeSpec kInterfaceNodes[] = {
    {"vessik-test-interface.playback",
     "node.description = \"Test Interface 4x4 Playback\" device.name = vessik-test-interface "
     "device.description = \"Test Interface 4x4\" media.class = Audio/Sink "
     "audio.position = [ AUX0 AUX1 AUX2 AUX3 ] priority.session = 100"},
    {"vessik-test-interface.capture",
     "node.description = \"Test Interface 4x4 Capture\" device.name = vessik-test-interface "
     "device.description = \"Test Interface 4x4\" media.class = Audio/Source/Virtual "
     "audio.position = [ AUX0 AUX1 AUX2 AUX3 ] priority.session = 100"},
};
const NodeSpec kLoopbackNodes[] = {
    {"BlackHole_2ch", "node.description = \"BlackHole 2ch\" media.class = Audio/Sink "
                      "audio.position = [ FL FR ] monitor.channel-volumes = true "
                      "priority.session = 500"},
};

struct ReplugCase {
    const char* name;
    const NodeSpec* nodes;
    std::size_t nodeCount;
    const char* uid;
    int inputs, outputs;
    Readiness card;
    int replugs;
};

void PrintTo(const ReplugCase& c, std::ostream* os) { *os << c.name; }

class PipeWireReplug : public PipeWireModelTest,
                       public ::testing::WithParamInterface<ReplugCase> {};

// Each time the device goes, the model leaves `ready` for the card at once; once it is back,
// the card's rescan runs the engine on it and a sine played into the loopback comes out of
// the interface again.
TEST_P(PipeWireReplug, ShowsTheCardEachTimeAndTheRescanBringsTheSoundBack) {
    const ReplugCase& c = GetParam();
    AppModel& m = launch();
    ASSERT_EQ(m.readiness(), Readiness::ready());
    m.setSafetyMuteEnabled(false); // the tone is short; no held silence at each start

    int cards = 0, sounds = 0;
    for (int replug = 1; replug <= c.replugs; ++replug) {
        SCOPED_TRACE("replug " + std::to_string(replug));
        std::vector<std::string> names;
        for (std::size_t i = 0; i < c.nodeCount; ++i)
            names.emplace_back(c.nodes[i].name);
        ASSERT_EQ(destroyNodes(names), std::nullopt);
        if (drainUntil(queue, [&] { return m.readiness() == c.card; })) ++cards;
        EXPECT_FALSE(m.engine().state.isRunning());

        for (std::size_t i = 0; i < c.nodeCount; ++i)
            ASSERT_EQ(createNodeOrFault(std::string("node.name = ") + c.nodes[i].name + " " +
                                        c.nodes[i].props),
                      std::nullopt);
        ASSERT_TRUE(drainUntil(queue, [&] {
            auto d = AudioDevices::device(c.uid);
            return d && d->inputChannels == c.inputs && d->outputChannels == c.outputs;
        }));
        rescan();
        ASSERT_EQ(m.readiness(), Readiness::ready()) << "the rescan did not start the engine";

        // A take the loaded machine's stalls spoiled (the tone there, but off in level or
        // pitch in every block) is played again once; silence is not.
        bool sound = false;
        std::string heard;
        for (int take = 1; take <= 2 && !sound; ++take) {
            const auto r = playIntoLoopbackAndRecord(queue, 1.0, 440.0, 0.25f);
            ASSERT_TRUE(r);
            ASSERT_EQ(r->channels, 4);
            sound = true;
            bool present = true;
            heard = r->player == PlayerEnd::hungAfterItsFile
                        ? "\n(pw-play hung after its file played: the test server's tool)"
                        : "";
            for (int ch = 0; ch < 4; ++ch) {
                const ToneBlocks t = toneBlocks(*r, ch, 0.25f, 440.0);
                sound = sound && t.matching >= 3;
                present = present && t.inside >= 3;
                heard += "\noutput " + std::to_string(ch + 1) + ": " + std::to_string(t.matching) +
                         " of " + std::to_string(t.inside) + " blocks:" + t.seen;
            }
            if (!present) break;
        }
        if (sound)
            ++sounds;
        else
            ADD_FAILURE() << "no sound after the rescan" << heard;
    }
    std::printf("%s replugged %d times: card shown %d, sound after the rescan %d\n", c.name,
                c.replugs, cards, sounds);
    EXPECT_EQ(cards, c.replugs);
    EXPECT_EQ(sounds, c.replugs);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PipeWireReplug,
    ::testing::Values(ReplugCase{"Interface", kInterfaceNodes, std::size(kInterfaceNodes),
                                 kInterfaceUID, 4, 4, Readiness::noOutputDevice(), 20},
                      ReplugCase{"Loopback", kLoopbackNodes, std::size(kLoopbackNodes),
                                 kLoopbackUID, 2, 2, Readiness::noLoopbackDevice(), 5}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

// The server goes away while the mixer runs and comes back: the card shows meanwhile, the
// world connects again by itself, the rescan brings the sound back, and the volumes the
// engine could not give back while the server was away are given back in the end.
class PipeWireServerGoneModel : public PipeWireModelTest {
protected:
    std::vector<std::string> notes;

    void SetUp() override {
        PipeWireModelTest::SetUp();
        world->setLog([this](std::string_view line) { notes.emplace_back(line); });
        const auto iface = device(kInterfaceUID);
        for (std::uint32_t ch = 1; ch <= 4; ++ch)
            ASSERT_TRUE(AudioDevices::setOutputVolume(iface.id, ch, 0.5f));
    }
    void loseTheServer(AppModel& m) {
        ASSERT_EQ(m.readiness(), Readiness::ready());
        ASSERT_TRUE(stopServer());
        EXPECT_TRUE(drainUntil(queue, [&] { return m.readiness() == Readiness::noOutputDevice(); }))
            << "the window still shows the engine running";
        EXPECT_FALSE(m.engine().state.isRunning());
        EXPECT_FALSE(world->isConnected());
    }
    // The server stays away past the world's first retries (0.1 s after the loss, then 0.2 s
    // more), so a world that gave up after one would never come back.
    void bringItBack() {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ASSERT_TRUE(startServer());
        ASSERT_TRUE(drainUntil(
            queue,
            [&] {
                const auto d = AudioDevices::device(kInterfaceUID);
                return !AudioDevices::serverIsAway() && d && d->outputChannels == 4 &&
                       AudioDevices::loopbackDevice() && AudioDevices::outputVolume(d->id, 1);
            },
            std::chrono::seconds(15)))
            << "the world did not connect again";
    }
    std::map<std::string, float> savedBorrowedVolumes() {
        return SettingsStore::inFolder(folder / "config").load().borrowedVolumes;
    }
    static std::map<std::string, float> halves() {
        std::map<std::string, float> m;
        for (int ch = 1; ch <= 4; ++ch) m[std::string(kInterfaceUID) + "#" + std::to_string(ch)] = 0.5f;
        return m;
    }
    bool serverHoldsHalf() {
        auto props = nodeProps(kInterfaceSink);
        if (!props) return false;
        for (int ch = 0; ch < 4; ++ch)
            if (std::abs((*props)["channelVolumes"][ch].get<float>() - 0.125f) > 1e-3f) return false;
        return true;
    }
};

TEST_F(PipeWireServerGoneModel, ShowsTheCardReconnectsAndTheRescanBringsTheSoundBack) {
    AppModel& m = launch();
    m.setSafetyMuteEnabled(false);
    loseTheServer(m);
    EXPECT_EQ(m.engine().borrowedVolumeRecord(), halves()) << "the volumes it could not give back";
    m.pairBinding(0).set(m.pairBinding(0)()); // any change saves
    advance(1.0);
    EXPECT_EQ(savedBorrowedVolumes(), halves());

    bringItBack();
    advance(0.5); // the device check finds the interface again
    EXPECT_EQ(m.selectedOutputUID(), kInterfaceUID);
    EXPECT_EQ(m.readiness(), Readiness::noOutputDevice()) << "nothing restarts by itself";
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0], "the PipeWire server went away: its devices are gone until it answers again");
    EXPECT_EQ(notes[1], "the PipeWire server answers again");

    rescan();
    ASSERT_EQ(m.readiness(), Readiness::ready());
    const auto r = playIntoLoopbackAndRecord(queue, 1.5, 440.0, 0.25f);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->channels, 4);
    for (int ch = 0; ch < 4; ++ch) {
        const ToneBlocks t = toneBlocks(*r, ch, 0.25f, 440.0);
        EXPECT_GE(t.matching, 5) << "output " << ch + 1 << ": " << t.inside << " blocks:" << t.seen;
    }

    m.onTerminate();
    model.reset();
    EXPECT_TRUE(drainUntil(queue, [&] { return serverHoldsHalf(); })) << "the user's 0.5 is back";
    EXPECT_TRUE(savedBorrowedVolumes().empty());
}

TEST_F(PipeWireServerGoneModel, QuittingWhileItIsGoneKeepsTheVolumesForTheNextLaunch) {
    AppModel& m = launch();
    loseTheServer(m);
    m.onTerminate();
    model.reset();
    EXPECT_EQ(savedBorrowedVolumes(), halves());

    bringItBack();
    AppModel& next = launch();
    EXPECT_EQ(next.readiness(), Readiness::ready());
    next.onTerminate();
    model.reset();
    EXPECT_TRUE(drainUntil(queue, [&] { return serverHoldsHalf(); })) << "the user's 0.5 is back";
    EXPECT_TRUE(savedBorrowedVolumes().empty());
}

// The server killed at any moment of a start, and started again at once, so that the world's
// reconnect can meet the start: each time the mixer ends on the card, or running with sound,
// never running over silence; and the rescan then brings the sound back.
TEST_F(PipeWireServerGoneModel, AKillAtAnyMomentOfAStartEndsOnTheCardOrWithSound) {
    AppModel& m = launch();
    m.setSafetyMuteEnabled(false);
    ASSERT_EQ(m.readiness(), Readiness::ready());
    const auto began = std::chrono::steady_clock::now();
    rescan();
    ASSERT_EQ(m.readiness(), Readiness::ready());
    const auto startTakes = std::chrono::steady_clock::now() - began;
    std::mt19937 random(23);
    std::uniform_int_distribution<long> moment(
        0, std::chrono::duration_cast<std::chrono::microseconds>(startTakes).count() * 3 / 2);

    const auto expectSound = [&](const char* when) {
        const auto r = playIntoLoopbackAndRecord(queue, 0.8, 440.0, 0.25f);
        ASSERT_TRUE(r);
        for (int ch = 0; ch < 4; ++ch) {
            const ToneBlocks t = toneBlocks(*r, ch, 0.25f, 440.0);
            EXPECT_GE(t.matching, 2)
                << when << ", output " << ch + 1 << ": " << t.inside << " blocks:" << t.seen;
        }
    };
    int cards = 0, sounds = 0;
    for (int kill = 1; kill <= 20; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill));
        const auto pid = serverPid();
        ASSERT_TRUE(pid);
        const std::chrono::microseconds after(moment(random));
        std::thread killer([&] {
            std::this_thread::sleep_for(after);
            ::kill(*pid, SIGKILL);
        });
        rescan();
        killer.join();
        ASSERT_TRUE(killServer());
        ASSERT_TRUE(startServer());
        ASSERT_TRUE(drainUntil(
            queue,
            [&] {
                const auto d = AudioDevices::device(kInterfaceUID);
                return d && d->outputChannels == 4 && AudioDevices::loopbackDevice();
            },
            std::chrono::seconds(15)))
            << "the world did not connect again";
        advance(0.5);
        if (m.readiness() == Readiness::ready()) {
            expectSound("running after the kill");
            ++sounds;
        } else {
            EXPECT_FALSE(m.engine().state.isRunning());
            ++cards;
        }
        rescan();
        ASSERT_EQ(m.readiness(), Readiness::ready()) << "the rescan did not start the engine";
    }
    std::printf("20 kills during a start: card %d, running %d\n", cards, sounds);
    expectSound("after the last rescan");
}

} // namespace
