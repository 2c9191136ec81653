/*
 * Presents the audio nodes of a PipeWire server as a list of numbered devices that are read, set
 * and listened to through property addresses. Events on the thread loop fill the maps of nodes,
 * ports, cards and metadata in Impl, and rebuild() derives the device list from them, compares it
 * with the old one and posts the differences to listeners on the main queue. Property calls take
 * the loop lock, read that list and send changes back to nodes or metadata. connect() must finish
 * its listing rounds before a world exists; after a lost connection a timer on the loop reconnects
 * and repeats those rounds. The listener list is reached without the loop lock, so adding and
 * removing belong on the thread that runs the main queue.
 */
#include "Platform/PipeWireDeviceWorld.hpp"
#include "Platform/PropertyData.hpp"

#include "Platform/PipeWireWorldImpl.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <spa/param/props.h>
#include <spa/pod/builder.h>
#include <spa/pod/iter.h>
#include <spa/utils/json.h>

namespace vessik {

namespace {

using namespace PropertyData;

// size is the room in data on entry and the bytes written on return, or 0 when the list does not
// fit. Streams of {2, 1} channels give a count of 2 and two buffers with 2 and 1 channels. The
// last field of each buffer stays null because this describes a layout and carries no samples.
OSStatus writeStreams(std::uint32_t& size, void* data, const std::vector<std::uint32_t>& streams) {
    const auto count = static_cast<std::uint32_t>(streams.size());
    if (!data || size < audioBufferListByteSize(count)) {
        size = 0;
        return kAudioStatusBadPropertySize;
    }
    auto* header = static_cast<AudioBufferList*>(data);
    // The buffers lie directly behind the header in the caller's block, and header->buffers points
    // into that same block. A byte copy of the block elsewhere would still point at the old place.
    auto* buffers =
        reinterpret_cast<AudioBuffer*>(static_cast<char*>(data) + sizeof(AudioBufferList));
    header->count = count;
    header->buffers = buffers;
    for (std::uint32_t i = 0; i < count; ++i)
        buffers[i] = AudioBuffer{streams[i], 0, nullptr};
    size = static_cast<std::uint32_t>(audioBufferListByteSize(count));
    return kAudioStatusOK;
}

// Gate for every call on the system object. Scope and element must match as well, so the device
// list asked for in the output scope is an unknown property.
bool isSystemProperty(const AudioPropertyAddress& a) {
    return (a.selector == kAudioHardwarePropertyDevices ||
            a.selector == kAudioHardwarePropertyDefaultOutputDevice ||
            a.selector == kAudioHardwarePropertyServerIsAlive ||
            a.selector == kAudioHardwarePropertyServerAnswers) &&
           a.scope == kAudioObjectPropertyScopeGlobal &&
           a.element == kAudioObjectPropertyElementMain;
}

// Application streams and video nodes carry other media classes, so they are not bound and cannot
// become devices.
bool isAudioNodeClass(std::string_view c) {
    return c == "Audio/Sink" || c == "Audio/Source" || c == "Audio/Source/Virtual" ||
           c == "Audio/Duplex";
}

const char* dictValue(const spa_dict* props, const char* key) {
    return props ? spa_dict_lookup(props, key) : nullptr;
}

// The whole text must be a number: "48000" gives 48000, "48000x" gives the fallback. Empty text is
// caught first because strtoul would stop at its terminator at once and the result would pass for
// a valid 0.
std::uint32_t toUInt(const std::string& text, std::uint32_t fallback) {
    if (text.empty()) return fallback;
    char* end = nullptr;
    const unsigned long v = std::strtoul(text.c_str(), &end, 10);
    return end && *end == '\0' ? static_cast<std::uint32_t>(v) : fallback;
}

// AUXn and unknown positions carry no name worth showing; the mixer numbers those itself.
std::string channelName(const std::string& position) {
    // rfind with position 0 is a prefix test, so AUX0 and AUX12 both match. MONO is dropped as
    // well, while FL or FR pass unchanged.
    if (position.empty() || position == "UNK" || position == "MONO" ||
        position.rfind("AUX", 0) == 0)
        return {};
    return position;
}

// Walks the top level of a JSON object until the key "name" and returns its string. {"name": "a"}
// gives a; null, a value that is no object, or an object without that key gives an empty string.
std::string jsonName(const char* value) {
    if (!value) return {};
    spa_json it[2];
    spa_json_init(&it[0], value, std::strlen(value));
    if (spa_json_enter_object(&it[0], &it[1]) <= 0) return {};
    char key[64];
    while (spa_json_get_string(&it[1], key, sizeof key) > 0) {
        if (std::strcmp(key, "name") == 0) {
            char name[1024];
            return spa_json_get_string(&it[1], name, sizeof name) > 0 ? std::string(name)
                                                                      : std::string();
        }
        // The value of a key that does not match has to be stepped over, or the loop would read it
        // as the next key.
        const char* skipped = nullptr;
        if (spa_json_next(&it[1], &skipped) <= 0) break;
    }
    return {};
}

// Escapes quotes and backslashes so that a node name cannot end the string early inside the
// metadata value: a"b becomes "a\"b".
std::string jsonQuoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Reads a JSON array such as [ 44100, 48000 ] in its own order, leaves out rates that are not
// above zero and stops at the first element that is no number. Anything but an array gives an
// empty list, which onSettingsProperty takes as a reason to keep the rates it has.
std::vector<double> parseRates(const char* value) {
    std::vector<double> rates;
    if (!value) return rates;
    spa_json it[2];
    spa_json_init(&it[0], value, std::strlen(value));
    if (spa_json_enter_array(&it[0], &it[1]) <= 0) return rates;
    float rate = 0.0f;
    while (spa_json_get_float(&it[1], &rate) > 0)
        if (rate > 0.0f) rates.push_back(rate);
    return rates;
}

// --- Events, on the thread loop ---

using Impl = PipeWireDeviceWorld::Impl;

// The server answers each sync() with this event once it has handled what was sent before it. One
// answer can serve three purposes: it releases waitForSync(), moves the listing after a reconnect
// forward by a round, and ends the time in which a node's own events are ignored.
void onCoreDone(void* data, std::uint32_t id, int seq) {
    auto* w = static_cast<Impl*>(data);
    if (id != PW_ID_CORE) return;
    w->doneSeq = std::max(w->doneSeq, seq);
    if (w->reconnecting && w->greetingSync != -1 && seq >= w->greetingSync) {
        // Back only with the devices listed, as after the first connect: a refresh before
        // that would find the user's interface missing and replace it.
        if (++w->greetingRounds < Impl::kListingRounds) {
            // Nodes are bound while the globals of one round come in, so their info is only
            // covered by the answer to a sync sent after those binds. That is why one round is not
            // enough.
            w->greetingSync = w->sync();
        } else {
            w->reconnecting = false;
            w->greetingSync = -1;
            // Counts finished reconnects and is not raised by the first connect. It is what
            // kAudioHardwarePropertyServerAnswers reads, so a caller can tell one return of the
            // server from the next.
            ++w->answersAgain;
            w->rebuild();
            w->note("the PipeWire server answers again");
            // Listeners that heard the list change while it was away read it again now.
            w->post(kAudioObjectSystemObject, {kAudioHardwarePropertyDevices});
        }
    }
    for (auto& [nodeID, n] : w->nodes) {
        // A node whose pendingSync is 7 stays closed to events when 6 is answered and opens when 7
        // is. -1 means that no set is under way.
        if (n->pendingSync == -1 || n->pendingSync > seq) continue;
        // Our own set has landed: read back what the node holds now.
        n->pendingSync = -1;
        // onNodeParam dropped everything that came in while the set was pending. Without this
        // request, a change made by another program in that time would stay unseen until the next
        // one.
        pw_node_enum_params(n->proxy, 0, SPA_PARAM_Props, 0, UINT32_MAX, nullptr);
    }
    // Wakes a thread sleeping in waitForSync(), which then compares doneSeq with the number it
    // waits for.
    pw_thread_loop_signal(w->loop, false);
}

// Only a broken pipe on the core itself means that the connection is lost. Errors on single
// objects leave the connection and the device list as they are.
void onCoreError(void* data, std::uint32_t id, int, int res, const char*) {
    auto* w = static_cast<Impl*>(data);
    if (id == PW_ID_CORE && res == -EPIPE) w->onDisconnected();
}

// The lambda sets fields by name and leaves the others null, and the library skips null callbacks.
// A listener hook keeps the address of this table, so it has to outlive the hooks; the same holds
// for the other event tables below.
const pw_core_events kCoreEvents = [] {
    pw_core_events e{};
    e.version = PW_VERSION_CORE_EVENTS;
    e.done = onCoreDone;
    e.error = onCoreError;
    return e;
}();

// Stores the port counts the node announces. rebuild() compares them with the ports actually seen
// and holds the device back until they agree, so infoSeen must be set before the node can show up.
void onNodeInfo(void* data, const pw_node_info* info) {
    auto* n = static_cast<PipeWireNode*>(data);
    n->infoSeen = true;
    n->inputPorts = info->n_input_ports;
    n->outputPorts = info->n_output_ports;
    // Properties are merged into those taken from the global: a key missing from this event keeps
    // its old value, and a null value is stored as empty text.
    if ((info->change_mask & PW_NODE_CHANGE_MASK_PROPS) && info->props) {
        const spa_dict_item* item;
        spa_dict_for_each(item, info->props) n->props[item->key] = item->value ? item->value : "";
    }
    n->world->rebuild();
}

// Takes volumes and mute from a Props object. While pendingSync is set the event is dropped,
// because it may still describe the node as it was before our own set and would undo the local
// copy.
void onNodeParam(void* data, int, std::uint32_t id, std::uint32_t, std::uint32_t,
                 const spa_pod* param) {
    auto* n = static_cast<PipeWireNode*>(data);
    if (id != SPA_PARAM_Props || !param || !spa_pod_is_object(param) || n->pendingSync != -1)
        return;
    float volumes[64];
    std::uint32_t count = 0;
    bool haveVolumes = false, haveMute = false, mute = false;
    const spa_pod_prop* prop;
    SPA_POD_OBJECT_FOREACH(reinterpret_cast<const spa_pod_object*>(param), prop) {
        if (prop->key == SPA_PROP_channelVolumes) {
            // At most 64 channels are copied, the size of the array above; count is the number
            // really taken.
            count = spa_pod_copy_array(&prop->value, SPA_TYPE_Float, volumes, 64);
            haveVolumes = true;
        } else if (prop->key == SPA_PROP_mute) {
            // spa_pod_get_bool returns 0 on success, so a value of another type does not count as
            // a mute.
            haveMute = spa_pod_get_bool(&prop->value, &mute) == 0;
        }
    }
    if (!haveVolumes && !haveMute) return;
    if (haveVolumes) {
        // Only volumes raise hasProps. A node that has reported nothing but a mute gets neither
        // volume nor mute elements in rebuild().
        n->channelVolumes.assign(volumes, volumes + count);
        n->hasProps = true;
    }
    if (haveMute) n->mute = mute;
    n->world->rebuild();
}

const pw_node_events kNodeEvents = [] {
    pw_node_events e{};
    e.version = PW_VERSION_NODE_EVENTS;
    e.info = onNodeInfo;
    e.param = onNodeParam;
    return e;
}();

// Follows the default sink chosen by the session manager, whose value looks like {"name": "..."}.
// A null key means that all properties of the subject were cleared, and a null value empties the
// name through jsonName(). Other keys return before the rebuild.
int onDefaultsProperty(void* data, std::uint32_t subject, const char* key, const char*,
                       const char* value) {
    auto* w = static_cast<Impl*>(data);
    if (subject != PW_ID_CORE) return 0;
    if (!key) {
        w->defaultSinkName.clear();
    } else if (std::strcmp(key, "default.audio.sink") == 0) {
        w->defaultSinkName = jsonName(value);
        // The server has caught up with the output asked for in setDefaultOutput(). Keeping the
        // override longer would hide later changes of the default made elsewhere.
        if (w->configuredSinkName == w->defaultSinkName) w->configuredSinkName.reset();
    } else {
        return 0;
    }
    w->rebuild();
    return 0;
}

// Keeps the graph's own and forced values apart and derives the ones in effect from them. With
// clock.rate at 48000, a clock.force-rate of 44100 makes graphRate 44100, and a later 0 brings
// back 48000. No rebuild is needed, since property reads take these fields directly.
int onSettingsProperty(void* data, std::uint32_t subject, const char* key, const char*,
                       const char* value) {
    auto* w = static_cast<Impl*>(data);
    if (subject != PW_ID_CORE || !key) return 0;
    // A removed property arrives with a null value and counts as 0. That lifts a forced value,
    // while the rate and quantum of the graph itself ignore it.
    const std::uint32_t number = value ? toUInt(value, 0) : 0;
    // A forced rate or quantum of 0 gives the graph back its own.
    if (std::strcmp(key, "clock.rate") == 0 && number > 0)
        w->clockRate = number;
    else if (std::strcmp(key, "clock.force-rate") == 0)
        w->forcedRate = number;
    else if (std::strcmp(key, "clock.quantum") == 0 && number > 0)
        w->clockQuantum = number;
    else if (std::strcmp(key, "clock.force-quantum") == 0)
        w->forcedQuantum = number;
    else if (std::strcmp(key, "clock.allowed-rates") == 0) {
        auto rates = parseRates(value);
        if (!rates.empty()) w->allowedRates = rates;
    }
    w->graphRate = w->forcedRate ? w->forcedRate : w->clockRate;
    w->graphQuantum = w->forcedQuantum ? w->forcedQuantum : w->clockQuantum;
    return 0;
}

const pw_metadata_events kDefaultsEvents = [] {
    pw_metadata_events e{};
    e.version = PW_VERSION_METADATA_EVENTS;
    e.property = onDefaultsProperty;
    return e;
}();

const pw_metadata_events kSettingsEvents = [] {
    pw_metadata_events e{};
    e.version = PW_VERSION_METADATA_EVENTS;
    e.property = onSettingsProperty;
    return e;
}();

// Sorts a newly announced object by type. Nodes and the two metadata stores are bound because
// their later events matter; ports and cards are only copied, since the properties in the
// announcement are all rebuild() needs from them.
void onGlobal(void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t,
              const spa_dict* props) {
    auto* w = static_cast<Impl*>(data);
    if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
        const char* mediaClass = dictValue(props, PW_KEY_MEDIA_CLASS);
        if (mediaClass && isAudioNodeClass(mediaClass)) w->bindNode(id, props, mediaClass);
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Port) == 0) {
        PipeWirePort p;
        p.id = id;
        const char* node = dictValue(props, PW_KEY_NODE_ID);
        const char* direction = dictValue(props, PW_KEY_PORT_DIRECTION);
        // A port without a node or a direction could not be placed in any device, so it is left
        // out before it reaches the map.
        if (!node || !direction) return;
        p.node = toUInt(node, 0);
        p.output = std::strcmp(direction, "out") == 0;
        // Without a readable port number the global id takes its place, which still gives the
        // ports of a node a definite order.
        p.index =
            toUInt(dictValue(props, PW_KEY_PORT_ID) ? dictValue(props, PW_KEY_PORT_ID) : "", id);
        const char* monitor = dictValue(props, PW_KEY_PORT_MONITOR);
        p.monitor = monitor && std::strcmp(monitor, "true") == 0;
        if (const char* name = dictValue(props, PW_KEY_PORT_NAME)) p.name = name;
        if (const char* channel = dictValue(props, PW_KEY_AUDIO_CHANNEL)) p.channel = channel;
        w->ports[id] = p;
        w->rebuild();
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Device) == 0) {
        // Nodes point here through their device id. A node that was announced before its card was
        // passed over in rebuild(), and the rebuild below picks it up.
        auto& card = w->cards[id];
        const spa_dict_item* item;
        if (props) spa_dict_for_each(item, props) card[item->key] = item->value ? item->value : "";
        w->rebuild();
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Metadata) == 0) {
        const char* name = dictValue(props, PW_KEY_METADATA_NAME);
        if (!name) return;
        if (std::strcmp(name, "default") == 0 && !w->defaults) {
            w->defaults = static_cast<pw_metadata*>(pw_registry_bind(
                w->registry, id, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
            // Removal events carry nothing but an id, so it is kept to recognise the store in
            // onGlobalRemove().
            w->defaultsID = id;
            if (w->defaults)
                pw_metadata_add_listener(w->defaults, &w->defaultsListener, &kDefaultsEvents, w);
        } else if (std::strcmp(name, "settings") == 0 && !w->settings) {
            w->settings = static_cast<pw_metadata*>(pw_registry_bind(
                w->registry, id, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
            w->settingsID = id;
            if (w->settings)
                pw_metadata_add_listener(w->settings, &w->settingsListener, &kSettingsEvents, w);
        }
    }
}

void onGlobalRemove(void* data, std::uint32_t id) {
    auto* w = static_cast<Impl*>(data);
    // A global id names one object, so the first map that knows it settles the case. Ports and
    // cards are erased inside the condition itself, which is why that branch has an empty body.
    if (w->nodes.count(id)) {
        w->removeNode(id);
    } else if (w->ports.erase(id) || w->cards.erase(id)) {
    } else if (id == w->defaultsID && w->defaults) {
        // The hook is unlinked before its proxy is destroyed, so that no event can reach a
        // listener on an object that is going away. The other places that destroy a proxy keep the
        // same order.
        spa_hook_remove(&w->defaultsListener);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(w->defaults));
        w->defaults = nullptr;
        w->defaultSinkName.clear();
    } else {
        return;
    }
    w->rebuild();
}

const pw_registry_events kRegistryEvents = [] {
    pw_registry_events e{};
    e.version = PW_VERSION_REGISTRY_EVENTS;
    e.global = onGlobal;
    e.global_remove = onGlobalRemove;
    return e;
}();

// Where the client library looks for the server: the remote's name, absolute or in the
// runtime folder, then in the system's folder.
bool serverSocketExists() {
    const char* remote = std::getenv("PIPEWIRE_REMOTE");
    const std::string name = remote && *remote ? remote : "pipewire-0";
    std::vector<std::string> places;
    if (name.front() == '/') {
        places.push_back(name);
    } else {
        // The first of these variables that is set ends the search, so at most one runtime folder
        // is tried, followed by the system's.
        for (const char* folder : {"PIPEWIRE_RUNTIME_DIR", "XDG_RUNTIME_DIR", "USERPROFILE"})
            if (const char* dir = std::getenv(folder); dir && *dir) {
                places.push_back(std::string(dir) + "/" + name);
                break;
            }
        places.push_back("/run/pipewire/" + name);
    }
    std::error_code ignored;
    // symlink_status with an error code does not throw, and a path that cannot be examined counts
    // as not there. The result only decides whether connect() reports a refusal or a missing
    // socket.
    return std::any_of(places.begin(), places.end(), [&](const std::string& place) {
        return std::filesystem::exists(std::filesystem::symlink_status(place, ignored));
    });
}

// Also called by connect() when it fails halfway, so each part may still be null. The lock's scope
// ends before the loop is stopped: stopping joins the loop thread, which needs that lock to
// finish.
void teardown(Impl& w) {
    if (w.loop) {
        {
            PipeWireLock lock(w.loop);
            pw_loop* loop = pw_thread_loop_get_loop(w.loop);
            // The timers go first, so that neither a format check nor a reconnect can start while
            // the rest is taken down.
            for (spa_source** timer : {&w.formatWatch, &w.reconnectTimer}) {
                if (*timer) pw_loop_destroy_source(loop, *timer);
                *timer = nullptr;
            }
            w.aggregates.clear();
            // Volumes given back and defaults set just before a quit must reach the server
            // before the connection goes.
            if (w.connected) w.waitForSync(w.sync(), 1.0);
            w.dropConnection();
        }
        pw_thread_loop_stop(w.loop);
    }
    // The context was built on the loop and has to go before it.
    if (w.context) pw_context_destroy(w.context);
    if (w.loop) pw_thread_loop_destroy(w.loop);
    w.context = nullptr;
    w.loop = nullptr;
}

} // namespace

// --- Volume curve ---

float PipeWireDeviceWorld::scalarForLinear(float linear) noexcept {
    // Inverse of linearForScalar(): a linear 0.125 gives 0.5. Zero and negative values give 0, and
    // there is no upper limit, so a node amplified to 1.331 reads as 1.1.
    return linear > 0.0f ? std::cbrt(linear) : 0.0f;
}

// A cubic curve: a scalar of 0.5 becomes a linear 0.125. The clamp keeps a set from asking a node
// for more than full level.
float PipeWireDeviceWorld::linearForScalar(float scalar) noexcept {
    const float s = std::clamp(scalar, 0.0f, 1.0f);
    return s * s * s;
}

// 60 * log10(s) is the same as 20 * log10 of the cubed scalar, so the figure matches the linear
// level really sent: 0.5 gives about -18.06 dB. Scalars above 1 read as 0 dB.
float PipeWireDeviceWorld::decibelsForScalar(float scalar) noexcept {
    const float s = std::clamp(scalar, 0.0f, 1.0f);
    return std::max(60.0f * std::log10(s), kSilenceDB); // log10(0) is -inf
}

// Inverse of decibelsForScalar(): about -18.06 dB gives 0.5, and +6 dB is held at 1. NaN is tested
// by itself because it fails every comparison; it counts as silence.
float PipeWireDeviceWorld::scalarForDecibels(float db) noexcept {
    if (std::isnan(db) || db <= kSilenceDB) return 0.0f;
    return std::clamp(std::pow(10.0f, db / 60.0f), 0.0f, 1.0f);
}

// --- Thread loop side ---

int Impl::sync() {
    // Returns the number that the matching done event will carry. Without a core the result is -1,
    // which waitForSync() never sleeps on and which pendingSync reads as nothing pending.
    return core ? pw_core_sync(core, PW_ID_CORE, 0) : -1;
}

// Call with the loop lock held and never on the loop thread, which must stay free to deliver the
// answer. The lock is given up during the hook and while sleeping, so pointers to nodes or devices
// taken before the call may no longer be valid after it. True means that the answer came on the
// connection the wait began with.
bool Impl::waitForSync(int seq, double seconds,
                       std::optional<PipeWireDeviceWorld::BuildWait> building) {
    // A reconnect may replace the connection while the lock is free. Its sequence numbers start
    // over, so an answer there would say nothing about this request.
    const std::uint64_t on = connection;
    if (building && buildWaitHook) {
        const auto hook = buildWaitHook; // it may replace itself
        pw_thread_loop_unlock(loop);
        hook(*building);
        pw_thread_loop_lock(loop);
    }
    // Set after the hook has returned, so the time spent in the hook does not shorten the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (connected && connection == on && doneSeq < seq) {
        const double left =
            std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0.0) return false;
        // The timed wait takes whole seconds: with 0.3 s left it is asked for 1. A done event or a
        // disconnection wakes it sooner, and the loop then checks again.
        pw_thread_loop_timed_wait(loop, std::max(1, static_cast<int>(std::ceil(left))));
    }
    return connected && connection == on;
}

// Creates the local record of a node and asks for its events. No rebuild follows here, because
// without infoSeen the node would only hold its device back.
void Impl::bindNode(std::uint32_t id, const spa_dict* props, const char* mediaClass) {
    auto n = std::make_unique<PipeWireNode>();
    n->id = id;
    n->world = this;
    n->mediaClass = mediaClass;
    const spa_dict_item* item;
    if (props) spa_dict_for_each(item, props) n->props[item->key] = item->value ? item->value : "";
    n->proxy = static_cast<pw_node*>(
        pw_registry_bind(registry, id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
    if (!n->proxy) return;
    // The hook and the raw pointer refer to the heap object, whose address does not change when
    // the unique_ptr moves into the map. Events arrive through the loop this runs on, so none can
    // come before the insertion.
    pw_node_add_listener(n->proxy, &n->listener, &kNodeEvents, n.get());
    std::uint32_t params[] = {SPA_PARAM_Props};
    // Subscribing makes the server send the present Props and then each change, so the first
    // volumes need no request of their own.
    pw_node_subscribe_params(n->proxy, params, 1);
    nodes[id] = std::move(n);
}

// An aggregate with a channel on the node is marked dead but keeps its entry, so its owner can
// still read that it is no longer alive. The caller runs rebuild() afterwards.
void Impl::removeNode(std::uint32_t id) {
    auto it = nodes.find(id);
    if (it == nodes.end()) return;
    for (auto& [aid, a] : aggregates) {
        auto uses = [id](const PipeWireChannel& c) { return c.node == id; };
        if (std::any_of(a->inputs.begin(), a->inputs.end(), uses) ||
            std::any_of(a->outputs.begin(), a->outputs.end(), uses))
            a->alive = false;
    }
    spa_hook_remove(&it->second->listener);
    pw_proxy_destroy(reinterpret_cast<pw_proxy*>(it->second->proxy));
    nodes.erase(it);
}

void Impl::onDisconnected() {
    // A connection can report its end more than once; the first report does all the work.
    if (!connected) return;
    connected = false;
    // With connected already false this produces an empty list, so listeners learn that every
    // device has gone.
    rebuild();
    // rebuild() makes this call only when the list changed. Here it also has to happen if the list
    // was empty before the loss.
    devicesChangedForAggregates();
    // One line for the loss, however many attempts fail until a server answers again.
    if (!reconnecting)
        note("the PipeWire server went away: its devices are gone until it answers again");
    reconnecting = true;
    greetingSync = -1;
    // The dead connection is dropped from the loop, never from inside its own events.
    scheduleReconnect();
    // Threads in waitForSync() wake, see that the connection is gone and return false without
    // waiting for their deadline.
    pw_thread_loop_signal(loop, false);
}

void Impl::scheduleReconnect() {
    // The timer is made at the very end of connect() and destroyed early in teardown(), so no
    // attempt is armed outside that span.
    if (!reconnectTimer) return;
    // 0.1 s, doubling up to 2 s: soon after a restart, cheap while no server is there.
    reconnectDelayMs = std::clamp(reconnectDelayMs * 2, 100, 2000);
    // Starting from 0 the delays are 100, 200, 400, 800, 1600 and then 2000 ms. 1600 ms splits
    // into 1 s and 600,000,000 ns.
    timespec delay{reconnectDelayMs / 1000, (reconnectDelayMs % 1000) * 1'000'000L};
    // The null interval makes the timer fire once; each failed attempt arms it again.
    pw_loop_update_timer(pw_thread_loop_get_loop(loop), reconnectTimer, &delay, nullptr, false);
}

// Runs on the loop thread from the timer. The remains of the dead connection are dropped first,
// since openConnection() overwrites core and registry. reconnecting stays true until onCoreDone()
// has counted the listing rounds.
void Impl::reconnect() {
    dropConnection();
    if (!openConnection()) {
        scheduleReconnect();
        return;
    }
    reconnectDelayMs = 0;
    // The server answers this once it is really there; devices follow as it lists them.
    greetingRounds = 0;
    greetingSync = sync();
}

// Needs the loop lock or the loop thread. Success only means that the connection was made: the
// objects of the server arrive later through onGlobal(), once the registry listener is in place.
bool Impl::openConnection() {
    core = pw_context_connect(context, pw_properties_new(PW_KEY_APP_NAME, "vessik", nullptr), 0);
    if (!core) return false;
    connected = true;
    ++connection;
    doneSeq = -1; // sequence numbers start again with a new connection
    pw_core_add_listener(core, &coreListener, &kCoreEvents, this);
    registry = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
    pw_registry_add_listener(registry, &registryListener, &kRegistryEvents, this);
    return true;
}

// Everything that lives on the connection goes before it: the core's disconnection would
// destroy our filters and proxies behind our back.
void Impl::dropConnection() {
    // Released but not erased: their object ids stay known, so a property call on one of them
    // still finds it after a reconnect.
    for (auto& [id, a] : aggregates)
        a->release();
    if (building) building->release();
    for (auto& [id, n] : nodes) {
        spa_hook_remove(&n->listener);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(n->proxy));
    }
    nodes.clear();
    ports.clear();
    cards.clear();
    // The pairs hold the addresses of the members, which lets one loop body clear both the pointer
    // and its hook.
    for (auto [md, hook] : {std::pair{&defaults, &defaultsListener},
                            std::pair{&settings, &settingsListener}}) {
        if (!*md) continue;
        spa_hook_remove(hook);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(*md));
        *md = nullptr;
    }
    defaultsID = settingsID = 0;
    defaultSinkName.clear();
    // The request went to the server that has gone, so it must not cover the default that the next
    // one reports.
    configuredSinkName.reset();
    // Each pointer is tested and then nulled, so a further call finds nothing to do. That happens
    // when reconnect() runs again after a failed attempt.
    if (registry) {
        spa_hook_remove(&registryListener);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
        registry = nullptr;
    }
    if (core) {
        spa_hook_remove(&coreListener);
        pw_core_disconnect(core);
        core = nullptr;
    }
    connected = false;
}

// Hands the line to the main queue, since log may only be touched there. The weak pointer drops
// messages that are still queued when the world is gone.
void Impl::note(std::string text) {
    mainQueue.post([weak = std::weak_ptr<Listeners>(listeners), text = std::move(text)] {
        auto l = weak.lock();
        if (l && l->log) l->log(text);
    });
}

// The pointer is good until the node is removed or the connection is dropped; an unknown id gives
// null.
PipeWireNode* Impl::node(std::uint32_t id) const {
    auto it = nodes.find(id);
    return it == nodes.end() ? nullptr : it->second.get();
}

// Searches the plain devices only, not the aggregates. The pointer leads into the devices vector
// and ends with the next rebuild().
const PipeWireDevice* Impl::device(AudioObjectID id) const {
    for (const auto& d : devices)
        if (d.id == id) return &d;
    return nullptr;
}

// Carries a change from the loop thread to the main queue. The message has no value in it: a
// listener reads the property again and gets whatever holds by then.
void Impl::post(AudioObjectID object, const AudioPropertyAddress& address) {
    mainQueue.post([weak = std::weak_ptr<Listeners>(listeners), object, address] {
        auto l = weak.lock();
        if (!l) return;
        // The matching blocks are collected before any is called, because a block may add or
        // remove listeners and so disturb a walk over the list itself.
        std::vector<PropertyListener> matching;
        for (const auto& entry : l->list)
            if (entry.object == object && entry.address == address) matching.push_back(entry.block);
        for (const auto& block : matching) {
            // A listener removed by an earlier one in this delivery hears nothing.
            const bool still = std::any_of(l->list.begin(), l->list.end(), [&](const auto& e) {
                return e.block == block && e.object == object && e.address == address;
            });
            if (still) (*block)(1, &address);
        }
    });
}

// Derives the complete device list from nodes, ports and cards, then compares it with the old list
// and posts what differs. Everything that changes one of those sources calls it afterwards. It
// replaces the devices vector, so callers must not use a device pointer from before the call.
void Impl::rebuild() {
    std::vector<PipeWireDevice> fresh;
    if (connected) {
        // The nodes that will form one device, held together by uid. A card with one sink and one
        // source becomes a single device with both outputs and inputs.
        struct Group {
            std::string uid, name;
            bool standalone = true;
            std::vector<const PipeWireNode*> members;
        };
        std::vector<Group> groups;
        for (const auto& [id, n] : nodes) {
            std::string uid, name;
            bool standalone = false;
            // The uid comes from the card if the node has one, else from a device name on the node
            // itself, else from the node's own name. Only the last kind stands alone.
            if (const std::string card = n->prop(PW_KEY_DEVICE_ID); !card.empty()) {
                auto c = cards.find(toUInt(card, 0));
                if (c == cards.end()) continue; // the card's global is still on its way
                auto field = [&](const char* key) {
                    auto f = c->second.find(key);
                    return f == c->second.end() ? std::string() : f->second;
                };
                uid = field(PW_KEY_DEVICE_NAME);
                // A card numbered 42 without a name becomes "card.42", so its nodes still end up
                // together.
                if (uid.empty()) uid = "card." + card;
                name = field(PW_KEY_DEVICE_DESCRIPTION);
            } else if (const std::string group = n->prop(PW_KEY_DEVICE_NAME); !group.empty()) {
                uid = group;
                name = n->prop(PW_KEY_DEVICE_DESCRIPTION);
            } else {
                uid = n->prop(PW_KEY_NODE_NAME);
                name = n->prop(PW_KEY_NODE_DESCRIPTION);
                standalone = true;
            }
            if (uid.empty()) continue;
            auto g = std::find_if(groups.begin(), groups.end(),
                                  [&](const Group& x) { return x.uid == uid; });
            if (g == groups.end()) {
                groups.push_back({uid, name, standalone, {}});
                // push_back may move the vector's storage, so the iterator is taken anew before it
                // is used below.
                g = groups.end() - 1;
            }
            // The first member with a description names the whole group.
            if (g->name.empty()) g->name = name;
            g->members.push_back(n.get());
        }

        for (const Group& g : groups) {
            PipeWireDevice d;
            d.uid = g.uid;
            d.name = g.name.empty() ? g.uid : g.name;
            bool ready = true;
            for (const PipeWireNode* n : g.members) {
                std::vector<const PipeWirePort*> ins, outs;
                for (const auto& [pid, p] : ports)
                    if (p.node == n->id) (p.output ? outs : ins).push_back(&p);
                // A node that announces two inputs while only one port is known holds its whole
                // group back. Listing the device early would number its channels one way now and
                // another way once the missing port came in. The event for that port runs
                // rebuild() again.
                if (!n->infoSeen || ins.size() != n->inputPorts || outs.size() != n->outputPorts) {
                    ready = false;
                    break;
                }
                auto byIndex = [](const PipeWirePort* a, const PipeWirePort* b) {
                    return a->index < b->index;
                };
                // Ports are stored by global id, which says nothing about the order of channels,
                // so the port index decides it.
                std::sort(ins.begin(), ins.end(), byIndex);
                std::sort(outs.begin(), outs.end(), byIndex);
                if (n->isSink()) {
                    // This index counts within one node, while the place in d.outputs counts
                    // across the device. Two stereo sinks give elements 1 to 4 with the indices 0,
                    // 1, 0, 1; the index picks the entry in that node's channelVolumes.
                    std::uint32_t index = 0;
                    for (const PipeWirePort* p : ins)
                        d.outputs.push_back({n->id, p->id, index++, {}});
                    if (!ins.empty()) {
                        d.outputStreams.push_back(static_cast<std::uint32_t>(ins.size()));
                        d.sinkNodes.push_back(n->id);
                    }
                }
                // Every output port of a source is an input (a virtual source's capture
                // ports are the monitors of its own playback side); a sink's monitor only
                // when the sink stands alone.
                const bool hearsItself = g.standalone && n->mediaClass == "Audio/Sink";
                std::uint32_t inputs = 0;
                for (const PipeWirePort* p : outs) {
                    if (!n->isSource() && !(p->monitor && hearsItself)) continue;
                    d.inputs.push_back({n->id, p->id, inputs++, channelName(p->channel)});
                }
                // Each node with inputs forms one stream, so a device of a stereo and a mono
                // source has the input streams {2, 1}.
                if (inputs) d.inputStreams.push_back(inputs);
            }
            if (!ready || (d.inputs.empty() && d.outputs.empty())) continue;

            const std::size_t outsCount = d.outputs.size();
            // Entry 0 is the device as a whole and entry c + 1 belongs to output c. An entry
            // without a value means that this control does not exist, and deviceHas() answers
            // accordingly.
            d.volumes.assign(outsCount + 1, std::nullopt);
            d.mutes.assign(outsCount + 1, std::nullopt);
            for (std::size_t c = 0; c < outsCount; ++c) {
                const PipeWireNode* n = node(d.outputs[c].node);
                if (!n || !n->hasProps) continue;
                // A node that reports fewer volumes than it has ports leaves the remaining
                // channels without a volume control.
                if (d.outputs[c].index < n->channelVolumes.size())
                    d.volumes[c + 1] = scalarForLinear(n->channelVolumes[d.outputs[c].index]);
                // A node has one mute: it sits on the sink's first channel only, so a claim
                // and its release walk it once.
                if (d.outputs[c].index == 0) d.mutes[c + 1] = n->mute;
            }
            // With several sinks there is no single set of volumes behind element 0, so it is left
            // out. With one sink it shows the loudest channel: linear volumes of 0.125 and 0.064
            // give 0.5 for element 0, and 0.5 and 0.4 for the channels.
            if (d.sinkNodes.size() == 1) {
                const PipeWireNode* n = node(d.sinkNodes.front());
                if (n && n->hasProps && !n->channelVolumes.empty()) {
                    d.volumes[0] = scalarForLinear(
                        *std::max_element(n->channelVolumes.begin(), n->channelVolumes.end()));
                    d.mutes[0] = n->mute;
                }
            }
            // A uid keeps its number for the life of the world, so a device that is unplugged and
            // comes back has the same id. nextID only moves on when the uid is new.
            auto [it, added] = idsByUID.try_emplace(d.uid, nextID);
            if (added) ++nextID;
            d.id = it->second;
            fresh.push_back(std::move(d));
        }
    }

    // What changed, for the listeners.
    bool listChanged = fresh.size() != devices.size();
    // Ids are compared position by position together with the channel counts, so a changed order
    // counts as a change and a changed name alone does not.
    for (std::size_t i = 0; !listChanged && i < fresh.size(); ++i)
        listChanged = fresh[i].id != devices[i].id ||
                      fresh[i].inputs.size() != devices[i].inputs.size() ||
                      fresh[i].outputs.size() != devices[i].outputs.size();
    // device() still searches the old list here, so this comparison has to come before the move
    // below.
    for (const PipeWireDevice& d : fresh) {
        const PipeWireDevice* old = device(d.id);
        if (!old) continue;
        const std::size_t n = std::min(d.volumes.size(), old->volumes.size());
        for (std::uint32_t e = 0; e < n; ++e) {
            // Announced only when the control exists both before and after. A volume that appears
            // or vanishes is not reported as a change of its value.
            if (d.volumes[e] != old->volumes[e] && d.volumes[e] && old->volumes[e]) {
                post(d.id, {kAudioDevicePropertyVolumeScalar, kAudioObjectPropertyScopeOutput, e});
                post(d.id,
                     {kAudioDevicePropertyVolumeDecibels, kAudioObjectPropertyScopeOutput, e});
            }
            if (d.mutes[e] != old->mutes[e] && d.mutes[e] && old->mutes[e])
                post(d.id, {kAudioDevicePropertyMute, kAudioObjectPropertyScopeOutput, e});
        }
    }
    devices = std::move(fresh);

    // An output just asked for takes precedence until the server confirms it. If no listed device
    // holds the sink, the default becomes kAudioObjectUnknown.
    const std::string& sink = configuredSinkName ? *configuredSinkName : defaultSinkName;
    AudioObjectID chosen = kAudioObjectUnknown;
    for (const PipeWireDevice& d : devices)
        for (std::uint32_t id : d.sinkNodes)
            if (const PipeWireNode* n = node(id); n && n->prop(PW_KEY_NODE_NAME) == sink)
                chosen = d.id;
    if (listChanged) post(kAudioObjectSystemObject, {kAudioHardwarePropertyDevices});
    if (chosen != defaultOutput) {
        defaultOutput = chosen;
        post(kAudioObjectSystemObject, {kAudioHardwarePropertyDefaultOutputDevice});
    }
    // Comes last, when devices and defaultOutput already hold the new state.
    if (listChanged) devicesChangedForAggregates();
}

// Sends an object holding only the parts given, so a null volumes or mute leaves that setting of
// the node as it is. The caller updates its local copy and rebuilds.
void Impl::sendProps(PipeWireNode& n, const std::vector<float>* volumes, const bool* mute) {
    // Volumes come from channelVolumes, which onNodeParam limits to 64 entries. That is 256 bytes
    // of floats, which leaves ample room for the headers.
    std::uint8_t buffer[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    spa_pod_frame f;
    spa_pod_builder_push_object(&b, &f, SPA_TYPE_OBJECT_Props, SPA_PARAM_Props);
    if (volumes) {
        spa_pod_builder_prop(&b, SPA_PROP_channelVolumes, 0);
        spa_pod_builder_array(&b, sizeof(float), SPA_TYPE_Float,
                              static_cast<std::uint32_t>(volumes->size()), volumes->data());
    }
    if (mute) {
        spa_pod_builder_prop(&b, SPA_PROP_mute, 0);
        spa_pod_builder_bool(&b, *mute);
    }
    auto* pod = static_cast<spa_pod*>(spa_pod_builder_pop(&b, &f));
    pw_node_set_param(n.proxy, SPA_PARAM_Props, 0, pod);
    // Events of the node that were on their way before this set would undo it here.
    n.pendingSync = sync();
}

// Element 0 scales all channels of the only sink together, any other element sets one channel. The
// caller must have checked deviceHas() under the same lock; that guarantees the sink node, the
// element's range and a non-empty set of volumes.
OSStatus Impl::setVolume(const PipeWireDevice& d, std::uint32_t element, float scalar) {
    const float linear = PipeWireDeviceWorld::linearForScalar(scalar);
    PipeWireNode* n = nullptr;
    std::vector<float> volumes;
    if (element == 0) {
        n = node(d.sinkNodes.front());
        if (!n) return kAudioStatusBadObject;
        volumes = n->channelVolumes;
        const float loudest = *std::max_element(volumes.begin(), volumes.end());
        // Scaling by the loudest channel keeps the balance: volumes of 0.2 and 0.1 with a target
        // of 0.125 become 0.125 and 0.0625. When all channels are at zero there is no balance left
        // to keep, so each gets the target.
        for (float& v : volumes)
            v = loudest > 0.0f ? v * (linear / loudest) : linear;
    } else {
        const PipeWireChannel& c = d.outputs[element - 1];
        n = node(c.node);
        if (!n || c.index >= n->channelVolumes.size()) return kAudioStatusBadObject;
        volumes = n->channelVolumes;
        volumes[c.index] = linear;
    }
    if (volumes == n->channelVolumes) return kAudioStatusOK;
    sendProps(*n, &volumes, nullptr);
    // The local copy changes at once, so a read right after the call returns the new volume
    // without waiting for the server. The rebuild then tells the listeners.
    n->channelVolumes = volumes;
    rebuild();
    return kAudioStatusOK;
}

// A node has one mute, so setting it through a channel's element silences every channel of that
// sink.
OSStatus Impl::setMute(const PipeWireDevice& d, std::uint32_t element, bool mute) {
    PipeWireNode* n = node(element == 0 ? d.sinkNodes.front() : d.outputs[element - 1].node);
    if (!n) return kAudioStatusBadObject;
    if (n->mute == mute) return kAudioStatusOK;
    sendProps(*n, nullptr, &mute);
    n->mute = mute;
    rebuild();
    return kAudioStatusOK;
}

// Writes the wish into the default metadata, where the session manager picks it up and answers
// through onDefaultsProperty(). Without that store there is nobody to ask, hence unsupported. A
// device with several sinks is represented by its first.
OSStatus Impl::setDefaultOutput(AudioObjectID id) {
    const PipeWireDevice* d = device(id);
    if (!d || d->sinkNodes.empty()) return kAudioStatusIllegalOperation;
    if (!defaults) return kAudioStatusUnsupported;
    const PipeWireNode* n = node(d->sinkNodes.front());
    if (!n) return kAudioStatusIllegalOperation;
    const std::string name = n->prop(PW_KEY_NODE_NAME);
    const std::string value = "{ \"name\": " + jsonQuoted(name) + " }";
    pw_metadata_set_property(defaults, PW_ID_CORE, "default.configured.audio.sink",
                             "Spa:String:JSON", value.c_str());
    // The session manager answers with the new default a little later; until then this
    // world already reports the output it was asked for.
    if (name != defaultSinkName) configuredSinkName = name;
    rebuild();
    return kAudioStatusOK;
}

// --- The world ---

PipeWireDeviceWorld::PipeWireDeviceWorld(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Dropping the listeners first makes every block still waiting on the main queue do nothing. The
// loop thread may go on posting until teardown() has stopped it.
PipeWireDeviceWorld::~PipeWireDeviceWorld() {
    impl_->listeners.reset();
    teardown(*impl_);
}

// Blocks until the server has listed its devices or the timeout has passed, and returns null on
// failure. absence starts as noAnswer, which covers a timeout, and is refined only when the
// connection itself cannot be made.
std::unique_ptr<PipeWireDeviceWorld> PipeWireDeviceWorld::connect(MainQueue& mainQueue,
                                                                  std::chrono::milliseconds timeout,
                                                                  Absence* absence) {
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto impl = std::make_unique<Impl>(mainQueue);
    if (absence) *absence = Absence::noAnswer;
    auto fail = [&] {
        teardown(*impl);
        return std::unique_ptr<PipeWireDeviceWorld>();
    };
    impl->loop = pw_thread_loop_new("vessik-pipewire", nullptr);
    if (!impl->loop) return fail();
    // The real-time client configuration gives the data thread its real-time priority.
    impl->context =
        pw_context_new(pw_thread_loop_get_loop(impl->loop),
                       pw_properties_new(PW_KEY_CONFIG_NAME, "client-rt.conf", nullptr), 0);
    // The loop thread runs from here on, so everything below up to the unlock happens under its
    // lock.
    if (!impl->context || pw_thread_loop_start(impl->loop) != 0) return fail();
    pw_thread_loop_lock(impl->loop);
    // teardown() stops the loop thread and waits for it, so the lock taken above has to be given
    // back first.
    auto failLocked = [&] {
        pw_thread_loop_unlock(impl->loop);
        return fail();
    };
    if (!impl->openConnection()) {
        // The library says only that the host is down; whether a socket is there tells more.
        if (absence) *absence = serverSocketExists() ? Absence::refused : Absence::noSocket;
        return failLocked();
    }
    for (int round = 0; round < Impl::kListingRounds; ++round) {
        // The time left is worked out anew, so all rounds share one timeout: of 1000 ms, a first
        // round that takes 300 leaves 0.7 s for the next.
        const double left =
            std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0.0 || !impl->waitForSync(impl->sync(), left)) return failLocked();
    }
    impl->rebuild();
    pw_loop* loop = pw_thread_loop_get_loop(impl->loop);
    impl->formatWatch = pw_loop_add_timer(
        loop, [](void* data, std::uint64_t) { static_cast<Impl*>(data)->watchFormats(); },
        impl.get());
    if (impl->formatWatch) {
        // First run after 100 ms, then every 100 ms, on the loop thread.
        timespec period{0, 100'000'000};
        pw_loop_update_timer(loop, impl->formatWatch, &period, &period, false);
    }
    // Created idle and armed only by scheduleReconnect(). A connection lost during the rounds
    // above therefore makes connect() fail and starts no retries.
    impl->reconnectTimer = pw_loop_add_timer(
        loop, [](void* data, std::uint64_t) { static_cast<Impl*>(data)->reconnect(); }, impl.get());
    pw_thread_loop_unlock(impl->loop);
    // Timers and listeners hold the raw address of Impl, which stays the same when the unique_ptr
    // is moved into the world.
    return std::unique_ptr<PipeWireDeviceWorld>(new PipeWireDeviceWorld(std::move(impl)));
}

// Takes no loop lock because log is only read by the blocks that note() puts on the main queue;
// call it on that queue's thread.
void PipeWireDeviceWorld::setLog(std::function<void(std::string_view)> log) {
    impl_->listeners->log = std::move(log);
}

void PipeWireDeviceWorld::setBuildWaitHook(std::function<void(BuildWait)> hook) {
    PipeWireLock lock(impl_->loop);
    impl_->buildWaitHook = std::move(hook);
}

bool PipeWireDeviceWorld::isConnected() const {
    PipeWireLock lock(impl_->loop);
    return impl_->connected;
}

std::vector<AudioObjectID> PipeWireDeviceWorld::deviceIDs() const {
    PipeWireLock lock(impl_->loop);
    std::vector<AudioObjectID> ids;
    for (const auto& d : impl_->devices)
        ids.push_back(d.id);
    return ids;
}

std::optional<AudioObjectID> PipeWireDeviceWorld::deviceWithUID(const std::string& uid) const {
    PipeWireLock lock(impl_->loop);
    for (const auto& d : impl_->devices)
        if (d.uid == uid) return d.id;
    return std::nullopt;
}

// --- AudioObjectService: properties ---

namespace {

// Tells which addresses a device answers. The getters and setters rely on it: once it has passed,
// the element is in range and its volume or mute has a value, so they index and dereference
// without testing again.
bool deviceHas(const PipeWireDevice& d, const AudioPropertyAddress& a) {
    const bool global =
        a.scope == kAudioObjectPropertyScopeGlobal && a.element == kAudioObjectPropertyElementMain;
    const bool output = a.scope == kAudioObjectPropertyScopeOutput;
    switch (a.selector) {
    case kAudioDevicePropertyDeviceUID:
    case kAudioObjectPropertyName:
    case kAudioDevicePropertyNominalSampleRate:
    case kAudioDevicePropertyAvailableNominalSampleRates:
    case kAudioDevicePropertyBufferFrameSize:
        return global;
    case kAudioDevicePropertyStreamConfiguration:
        return (a.scope == kAudioObjectPropertyScopeInput || output) &&
               a.element == kAudioObjectPropertyElementMain;
    case kAudioObjectPropertyElementName:
        // Elements count from 1, so input element 1 is inputs[0]. A channel without a name worth
        // showing does not have the property at all.
        return a.scope == kAudioObjectPropertyScopeInput && a.element >= 1 &&
               a.element <= d.inputs.size() && !d.inputs[a.element - 1].channelName.empty();
    case kAudioDevicePropertyVolumeScalar:
    case kAudioDevicePropertyVolumeDecibels:
        return output && a.element < d.volumes.size() && d.volumes[a.element].has_value();
    case kAudioDevicePropertyMute:
        return output && a.element < d.mutes.size() && d.mutes[a.element].has_value();
    default:
        return false;
    }
}

// Aggregates have no volume, mute or channel names, but they do answer whether they are alive. A
// plain device has no such property, as it simply leaves the list.
bool aggregateHas(const AudioPropertyAddress& a) {
    const bool global =
        a.scope == kAudioObjectPropertyScopeGlobal && a.element == kAudioObjectPropertyElementMain;
    switch (a.selector) {
    case kAudioDevicePropertyDeviceIsAlive:
    case kAudioDevicePropertyDeviceUID:
    case kAudioObjectPropertyName:
    case kAudioDevicePropertyNominalSampleRate:
    case kAudioDevicePropertyAvailableNominalSampleRates:
    case kAudioDevicePropertyBufferFrameSize:
        return global;
    case kAudioDevicePropertyStreamConfiguration:
        return (a.scope == kAudioObjectPropertyScopeInput ||
                a.scope == kAudioObjectPropertyScopeOutput) &&
               a.element == kAudioObjectPropertyElementMain;
    default:
        return false;
    }
}

} // namespace

bool PipeWireDeviceWorld::hasProperty(AudioObjectID object, const AudioPropertyAddress& address) {
    PipeWireLock lock(impl_->loop);
    if (object == kAudioObjectSystemObject) return isSystemProperty(address);
    if (const PipeWireDevice* d = impl_->device(object)) return deviceHas(*d, address);
    return impl_->aggregates.count(object) && aggregateHas(address);
}

// The sample rate counts as not settable, although setPropertyData() accepts the rate that is
// already in effect.
OSStatus PipeWireDeviceWorld::isPropertySettable(AudioObjectID object,
                                                 const AudioPropertyAddress& address,
                                                 bool& settable) {
    settable = false;
    PipeWireLock lock(impl_->loop);
    if (object == kAudioObjectSystemObject) {
        if (!isSystemProperty(address)) return kAudioStatusUnknownProperty;
        settable = address.selector == kAudioHardwarePropertyDefaultOutputDevice;
        return kAudioStatusOK;
    }
    if (const PipeWireDevice* d = impl_->device(object)) {
        if (!deviceHas(*d, address)) return kAudioStatusUnknownProperty;
        settable = address.selector == kAudioDevicePropertyVolumeScalar ||
                   address.selector == kAudioDevicePropertyVolumeDecibels ||
                   address.selector == kAudioDevicePropertyMute;
        return kAudioStatusOK;
    }
    if (!impl_->aggregates.count(object)) return kAudioStatusBadObject;
    return aggregateHas(address) ? kAudioStatusOK : kAudioStatusUnknownProperty;
}

// The sizes must agree with what getPropertyData() writes. The lock is free between the two calls,
// so a list may have grown in the meantime; the second call has to be checked even if this one
// succeeded.
OSStatus PipeWireDeviceWorld::getPropertyDataSize(AudioObjectID object,
                                                  const AudioPropertyAddress& address,
                                                  std::uint32_t& byteSize) {
    byteSize = 0;
    PipeWireLock lock(impl_->loop);
    Impl& w = *impl_;
    if (object == kAudioObjectSystemObject) {
        if (!isSystemProperty(address)) return kAudioStatusUnknownProperty;
        byteSize = address.selector == kAudioHardwarePropertyDevices
                       ? static_cast<std::uint32_t>(w.devices.size() * sizeof(AudioObjectID))
                       : sizeof(AudioObjectID);
        return kAudioStatusOK;
    }
    const PipeWireDevice* d = w.device(object);
    auto agg = w.aggregates.find(object);
    if (!d && agg == w.aggregates.end()) return kAudioStatusBadObject;
    if (d ? !deviceHas(*d, address) : !aggregateHas(address)) return kAudioStatusUnknownProperty;
    switch (address.selector) {
    case kAudioDevicePropertyDeviceUID:
    case kAudioObjectPropertyName:
    case kAudioObjectPropertyElementName:
        byteSize = sizeof(AudioStringRef);
        break;
    case kAudioDevicePropertyStreamConfiguration: {
        const bool input = address.scope == kAudioObjectPropertyScopeInput;
        // A device counts its streams, an aggregate its ports, because each port of an aggregate
        // is shown as a buffer of its own.
        const std::size_t count = d ? (input ? d->inputStreams : d->outputStreams).size()
                                    : (input ? agg->second->inputs : agg->second->outputs).size();
        byteSize =
            static_cast<std::uint32_t>(audioBufferListByteSize(static_cast<std::uint32_t>(count)));
        break;
    }
    case kAudioDevicePropertyNominalSampleRate:
        byteSize = sizeof(double);
        break;
    case kAudioDevicePropertyAvailableNominalSampleRates:
        byteSize = static_cast<std::uint32_t>(w.allowedRates.size() * sizeof(AudioValueRange));
        break;
    default:
        // What remains is a float or a 32-bit integer, four bytes either way.
        byteSize = 4;
        break;
    }
    return kAudioStatusOK;
}

// byteSize is the room in data on entry and the bytes written on return. It is set to 0 for an
// unknown object or property.
OSStatus PipeWireDeviceWorld::getPropertyData(AudioObjectID object,
                                              const AudioPropertyAddress& address,
                                              std::uint32_t& byteSize, void* data) {
    PipeWireLock lock(impl_->loop);
    Impl& w = *impl_;
    if (object == kAudioObjectSystemObject) {
        if (!isSystemProperty(address)) {
            byteSize = 0;
            return kAudioStatusUnknownProperty;
        }
        if (address.selector == kAudioHardwarePropertyDevices) {
            std::vector<AudioObjectID> ids;
            for (const auto& d : w.devices)
                ids.push_back(d.id);
            return writeList(byteSize, data, ids);
        }
        // Alive once the server has listed what it has after a reconnect, not before.
        if (address.selector == kAudioHardwarePropertyServerIsAlive)
            return writeValue(byteSize, data,
                              static_cast<std::uint32_t>(w.connected && !w.reconnecting));
        if (address.selector == kAudioHardwarePropertyServerAnswers)
            return writeValue(byteSize, data, w.answersAgain);
        return writeValue(byteSize, data, w.defaultOutput);
    }
    const PipeWireDevice* d = w.device(object);
    auto agg = w.aggregates.find(object);
    if (!d && agg == w.aggregates.end()) {
        byteSize = 0;
        return kAudioStatusBadObject;
    }
    if (d ? !deviceHas(*d, address) : !aggregateHas(address)) {
        byteSize = 0;
        return kAudioStatusUnknownProperty;
    }
    // Exactly one of d and a is set from here on. Cases that use one without a test rely on the
    // check above: only devices have element names, volumes and mutes, and only aggregates have
    // the alive property.
    const PipeWireAggregate* a = d ? nullptr : agg->second.get();
    switch (address.selector) {
    case kAudioDevicePropertyDeviceUID:
        return writeString(byteSize, data, d ? d->uid : a->uid);
    case kAudioObjectPropertyName:
        return writeString(byteSize, data, d ? d->name : a->name);
    case kAudioObjectPropertyElementName:
        return writeString(byteSize, data, d->inputs[address.element - 1].channelName);
    case kAudioDevicePropertyStreamConfiguration: {
        const bool input = address.scope == kAudioObjectPropertyScopeInput;
        if (d) return writeStreams(byteSize, data, input ? d->inputStreams : d->outputStreams);
        // The aggregate's buffers are its ports, one mono buffer each.
        return writeStreams(byteSize, data,
                            std::vector<std::uint32_t>((input ? a->inputs : a->outputs).size(), 1));
    }
    case kAudioDevicePropertyNominalSampleRate: {
        // The aggregate runs at the rate of its cycles once one has run.
        const std::uint32_t cycleRate = a ? a->lastRate.load(std::memory_order_relaxed) : 0;
        return writeValue(byteSize, data, cycleRate ? static_cast<double>(cycleRate) : w.graphRate);
    }
    case kAudioDevicePropertyAvailableNominalSampleRates: {
        std::vector<AudioValueRange> ranges;
        for (double r : w.allowedRates)
            ranges.push_back({r, r});
        return writeList(byteSize, data, ranges);
    }
    case kAudioDevicePropertyBufferFrameSize: {
        // For an aggregate, the size of its last cycle is the true one. Before the first cycle the
        // answer is an estimate: the forced quantum if there is one, else the smaller of the
        // requested and the graph's own.
        std::uint32_t frames = w.graphQuantum;
        if (a) {
            const std::uint32_t last = a->lastFrames.load(std::memory_order_relaxed);
            frames = last ? last
                          : w.forcedQuantum ? w.forcedQuantum
                                            : std::min(kRequestedQuantum, w.graphQuantum);
        }
        return writeValue(byteSize, data, frames);
    }
    case kAudioDevicePropertyDeviceIsAlive:
        // An aggregate reads as dead while the connection is down, even if none of its nodes was
        // removed one by one.
        return writeValue(byteSize, data, static_cast<std::uint32_t>(a->alive && w.connected));
    case kAudioDevicePropertyVolumeScalar:
        return writeValue(byteSize, data, *d->volumes[address.element]);
    case kAudioDevicePropertyVolumeDecibels:
        return writeValue(byteSize, data, decibelsForScalar(*d->volumes[address.element]));
    case kAudioDevicePropertyMute:
        return writeValue(byteSize, data,
                          static_cast<std::uint32_t>(*d->mutes[address.element] ? 1 : 0));
    default:
        byteSize = 0;
        return kAudioStatusUnknownProperty;
    }
}

// Changes go straight to the server and the local state follows in the same call. Of the system
// properties only the default output can be set.
OSStatus PipeWireDeviceWorld::setPropertyData(AudioObjectID object,
                                              const AudioPropertyAddress& address,
                                              std::uint32_t byteSize, const void* data) {
    PipeWireLock lock(impl_->loop);
    Impl& w = *impl_;
    if (object == kAudioObjectSystemObject) {
        if (!isSystemProperty(address)) return kAudioStatusUnknownProperty;
        if (address.selector != kAudioHardwarePropertyDefaultOutputDevice)
            return kAudioStatusIllegalOperation;
        AudioObjectID target = kAudioObjectUnknown;
        if (!readValue(byteSize, data, target)) return kAudioStatusBadPropertySize;
        return w.setDefaultOutput(target);
    }
    const PipeWireDevice* found = w.device(object);
    const bool aggregate = !found && w.aggregates.count(object);
    if (!found && !aggregate) return kAudioStatusBadObject;
    if (found ? !deviceHas(*found, address) : !aggregateHas(address))
        return kAudioStatusUnknownProperty;
    if (address.selector == kAudioDevicePropertyNominalSampleRate) {
        // The rate belongs to the whole graph; the mixer follows it rather than switching
        // the desktop's rate.
        double rate = 0.0;
        if (!readValue(byteSize, data, rate)) return kAudioStatusBadPropertySize;
        // Asking for the rate in effect succeeds without doing anything: 48000 is accepted while
        // the graph runs at 48000, and 44100 is refused.
        return rate == w.graphRate ? kAudioStatusOK : kAudioStatusIllegalOperation;
    }
    if (aggregate) return kAudioStatusIllegalOperation;
    const PipeWireDevice d = *found; // a set rebuilds the list under it
    switch (address.selector) {
    case kAudioDevicePropertyVolumeScalar:
    case kAudioDevicePropertyVolumeDecibels: {
        float value = 0.0f;
        if (!readValue(byteSize, data, value)) return kAudioStatusBadPropertySize;
        // NaN has to be refused here, since the clamp below compares and would let it through to
        // the node.
        if (std::isnan(value)) return kAudioStatusIllegalOperation;
        if (address.selector == kAudioDevicePropertyVolumeDecibels)
            value = scalarForDecibels(value);
        return w.setVolume(d, address.element, std::clamp(value, 0.0f, 1.0f));
    }
    case kAudioDevicePropertyMute: {
        std::uint32_t value = 0;
        if (!readValue(byteSize, data, value)) return kAudioStatusBadPropertySize;
        return w.setMute(d, address.element, value != 0);
    }
    default:
        return kAudioStatusIllegalOperation;
    }
}

// The address is checked only now. A listener stays registered when its device leaves, and hears
// it again if the device returns, because the id is the same. Adding the same listener twice makes
// two entries, and each needs its own removal.
OSStatus PipeWireDeviceWorld::addPropertyListener(AudioObjectID object,
                                                  const AudioPropertyAddress& address,
                                                  const PropertyListener& listener) {
    // Refuses both a null handle and a handle to an empty function, because post() calls the block
    // without testing it.
    if (!listener || !*listener) return kAudioStatusIllegalOperation;
    {
        PipeWireLock lock(impl_->loop);
        if (object == kAudioObjectSystemObject) {
            if (!isSystemProperty(address)) return kAudioStatusUnknownProperty;
        } else if (const PipeWireDevice* d = impl_->device(object)) {
            if (!deviceHas(*d, address)) return kAudioStatusUnknownProperty;
        } else if (impl_->aggregates.count(object)) {
            if (!aggregateHas(address)) return kAudioStatusUnknownProperty;
        } else {
            return kAudioStatusBadObject;
        }
    }
    impl_->listeners->list.push_back({object, address, listener});
    return kAudioStatusOK;
}

// Finds the entry by the same listener handle that was added, together with object and address.
// The object is not looked up, so a listener can still be removed after its device has gone.
OSStatus PipeWireDeviceWorld::removePropertyListener(AudioObjectID object,
                                                     const AudioPropertyAddress& address,
                                                     const PropertyListener& listener) {
    auto& list = impl_->listeners->list;
    auto it = std::find_if(list.begin(), list.end(), [&](const Impl::Listener& l) {
        return l.object == object && l.address == address && l.block == listener;
    });
    if (it == list.end()) return kAudioStatusIllegalOperation;
    list.erase(it);
    return kAudioStatusOK;
}

} // namespace vessik
