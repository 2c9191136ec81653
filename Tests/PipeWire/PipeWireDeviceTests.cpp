/*
 * Checks how the device world presents a PipeWire server through an audio-object style of
 * properties, mostly against a running server. The fixture tests read or set something through
 * AudioDevices or audioObjectService, then compare it with what the command line tools or
 * nodeProps report from the server's side. Listener calls arrive through a queue that the test
 * drains itself, so a notification is waited for with drainUntil, while a value set here is
 * expected to read back at once. Volumes and the default output live on the server and outlast a
 * world, so tests that change them put them back. The remaining tests cover the volume curve, the
 * choice of world with and without a server, and the loopback install command run in a throwaway
 * home folder.
 */
#include "PipeWire/Support/PipeWireFixture.hpp"
#include "Platform/DeviceWorldChoice.hpp"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace vessik;
using namespace vessik::testing;

namespace {

// One row of the expected device list; inputs and outputs are channel counts.
struct ExpectedDevice {
    const char* uid;
    const char* name;
    int inputs, outputs;
};

TEST_F(PipeWireTest, DevicesAreTheServersNodesGroupedByCardOrName) {
    const ExpectedDevice expected[] = {
        {kLoopbackUID, "BlackHole 2ch", 2, 2}, // a null sink hears its monitor
        {kSpeakersUID, "Test Speakers", 2, 2},
        {kInterfaceUID, "Test Interface 4x4", 4, 4}, // two nodes, one device.name
    };
    const auto all = AudioDevices::all();
    // The exact count catches nodes that were not merged: the interface's two nodes listed apart
    // would make four devices instead of three.
    ASSERT_EQ(all.size(), std::size(expected));
    for (const auto& e : expected) {
        SCOPED_TRACE(e.uid);
        // Looked up by UID, so the order in which the server announces its nodes does not matter.
        const auto d = AudioDevices::device(e.uid);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->name, e.name);
        EXPECT_EQ(d->inputChannels, e.inputs);
        EXPECT_EQ(d->outputChannels, e.outputs);
    }
    ASSERT_TRUE(AudioDevices::loopbackDevice());
    EXPECT_EQ(AudioDevices::loopbackDevice()->uid, kLoopbackUID);
    // Of the three devices only the four-channel interface qualifies; the loopback and the
    // two-channel speakers must both be left out.
    const auto candidates = AudioDevices::multiOutputCandidates();
    ASSERT_EQ(candidates.size(), 1u);
    EXPECT_EQ(candidates[0].uid, kInterfaceUID);
}

TEST_F(PipeWireTest, ChannelNamesComeFromNamedPositionsOnly) {
    // Elements count channels from 1, so 1 and 2 are the loopback's FL and FR.
    const auto loop = device(kLoopbackUID), iface = device(kInterfaceUID);
    EXPECT_EQ(
        CA::string(loop.id, {kAudioObjectPropertyElementName, kAudioObjectPropertyScopeInput, 1}),
        "FL");
    EXPECT_EQ(
        CA::string(loop.id, {kAudioObjectPropertyElementName, kAudioObjectPropertyScopeInput, 2}),
        "FR");
    // AUXn says nothing a user would want on a strip; the mixer numbers those inputs.
    EXPECT_FALSE(audioObjectService().hasProperty(
        iface.id, {kAudioObjectPropertyElementName, kAudioObjectPropertyScopeInput, 1}));
}

TEST_F(PipeWireTest, RatesAndBufferSizeAreTheGraphs) {
    const auto iface = device(kInterfaceUID);
    double rate = 0.0;
    // The size goes in as the room in the buffer and comes back as the bytes written, which is why
    // it is set again before each read.
    std::uint32_t size = sizeof rate;
    ASSERT_EQ(audioObjectService().getPropertyData(
                  iface.id, {kAudioDevicePropertyNominalSampleRate}, size, &rate),
              kAudioStatusOK);
    EXPECT_EQ(rate, 48000.0);
    AudioValueRange ranges[4];
    size = sizeof ranges;
    ASSERT_EQ(audioObjectService().getPropertyData(
                  iface.id, {kAudioDevicePropertyAvailableNominalSampleRates}, size, ranges),
              kAudioStatusOK);
    // At least one whole range must have been written before ranges[0] means anything.
    ASSERT_GE(size, sizeof(AudioValueRange));
    EXPECT_EQ(ranges[0].minimum, 48000.0);
    std::uint32_t frames = 0;
    size = sizeof frames;
    ASSERT_EQ(audioObjectService().getPropertyData(iface.id, {kAudioDevicePropertyBufferFrameSize},
                                                   size, &frames),
              kAudioStatusOK);
    EXPECT_GT(frames, 0u);
    EXPECT_LE(frames, PipeWireDeviceWorld::kMaxFramesPerCycle);
}

TEST(PipeWireVolumeCurve, ScalarIsTheCubeRootOfTheLinearGainAndItsDecibels) {
    struct Case {
        float scalar, linear, db;
    } cases[] = {{1.0f, 1.0f, 0.0f}, {0.5f, 0.125f, -18.0618f}, {0.1f, 0.001f, -60.0f}};
    for (const auto& c : cases) {
        EXPECT_NEAR(PipeWireDeviceWorld::linearForScalar(c.scalar), c.linear, 1e-6f);
        EXPECT_NEAR(PipeWireDeviceWorld::scalarForLinear(c.linear), c.scalar, 1e-5f);
        EXPECT_NEAR(PipeWireDeviceWorld::decibelsForScalar(c.scalar), c.db, 1e-3f);
        EXPECT_NEAR(PipeWireDeviceWorld::scalarForDecibels(c.db), c.scalar, 1e-5f);
    }
    // Zero has no logarithm, so kSilenceDB stands for it, and the way back must give exactly zero
    // and not a tiny gain.
    EXPECT_EQ(PipeWireDeviceWorld::linearForScalar(0.0f), 0.0f);
    EXPECT_EQ(PipeWireDeviceWorld::decibelsForScalar(0.0f), PipeWireDeviceWorld::kSilenceDB);
    EXPECT_EQ(PipeWireDeviceWorld::scalarForDecibels(PipeWireDeviceWorld::kSilenceDB), 0.0f);
    // Scalars above 1 are held at unity; without the limit 2.0 would cube to a gain of 8.
    EXPECT_EQ(PipeWireDeviceWorld::linearForScalar(2.0f), 1.0f);
}

TEST_F(PipeWireTest, ChannelVolumeSetHereReachesTheServerAndReadsBack) {
    const auto iface = device(kInterfaceUID);
    int heard = 0;
    auto listener = AudioDevices::observeOutputVolume(iface.id, 3, [&](auto, auto) { ++heard; });
    ASSERT_TRUE(listener);
    ASSERT_TRUE(AudioDevices::setOutputVolume(iface.id, 3, 0.42f));
    // No draining comes before these reads: the new value must be visible to the caller at once,
    // before the server has confirmed it.
    EXPECT_NEAR(*AudioDevices::outputVolume(iface.id, 3), 0.42f, 1e-5f);
    // 60 * log10(0.42) is about -22.6 dB.
    EXPECT_NEAR(*AudioDevices::outputVolumeDecibels(iface.id, 3), 60.0f * std::log10(0.42f), 1e-3f);
    // A set on one channel must leave its neighbours alone, although the server holds all the
    // volumes in one channelVolumes array.
    EXPECT_NEAR(*AudioDevices::outputVolume(iface.id, 1), 1.0f, 1e-5f);
    EXPECT_TRUE(drainUntil(queue, [&] { return heard > 0; }));

    // The server is reached asynchronously, so its copy is polled. Channel 3 is index 2 there, and
    // it holds 0.42 cubed, about 0.0741.
    bool onServer = false;
    drainUntil(queue, [&] {
        auto props = nodeProps(kInterfaceSink);
        onServer = props && std::abs((*props)["channelVolumes"][2].get<float>() -
                                     0.42f * 0.42f * 0.42f) < 1e-4f;
        return onServer;
    });
    EXPECT_TRUE(onServer) << "the server holds the cube of the scalar";
    // The volume stays on the server after this world is gone, so the channel goes back to unity
    // for whoever uses it next.
    ASSERT_TRUE(AudioDevices::setOutputVolume(iface.id, 3, 1.0f));
    audioObjectService().removePropertyListener(iface.id, AudioDevices::volumeAddress(3), listener);
}

TEST_F(PipeWireTest, ASetJustBeforeTheWorldGoesStillReachesTheServer) {
    // What a clean quit gives back must not be lost with the connection.
    const auto iface = device(kInterfaceUID);
    ASSERT_TRUE(AudioDevices::setOutputVolume(iface.id, 2, 0.3f));
    // The service is unset before the world is destroyed, so no call can reach a world that is
    // going away.
    setAudioObjectService(nullptr);
    world.reset();
    // Read once, without polling: the set must have arrived by the time the world's destructor
    // returns. Channel 2 is index 1, and 0.3 cubed is 0.027.
    auto props = nodeProps(kInterfaceSink);
    ASSERT_TRUE(props);
    EXPECT_NEAR((*props)["channelVolumes"][1].get<float>(), 0.027f, 1e-4f);

    // The world was destroyed above, so a new one is needed to put the volume back.
    SetUp();
    ASSERT_TRUE(AudioDevices::setOutputVolume(device(kInterfaceUID).id, 2, 1.0f));
}

TEST_F(PipeWireTest, AChangeByAnotherClientReachesTheListeners) {
    const auto iface = device(kInterfaceUID);
    const auto node = nodeIDByName(kInterfaceSink);
    ASSERT_TRUE(node);
    int volumeHeard = 0, muteHeard = 0;
    // Channel 2 is watched although wpctl sets the whole node, so a change to the node has to be
    // reported for its single channels too.
    auto volume =
        AudioDevices::observeOutputVolume(iface.id, 2, [&](auto, auto) { ++volumeHeard; });
    auto mute = AudioDevices::observeOutputMute(iface.id, 1, [&](auto, auto) { ++muteHeard; });
    ASSERT_TRUE(volume && mute);

    // wpctl's volume is the desktop's percentage: the scalar here.
    ASSERT_TRUE(shell("wpctl set-volume " + std::to_string(*node) + " 0.5"));
    ASSERT_TRUE(shell("wpctl set-mute " + std::to_string(*node) + " 1"));
    EXPECT_TRUE(drainUntil(queue, [&] { return volumeHeard > 0 && muteHeard > 0; }));
    // If the percentage were taken for a linear gain, this would read the cube root of 0.5, about
    // 0.79. The -1 makes a missing volume fail as well.
    EXPECT_NEAR(AudioDevices::outputVolume(iface.id, 2).value_or(-1.0f), 0.5f, 1e-3f);
    EXPECT_EQ(AudioDevices::outputMute(iface.id, 1), true);

    ASSERT_TRUE(AudioDevices::setOutputMute(iface.id, 1, false));
    // An empty optional does not equal false, so this shows that channel 1 has a mute and that it
    // is off. The check on channel 2 is a different one: there must be no value at all.
    EXPECT_EQ(AudioDevices::outputMute(iface.id, 1), false);
    // PipeWire mutes the node, so only the sink's first channel carries a mute.
    EXPECT_FALSE(AudioDevices::outputMute(iface.id, 2));
    // wpctl moved all four channels, so all four are put back.
    for (std::uint32_t ch = 1; ch <= 4; ++ch)
        AudioDevices::setOutputVolume(iface.id, ch, 1.0f);
    audioObjectService().removePropertyListener(iface.id, AudioDevices::volumeAddress(2), volume);
    audioObjectService().removePropertyListener(iface.id, AudioDevices::muteAddress(1), mute);
}

TEST_F(PipeWireTest, MainVolumeIsTheLoudestChannelAndScalesThemAll) {
    const auto loop = device(kLoopbackUID);
    ASSERT_TRUE(AudioDevices::setOutputVolume(loop.id, 2, 0.5f));
    EXPECT_NEAR(*AudioDevices::outputVolume(loop.id, 0), 1.0f, 1e-5f);
    ASSERT_TRUE(AudioDevices::setOutputVolume(loop.id, 0, 0.8f));
    EXPECT_NEAR(*AudioDevices::outputVolume(loop.id, 1), 0.8f, 1e-4f);
    EXPECT_NEAR(*AudioDevices::outputVolume(loop.id, 2), 0.4f, 1e-4f); // the balance stays
    // At zero the ratio between the channels is lost, so the next set cannot scale and has to give
    // every channel the same value.
    ASSERT_TRUE(AudioDevices::setOutputVolume(loop.id, 0, 0.0f));
    ASSERT_TRUE(AudioDevices::setOutputVolume(loop.id, 0, 0.6f)); // from silence: all alike
    EXPECT_NEAR(*AudioDevices::outputVolume(loop.id, 2), 0.6f, 1e-4f);
    ASSERT_TRUE(AudioDevices::setOutputVolume(loop.id, 0, 1.0f));
}

TEST_F(PipeWireTest, DefaultOutputIsSwitchedObservedAndGivenBack) {
    const auto speakers = device(kSpeakersUID), loop = device(kLoopbackUID);
    ASSERT_EQ(AudioDevices::systemDefaultOutput()->uid, kSpeakersUID);
    int heard = 0;
    auto listener = std::make_shared<const PropertyListenerBlock>([&](auto, auto) { ++heard; });
    // The default output is a property of the system object, not of a device.
    const AudioPropertyAddress dOut{kAudioHardwarePropertyDefaultOutputDevice};
    ASSERT_EQ(audioObjectService().addPropertyListener(kAudioObjectSystemObject, dOut, listener),
              kAudioStatusOK);

    ASSERT_EQ(audioObjectService().setPropertyData(kAudioObjectSystemObject, dOut, sizeof loop.id,
                                                   &loop.id),
              kAudioStatusOK);
    EXPECT_EQ(AudioDevices::systemDefaultOutput()->uid, kLoopbackUID) << "at once";
    EXPECT_TRUE(drainUntil(queue, [&] { return heard > 0; }));
    // default.audio.sink is the sink in force, while default.configured.audio.sink, written below,
    // is the one asked for. Finding the loopback here shows that the request was carried out and
    // not just recorded.
    bool serverAgrees = drainUntil(queue, [] {
        auto md = shell("pw-metadata -n default 0 default.audio.sink");
        return md && md->find("BlackHole_2ch") != std::string::npos;
    });
    EXPECT_TRUE(serverAgrees);

    // Another client gives it back.
    heard = 0;
    ASSERT_TRUE(shell("pw-metadata -n default 0 default.configured.audio.sink "
                      "'{ \"name\": \"vessik-test-speakers\" }' Spa:String:JSON"));
    // The count was reset, so a new notification is needed as well as the right device; the one
    // from the first switch cannot satisfy this.
    EXPECT_TRUE(drainUntil(queue, [&] {
        return heard > 0 && AudioDevices::systemDefaultOutput()->id == speakers.id;
    }));
    audioObjectService().removePropertyListener(kAudioObjectSystemObject, dOut, listener);

    // The id is a plain number that was not taken from the device list, and setting it as the
    // default must return an error.
    const AudioObjectID inputOnly = 12345;
    EXPECT_NE(audioObjectService().setPropertyData(kAudioObjectSystemObject, dOut, sizeof inputOnly,
                                                   &inputOnly),
              kAudioStatusOK);
}

TEST_F(PipeWireTest, DevicesAppearAndGoAway) {
    int heard = 0;
    auto listener = std::make_shared<const PropertyListenerBlock>([&](auto, auto) { ++heard; });
    const AudioPropertyAddress devs{kAudioHardwarePropertyDevices};
    audioObjectService().addPropertyListener(kAudioObjectSystemObject, devs, listener);
    // object.linger keeps the node on the server after pw-cli exits. The node has no device.name,
    // so its node.name serves as the UID.
    ASSERT_TRUE(shell("pw-cli create-node adapter '{ factory.name = support.null-audio-sink "
                      "node.name = vessik-test-extra node.description = \"Extra Out\" "
                      "media.class = Audio/Sink audio.position = [ FL FR ] object.linger = true }'"
                      " >/dev/null"));
    // The listing can change a moment before its listeners are told on the main queue.
    EXPECT_TRUE(drainUntil(
        queue, [&] { return AudioDevices::device("vessik-test-extra").has_value() && heard > 0; }));
    EXPECT_GT(heard, 0);
    EXPECT_EQ(AudioDevices::device("vessik-test-extra")->outputChannels, 2);

    const auto node = nodeIDByName("vessik-test-extra");
    ASSERT_TRUE(node);
    // Reset so that only a notification about the removal counts.
    heard = 0;
    ASSERT_TRUE(shell("pw-cli destroy " + std::to_string(*node) + " >/dev/null"));
    EXPECT_TRUE(drainUntil(queue, [&] { return !AudioDevices::device("vessik-test-extra") && heard > 0; }));
    EXPECT_GT(heard, 0);
    audioObjectService().removePropertyListener(kAudioObjectSystemObject, devs, listener);
}

TEST(PipeWireConnect, NoServerMeansNoWorld) {
    ManualMainQueue queue;
    const char* saved = std::getenv("PIPEWIRE_REMOTE");
    // PipeWire clients take the server to connect to from PIPEWIRE_REMOTE, so a name that no
    // server has makes the connection fail. The last argument replaces a value that is already
    // set.
    setenv("PIPEWIRE_REMOTE", "vessik-no-such-server", 1);
    EXPECT_FALSE(PipeWireDeviceWorld::connect(queue, std::chrono::milliseconds(500)));
    if (saved)
        setenv("PIPEWIRE_REMOTE", saved, 1);
    else
        unsetenv("PIPEWIRE_REMOTE");
}

// Restores an environment variable when the test ends.
class ScopedEnv {
public:
    // A null value removes the variable for the scope, which is not the same as setting it to an
    // empty string. The old value is copied, because getenv's pointer need not survive the change
    // that follows.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        value ? setenv(name, value, 1) : unsetenv(name);
    }
    // An empty old_ means the variable was not set before, so it is removed again. Nested scopes
    // on one variable unwind in reverse order and end at the first value.
    ~ScopedEnv() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

private:
    // Only the pointer is kept, so the name must outlive the object; string literals do.
    const char* name_;
    std::optional<std::string> old_;
};

TEST(PipeWireChoice, PipeWireWhenItsServerAnswersUnlessVirtualIsForced) {
    struct Case {
        const char* forced;
        const char* name;
    } cases[] = {{nullptr, "pipewire"}, {"pipewire", "pipewire"}, {"virtual", "virtual"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.forced ? c.forced : "(unset)");
        // The first case passes null, which removes the variable and so tests the automatic choice
        // even if the caller's environment forces one.
        ScopedEnv env("VESSIK_DEVICES", c.forced);
        // Declared before the chosen world, so that it is destroyed after it.
        ManualMainQueue queue;
        const auto chosen = chooseDeviceWorld(queue);
        ASSERT_TRUE(chosen.service);
        EXPECT_EQ(chosen.name, c.name);
    }
}

// Without a server, a forced choice gets no world and a line that says what happened; the
// automatic choice gets the built-in world and why.
TEST(PipeWireChoice, WithoutAServerSaysWhatHappened) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "vessik-no-server-XXXXXX").string();
    // mkdtemp replaces the X's in place, so the string must be writable and afterwards holds the
    // real folder name.
    ASSERT_TRUE(mkdtemp(pattern.data()));
    const std::filesystem::path folder = pattern;
    // Binds a socket file in the folder without listening on it, and leaves the descriptor for the
    // caller to close.
    const auto unixSocket = [&](const char* name) {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", (folder / name).c_str());
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        return fd;
    };
    close(unixSocket("refusing")); // the file stays, nobody listens on it
    const int silent = unixSocket("silent");
    // The kernel completes connections to a listening socket without an accept, so a client
    // connects and then waits until its own time limit. The backlog has room for both the forced
    // and the automatic attempt.
    ASSERT_EQ(listen(silent, 8), 0); // takes the connection and never answers

    // Only the silent server gives two different texts: a forced choice waits 5 s for an answer,
    // the automatic one just 2 s. The other two fail for a reason that does not depend on waiting.
    struct Case {
        const char* remote;
        const char* forced;
        const char* automatic;
    } cases[] = {
        {"absent", "no PipeWire server socket was found", "no PipeWire server socket was found"},
        {"refusing", "the PipeWire server socket refused the connection",
         "the PipeWire server socket refused the connection"},
        {"silent", "no PipeWire server answered within 5 s",
         "no PipeWire server answered within 2 s"},
    };
    // A plain name in PIPEWIRE_REMOTE is looked up in this folder, so "absent" finds no file and
    // the other two find the sockets made above.
    ScopedEnv runtime("PIPEWIRE_RUNTIME_DIR", folder.c_str());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.remote);
        ScopedEnv remote("PIPEWIRE_REMOTE", c.remote);
        ManualMainQueue queue;
        {
            ScopedEnv forced("VESSIK_DEVICES", "pipewire");
            const auto chosen = chooseDeviceWorld(queue);
            // A forced choice must not fall back to the virtual devices; the caller gets only the
            // reason.
            EXPECT_FALSE(chosen.service);
            EXPECT_EQ(chosen.reason,
                      std::string("vessik cannot run on PipeWire (VESSIK_DEVICES=pipewire): ") +
                          c.forced);
        }
        ScopedEnv automatic("VESSIK_DEVICES", nullptr);
        const auto chosen = chooseDeviceWorld(queue);
        ASSERT_TRUE(chosen.service);
        EXPECT_EQ(chosen.name, "virtual");
        EXPECT_EQ(chosen.reason,
                  std::string(c.automatic) + "; running on the built-in virtual devices");
    }
    close(silent);
    std::filesystem::remove_all(folder);
}

// The install command, run for a user whose home is a fresh folder, leaves a configuration
// that a PipeWire daemon started on it turns into the loopback device.
TEST(PipeWireLoopbackInstall, CommandCreatesAPersistentTwoChannelOutput) {
    const auto home =
        std::filesystem::temp_directory_path() / ("vessik-install-" + std::to_string(getpid()));
    // The process id keeps simultaneous runs apart, but ids are reused, so a folder left by an
    // earlier run is cleared first.
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home / "bin");
    std::filesystem::create_directories(home / "run");
    // A runtime folder should be open to its owner alone, and the daemon puts its socket there.
    std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);
    {
        std::ofstream fake(home / "bin" / "systemctl");
        fake << "#!/bin/sh\necho \"$@\" > \"$HOME/systemctl.args\"\n";
    }
    std::filesystem::permissions(home / "bin" / "systemctl", std::filesystem::perms::owner_all);
    // The fake bin folder comes first in PATH and so hides the real systemctl. With
    // XDG_CONFIG_HOME unset, the configuration folder falls back to the one under the new HOME.
    const std::string env = "env -u XDG_CONFIG_HOME HOME=" + home.string() +
                            " XDG_RUNTIME_DIR=" + (home / "run").string() +
                            " PATH=" + (home / "bin").string() + ":" + std::getenv("PATH") + " ";
    // The command is passed inside single quotes, so each quote in it has to close the string, add
    // an escaped quote and open it again: 'a' becomes '\''a'\''.
    ASSERT_TRUE(shell(env + "sh -c '" + [] {
        std::string quoted;
        for (const char* c = loopbackInstallCommand(); *c; ++c)
            quoted += *c == '\'' ? std::string("'\\''") : std::string(1, *c);
        return quoted;
    }() + "'"));
    std::ifstream args(home / "systemctl.args");
    std::string restart((std::istreambuf_iterator<char>(args)), std::istreambuf_iterator<char>());
    EXPECT_EQ(restart, "--user restart pipewire\n");

    {
        // The daemon lives in this inner block, so the object is gone before the folder is removed
        // at the end.
        ChildProcess daemon({"env", "-u", "XDG_CONFIG_HOME", "HOME=" + home.string(),
                             "XDG_RUNTIME_DIR=" + (home / "run").string(), "pipewire"});
        // Without a session manager the node has no ports yet; its properties say enough.
        nlohmann::json loopback;
        // Up to 100 tries with 50 ms between them, so about 5 s plus the time pw-dump takes; the
        // daemon needs a moment before it answers.
        for (int i = 0; i < 100 && loopback.is_null(); ++i) {
            const auto dump = shell(env + "pw-dump 2>/dev/null");
            // With exceptions turned off, incomplete output gives a discarded value instead of
            // ending the test, and no output gives an empty array. Either way nothing is found and
            // the next try follows.
            const auto graph =
                dump ? nlohmann::json::parse(*dump, nullptr, false) : nlohmann::json::array();
            for (const auto& o : graph)
                if (o.is_object() && o.value("type", "") == "PipeWire:Interface:Node" &&
                    o["info"]["props"].value("node.name", "") == "BlackHole_2ch")
                    loopback = o["info"]["props"];
            if (loopback.is_null()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_FALSE(loopback.is_null()) << "the daemon made no BlackHole 2ch";
        EXPECT_EQ(loopback.value("node.description", ""), "BlackHole 2ch");
        EXPECT_EQ(loopback.value("media.class", ""), "Audio/Sink");
        EXPECT_EQ(loopback.value("audio.position", ""), "[ FL FR ]");
        // With this property the monitor follows the sink's channel volumes, so the loopback's
        // volume also changes what is heard from it.
        EXPECT_EQ(loopback.value("monitor.channel-volumes", false), true);
    }
    std::filesystem::remove_all(home);
}

} // namespace
