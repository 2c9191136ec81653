#include "PipeWire/Support/PipeWireModelFixture.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <pipewire/filter.h>
#include <pipewire/pipewire.h>
#include <spa/param/props.h>
#include <spa/pod/builder.h>
#include <spa/pod/iter.h>
#include <string>
#include <thread>
#include <vector>

using namespace vessik;
using namespace vessik::testing;

namespace {

using Readiness = AppModel::Readiness;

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

// The node's channel volumes as the server holds them are all `linear`.
bool nodeHolds(const char* node, float linear) {
    auto props = nodeProps(node);
    if (!props) return false;
    for (int ch = 0; ch < 4; ++ch)
        if (std::abs((*props)["channelVolumes"][ch].get<float>() - linear) > 1e-3f) return false;
    return true;
}

// A four-output sink the test serves itself, on a connection of its own: it is listed as
// soon as its ports are, and has volume controls only once the test publishes them; from
// then on it takes the volumes set on it, as a device does.
class LateControlsSink {
public:
    static constexpr const char* kUID = "vessik-test-late-controls";

    LateControlsSink() {
        loop_ = pw_thread_loop_new("vessik-test-sink", nullptr);
        if (!loop_) return;
        context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
        if (!context_ || pw_thread_loop_start(loop_) != 0) return;
        Lock lock(loop_);
        core_ = pw_context_connect(context_, nullptr, 0);
        if (!core_) return;
        filter_ = pw_filter_new(core_, kUID,
                                pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CLASS,
                                                  "Audio/Sink", PW_KEY_NODE_NAME, kUID,
                                                  PW_KEY_NODE_DESCRIPTION,
                                                  "Late Controls Interface", nullptr));
        if (!filter_) return;
        static const pw_filter_events events = [] {
            pw_filter_events e{};
            e.version = PW_VERSION_FILTER_EVENTS;
            e.param_changed = onParamChanged;
            e.process = onProcess;
            return e;
        }();
        pw_filter_add_listener(filter_, &listener_, &events, this);
        for (int ch = 0; ch < 4; ++ch) {
            const std::string channel = "AUX" + std::to_string(ch);
            ports_[ch] = pw_filter_add_port(
                filter_, PW_DIRECTION_INPUT, PW_FILTER_PORT_FLAG_MAP_BUFFERS, sizeof(int),
                pw_properties_new(PW_KEY_FORMAT_DSP, "32 bit float mono audio", PW_KEY_PORT_NAME,
                                  ("playback_" + channel).c_str(), PW_KEY_AUDIO_CHANNEL,
                                  channel.c_str(), nullptr),
                nullptr, 0);
        }
        connected_ = pw_filter_connect(filter_, PW_FILTER_FLAG_RT_PROCESS, nullptr, 0) == 0;
    }
    ~LateControlsSink() {
        if (loop_) pw_thread_loop_stop(loop_);
        if (filter_) pw_filter_destroy(filter_);
        if (core_) pw_core_disconnect(core_);
        if (context_) pw_context_destroy(context_);
        if (loop_) pw_thread_loop_destroy(loop_);
    }
    LateControlsSink(const LateControlsSink&) = delete;
    LateControlsSink& operator=(const LateControlsSink&) = delete;

    bool connected() const { return connected_; }
    // The volume controls arrive, every channel at `linear`.
    void publishControls(float linear) {
        Lock lock(loop_);
        volumes_.assign(4, linear);
        published_ = true;
        publishLocked();
    }

private:
    struct Lock {
        explicit Lock(pw_thread_loop* l) : loop(l) { pw_thread_loop_lock(loop); }
        ~Lock() { pw_thread_loop_unlock(loop); }
        pw_thread_loop* loop;
    };
    void publishLocked() {
        std::uint8_t buffer[512];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        spa_pod_frame f;
        spa_pod_builder_push_object(&b, &f, SPA_TYPE_OBJECT_Props, SPA_PARAM_Props);
        spa_pod_builder_prop(&b, SPA_PROP_channelVolumes, 0);
        spa_pod_builder_array(&b, sizeof(float), SPA_TYPE_Float,
                              static_cast<std::uint32_t>(volumes_.size()), volumes_.data());
        spa_pod_builder_prop(&b, SPA_PROP_mute, 0);
        spa_pod_builder_bool(&b, mute_);
        const auto* props = static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &f));
        pw_filter_update_params(filter_, nullptr, &props, 1);
    }
    // On the sink's loop, with its lock held.
    static void onParamChanged(void* data, void* port, std::uint32_t id, const spa_pod* param) {
        auto* self = static_cast<LateControlsSink*>(data);
        if (port || id != SPA_PARAM_Props || !param || !self->published_ ||
            !spa_pod_is_object(param))
            return;
        const spa_pod_prop* prop;
        SPA_POD_OBJECT_FOREACH(reinterpret_cast<const spa_pod_object*>(param), prop) {
            if (prop->key == SPA_PROP_channelVolumes) {
                float volumes[4];
                const std::uint32_t n =
                    spa_pod_copy_array(&prop->value, SPA_TYPE_Float, volumes, 4);
                self->volumes_.assign(volumes, volumes + n);
            } else if (prop->key == SPA_PROP_mute) {
                spa_pod_get_bool(&prop->value, &self->mute_);
            }
        }
        self->publishLocked();
    }
    static void onProcess(void* data, spa_io_position* position) {
        auto* self = static_cast<LateControlsSink*>(data);
        const auto frames = position ? static_cast<std::uint32_t>(position->clock.duration) : 0u;
        for (void* port : self->ports_)
            if (port) pw_filter_get_dsp_buffer(port, frames);
    }

    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    pw_filter* filter_ = nullptr;
    spa_hook listener_{};
    void* ports_[4] = {};
    bool connected_ = false;
    bool published_ = false;
    bool mute_ = false;
    std::vector<float> volumes_;
};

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
        ASSERT_TRUE(stopServer()); // returns once the daemon has ended
        ASSERT_TRUE(
            drainUntil(queue, [&] { return m.readiness() == Readiness::noOutputDevice(); }));
    }
    PersistedSettings saved() { return SettingsStore::inFolder(folder / "config").load(); }
    // A restarted server lists the loopback and the interfaces again.
    bool relisted(std::initializer_list<const char*> uids) {
        return drainUntil(
            queue,
            [&] {
                return AudioDevices::loopbackDevice() &&
                       std::all_of(uids.begin(), uids.end(), [](const char* u) { return listed(u); });
            },
            std::chrono::seconds(15));
    }
    static std::map<std::string, float> halves(const std::string& uid = kInterfaceUID) {
        std::map<std::string, float> m;
        for (int ch = 1; ch <= 4; ++ch)
            m[uid + "#" + std::to_string(ch)] = 0.5f;
        return m;
    }
};

// Right after the restart the interface is listed before its volume controls have arrived
// (held back here until the rescan has run); a rescan at that moment keeps the user's level
// on record, and the quit gives it back once the controls are there.
TEST_F(PipeWireServerGoneAndBack, ARescanBeforeTheVolumeControlsKeepsTheVolumes) {
    const char* uid = LateControlsSink::kUID;
    auto sink = std::make_unique<LateControlsSink>();
    ASSERT_TRUE(sink->connected());
    sink->publishControls(1.0f);
    ASSERT_TRUE(drainUntil(queue, [&] {
        const auto d = AudioDevices::device(uid);
        return d && d->outputChannels == 4 && AudioDevices::outputVolume(d->id, 1);
    }));
    const auto before = device(uid);
    for (std::uint32_t ch = 1; ch <= 4; ++ch)
        ASSERT_TRUE(AudioDevices::setOutputVolume(before.id, ch, 0.5f));
    ASSERT_TRUE(drainUntil(queue, [&] { return nodeHolds(uid, 0.125f); }));
    AppModel& m = launch();
    m.setSelectedOutputUID(std::string(uid));
    queue.drain();
    loseTheServer(m);
    ASSERT_EQ(m.engine().borrowedVolumeRecord(), halves(uid));
    sink.reset(); // its connection went with the server

    ASSERT_TRUE(startServer());
    sink = std::make_unique<LateControlsSink>();
    ASSERT_TRUE(sink->connected());
    ASSERT_TRUE(relisted({uid}))
        << "the interface never came back";
    const auto d = device(uid);
    ASSERT_FALSE(AudioDevices::outputVolume(d.id, 1)) << "the controls came first";
    rescan();
    EXPECT_EQ(m.engine().borrowedVolumeRecord(), halves(uid));

    sink->publishControls(1.0f);
    ASSERT_TRUE(drainUntil(queue, [&] { return AudioDevices::outputVolume(d.id, 1).has_value(); }));
    m.onTerminate();
    model.reset();
    EXPECT_TRUE(drainUntil(queue, [&] { return nodeHolds(uid, 0.125f); }))
        << "the user's 0.5 is back";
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
    ASSERT_TRUE(relisted({kInterfaceUID, kZqUID}));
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
    ASSERT_TRUE(stopServer());
    ASSERT_TRUE(startServer());
    ASSERT_TRUE(relisted({kZqUID, kSecondUID}));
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
        const bool answered = drainUntil(
            queue, [] { return !AudioDevices::serverIsAway(); }, std::chrono::seconds(20),
            std::chrono::microseconds(200));
        m.refreshDevices(); // the device check that finds the list again
        rescan();           // the user's Rescan, at once
        starter.join();
        ASSERT_TRUE(answered && started) << "the server did not come back";
        ASSERT_TRUE(relisted({kZqUID, kSecondUID}));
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
