#include "PipeWire/Support/PipeWireModelFixture.hpp"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace vessik;
using namespace vessik::testing;

namespace {

using Readiness = AppModel::Readiness;

// A node the private server makes at once and keeps after pw-cli has gone.
bool createNode(const std::string& props) {
    return shell("pw-cli create-node adapter '{ factory.name = support.null-audio-sink " + props +
                 " object.linger = true }' >/dev/null")
        .has_value();
}

void destroyNode(const char* name) {
    if (auto id = nodeIDByName(name))
        shell("pw-cli destroy " + std::to_string(*id) + " >/dev/null");
}

// A standalone four-output interface.
bool addInterface(const char* uid, const char* name) {
    return createNode(std::string("node.name = ") + uid + " node.description = \"" + name +
                      "\" media.class = Audio/Sink audio.position = [ AUX0 AUX1 AUX2 AUX3 ]");
}

// A second interface whose name the first-launch rule prefers, and one it does not.
constexpr const char* kZqUID = "vessik-test-zq";
bool addZqInterface() {
    return addInterface(kZqUID, "ZQ Interface");
}
constexpr const char* kSecondUID = "vessik-test-second";

// Both interfaces in the daemon's own configuration, their ports made with the nodes (no
// session manager needed), so a daemon started after this lists them the moment it answers.
std::filesystem::path bothInterfacesFile() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    return std::filesystem::path(config ? config : "/nonexistent") / "pipewire" /
           "pipewire.conf.d" / "vessik-test-two-interfaces.conf";
}
bool declareBothInterfaces() {
    std::ofstream f(bothInterfacesFile());
    f << "context.objects = [\n";
    for (auto [uid, name] : {std::pair{kZqUID, "ZQ Interface"}, {kSecondUID, "Second Interface"}})
        f << "  { factory = adapter args = { factory.name = support.null-audio-sink node.name = "
          << uid << " node.description = \"" << name
          << "\" media.class = Audio/Sink audio.position = [ AUX0 AUX1 AUX2 AUX3 ] "
             "adapter.auto-port-config = { mode = dsp monitor = true position = preserve } } }\n";
    f << "]\n";
    return f.good();
}

// A stopped daemon can hold its socket's lock for a while; a new one started before that
// ends would not serve.
bool processEnded(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const auto name = line.rfind(')');
    return name != std::string::npos && name + 2 < line.size() && line[name + 2] == 'Z';
}

// Busy loops for as long as it lives: the daemon, the session manager and the world's thread
// wait longer for a core, as on a loaded machine.
class BusyLoops {
public:
    explicit BusyLoops(int count) {
        for (int i = 0; i < count; ++i)
            threads_.emplace_back([this] {
                std::uint64_t n = 0;
                while (!stop_.load(std::memory_order_relaxed)) ++n;
                sink_ += n;
            });
    }
    ~BusyLoops() {
        stop_ = true;
        for (auto& t : threads_) t.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> sink_{0};
    std::vector<std::thread> threads_;
};

// The node's channel volumes as the server holds them are all `linear`.
bool nodeHolds(const char* node, float linear) {
    auto props = nodeProps(node);
    if (!props) return false;
    for (int ch = 0; ch < 4; ++ch)
        if (std::abs((*props)["channelVolumes"][ch].get<float>() - linear) > 1e-3f) return false;
    return true;
}

bool listed(const char* uid) {
    const auto d = AudioDevices::device(uid);
    return d && d->outputChannels == 4;
}

// The server goes away while the mixer runs on the interface (the user's 0.5 on every
// channel) and comes back.
class PipeWireServerGoneAndBack : public PipeWireModelTest {
protected:
    void SetUp() override {
        PipeWireModelTest::SetUp();
        const auto iface = device(kInterfaceUID);
        for (std::uint32_t ch = 1; ch <= 4; ++ch)
            ASSERT_TRUE(AudioDevices::setOutputVolume(iface.id, ch, 0.5f));
    }
    void TearDown() override {
        PipeWireModelTest::TearDown();
        std::error_code ignored;
        std::filesystem::remove(bothInterfacesFile(), ignored);
        destroyNode(kZqUID);
        destroyNode(kSecondUID);
    }
    void loseTheServer(AppModel& m) {
        ASSERT_EQ(m.readiness(), Readiness::ready());
        ASSERT_TRUE(stopServer());
        ASSERT_TRUE(
            drainUntil(queue, [&] { return m.readiness() == Readiness::noOutputDevice(); }));
    }
    PersistedSettings saved() { return SettingsStore::inFolder(folder / "config").load(); }
    static std::map<std::string, float> halves() {
        std::map<std::string, float> m;
        for (int ch = 1; ch <= 4; ++ch)
            m[std::string(kInterfaceUID) + "#" + std::to_string(ch)] = 0.5f;
        return m;
    }
    bool serverHoldsHalf() {
        auto props = nodeProps(kInterfaceSink);
        if (!props) return false;
        for (int ch = 0; ch < 4; ++ch)
            if (std::abs((*props)["channelVolumes"][ch].get<float>() - 0.125f) > 1e-3f)
                return false;
        return true;
    }
};

// Right after the restart the interface is listed before its volume controls have arrived;
// a rescan at that moment keeps the user's level on record, and the quit gives it back.
TEST_F(PipeWireServerGoneAndBack, ARescanBeforeTheVolumeControlsKeepsTheVolumes) {
    AppModel& m = launch();
    loseTheServer(m);
    ASSERT_EQ(m.engine().borrowedVolumeRecord(), halves());

    std::atomic<bool> started{false};
    std::thread starter([&] { started = startServer(); });
    // The world lists devices on its own thread: watch it without waiting on the queue.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!listed(kInterfaceUID) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    const auto d = AudioDevices::device(kInterfaceUID);
    const bool beforeControls = d && !AudioDevices::outputVolume(d->id, 1);
    rescan();
    const auto record = m.engine().borrowedVolumeRecord();
    starter.join();
    ASSERT_TRUE(started);
    ASSERT_TRUE(d) << "the interface never came back";
    std::printf("the rescan came %s the volume controls\n", beforeControls ? "before" : "after");
    EXPECT_EQ(record, halves());

    ASSERT_TRUE(
        drainUntil(queue, [&] { return AudioDevices::outputVolume(d->id, 1).has_value(); }));
    m.onTerminate();
    model.reset();
    EXPECT_TRUE(drainUntil(queue, [&] { return serverHoldsHalf(); })) << "the user's 0.5 is back";
    EXPECT_TRUE(saved().borrowedVolumes.empty());
}

// With two interfaces, the one chosen stays chosen while the server is away, in the window
// and in the file a quit then writes; the next launch runs on it, not on the other.
TEST_F(PipeWireServerGoneAndBack, QuittingWhileItIsGoneKeepsTheChosenInterface) {
    const std::optional<std::string> chosen = kInterfaceUID;
    AppModel& m = launch();
    ASSERT_EQ(m.selectedOutputUID(), chosen);
    ASSERT_TRUE(addZqInterface());
    ASSERT_TRUE(drainUntil(queue, [&] { return listed(kZqUID); }));
    const std::size_t strips = m.sources().size();

    loseTheServer(m);
    advance(1.0); // device checks while it is away
    EXPECT_EQ(m.selectedOutputUID(), chosen);
    EXPECT_EQ(m.sources().size(), strips);
    m.onTerminate();
    model.reset();
    EXPECT_EQ(saved().selectedOutputUID, chosen);

    ASSERT_TRUE(startServer());
    ASSERT_TRUE(addZqInterface());
    ASSERT_TRUE(drainUntil(
        queue,
        [&] { return listed(kInterfaceUID) && listed(kZqUID) && AudioDevices::loopbackDevice(); },
        std::chrono::seconds(15)));
    AppModel& next = launch();
    EXPECT_EQ(next.selectedOutputUID(), chosen);
    EXPECT_EQ(next.readiness(), Readiness::ready());
}

// Both interfaces listed the moment the server answers, the one the first-launch rule would
// not take chosen: a refresh and a Rescan at the first moment the world reads alive again
// find it there, and the engine ends running on it, restart after restart.
TEST_F(PipeWireServerGoneAndBack, ARefreshTheMomentItAnswersKeepsTheChosenInterface) {
    const std::optional<std::string> chosen = kSecondUID;
    ASSERT_TRUE(declareBothInterfaces());
    const auto first = serverPid();
    ASSERT_TRUE(first);
    ASSERT_TRUE(stopServer());
    ASSERT_TRUE(drainUntil(queue, [&] { return processEnded(*first); }));
    ASSERT_TRUE(startServer());
    ASSERT_TRUE(drainUntil(
        queue,
        [&] { return listed(kZqUID) && listed(kSecondUID) && AudioDevices::loopbackDevice(); },
        std::chrono::seconds(15)));
    AppModel& m = launch();
    m.setSelectedOutputUID(chosen);
    queue.drain();
    ASSERT_EQ(m.readiness(), Readiness::ready());

    constexpr int kRestarts = 20;
    int kept = 0;
    BusyLoops load(3);
    for (int restart = 1; restart <= kRestarts; ++restart) {
        SCOPED_TRACE("restart " + std::to_string(restart));
        ASSERT_TRUE(stopServer());
        ASSERT_TRUE(drainUntil(queue, [] { return AudioDevices::serverIsAway(); }));
        std::atomic<bool> started{false};
        std::thread starter([&] { started = startServer(); });
        const bool answered =
            drainUntil(queue, [] { return !AudioDevices::serverIsAway(); },
                       std::chrono::seconds(20), std::chrono::microseconds(200));
        m.refreshDevices(); // the device check that finds the list again
        rescan();           // the user's Rescan, at once
        starter.join();
        ASSERT_TRUE(answered && started) << "the server did not come back";
        ASSERT_TRUE(drainUntil(
            queue,
            [&] { return listed(kZqUID) && listed(kSecondUID) && AudioDevices::loopbackDevice(); },
            std::chrono::seconds(15)));
        advance(0.5);
        rescan(); // pressed again once everything is listed
        const bool ok = m.selectedOutputUID() == chosen && m.readiness() == Readiness::ready() &&
                        m.engine().state.isRunning();
        EXPECT_TRUE(ok) << "on " << m.selectedOutputUID().value_or("nothing");
        if (ok) {
            ++kept;
        } else {
            m.setSelectedOutputUID(chosen); // each restart a trial of its own
            queue.drain();
        }
    }
    std::printf("%d restarts with a refresh the moment it answers: the choice kept %d times\n",
                kRestarts, kept);
    EXPECT_EQ(kept, kRestarts);
    advance(1.0);
    EXPECT_EQ(saved().selectedOutputUID, chosen);
}

// The first interface's output node goes while the mixer runs and it moves to a second one,
// claiming its volumes; a crash before any edit, and the next launch still gives the second
// interface its 0.5 back. Takes the first interface's node away, and plugs it in again.
class PipeWireReplugOntoAnother : public PipeWireModelTest {
protected:
    void TearDown() override {
        PipeWireModelTest::TearDown();
        destroyNode(kSecondUID);
        if (!nodeIDByName(kInterfaceSink))
            createNode(std::string("node.name = ") + kInterfaceSink +
                       " device.name = " + kInterfaceUID +
                       " node.description = \"Test Interface 4x4 Playback\""
                       " device.description = \"Test Interface 4x4\" media.class = Audio/Sink"
                       " audio.position = [ AUX0 AUX1 AUX2 AUX3 ] priority.session = 100");
    }
};

TEST_F(PipeWireReplugOntoAnother, ACrashAfterTheMoveKeepsTheSecondInterfacesVolumes) {
    ASSERT_TRUE(addInterface(kSecondUID, "Second Interface"));
    ASSERT_TRUE(drainUntil(queue, [&] { return listed(kSecondUID); }));
    const auto second = device(kSecondUID);
    for (std::uint32_t ch = 1; ch <= 4; ++ch)
        ASSERT_TRUE(AudioDevices::setOutputVolume(second.id, ch, 0.5f));
    ASSERT_TRUE(drainUntil(queue, [&] { return nodeHolds(kSecondUID, 0.125f); }));
    AppModel& m = launch();
    ASSERT_EQ(m.selectedOutputUID(), std::optional<std::string>(kInterfaceUID));

    ASSERT_TRUE(shell("pw-cli destroy " + std::to_string(nodeIDByName(kInterfaceSink).value_or(0)) +
                      " >/dev/null"));
    ASSERT_TRUE(drainUntil(queue, [&] {
        return m.readiness() == Readiness::ready() &&
               m.selectedOutputUID() == std::optional<std::string>(kSecondUID);
    })) << "the mixer did not move to the second interface";
    advance(1.0);
    model.reset(); // no quit: what the file holds is what a kill would leave
    std::map<std::string, float> recorded, halves;
    for (const auto& [key, volume] :
         SettingsStore::inFolder(folder / "config").load().borrowedVolumes)
        if (key.starts_with(std::string(kSecondUID) + "#")) recorded[key] = volume;
    for (int ch = 1; ch <= 4; ++ch)
        halves[std::string(kSecondUID) + "#" + std::to_string(ch)] = 0.5f;
    EXPECT_EQ(recorded, halves);
    for (std::uint32_t ch = 1; ch <= 4; ++ch)
        AudioDevices::setOutputVolume(second.id, ch, 1.0f); // as claimed
    ASSERT_TRUE(drainUntil(queue, [&] { return nodeHolds(kSecondUID, 1.0f); }));

    AppModel& next = launch();
    ASSERT_EQ(next.readiness(), Readiness::ready());
    next.onTerminate();
    model.reset();
    EXPECT_TRUE(drainUntil(queue, [&] { return nodeHolds(kSecondUID, 0.125f); }))
        << "the user's 0.5 is back";
}

} // namespace
