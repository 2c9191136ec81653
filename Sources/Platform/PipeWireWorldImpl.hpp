#pragma once

// Inside the PipeWire device world: what the thread loop keeps of the server, and the
// devices and aggregates made from it. Everything here is guarded by the thread loop's lock
// unless it says otherwise; the listeners belong to the main thread.

#include "Platform/CycleFormatWatch.hpp"
#include "Platform/PipeWireDeviceWorld.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>
#include <string>
#include <vector>

namespace vessik {

struct PipeWireNode {
    std::uint32_t id = 0;
    std::map<std::string, std::string, std::less<>> props;
    std::string mediaClass;
    pw_node* proxy = nullptr;
    spa_hook listener{};
    std::uint32_t inputPorts = 0, outputPorts = 0; // as the node's info tells; 0 until then
    bool infoSeen = false;
    bool hasProps = false; // channelVolumes seen
    std::vector<float> channelVolumes;
    bool mute = false;
    int pendingSync = -1; // our own set is in flight until this core sync is done
    PipeWireDeviceWorld::Impl* world = nullptr;

    std::string prop(std::string_view key) const {
        auto it = props.find(key);
        return it == props.end() ? std::string() : it->second;
    }
    bool isSink() const { return mediaClass == "Audio/Sink" || mediaClass == "Audio/Duplex"; }
    bool isSource() const {
        return mediaClass == "Audio/Source" || mediaClass == "Audio/Source/Virtual" ||
               mediaClass == "Audio/Duplex";
    }
};

struct PipeWirePort {
    std::uint32_t id = 0;
    std::uint32_t node = 0;
    std::uint32_t index = 0; // port.id: order within its node and direction
    bool output = false;     // produces data (capture, monitor)
    bool monitor = false;
    std::string name, channel;
};

// One channel of a device: the node and port it lives on, and its place in the node's
// channel volumes.
struct PipeWireChannel {
    std::uint32_t node = 0;
    std::uint32_t port = 0;
    std::uint32_t index = 0;
    std::string channelName;
};

struct PipeWireDevice {
    AudioObjectID id = kAudioObjectUnknown;
    std::string uid, name;
    std::vector<PipeWireChannel> inputs, outputs;
    std::vector<std::uint32_t> inputStreams, outputStreams; // channels per node
    std::vector<std::uint32_t> sinkNodes;                   // in node order
    // Per element 0 … outputs: scalar volume and mute, when the control exists.
    std::vector<std::optional<float>> volumes;
    std::vector<std::optional<bool>> mutes;
    bool operator==(const PipeWireDevice&) const = default;
};

struct PipeWireAggregate;

struct PipeWireDeviceWorld::Impl {
    MainQueue& mainQueue;
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    spa_hook coreListener{};
    pw_registry* registry = nullptr;
    spa_hook registryListener{};
    pw_metadata* defaults = nullptr;
    spa_hook defaultsListener{};
    std::uint32_t defaultsID = 0;
    pw_metadata* settings = nullptr;
    spa_hook settingsListener{};
    std::uint32_t settingsID = 0;

    bool connected = false;
    // Counts connections. Waits free the lock, and a reconnect in between drops what was made
    // on the old connection: a wait that sees another number has failed.
    std::uint64_t connection = 0;
    int doneSeq = -1; // the last core sync done
    // Sync rounds until a new connection has listed what the server has: the globals, then
    // what binding them brought (node info, params, metadata).
    static constexpr int kListingRounds = 3;
    // After a loss: trying to connect again, with a growing delay, until a server answers
    // and has listed its devices.
    bool reconnecting = false;
    int greetingSync = -1;
    int greetingRounds = 0; // done on the new connection
    std::uint32_t answersAgain = 0; // reconnects that have listed their devices
    int reconnectDelayMs = 0;
    spa_source* reconnectTimer = nullptr;
    std::map<std::uint32_t, std::unique_ptr<PipeWireNode>> nodes;
    std::map<std::uint32_t, PipeWirePort> ports;
    std::map<std::uint32_t, std::map<std::string, std::string, std::less<>>> cards; // Device
    std::string defaultSinkName;
    std::optional<std::string> configuredSinkName; // our own choice, until the server agrees
    std::uint32_t clockRate = 48000, forcedRate = 0, clockQuantum = 1024, forcedQuantum = 0;
    double graphRate = 48000.0; // the forced values when set, else the clock's
    std::vector<double> allowedRates{48000.0};
    std::uint32_t graphQuantum = 1024;

    std::vector<PipeWireDevice> devices; // ready devices, in list order
    AudioObjectID defaultOutput = kAudioObjectUnknown;
    std::map<std::string, AudioObjectID> idsByUID;
    AudioObjectID nextID = 2;
    std::map<AudioObjectID, std::unique_ptr<PipeWireAggregate>> aggregates;
    PipeWireAggregate* building = nullptr; // being made, not yet among them
    AudioIOProcID nextProcID = 1;
    std::atomic<LatenessLog*> callbackTimes{nullptr}; // read by the data thread
    std::function<void(PipeWireDeviceWorld::BuildWait)> buildWaitHook; // a test's
    spa_source* formatWatch = nullptr; // tells the listeners what the cycles really run

    // Main thread only.
    struct Listener {
        AudioObjectID object;
        AudioPropertyAddress address;
        PropertyListener block;
    };
    struct Listeners {
        std::vector<Listener> list;
        std::function<void(std::string_view)> log; // what the user should hear of the server
    };
    std::shared_ptr<Listeners> listeners = std::make_shared<Listeners>();

    explicit Impl(MainQueue& queue) : mainQueue(queue) {}

    // Thread loop.
    void rebuild();
    void post(AudioObjectID object, const AudioPropertyAddress& address);
    int sync();
    bool waitForSync(int seq, double seconds,
                     std::optional<PipeWireDeviceWorld::BuildWait> building = std::nullopt);
    void bindNode(std::uint32_t id, const spa_dict* props, const char* mediaClass);
    void removeNode(std::uint32_t id);
    void onDisconnected();
    void scheduleReconnect();
    void reconnect();
    bool openConnection();
    void dropConnection();
    void note(std::string text); // logged on the main thread
    PipeWireNode* node(std::uint32_t id) const;
    const PipeWireDevice* device(AudioObjectID id) const;
    OSStatus setVolume(const PipeWireDevice& d, std::uint32_t element, float scalar);
    OSStatus setMute(const PipeWireDevice& d, std::uint32_t element, bool mute);
    OSStatus setDefaultOutput(AudioObjectID device);
    void sendProps(PipeWireNode& n, const std::vector<float>* volumes, const bool* mute);

    // Aggregates (PipeWireAggregate.cpp).
    OSStatus createAggregate(const AudioDictionary& description, AudioObjectID& id);
    void destroyAggregate(AudioObjectID id);
    void devicesChangedForAggregates();
    void watchFormats();
};

// Locks the thread loop for a scope.
class PipeWireLock {
public:
    explicit PipeWireLock(pw_thread_loop* loop) : loop_(loop) { pw_thread_loop_lock(loop_); }
    ~PipeWireLock() { pw_thread_loop_unlock(loop_); }
    PipeWireLock(const PipeWireLock&) = delete;
    PipeWireLock& operator=(const PipeWireLock&) = delete;

private:
    pw_thread_loop* loop_;
};

// An aggregate: the filter node, its ports and links, and the procs its cycles call.
struct PipeWireAggregate {
    struct Proc {
        AudioIOProcID id;
        AudioDeviceIOProc function;
        void* clientData;
        bool started = false;
    };
    static constexpr std::size_t kMaxRunning = 4;
    struct Running {
        std::size_t count = 0;
        AudioDeviceIOProc functions[kMaxRunning]{};
        void* clientData[kMaxRunning]{};
    };

    PipeWireDeviceWorld::Impl* world = nullptr;
    AudioObjectID id = kAudioObjectUnknown;
    std::string uid, name;
    std::vector<std::string> subUIDs;
    std::vector<PipeWireChannel> inputs, outputs; // the devices' ports ours are linked to
    pw_filter* filter = nullptr;
    spa_hook filterListener{};
    std::vector<void*> inputPorts, outputPorts; // filter port data
    std::vector<pw_proxy*> links;
    std::vector<Proc> procs;
    // False for good once a node it is linked to went away or the server did: its links are
    // gone with them, so it cannot run again.
    bool alive = true;

    // Data thread state, sized at creation.
    std::vector<AudioBuffer> inputBuffers, outputBuffers;
    AudioBufferList inputList{}, outputList{};
    std::unique_ptr<float[]> silence, scratch;
    std::atomic<const Running*> running{nullptr};
    std::atomic<bool> inCycle{false};
    std::unique_ptr<Running> published;
    std::atomic<std::uint64_t> cycles{0}, missed{0};
    std::atomic<std::uint32_t> lastFrames{0}, lastRate{0};
    CycleFormatWatch formats; // what the format check tells the listeners of
    std::uint64_t nextPosition = 0;
    bool positionKnown = false;

    ~PipeWireAggregate();
    // Stops the procs and destroys the filter and its links; the aggregate stays, dead.
    void release();
    void publish(); // from `procs`, then waits until no cycle uses the old set
    void process(spa_io_position* position) noexcept;
};

} // namespace vessik
