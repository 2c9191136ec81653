/*
 * Runs IO procs inside a PipeWire filter node whose ports are linked to the channels of the chosen
 * devices. createAggregate builds the filter, its ports and then the links, each step needing the
 * one before. startDevice, stopDevice and destroyIOProcID edit the proc list and call publish,
 * which hands the data thread a new set of procs. process takes no lock on that thread: it meets
 * publish only through the atomics running and inCycle. The public methods that look up an
 * aggregate hold the loop lock, and createAggregate and destroyAggregate are entered with it held.
 */
#include "Platform/PipeWireWorldImpl.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>
#include <utility>

namespace vessik {

namespace {

using Impl = PipeWireDeviceWorld::Impl;

void onProcess(void* data, spa_io_position* position) {
    static_cast<PipeWireAggregate*>(data)->process(position);
}

// Zero-initialised, so the events not set here have no callback. It has static lifetime because
// the filter's listener keeps a pointer to it rather than a copy.
const pw_filter_events kFilterEvents = [] {
    pw_filter_events e{};
    e.version = PW_VERSION_FILTER_EVENTS;
    e.process = onProcess;
    return e;
}();

// Asks the server for a link from an output port to an input port. A non-null proxy only means
// that the request was sent, so createAggregate syncs afterwards to have it confirmed. The caller
// owns the proxy; release destroys it.
pw_proxy* createLink(pw_core* core, std::uint32_t fromNode, std::uint32_t fromPort,
                     std::uint32_t toNode, std::uint32_t toPort) {
    pw_properties* props = pw_properties_new(nullptr, nullptr);
    pw_properties_setf(props, PW_KEY_LINK_OUTPUT_NODE, "%u", fromNode);
    pw_properties_setf(props, PW_KEY_LINK_OUTPUT_PORT, "%u", fromPort);
    pw_properties_setf(props, PW_KEY_LINK_INPUT_NODE, "%u", toNode);
    pw_properties_setf(props, PW_KEY_LINK_INPUT_PORT, "%u", toPort);
    // Gone with our connection, so a crashed mixer leaves no links behind.
    pw_properties_set(props, PW_KEY_OBJECT_LINGER, "false");
    auto* link = static_cast<pw_proxy*>(pw_core_create_object(
        core, "link-factory", PW_TYPE_INTERFACE_Link, PW_VERSION_LINK, &props->dict, 0));
    pw_properties_free(props);
    return link;
}

} // namespace

PipeWireAggregate::~PipeWireAggregate() {
    release();
}

// Stops the procs and gives back everything held on the server. The order matters: publish comes
// first, so no cycle is still calling a proc when the links and the filter go, and the port
// handles are dropped last because they belong to the filter. A second call finds no links and no
// filter, so the destructor may follow an earlier release.
void PipeWireAggregate::release() {
    alive = false;
    for (Proc& p : procs)
        p.started = false;
    publish();
    for (pw_proxy* link : links)
        pw_proxy_destroy(link);
    links.clear();
    if (filter) {
        spa_hook_remove(&filterListener);
        pw_filter_destroy(filter);
        filter = nullptr;
    }
    inputPorts.clear();
    outputPorts.clear();
}

// Rebuilds the set of procs the data thread calls, in list order. With A and C started and B
// stopped, A lands in slot 0, C in slot 1 and count is 2. On return no cycle uses the former set,
// which is what lets stopDevice and destroyIOProcID promise that a proc will not be called again.
void PipeWireAggregate::publish() {
    auto next = std::make_unique<Running>();
    for (const Proc& p : procs) {
        if (!p.started || next->count == kMaxRunning) continue;
        next->functions[next->count] = p.function;
        next->clientData[next->count] = p.clientData;
        ++next->count;
    }
    // Null stands for nothing to run. Both sides write their own atomic and then read the other's,
    // all sequentially consistent: either the cycle sees this new pointer or the loop below sees
    // its inCycle flag. A weaker order would allow both to miss.
    running.store(next->count ? next.get() : nullptr, std::memory_order_seq_cst);
    // A cycle that began before the store may still hold the old set: let it finish.
    while (inCycle.load(std::memory_order_seq_cst))
        std::this_thread::yield();
    // The former set is freed here, so this must stay after the wait.
    published = std::move(next);
}

// One graph cycle on the data thread. Buffers are fetched and outputs cleared even when no proc
// runs, so a stopped aggregate plays silence. inCycle has to be raised before running is read and
// lowered on every way out, or publish would wait for ever.
void PipeWireAggregate::process(spa_io_position* position) noexcept {
    inCycle.store(true, std::memory_order_seq_cst);
    const Running* set = running.load(std::memory_order_seq_cst);
    const std::uint64_t duration = position ? position->clock.duration : 0;
    // Clamped because silence and each output's part of scratch hold kMaxFramesPerCycle samples. A
    // null position gives 0 frames and leaves just below, so the code after that may dereference
    // it.
    const auto frames = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(duration, PipeWireDeviceWorld::kMaxFramesPerCycle));
    if (frames == 0) {
        inCycle.store(false, std::memory_order_release);
        return;
    }
    // A gap in the graph's clock counts as one miss, however long it is. After a cycle at position
    // 4800 with duration 256 the next should start at 5056; one starting at 5568 adds 1. The first
    // cycle has nothing to compare with.
    if (positionKnown && position->clock.position != nextPosition)
        missed.fetch_add(1, std::memory_order_relaxed);
    // Uses the full duration, not the clamped frames, since the graph's clock advances by the full
    // amount.
    nextPosition = position->clock.position + duration;
    positionKnown = true;

    const std::uint32_t bytes = frames * sizeof(float);
    for (std::size_t i = 0; i < inputPorts.size(); ++i) {
        auto* p = static_cast<float*>(pw_filter_get_dsp_buffer(inputPorts[i], frames));
        // A port may have no buffer in this cycle, for instance while unlinked. All such inputs
        // can share one block of zeros because procs receive their input as const.
        inputBuffers[i] = {1, bytes, p ? p : silence.get()};
    }
    for (std::size_t i = 0; i < outputPorts.size(); ++i) {
        auto* p = static_cast<float*>(pw_filter_get_dsp_buffer(outputPorts[i], frames));
        // Each output has its own stretch of scratch: output 0 starts at 0, output 1 at
        // kMaxFramesPerCycle. Procs can thus write to every channel without checking for null, and
        // channels without a buffer do not overwrite each other.
        if (!p) p = scratch.get() + i * PipeWireDeviceWorld::kMaxFramesPerCycle;
        // Cleared once, before the first proc. All procs of the cycle get these same buffers, so a
        // later one finds what an earlier one wrote.
        std::memset(p, 0, bytes);
        outputBuffers[i] = {1, bytes, p};
    }
    if (set) {
        LatenessLog* times = world->callbackTimes.load(std::memory_order_acquire);
        timespec began{};
        if (times) clock_gettime(CLOCK_MONOTONIC, &began);
        const AudioTimeStamp now{static_cast<double>(position->clock.position),
                                 position->clock.nsec};
        // The same stamp serves as now, input time and output time.
        for (std::size_t k = 0; k < set->count; ++k)
            set->functions[k](id, &now, &inputList, &now, &outputList, &now, set->clientData[k]);
        cycles.fetch_add(1, std::memory_order_relaxed);
        if (times) {
            timespec ended{};
            clock_gettime(CLOCK_MONOTONIC, &ended);
            // The nanosecond difference may be negative across a second boundary, and the sum
            // still comes out right: from 10 s + 999950000 ns to 11 s + 50000 ns gives 1000000 -
            // 999900 = 100 microseconds.
            times->record(static_cast<double>(ended.tv_sec - began.tv_sec) * 1e6 +
                          static_cast<double>(ended.tv_nsec - began.tv_nsec) * 1e-3);
        }
    }
    lastFrames.store(frames, std::memory_order_relaxed);
    lastRate.store(position->clock.rate.denom, std::memory_order_relaxed);
    formats.note(frames, position->clock.rate.denom);
    inCycle.store(false, std::memory_order_release);
}

// Builds a complete aggregate or none. Until the last lines it belongs to the local pointer, so
// any early return destroys it and its destructor releases whatever had been made. The ID is taken
// only on success.
OSStatus Impl::createAggregate(const AudioDictionary& description, AudioObjectID& id) {
    id = kAudioObjectUnknown;
    if (!connected) return kAudioStatusUnspecified;
    const std::string* uid = description.text("uid");
    if (!uid || uid->empty() || idsByUID.count(*uid)) return kAudioStatusIllegalOperation;
    for (const auto& [aid, a] : aggregates)
        if (a->uid == *uid) return kAudioStatusIllegalOperation;

    auto a = std::make_unique<PipeWireAggregate>();
    // Waits below free the lock: a connection dropped meanwhile must release this one too.
    building = a.get();
    // Declared after the aggregate and so destroyed before it: on a failed build, building is
    // already null when the aggregate is freed.
    struct Built {
        PipeWireAggregate*& building;
        ~Built() { building = nullptr; }
    } built{building};
    a->world = this;
    a->uid = *uid;
    if (const std::string* name = description.text("name")) a->name = *name;
    // Sub-devices that are not present are left out.
    std::vector<const PipeWireDevice*> subs;
    if (const AudioDictionaryList* list = description.list("subdevices"))
        for (const AudioDictionary& sub : *list)
            if (const std::string* subUID = sub.text("uid"))
                for (const PipeWireDevice& d : devices)
                    if (d.uid == *subUID) subs.push_back(&d);
    // The first sub-device present is the clock unless the master is among those present. A master
    // that is missing is ignored.
    const PipeWireDevice* clock = subs.empty() ? nullptr : subs.front();
    if (const std::string* master = description.text("master"))
        for (const PipeWireDevice* d : subs)
            if (d->uid == *master) clock = d;
    // Inputs of all sub-devices are joined in the description's order, while outputs come from the
    // clock device alone. With 2 and then 4 inputs, input_1 and input_2 belong to the first device
    // and input_3 to input_6 to the second. The channels are copied, so nothing points into
    // devices once the waits below let that list change.
    for (const PipeWireDevice* d : subs) {
        a->subUIDs.push_back(d->uid);
        a->inputs.insert(a->inputs.end(), d->inputs.begin(), d->inputs.end());
    }
    if (clock) a->outputs = clock->outputs;

    const std::string latency = std::to_string(PipeWireDeviceWorld::kRequestedQuantum) + "/" +
                                std::to_string(static_cast<std::uint32_t>(graphRate));
    a->filter =
        pw_filter_new(core, "vessik-engine",
                      pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Filter",
                                        PW_KEY_MEDIA_ROLE, "DSP", PW_KEY_NODE_NAME, a->uid.c_str(),
                                        PW_KEY_NODE_DESCRIPTION,
                                        a->name.empty() ? a->uid.c_str() : a->name.c_str(),
                                        PW_KEY_NODE_AUTOCONNECT, "false", PW_KEY_NODE_LATENCY,
                                        latency.c_str(), nullptr));
    if (!a->filter) return kAudioStatusUnspecified;
    pw_filter_add_listener(a->filter, &a->filterListener, &kFilterEvents, a.get());
    for (bool input : {true, false}) {
        const std::size_t count = input ? a->inputs.size() : a->outputs.size();
        for (std::size_t i = 0; i < count; ++i) {
            // These names, counted from 1, are the keys by which the ports are found again for
            // linking below; both places must agree.
            const std::string name = (input ? "input_" : "output_") + std::to_string(i + 1);
            void* port =
                pw_filter_add_port(a->filter, input ? PW_DIRECTION_INPUT : PW_DIRECTION_OUTPUT,
                                   PW_FILTER_PORT_FLAG_MAP_BUFFERS, sizeof(std::uint64_t),
                                   pw_properties_new(PW_KEY_FORMAT_DSP, "32 bit float mono audio",
                                                     PW_KEY_PORT_NAME, name.c_str(), nullptr),
                                   nullptr, 0);
            if (!port) return kAudioStatusUnspecified;
            (input ? a->inputPorts : a->outputPorts).push_back(port);
        }
    }
    // Sized before the lists take their data pointers, and not resized afterwards, since that
    // would leave the pointers dangling. All buffers must be ready before pw_filter_connect, after
    // which the data thread may call process.
    a->inputBuffers.resize(a->inputs.size());
    a->outputBuffers.resize(a->outputs.size());
    a->inputList = {static_cast<std::uint32_t>(a->inputBuffers.size()), a->inputBuffers.data()};
    a->outputList = {static_cast<std::uint32_t>(a->outputBuffers.size()), a->outputBuffers.data()};
    a->silence = std::make_unique<float[]>(PipeWireDeviceWorld::kMaxFramesPerCycle);
    a->scratch = std::make_unique<float[]>(std::max<std::size_t>(a->outputs.size(), 1) *
                                           PipeWireDeviceWorld::kMaxFramesPerCycle);
    if (pw_filter_connect(a->filter, PW_FILTER_FLAG_RT_PROCESS, nullptr, 0) != 0)
        return kAudioStatusUnspecified;

    // Ports appear in the registry a little after the node: wait for all of ours.
    const std::size_t expected = a->inputs.size() + a->outputs.size();
    std::uint32_t nodeID = SPA_ID_INVALID;
    std::map<std::string, std::uint32_t> ours;
    // The map is rebuilt on each round because ports may come and go while the wait frees the
    // lock. There are at most 41 looks with 40 waits between them; a failed wait ends the build at
    // once.
    for (int round = 0;; ++round) {
        nodeID = pw_filter_get_node_id(a->filter);
        ours.clear();
        if (nodeID != SPA_ID_INVALID)
            for (const auto& [pid, p] : ports)
                if (p.node == nodeID) ours[p.name] = pid;
        if (nodeID != SPA_ID_INVALID && ours.size() == expected) break;
        if (round == 40 || !waitForSync(sync(), 1.0, PipeWireDeviceWorld::BuildWait::ports))
            return kAudioStatusUnspecified;
    }

    // Links run from source to sink: from the device's port into ours for inputs, and from ours
    // into the device's for outputs.
    for (std::size_t i = 0; i < a->inputs.size(); ++i) {
        const PipeWireChannel& c = a->inputs[i];
        a->links.push_back(
            createLink(core, c.node, c.port, nodeID, ours["input_" + std::to_string(i + 1)]));
    }
    for (std::size_t i = 0; i < a->outputs.size(); ++i) {
        const PipeWireChannel& c = a->outputs[i];
        a->links.push_back(
            createLink(core, nodeID, ours["output_" + std::to_string(i + 1)], c.node, c.port));
    }
    if (std::find(a->links.begin(), a->links.end(), nullptr) != a->links.end())
        return kAudioStatusUnspecified;
    // Links the server never confirmed may not be there: such an aggregate runs over silence.
    if (!waitForSync(sync(), 1.0, PipeWireDeviceWorld::BuildWait::links))
        return kAudioStatusUnspecified;

    id = nextID++;
    a->id = id;
    aggregates[id] = std::move(a);
    return kAudioStatusOK;
}

// Erasing runs the destructor, which waits for a cycle in progress before anything is freed.
void Impl::destroyAggregate(AudioObjectID id) {
    aggregates.erase(id);
}

// A sub-device that went away stops the IO that uses it, as an unplugged interface does.
void Impl::devicesChangedForAggregates() {
    // Death is final here: alive is only ever cleared, so a device that returns does not revive
    // its aggregate. The change is posted once, on the step from alive to dead. An aggregate
    // without sub-devices counts as whole for as long as the connection lasts.
    for (auto& [id, a] : aggregates) {
        const bool wasAlive = a->alive;
        const bool whole =
            connected && a->alive &&
            std::all_of(a->subUIDs.begin(), a->subUIDs.end(), [&](const std::string& uid) {
                return std::any_of(devices.begin(), devices.end(),
                                   [&](const PipeWireDevice& d) { return d.uid == uid; });
            });
        if (whole) continue;
        a->alive = false;
        if (wasAlive) post(id, {kAudioDevicePropertyDeviceIsAlive});
        bool any = false;
        // The exchange stands first so that it runs for each proc. With any on the left, the short
        // circuit would leave every proc after the first started one still marked as started.
        for (auto& p : a->procs)
            any = std::exchange(p.started, false) || any;
        if (any) a->publish();
    }
}

// A cycle's frames and rate are the graph's own, and change when the graph does (another
// client joins, the desktop forces a quantum or a rate): the listeners hear of it here.
void Impl::watchFormats() {
    for (auto& [id, a] : aggregates) {
        const CycleFormatWatch::Changes changed = a->formats.changes();
        if (changed.frames) post(id, {kAudioDevicePropertyBufferFrameSize});
        if (changed.rate) post(id, {kAudioDevicePropertyNominalSampleRate});
    }
}

// --- AudioObjectService: aggregates and IO procs ---

std::optional<AudioObjectID> PipeWireDeviceWorld::aggregateWithUID(const std::string& uid) const {
    PipeWireLock lock(impl_->loop);
    for (const auto& [id, a] : impl_->aggregates)
        if (a->uid == uid) return id;
    return std::nullopt;
}

// Empty for an unknown aggregate, for one whose filter was released, and for one the server has
// not given a node ID yet.
std::optional<std::uint32_t> PipeWireDeviceWorld::aggregateNodeID(AudioObjectID aggregate) const {
    PipeWireLock lock(impl_->loop);
    auto it = impl_->aggregates.find(aggregate);
    if (it == impl_->aggregates.end()) return std::nullopt;
    if (!it->second->filter) return std::nullopt;
    const std::uint32_t node = pw_filter_get_node_id(it->second->filter);
    if (node == SPA_ID_INVALID) return std::nullopt;
    return node;
}

std::uint64_t PipeWireDeviceWorld::cyclesRun(AudioObjectID aggregate) const {
    PipeWireLock lock(impl_->loop);
    auto it = impl_->aggregates.find(aggregate);
    return it == impl_->aggregates.end() ? 0 : it->second->cycles.load();
}

std::uint64_t PipeWireDeviceWorld::missedCycles(AudioObjectID aggregate) const {
    PipeWireLock lock(impl_->loop);
    auto it = impl_->aggregates.find(aggregate);
    return it == impl_->aggregates.end() ? 0 : it->second->missed.load();
}

// Needs no lock: the release store pairs with the acquire load in process, so a cycle that sees
// the log also sees it fully built. Null turns the timing off.
void PipeWireDeviceWorld::setCallbackTimeLog(LatenessLog* log) noexcept {
    impl_->callbackTimes.store(log, std::memory_order_release);
}

OSStatus PipeWireDeviceWorld::createAggregateDevice(const AudioDictionary& description,
                                                    AudioObjectID& device) {
    PipeWireLock lock(impl_->loop);
    const OSStatus status = impl_->createAggregate(description, device);
    if (status != kAudioStatusOK) device = kAudioObjectUnknown;
    return status;
}

OSStatus PipeWireDeviceWorld::destroyAggregateDevice(AudioObjectID device) {
    PipeWireLock lock(impl_->loop);
    // A known device that is no aggregate is refused as an illegal operation; an ID that matches
    // nothing is a bad object.
    if (!impl_->aggregates.count(device))
        return impl_->device(device) ? kAudioStatusIllegalOperation : kAudioStatusBadObject;
    impl_->destroyAggregate(device);
    return kAudioStatusOK;
}

namespace {
// The result points into the procs vector, so adding or erasing a proc, or letting go of the lock,
// may invalidate it.
PipeWireAggregate::Proc* findProc(PipeWireAggregate& a, AudioIOProcID id) {
    auto it = std::find_if(a.procs.begin(), a.procs.end(),
                           [id](const PipeWireAggregate::Proc& p) { return p.id == id; });
    return it == a.procs.end() ? nullptr : &*it;
}
} // namespace

// The new proc is only listed, not started, so the data thread's set is unchanged and no publish
// is needed. procID stays 0 on failure.
OSStatus PipeWireDeviceWorld::createIOProcID(AudioObjectID device, AudioDeviceIOProc proc,
                                             void* clientData, AudioIOProcID& procID) {
    procID = 0;
    PipeWireLock lock(impl_->loop);
    auto it = impl_->aggregates.find(device);
    // Only the aggregate runs our procs; the desktop's devices belong to the graph.
    if (it == impl_->aggregates.end())
        return impl_->device(device) ? kAudioStatusUnsupported : kAudioStatusBadObject;
    if (!proc) return kAudioStatusIllegalOperation;
    procID = impl_->nextProcID++;
    it->second->procs.push_back({procID, proc, clientData});
    return kAudioStatusOK;
}

OSStatus PipeWireDeviceWorld::startDevice(AudioObjectID device, AudioIOProcID procID) {
    PipeWireLock lock(impl_->loop);
    auto it = impl_->aggregates.find(device);
    if (it == impl_->aggregates.end()) return kAudioStatusBadObject;
    PipeWireAggregate::Proc* p = findProc(*it->second, procID);
    if (!p) return kAudioStatusIllegalOperation;
    if (!impl_->connected || !it->second->alive) return kAudioStatusUnspecified;
    if (p->started) return kAudioStatusOK;
    p->started = true;
    it->second->publish();
    // What a cycle runs is known once one has: wait for the first (briefly, with the loop
    // free), so the caller reads the graph's real quantum and rate rather than a guess. The
    // aggregate is found again after each wait: a reconnect meanwhile leaves it dead.
    const std::uint64_t on = impl_->connection;
    // cycles counts only cycles that had a set to run. If another proc of this aggregate is
    // running already, the count need not be 0 here, and its next cycle ends the wait too.
    const std::uint64_t before = it->second->cycles.load();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    for (;;) {
        it = impl_->aggregates.find(device);
        if (it == impl_->aggregates.end()) return kAudioStatusUnspecified;
        if (!impl_->connected || impl_->connection != on || !it->second->alive) {
            it->second->release();
            return kAudioStatusUnspecified;
        }
        // Running out of time is still success: the proc stays started and will be called once the
        // graph runs.
        if (it->second->cycles.load() != before || std::chrono::steady_clock::now() >= deadline)
            return kAudioStatusOK;
        pw_thread_loop_unlock(impl_->loop);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Locked again before the next lookup, and also because the guard at the top unlocks once
        // on return.
        pw_thread_loop_lock(impl_->loop);
    }
}

OSStatus PipeWireDeviceWorld::stopDevice(AudioObjectID device, AudioIOProcID procID) {
    PipeWireLock lock(impl_->loop);
    auto it = impl_->aggregates.find(device);
    if (it == impl_->aggregates.end()) return kAudioStatusBadObject;
    PipeWireAggregate::Proc* p = findProc(*it->second, procID);
    if (!p) return kAudioStatusIllegalOperation;
    if (!p->started) return kAudioStatusOK;
    p->started = false;
    // Returns only after a cycle in progress has ended, so the caller may then free the proc's
    // client data. The other started procs stay in the new set.
    it->second->publish();
    return kAudioStatusOK;
}

OSStatus PipeWireDeviceWorld::destroyIOProcID(AudioObjectID device, AudioIOProcID procID) {
    PipeWireLock lock(impl_->loop);
    auto it = impl_->aggregates.find(device);
    if (it == impl_->aggregates.end()) return kAudioStatusBadObject;
    auto& procs = it->second->procs;
    auto p = std::find_if(procs.begin(), procs.end(),
                          [procID](const PipeWireAggregate::Proc& x) { return x.id == procID; });
    if (p == procs.end()) return kAudioStatusIllegalOperation;
    // Read before the erase, which invalidates the iterator. A proc that was not started is in no
    // published set, so removing it needs no wait for the data thread.
    const bool wasStarted = p->started;
    procs.erase(p);
    if (wasStarted) it->second->publish();
    return kAudioStatusOK;
}

} // namespace vessik
