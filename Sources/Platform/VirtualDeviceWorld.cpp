/*
 * Simulates an audio server in memory: plain devices, aggregates joined from them, and IO procs
 * driven by a realtime thread or by hand through runCycles. A service call is first counted, then
 * checked for a planned failure, and only then carried out; changes reach the listeners through
 * the main queue. Starting a proc builds an IOContext, a snapshot of the procs, buffers and
 * channel slots that its cycles work from. A change in the started procs or in a stream layout
 * stops that context and builds a new one. Controls and signals that can change under a running
 * cycle are atomics.
 */
#include "Platform/VirtualDeviceWorld.hpp"

#include "Platform/CycleFormatWatch.hpp"
#include "Platform/PropertyData.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <numeric>
#include <utility>

namespace vessik {

// A plain device or an aggregate. An aggregate has no channels, controls or planes of its own and
// reads its streams from `subs`. The per-channel arrays are sized from the own channel counts, so
// arrays and counts have to be replaced together, with IO stopped.
struct VirtualDeviceWorld::Device {
    struct Volume {
        // An element without a control still has its slot, with this false, so the element number
        // can index the array directly.
        bool present = false;
        bool settable = false;
        bool decibels = false;
        // Atomic because loopbackGain reads it in a cycle while a control call may be writing it.
        std::atomic<float> scalar{1.0f};
    };
    struct Mute {
        bool present = false;
        bool settable = false;
        // Kept as the caller gave it; loopbackGain takes any value other than 0 as muted.
        std::atomic<std::uint32_t> value{0};
    };
    struct Signal {
        std::atomic<float> amplitude{0.0f};
        std::atomic<double> frequency{0.0};
    };
    struct Proc {
        AudioIOProcID id;
        AudioDeviceIOProc function;
        void* clientData;
        // The wish to run. stopIO leaves it set, so restartIO can bring the same procs back
        // afterwards.
        bool started = false;
    };

    AudioObjectID id = kAudioObjectUnknown;
    std::optional<std::string> name;
    std::optional<std::string> uid;
    // Channels per stream: {2, 1} means two streams and three channels.
    std::vector<std::uint32_t> ownInputStreams;
    std::vector<std::uint32_t> ownOutputStreams;
    std::map<std::uint32_t, std::string> inputChannelNames;
    double nominalRate = 48000.0;
    std::vector<AudioValueRange> rates;
    std::uint32_t bufferFrames = 512;
    bool loopback = false;

    // Sums of the stream widths, kept so that a cycle can compare against them without the vector
    // that channels() builds.
    std::uint32_t ownInputChannels = 0;
    std::uint32_t ownOutputChannels = 0;
    std::unique_ptr<Volume[]> volumes; // elements 0 … outputs
    std::unique_ptr<Mute[]> mutes;
    std::unique_ptr<Signal[]> signals;   // per input channel
    std::unique_ptr<float[]> played;     // loopback: what its outputs got, one plane per channel
    std::unique_ptr<float[]> lastOutput; // one plane per output channel
    // How many samples at the start of each lastOutput plane are valid; 0 until a cycle has run.
    std::uint32_t lastOutputFrames = 0;

    bool aggregate = false;
    AudioDictionary description;
    // Plain pointers to entries of `devices_`; removeDevice takes them out before it frees the
    // device they point to.
    std::vector<Device*> subs;

    std::vector<Proc> procs;
    CycleFormatWatch formats; // noted by its cycles, whichever IO runs them
    std::unique_ptr<IOContext> io;
    // Set by restartIO and cleared by stopIO on each member. startDevice reads it to refuse a
    // second IO on the same streams.
    IOContext* usedBy = nullptr; // the running IO that owns this device's streams
    // Cycles of contexts already torn down, so that cyclesRun goes on counting across restarts.
    std::uint64_t pastCycles = 0;

    // For an aggregate, joins the sub-devices' streams in their order: subs with {2} and {1, 1}
    // give {2, 1, 1}. restartIO lays out its buffers in the same order.
    std::vector<std::uint32_t> streams(bool input) const {
        if (!aggregate) return input ? ownInputStreams : ownOutputStreams;
        std::vector<std::uint32_t> all;
        for (const Device* d : subs) {
            const auto& s = input ? d->ownInputStreams : d->ownOutputStreams;
            all.insert(all.end(), s.begin(), s.end());
        }
        return all;
    }
    std::uint32_t channels(bool input) const {
        const auto s = streams(input);
        return std::accumulate(s.begin(), s.end(), 0u);
    }
    const Volume* volume(std::uint32_t element) const {
        // Valid elements run from 0 to the output count, inclusive, because element 0 is the main
        // control. The range test has to come before the array is indexed.
        if (aggregate || element > ownOutputChannels || !volumes[element].present) return nullptr;
        return &volumes[element];
    }
    Volume* volume(std::uint32_t element) {
        return const_cast<Volume*>(std::as_const(*this).volume(element));
    }
    const Mute* mute(std::uint32_t element) const {
        if (aggregate || element > ownOutputChannels || !mutes[element].present) return nullptr;
        return &mutes[element];
    }
    Mute* mute(std::uint32_t element) {
        return const_cast<Mute*>(std::as_const(*this).mute(element));
    }
    // Planes lie kMaxFramesPerCycle apart whatever the buffer size, so channel c starts at c ×
    // kMaxFramesPerCycle and a cycle of fewer frames uses only the start of each.
    float* plane(float* base, std::uint32_t channel) const {
        return base + static_cast<std::size_t>(channel) * kMaxFramesPerCycle;
    }
};

// Everything one running device needs for its cycles, built when its IO starts so the
// cycle itself only reads, adds and copies.
struct VirtualDeviceWorld::IOContext {
    // Ties one device channel to its place in an interleaved stream buffer: sample k is at base[k
    // × stride], where the stride is the stream's width.
    struct Slot {
        Device* device;
        std::uint32_t channel; // of that device
        float* base;
        std::uint32_t stride;
    };

    Device* device = nullptr;
    // The device itself, or an aggregate's sub-devices; these are the devices whose planes and
    // signals the cycle touches.
    std::vector<Device*> members;
    std::vector<AudioBuffer> inputBuffers, outputBuffers;
    std::unique_ptr<float[]> storage;
    AudioBufferList input, output;
    std::vector<Slot> inputSlots, outputSlots;
    // Copied from the started procs, so that createIOProcID can add to the device's own list while
    // cycles run.
    std::vector<std::pair<AudioDeviceIOProc, void*>> procs;
    std::uint32_t frames = 0;
    double rate = 48000.0;
    double sampleTime = 0.0;
    // Points at the world's atomic instead of holding a copy, so a new default output counts from
    // the next cycle without a restart.
    const std::atomic<AudioObjectID>* defaultOutput = nullptr;
    SystemAudioPlayer* player = nullptr;
    std::atomic<std::uint64_t> cycles{0};
    std::unique_ptr<IOThread> thread; // last: joined before anything else goes

    void cycle(std::uint64_t hostTime) noexcept;
    // Fits the member function to the plain function and context pointer that IOThread takes.
    static void threadCycle(void* context, std::uint64_t hostTime) noexcept {
        static_cast<IOContext*>(context)->cycle(hostTime);
    }
};

namespace {

float volumeGain(float scalar) noexcept {
    // Zero has to be real silence, because the decibel formula would leave it at the bottom of the
    // volume range. The negated test sends NaN here as well.
    if (!(scalar > 0.0f)) return 0.0f;
    return std::pow(10.0f, VirtualDeviceWorld::decibelsForScalar(scalar) / 20.0f);
}

// What a loopback device passes from output channel c to input channel c: its main control
// and the channel's own, each volume and mute.
template <typename DeviceT> float loopbackGain(const DeviceT& d, std::uint32_t channel) noexcept {
    float g = 1.0f;
    // Element 0 is the main control and channel c has element c + 1. A missing control leaves the
    // gain alone, the volumes multiply, and one active mute is enough for silence.
    for (std::uint32_t element : {0u, channel + 1}) {
        if (auto* v = d.volume(element)) g *= volumeGain(v->scalar.load(std::memory_order_relaxed));
        if (auto* m = d.mute(element); m && m->value.load(std::memory_order_relaxed) != 0) g = 0.0f;
    }
    return g;
}

using namespace PropertyData;

} // namespace

// The order of steps makes the loopback work: system audio joins what was played in the cycle
// before, the inputs read that sum, the planes are cleared, the procs run, and their output is
// stored for the next cycle. A proc thus hears its own output one cycle later, but the system
// audio in the same cycle.
void VirtualDeviceWorld::IOContext::cycle(std::uint64_t hostTime) noexcept {
    const std::size_t n = frames;
    const AudioObjectID defaultID = defaultOutput->load(std::memory_order_relaxed);
    for (Device* m : members) {
        if (!m->loopback || m->id != defaultID || m->ownOutputChannels == 0) continue;
        // The player adds to the planes, so its sound mixes with the earlier output still in them.
        // It fills the first two channels at most; a mono device passes null for the right side.
        player->render(m->plane(m->played.get(), 0),
                       m->ownOutputChannels > 1 ? m->plane(m->played.get(), 1) : nullptr, frames,
                       rate);
    }

    for (const Slot& s : inputSlots) {
        Device& d = *s.device;
        float* out = s.base;
        if (d.loopback) {
            // A loopback device may have more inputs than outputs; an input with no matching
            // output gets silence instead of a plane that does not exist.
            if (s.channel < d.ownOutputChannels) {
                const float g = loopbackGain(d, s.channel);
                const float* src = d.plane(d.played.get(), s.channel);
                for (std::size_t k = 0; k < n; ++k)
                    out[k * s.stride] = g * src[k];
            } else {
                for (std::size_t k = 0; k < n; ++k)
                    out[k * s.stride] = 0.0f;
            }
            continue;
        }
        // Loaded once per cycle, so a change made meanwhile cannot split a block.
        const float a = d.signals[s.channel].amplitude.load(std::memory_order_relaxed);
        const double f = d.signals[s.channel].frequency.load(std::memory_order_relaxed);
        if (f == 0.0) {
            for (std::size_t k = 0; k < n; ++k)
                out[k * s.stride] = a;
        } else {
            const double w = 2.0 * std::numbers::pi * f / rate;
            // The phase follows from the running sample time, so the tone continues without a jump
            // into the next cycle. At 48000 Hz a 1000 Hz tone repeats every 48 samples.
            for (std::size_t k = 0; k < n; ++k)
                out[k * s.stride] =
                    a * static_cast<float>(std::sin(w * (sampleTime + static_cast<double>(k))));
        }
    }
    // Must stand between the input loop and the output loop: earlier, the inputs would read
    // silence; later, the new output would be wiped. The first n frames are enough, since nothing
    // beyond them was written this cycle.
    for (Device* m : members)
        if (m->loopback)
            for (std::uint32_t c = 0; c < m->ownOutputChannels; ++c)
                std::fill_n(m->plane(m->played.get(), c), n, 0.0f);

    // The procs share these buffers, so they start from silence; a proc that writes nothing then
    // leaves no remains of the last cycle.
    for (AudioBuffer& b : outputBuffers)
        if (b.data) std::memset(b.data, 0, b.byteSize);
    // One time stamp serves as now, input time and output time: the simulated device has no
    // latency.
    const AudioTimeStamp now{sampleTime, hostTime};
    for (const auto& [function, clientData] : procs)
        function(device->id, &now, &input, &now, &output, &now, clientData);

    // Takes the interleaved output apart into one plane per channel, both for lastOutput and, on a
    // loopback device, as input for the next cycle.
    for (const Slot& s : outputSlots) {
        Device& d = *s.device;
        float* last = d.plane(d.lastOutput.get(), s.channel);
        for (std::size_t k = 0; k < n; ++k)
            last[k] = s.base[k * s.stride];
        if (d.loopback) {
            float* into = d.plane(d.played.get(), s.channel);
            for (std::size_t k = 0; k < n; ++k)
                into[k] += last[k];
        }
    }
    for (Device* m : members)
        m->lastOutputFrames = frames;
    // Noted on the device that runs the IO, so for an aggregate the change is told of the
    // aggregate and not of its sub-devices.
    device->formats.note(frames, static_cast<std::uint32_t>(std::lround(rate)));
    sampleTime += static_cast<double>(frames);
    cycles.fetch_add(1, std::memory_order_relaxed);
}

// The scale is linear in decibels: 1 gives 0 dB, 0.5 gives minus half of kVolumeRangeDB, and 0
// gives minus the whole range.
float VirtualDeviceWorld::decibelsForScalar(float scalar) noexcept {
    return (std::clamp(scalar, 0.0f, 1.0f) - 1.0f) * kVolumeRangeDB;
}

// The inverse of decibelsForScalar. Values above 0 dB end at 1 and values below the range at 0;
// NaN passes through the clamp, so callers must refuse it first.
float VirtualDeviceWorld::scalarForDecibels(float db) noexcept {
    return std::clamp(1.0f + db / kVolumeRangeDB, 0.0f, 1.0f);
}

VirtualDeviceWorld::VirtualDeviceWorld(MainQueue& mainQueue, IOClock clock)
    : mainQueue_(mainQueue), clock_(clock) {}

VirtualDeviceWorld::~VirtualDeviceWorld() {
    // All IO stops before any device is freed, because an aggregate's context points into other
    // devices.
    for (auto& d : devices_)
        stopIO(*d);
    // Callbacks still in the main queue share this flag, so they stay silent even when they run
    // after the world is gone.
    for (auto& l : listeners_)
        *l.registered = false;
}

// --- The world ---

AudioObjectID VirtualDeviceWorld::addDevice(VirtualDeviceDescription description) {
    auto d = std::make_unique<Device>();
    d->id = nextID_++;
    d->name = std::move(description.name);
    d->uid = std::move(description.uid);
    d->ownInputStreams = std::move(description.inputStreams);
    d->ownOutputStreams = std::move(description.outputStreams);
    d->inputChannelNames = std::move(description.inputChannelNames);
    d->nominalRate = description.nominalSampleRate;
    d->rates = std::move(description.availableSampleRates);
    // The planes hold kMaxFramesPerCycle samples per channel, so a larger buffer would run from
    // one plane into the next; a size of 0 becomes 1.
    d->bufferFrames = std::clamp<std::uint32_t>(description.bufferFrameSize, 1, kMaxFramesPerCycle);
    d->loopback = description.loopback;
    // Counted only after the streams have been moved in, since channels() reads them; everything
    // below is sized from these counts.
    d->ownInputChannels = d->channels(true);
    d->ownOutputChannels = d->channels(false);

    const std::uint32_t outs = d->ownOutputChannels;
    // One more than the outputs, for the main control at element 0.
    d->volumes = std::make_unique<Device::Volume[]>(outs + 1);
    d->mutes = std::make_unique<Device::Mute[]>(outs + 1);
    for (const auto& [element, v] : description.volumes) {
        // A control described for an output the device lacks is dropped, as it would lie outside
        // the array.
        if (element > outs) continue;
        auto& slot = d->volumes[element];
        slot.present = true;
        slot.settable = v.settable;
        slot.decibels = v.decibels;
        slot.scalar.store(std::clamp(v.scalar, 0.0f, 1.0f));
    }
    for (const auto& [element, m] : description.mutes) {
        if (element > outs) continue;
        auto& slot = d->mutes[element];
        slot.present = true;
        slot.settable = m.settable;
        slot.value.store(m.value);
    }
    // Value-initialised, so each input is silent until setInputSignal is called.
    d->signals = std::make_unique<Device::Signal[]>(d->ownInputChannels);
    const std::size_t planes = static_cast<std::size_t>(outs) * kMaxFramesPerCycle;
    d->lastOutput = std::make_unique<float[]>(planes);
    if (d->loopback) d->played = std::make_unique<float[]>(planes);

    const AudioObjectID id = d->id;
    devices_.push_back(std::move(d));
    fire(kAudioObjectSystemObject, {kAudioHardwarePropertyDevices});
    // Applies only while there is no default. If an input-only device comes first, the default
    // stays unknown until a device with outputs is added.
    if (defaultOutput_.load() == kAudioObjectUnknown) chooseDefaultOutput();
    return id;
}

// Works from the outside in: stop the IO that touches the device, take it out of aggregates,
// silence its listeners, then free it. Freeing it any earlier would leave a running context or an
// aggregate with a dangling pointer.
bool VirtualDeviceWorld::removeDevice(AudioObjectID id) {
    Device* gone = find(id);
    if (!gone) return false;
    for (auto& d : devices_) {
        if (!d->io) continue;
        const auto& members = d->io->members;
        // Also catches an aggregate that is running on the device, not just the device's own IO.
        if (d.get() == gone || std::find(members.begin(), members.end(), gone) != members.end()) {
            stopIO(*d);
            // Clearing the flags keeps a later restartIO from reviving these procs; their owner
            // has to start them again.
            for (auto& p : d->procs)
                p.started = false;
        }
    }
    // Aggregates survive the loss of a sub-device and go on with fewer streams.
    for (auto& d : devices_)
        std::erase(d->subs, gone);
    // Erasing stops new callbacks, and the cleared flag silences those already queued.
    std::erase_if(listeners_, [id](const Listener& l) {
        if (l.object != id) return false;
        *l.registered = false;
        return true;
    });
    std::erase_if(devices_, [gone](const auto& d) { return d.get() == gone; });
    forget(id);
    fire(kAudioObjectSystemObject, {kAudioHardwarePropertyDevices});
    // Falls back to the first plain device with outputs, or to unknown if none is left.
    if (defaultOutput_.load() == id) chooseDefaultOutput();
    return true;
}

std::vector<AudioObjectID> VirtualDeviceWorld::deviceIDs() const {
    std::vector<AudioObjectID> ids;
    for (const auto& d : devices_)
        ids.push_back(d->id);
    return ids;
}

std::optional<AudioObjectID> VirtualDeviceWorld::deviceWithUID(std::string_view uid) const {
    for (const auto& d : devices_)
        if (d->uid && *d->uid == uid) return d->id;
    return std::nullopt;
}

void VirtualDeviceWorld::setDefaultOutputDevice(AudioObjectID device) {
    // The exchange returns the previous value, so listeners hear of a real change only and a
    // repeated call is quiet.
    if (defaultOutput_.exchange(device) != device)
        fire(kAudioObjectSystemObject, {kAudioHardwarePropertyDefaultOutputDevice});
}

AudioObjectID VirtualDeviceWorld::defaultOutputDevice() const noexcept {
    return defaultOutput_.load();
}

void VirtualDeviceWorld::setOutputVolume(AudioObjectID device, std::uint32_t element,
                                         float scalar) {
    Device* d = find(device);
    Device::Volume* v = d ? d->volume(element) : nullptr;
    // NaN would pass through the clamp unchanged and be stored. The settable flag is not consulted
    // here; it binds only setPropertyData.
    if (!v || std::isnan(scalar)) return;
    // Both sides are clamped, so setting 1.5 on a volume already at 1 counts as no change.
    if (v->scalar.exchange(std::clamp(scalar, 0.0f, 1.0f)) != std::clamp(scalar, 0.0f, 1.0f))
        fireVolume(*d, element);
}

void VirtualDeviceWorld::setOutputMute(AudioObjectID device, std::uint32_t element,
                                       std::uint32_t value) {
    Device* d = find(device);
    Device::Mute* m = d ? d->mute(element) : nullptr;
    if (m && m->value.exchange(value) != value)
        fire(device, {kAudioDevicePropertyMute, kAudioObjectPropertyScopeOutput, element});
}

// Takes a rate without checking the offered ranges, as setDeviceRate does. A running context keeps
// the rate it was built with until the next restartIO.
void VirtualDeviceWorld::setNominalSampleRate(AudioObjectID device, double rate) {
    Device* d = find(device);
    if (!d || d->nominalRate == rate) return;
    d->nominalRate = rate;
    fire(device, {kAudioDevicePropertyNominalSampleRate});
}

// Empty for an unknown device, for an aggregate, and for an element that has no volume control.
std::optional<float> VirtualDeviceWorld::outputVolume(AudioObjectID device,
                                                      std::uint32_t element) const {
    const Device* d = find(device);
    const Device::Volume* v = d ? d->volume(element) : nullptr;
    if (!v) return std::nullopt;
    return v->scalar.load();
}

std::optional<std::uint32_t> VirtualDeviceWorld::outputMute(AudioObjectID device,
                                                            std::uint32_t element) const {
    const Device* d = find(device);
    const Device::Mute* m = d ? d->mute(element) : nullptr;
    if (!m) return std::nullopt;
    return m->value.load();
}

std::optional<double> VirtualDeviceWorld::nominalSampleRate(AudioObjectID device) const {
    const Device* d = find(device);
    if (!d) return std::nullopt;
    return d->nominalRate;
}

void VirtualDeviceWorld::failCall(AudioCall call, OSStatus status,
                                  std::optional<AudioObjectID> object,
                                  std::optional<AudioPropertySelector> selector) {
    // An empty object or selector matches any. The entry applies to every matching call until
    // clearFailures, or until the object it names is removed.
    failures_.push_back({call, status, object, selector});
}

void VirtualDeviceWorld::clearFailures() {
    failures_.clear();
}

// Adds up all records that fit, where an empty object or selector fits any. Calls on objects that
// are gone are found under kAudioObjectUnknown.
std::size_t VirtualDeviceWorld::callCount(AudioCall call, std::optional<AudioObjectID> object,
                                          std::optional<AudioPropertySelector> selector) const {
    std::size_t n = 0;
    for (const auto& [key, count] : calls_) {
        const auto& [c, o, s] = key;
        if (c == call && (!object || *object == o) && (!selector || *selector == s)) n += count;
    }
    return n;
}

std::size_t VirtualDeviceWorld::listenerCount(AudioObjectID object,
                                              const AudioPropertyAddress& address) const {
    return static_cast<std::size_t>(
        std::count_if(listeners_.begin(), listeners_.end(), [&](const Listener& l) {
            return l.object == object && l.address == address;
        }));
}

void VirtualDeviceWorld::setServerAway(bool away) {
    // The count goes up only on a return from being away. From the start, away gives 0, back gives
    // 1, and back again leaves it at 1. Either call makes the count exist, and with it the server
    // properties.
    if (!away) serverAnswers_ = serverAnswers_.value_or(0) + (serverAway_ ? 1 : 0);
    else if (!serverAnswers_) serverAnswers_ = 0;
    serverAway_ = away;
    // Listeners cannot be added for the server properties, so a change in the device list is the
    // signal to read them again.
    fire(kAudioObjectSystemObject, {kAudioHardwarePropertyDevices});
}

void VirtualDeviceWorld::setAggregateOutputsComingUp(std::optional<std::uint32_t> visible) {
    // Counts output channels, not streams; the stream configuration of aggregates is cut to it,
    // and an empty value shows them whole.
    comingUpOutputs_ = visible;
}

void VirtualDeviceWorld::setAggregateRateOnStart(std::optional<double> rate) {
    // A list of one that repeats gives each start the same rate; an empty list leaves the rates
    // alone.
    setAggregateRatesOnStart(rate ? std::vector<double>{*rate} : std::vector<double>{}, true);
}

// Each start of an aggregate takes the next rate, through one index shared by all aggregates.
// Without `repeat`, starts after the last entry keep the rate they have.
void VirtualDeviceWorld::setAggregateRatesOnStart(std::vector<double> rates, bool repeat) {
    aggregateRatesOnStart_ = std::move(rates);
    nextAggregateRate_ = 0;
    repeatAggregateRates_ = repeat;
}

bool VirtualDeviceWorld::setRunningRateUnheard(AudioObjectID device, double rate) {
    Device* d = find(device);
    // Only with the manual clock, where no thread reads the plain `rate` field during the write.
    // The negated comparison refuses NaN along with zero and negative rates.
    if (clock_ != IOClock::manual || !d || !d->io || !(rate > 0.0)) return false;
    d->nominalRate = rate;
    // No listener is told here; the next cycle notes the rate, and checkCycleFormats then reports
    // it.
    d->io->rate = rate;
    return true;
}

// Turns what the cycles noted about their real frame count and rate into ordinary property
// changes.
void VirtualDeviceWorld::checkCycleFormats() {
    for (auto& d : devices_) {
        const CycleFormatWatch::Changes changed = d->formats.changes();
        if (changed.frames) fire(d->id, {kAudioDevicePropertyBufferFrameSize});
        if (changed.rate) fire(d->id, {kAudioDevicePropertyNominalSampleRate});
    }
}

void VirtualDeviceWorld::setCallObserver(std::function<void(AudioCall, AudioObjectID)> observer) {
    callObserver_ = std::move(observer);
}

bool VirtualDeviceWorld::setStreams(AudioObjectID device, std::vector<std::uint32_t> inputs,
                                    std::vector<std::uint32_t> outputs) {
    Device* d = find(device);
    // An aggregate takes its layout from its sub-devices, so it cannot be given one.
    if (!d || d->aggregate) return false;
    // IO that uses the device stops while its channels are laid out again.
    std::vector<Device*> users;
    // Looks through the members of running contexts, which finds the device's own IO as well as an
    // aggregate's. They must stop first, because their slots and cycles use the arrays replaced
    // below.
    for (auto& other : devices_) {
        if (!other->io) continue;
        const auto& members = other->io->members;
        if (std::find(members.begin(), members.end(), d) == members.end()) continue;
        stopIO(*other);
        users.push_back(other.get());
    }
    // The old arrays are only valid up to the old counts, so these are saved before the new layout
    // overwrites them.
    const std::uint32_t oldOuts = d->ownOutputChannels, oldIns = d->ownInputChannels;
    d->ownInputStreams = std::move(inputs);
    d->ownOutputStreams = std::move(outputs);
    d->ownInputChannels = d->channels(true);
    d->ownOutputChannels = d->channels(false);
    const std::uint32_t outs = d->ownOutputChannels;
    // Controls and signals of the channels that remain stay as they were.
    auto volumes = std::make_unique<Device::Volume[]>(outs + 1);
    auto mutes = std::make_unique<Device::Mute[]>(outs + 1);
    // Inclusive, because element 0 is the main control. Going from 4 outputs to 2 keeps elements
    // 0, 1 and 2; going from 2 to 4 leaves elements 3 and 4 without controls.
    for (std::uint32_t e = 0; e <= std::min(outs, oldOuts); ++e) {
        volumes[e].present = d->volumes[e].present;
        volumes[e].settable = d->volumes[e].settable;
        volumes[e].decibels = d->volumes[e].decibels;
        // Copied field by field, since a struct holding an atomic cannot be assigned.
        volumes[e].scalar.store(d->volumes[e].scalar.load());
        mutes[e].present = d->mutes[e].present;
        mutes[e].settable = d->mutes[e].settable;
        mutes[e].value.store(d->mutes[e].value.load());
    }
    auto signals = std::make_unique<Device::Signal[]>(d->ownInputChannels);
    // Signals count channels from 0 and have no main element, so this bound is exclusive.
    for (std::uint32_t c = 0; c < std::min(d->ownInputChannels, oldIns); ++c) {
        signals[c].amplitude.store(d->signals[c].amplitude.load());
        signals[c].frequency.store(d->signals[c].frequency.load());
    }
    d->volumes = std::move(volumes);
    d->mutes = std::move(mutes);
    d->signals = std::move(signals);
    const std::size_t planes = static_cast<std::size_t>(outs) * kMaxFramesPerCycle;
    d->lastOutput = std::make_unique<float[]>(planes);
    // The new planes hold nothing yet, so lastOutput has to report no samples until a cycle has
    // run.
    d->lastOutputFrames = 0;
    if (d->loopback) d->played = std::make_unique<float[]>(planes);
    // stopIO left the started flags alone, so the same procs go on, now with buffers for the new
    // layout.
    for (Device* u : users)
        restartIO(*u);
    fire(kAudioObjectSystemObject, {kAudioHardwarePropertyDevices});
    return true;
}

const AudioDictionary* VirtualDeviceWorld::aggregateDescription(AudioObjectID aggregate) const {
    const Device* d = find(aggregate);
    // Points into the device, so the result is valid only as long as the aggregate exists.
    return d && d->aggregate ? &d->description : nullptr;
}

std::vector<AudioObjectID> VirtualDeviceWorld::subDevices(AudioObjectID aggregate) const {
    std::vector<AudioObjectID> ids;
    if (const Device* d = find(aggregate))
        for (const Device* s : d->subs)
            ids.push_back(s->id);
    return ids;
}

void VirtualDeviceWorld::setInputSignal(AudioObjectID device, std::uint32_t channel,
                                        TestSignal signal) {
    Device* d = find(device);
    // Channels count from 0 here, and the signal belongs to a plain device; for an aggregate, set
    // it on the sub-device that owns the channel.
    if (!d || d->aggregate || channel >= d->ownInputChannels) return;
    d->signals[channel].amplitude.store(signal.amplitude, std::memory_order_relaxed);
    d->signals[channel].frequency.store(signal.frequency, std::memory_order_relaxed);
}

// Runs one cycle of each running device in turn, so devices advance side by side. Two running
// devices and 3 cycles give a result of 6.
std::size_t VirtualDeviceWorld::runCycles(int cycles) {
    // With the realtime clock the IO threads run the cycles, and running them here too would put
    // two threads in one context.
    if (clock_ != IOClock::manual) return 0;
    // Collected once for the whole run, so the procs called below must not start or stop devices:
    // that would replace a context this list still points to.
    std::vector<IOContext*> running;
    for (auto& d : devices_)
        if (d->io) running.push_back(d->io.get());
    std::size_t ran = 0;
    for (int i = 0; i < cycles; ++i) {
        for (IOContext* io : running) {
            // Host time in nanoseconds, derived from the samples run: 48000 samples at 48000 Hz
            // give 1e9.
            io->cycle(static_cast<std::uint64_t>(io->sampleTime / io->rate * 1e9));
            ++ran;
        }
    }
    return ran;
}

// Tells of the device's own IO only. A sub-device that a running aggregate uses returns false
// unless it is that IO's own device.
bool VirtualDeviceWorld::isRunning(AudioObjectID device) const {
    const Device* d = find(device);
    return d && d->io;
}

std::uint64_t VirtualDeviceWorld::cyclesRun(AudioObjectID device) const {
    const Device* d = find(device);
    if (!d) return 0;
    // The live count starts again from 0 with each context, so the earlier contexts' cycles are
    // added.
    return d->pastCycles + (d->io ? d->io->cycles.load(std::memory_order_relaxed) : 0);
}

std::vector<float> VirtualDeviceWorld::lastOutput(AudioObjectID device,
                                                  std::uint32_t channel) const {
    const Device* d = find(device);
    if (!d || d->aggregate || channel >= d->ownOutputChannels) return {};
    // A realtime thread may be writing the planes at this moment, so they can be read only once
    // the IO that uses the device has stopped.
    if (clock_ == IOClock::realtime && d->usedBy) return {};
    const float* p = d->plane(d->lastOutput.get(), channel);
    return std::vector<float>(p, p + d->lastOutputFrames);
}

// --- Helpers ---

VirtualDeviceWorld::Device* VirtualDeviceWorld::find(AudioObjectID id) const {
    // Devices are held through pointers, so a result stays valid when others are added and ends
    // only when its own device is removed.
    for (const auto& d : devices_)
        if (d->id == id) return d.get();
    return nullptr;
}

const VirtualDeviceWorld::Failure*
VirtualDeviceWorld::failure(AudioCall call, AudioObjectID object,
                            AudioPropertySelector selector) const {
    // The first match in the order of the failCall calls wins, so an early general entry hides a
    // later specific one.
    for (const Failure& f : failures_)
        if (f.call == call && (!f.object || *f.object == object) &&
            (!f.selector || *f.selector == selector))
            return &f;
    return nullptr;
}

// Service calls come here before failure() is asked, so calls that are made to fail are counted
// too.
void VirtualDeviceWorld::note(AudioCall call, AudioObjectID object,
                              AudioPropertySelector selector) {
    // Ids are never reused, so calls on an object that does not exist are counted together;
    // otherwise every aggregate of every engine start would keep records forever.
    if (object != kAudioObjectSystemObject && !find(object)) object = kAudioObjectUnknown;
    ++calls_[{call, object, selector}];
    // The observer is given the id as counted, so it sees kAudioObjectUnknown for an object that
    // does not exist.
    if (callObserver_) callObserver_(call, object);
}

// Moves the counts of a removed object to kAudioObjectUnknown, so totals asked for without an
// object do not change.
void VirtualDeviceWorld::forget(AudioObjectID id) {
    for (auto it = calls_.begin(); it != calls_.end();) {
        const auto& [call, object, selector] = it->first;
        if (object != id) {
            ++it;
            continue;
        }
        calls_[{call, kAudioObjectUnknown, selector}] += it->second;
        it = calls_.erase(it);
    }
    // Entries without an object are kept, as an empty value never equals an id.
    std::erase_if(failures_, [id](const Failure& f) { return f.object == id; });
}

void VirtualDeviceWorld::fire(AudioObjectID object, const AudioPropertyAddress& address) {
    for (const Listener& l : listeners_) {
        // The address has to match in selector, scope and element: a listener on the volume of
        // element 1 hears nothing about element 0.
        if (l.object != object || !(l.address == address)) continue;
        // Queued with copies of all it needs, so it depends neither on the listener list nor on
        // the caller's address once it runs.
        mainQueue_.post([block = l.block, registered = l.registered, address] {
            // A listener removed after this was queued hears nothing more.
            if (*registered) (*block)(1, &address);
        });
    }
}

void VirtualDeviceWorld::fireVolume(Device& device, std::uint32_t element) {
    fire(device.id, {kAudioDevicePropertyVolumeScalar, kAudioObjectPropertyScopeOutput, element});
    // Scalar and decibels are two views of one stored value, so a change in it is a change in
    // both. The element must have a volume, which the callers have checked.
    if (device.volume(element)->decibels)
        fire(device.id,
             {kAudioDevicePropertyVolumeDecibels, kAudioObjectPropertyScopeOutput, element});
}

// Takes the first plain device with outputs in list order. Aggregates are passed over here, though
// a caller may still choose one through setPropertyData.
void VirtualDeviceWorld::chooseDefaultOutput() {
    AudioObjectID chosen = kAudioObjectUnknown;
    for (const auto& d : devices_) {
        if (!d->aggregate && d->ownOutputChannels > 0) {
            chosen = d->id;
            break;
        }
    }
    setDefaultOutputDevice(chosen);
}

// The one test of which addresses a device answers. The get, set and settable calls below
// dereference volumes, mutes and names on the strength of it, so a new selector there has to be
// described here first.
bool VirtualDeviceWorld::propertyExists(const Device& d, const AudioPropertyAddress& a) const {
    const bool global =
        a.scope == kAudioObjectPropertyScopeGlobal && a.element == kAudioObjectPropertyElementMain;
    switch (a.selector) {
    case kAudioDevicePropertyDeviceUID:
        return global && d.uid.has_value();
    case kAudioObjectPropertyName:
        return global && d.name.has_value();
    case kAudioDevicePropertyStreamConfiguration:
        return (a.scope == kAudioObjectPropertyScopeInput ||
                a.scope == kAudioObjectPropertyScopeOutput) &&
               a.element == kAudioObjectPropertyElementMain;
    case kAudioObjectPropertyElementName:
        // Channel names count from 1. The upper bound hides names left over from channels that
        // setStreams has taken away.
        return a.scope == kAudioObjectPropertyScopeInput && !d.aggregate &&
               d.inputChannelNames.count(a.element) && a.element >= 1 &&
               a.element <= d.ownInputChannels;
    case kAudioDevicePropertyNominalSampleRate:
    case kAudioDevicePropertyAvailableNominalSampleRates:
    case kAudioDevicePropertyBufferFrameSize:
        return global;
    case kAudioDevicePropertyVolumeScalar:
        // The conversion to bool is the whole test: volume() returns null for an aggregate, an
        // element out of range or a missing control.
        return a.scope == kAudioObjectPropertyScopeOutput && d.volume(a.element);
    case kAudioDevicePropertyVolumeDecibels:
        return a.scope == kAudioObjectPropertyScopeOutput && d.volume(a.element) &&
               d.volume(a.element)->decibels;
    case kAudioDevicePropertyMute:
        return a.scope == kAudioObjectPropertyScopeOutput && d.mute(a.element);
    default:
        return false;
    }
}

OSStatus VirtualDeviceWorld::setDeviceRate(Device& d, double rate) {
    // Setting the present rate succeeds without a notice, even when no range offers it.
    if (rate == d.nominalRate) return kAudioStatusOK;
    // Rates are offered as inclusive ranges: 44100 to 48000 also accepts 46000, while one fixed
    // rate is a range with equal ends.
    const bool offered = std::any_of(d.rates.begin(), d.rates.end(), [rate](const auto& r) {
        return r.minimum <= rate && rate <= r.maximum;
    });
    if (!offered) return kAudioStatusIllegalOperation;
    d.nominalRate = rate;
    fire(d.id, {kAudioDevicePropertyNominalSampleRate});
    return kAudioStatusOK;
}

// --- AudioObjectService: properties ---

namespace {
bool isSystemProperty(const AudioPropertyAddress& a) {
    return (a.selector == kAudioHardwarePropertyDevices ||
            a.selector == kAudioHardwarePropertyDefaultOutputDevice) &&
           a.scope == kAudioObjectPropertyScopeGlobal &&
           a.element == kAudioObjectPropertyElementMain;
}
} // namespace

bool VirtualDeviceWorld::isServerProperty(const AudioPropertyAddress& a) const {
    // These properties do not exist until setServerAway has been called once; before that the
    // world acts like a server without them.
    return serverAnswers_ &&
           (a.selector == kAudioHardwarePropertyServerIsAlive ||
            a.selector == kAudioHardwarePropertyServerAnswers) &&
           a.scope == kAudioObjectPropertyScopeGlobal && a.element == kAudioObjectPropertyElementMain;
}

bool VirtualDeviceWorld::hasProperty(AudioObjectID object, const AudioPropertyAddress& address) {
    note(AudioCall::hasProperty, object, address.selector);
    // This call has no status to return, so a planned failure shows as a missing property.
    if (failure(AudioCall::hasProperty, object, address.selector)) return false;
    if (object == kAudioObjectSystemObject) return isSystemProperty(address) || isServerProperty(address);
    const Device* d = find(object);
    return d && propertyExists(*d, address);
}

OSStatus VirtualDeviceWorld::isPropertySettable(AudioObjectID object,
                                                const AudioPropertyAddress& address,
                                                bool& settable) {
    // Set first, so that each early return leaves a defined answer.
    settable = false;
    note(AudioCall::isPropertySettable, object, address.selector);
    if (auto* f = failure(AudioCall::isPropertySettable, object, address.selector))
        return f->status;
    if (object == kAudioObjectSystemObject) {
        if (!isSystemProperty(address)) return kAudioStatusUnknownProperty;
        // The device list can only be read; the default output is the one system property that can
        // be set.
        settable = address.selector == kAudioHardwarePropertyDefaultOutputDevice;
        return kAudioStatusOK;
    }
    const Device* d = find(object);
    if (!d) return kAudioStatusBadObject;
    if (!propertyExists(*d, address)) return kAudioStatusUnknownProperty;
    switch (address.selector) {
    case kAudioDevicePropertyNominalSampleRate:
        settable = true;
        break;
    case kAudioDevicePropertyVolumeScalar:
    case kAudioDevicePropertyVolumeDecibels:
        settable = d->volume(address.element)->settable;
        break;
    case kAudioDevicePropertyMute:
        settable = d->mute(address.element)->settable;
        break;
    // The remaining properties exist but are read-only: the call succeeds with settable still
    // false.
    default:
        break;
    }
    return kAudioStatusOK;
}

OSStatus VirtualDeviceWorld::getPropertyDataSize(AudioObjectID object,
                                                 const AudioPropertyAddress& address,
                                                 std::uint32_t& byteSize) {
    byteSize = 0;
    note(AudioCall::getPropertyDataSize, object, address.selector);
    if (auto* f = failure(AudioCall::getPropertyDataSize, object, address.selector))
        return f->status;
    if (object == kAudioObjectSystemObject) {
        if (isServerProperty(address)) {
            byteSize = sizeof(std::uint32_t);
            return kAudioStatusOK;
        }
        if (!isSystemProperty(address)) return kAudioStatusUnknownProperty;
        // The size for the devices present now. If the list grows before it is read, writeList
        // cuts it to the buffer.
        byteSize = address.selector == kAudioHardwarePropertyDevices
                       ? static_cast<std::uint32_t>(devices_.size() * sizeof(AudioObjectID))
                       : sizeof(AudioObjectID);
        return kAudioStatusOK;
    }
    const Device* d = find(object);
    if (!d) return kAudioStatusBadObject;
    if (!propertyExists(*d, address)) return kAudioStatusUnknownProperty;
    switch (address.selector) {
    case kAudioDevicePropertyDeviceUID:
    case kAudioObjectPropertyName:
    case kAudioObjectPropertyElementName:
        byteSize = sizeof(AudioStringRef);
        break;
    case kAudioDevicePropertyStreamConfiguration: {
        const bool input = address.scope == kAudioObjectPropertyScopeInput;
        std::uint32_t count = static_cast<std::uint32_t>(d->streams(input).size());
        if (!input && d->aggregate && comingUpOutputs_) {
            // Counts the streams that hold the visible channels, the last perhaps only in part.
            // Streams {2, 2, 2} with 3 visible: the first leaves 1, the second leaves 0, so 2 are
            // kept.
            std::uint32_t left = *comingUpOutputs_, kept = 0;
            for (std::uint32_t s : d->streams(false)) {
                if (left == 0) break;
                left -= std::min(left, s);
                ++kept;
            }
            count = kept;
        }
        byteSize = static_cast<std::uint32_t>(audioBufferListByteSize(count));
        break;
    }
    case kAudioDevicePropertyNominalSampleRate:
        byteSize = sizeof(double);
        break;
    case kAudioDevicePropertyAvailableNominalSampleRates:
        byteSize = static_cast<std::uint32_t>(d->rates.size() * sizeof(AudioValueRange));
        break;
    // Buffer size, both volume forms and mute are left, and each is a 4-byte value.
    default:
        byteSize = 4;
        break;
    }
    return kAudioStatusOK;
}

OSStatus VirtualDeviceWorld::getPropertyData(AudioObjectID object,
                                             const AudioPropertyAddress& address,
                                             std::uint32_t& byteSize, void* data) {
    note(AudioCall::getPropertyData, object, address.selector);
    if (auto* f = failure(AudioCall::getPropertyData, object, address.selector)) {
        // The size is set to 0 on failure, so a caller that overlooks the status finds no bytes to
        // read.
        byteSize = 0;
        return f->status;
    }
    if (object == kAudioObjectSystemObject) {
        if (isServerProperty(address))
            return writeValue(byteSize, data,
                              address.selector == kAudioHardwarePropertyServerAnswers
                                  ? *serverAnswers_
                                  : std::uint32_t{serverAway_ ? 0u : 1u});
        if (!isSystemProperty(address)) {
            byteSize = 0;
            return kAudioStatusUnknownProperty;
        }
        if (address.selector == kAudioHardwarePropertyDevices)
            return writeList(byteSize, data, deviceIDs());
        return writeValue(byteSize, data, defaultOutput_.load());
    }
    const Device* d = find(object);
    if (!d || !propertyExists(*d, address)) {
        byteSize = 0;
        // One exit for two cases: a missing device is a bad object, and a present one lacks the
        // property.
        return d ? kAudioStatusUnknownProperty : kAudioStatusBadObject;
    }
    switch (address.selector) {
    case kAudioDevicePropertyDeviceUID:
        return writeString(byteSize, data, *d->uid);
    case kAudioObjectPropertyName:
        return writeString(byteSize, data, *d->name);
    case kAudioObjectPropertyElementName:
        return writeString(byteSize, data, d->inputChannelNames.at(address.element));
    case kAudioDevicePropertyStreamConfiguration: {
        const bool input = address.scope == kAudioObjectPropertyScopeInput;
        std::vector<std::uint32_t> streams = d->streams(input);
        // Has to cut as getPropertyDataSize does, or the size it gave would not fit this answer.
        // Streams {2, 2, 2} with 3 visible become {2, 1}.
        if (!input && d->aggregate && comingUpOutputs_) {
            std::vector<std::uint32_t> visible;
            std::uint32_t left = *comingUpOutputs_;
            for (std::uint32_t s : streams) {
                if (left == 0) break;
                visible.push_back(std::min(left, s));
                left -= visible.back();
            }
            streams = visible;
        }
        const auto count = static_cast<std::uint32_t>(streams.size());
        // A stream configuration is not shortened as the plain lists are: a buffer too small for
        // all streams is refused.
        if (!data || byteSize < audioBufferListByteSize(count)) {
            byteSize = 0;
            return kAudioStatusBadPropertySize;
        }
        // The header and its buffer array share the caller's one block, with the array right
        // behind the header, so `buffers` points into that same memory.
        auto* header = static_cast<AudioBufferList*>(data);
        auto* buffers =
            reinterpret_cast<AudioBuffer*>(static_cast<char*>(data) + sizeof(AudioBufferList));
        header->count = count;
        header->buffers = buffers;
        // Only the channel counts matter here; there is no audio, hence size 0 and a null pointer.
        for (std::uint32_t i = 0; i < count; ++i)
            buffers[i] = AudioBuffer{streams[i], 0, nullptr};
        byteSize = static_cast<std::uint32_t>(audioBufferListByteSize(count));
        return kAudioStatusOK;
    }
    case kAudioDevicePropertyNominalSampleRate:
        return writeValue(byteSize, data, d->nominalRate);
    case kAudioDevicePropertyAvailableNominalSampleRates:
        return writeList(byteSize, data, d->rates);
    case kAudioDevicePropertyBufferFrameSize:
        return writeValue(byteSize, data, d->bufferFrames);
    case kAudioDevicePropertyVolumeScalar:
        return writeValue(byteSize, data, d->volume(address.element)->scalar.load());
    case kAudioDevicePropertyVolumeDecibels:
        // Decibels are worked out from the stored scalar at each read, so the two can never drift
        // apart.
        return writeValue(byteSize, data,
                          decibelsForScalar(d->volume(address.element)->scalar.load()));
    case kAudioDevicePropertyMute:
        return writeValue(byteSize, data, d->mute(address.element)->value.load());
    default:
        byteSize = 0;
        return kAudioStatusUnknownProperty;
    }
}

OSStatus VirtualDeviceWorld::setPropertyData(AudioObjectID object,
                                             const AudioPropertyAddress& address,
                                             std::uint32_t byteSize, const void* data) {
    note(AudioCall::setPropertyData, object, address.selector);
    if (auto* f = failure(AudioCall::setPropertyData, object, address.selector)) return f->status;
    if (object == kAudioObjectSystemObject) {
        if (!isSystemProperty(address)) return kAudioStatusUnknownProperty;
        if (address.selector != kAudioHardwarePropertyDefaultOutputDevice)
            return kAudioStatusIllegalOperation;
        AudioObjectID target = kAudioObjectUnknown;
        if (!readValue(byteSize, data, target)) return kAudioStatusBadPropertySize;
        const Device* d = find(target);
        // The target must exist and have outputs. Aggregates qualify, since channels() adds up
        // their sub-devices.
        if (!d || d->channels(false) == 0) return kAudioStatusIllegalOperation;
        setDefaultOutputDevice(target);
        return kAudioStatusOK;
    }
    Device* d = find(object);
    if (!d) return kAudioStatusBadObject;
    if (!propertyExists(*d, address)) return kAudioStatusUnknownProperty;
    switch (address.selector) {
    case kAudioDevicePropertyNominalSampleRate: {
        double rate = 0.0;
        if (!readValue(byteSize, data, rate)) return kAudioStatusBadPropertySize;
        return setDeviceRate(*d, rate);
    }
    case kAudioDevicePropertyVolumeScalar:
    case kAudioDevicePropertyVolumeDecibels: {
        Device::Volume* v = d->volume(address.element);
        float value = 0.0f;
        // Tested before the data, so a read-only control gives the same status whatever size was
        // passed.
        if (!v->settable) return kAudioStatusIllegalOperation;
        if (!readValue(byteSize, data, value)) return kAudioStatusBadPropertySize;
        // Refused before conversion and clamp, as both would let NaN through to the stored volume.
        if (std::isnan(value)) return kAudioStatusIllegalOperation;
        if (address.selector == kAudioDevicePropertyVolumeDecibels)
            value = scalarForDecibels(value);
        value = std::clamp(value, 0.0f, 1.0f);
        // Compared after clamping, so writing 2.0 to a volume already at 1 tells nobody.
        // fireVolume reports both forms, whichever was written.
        if (v->scalar.exchange(value) != value) fireVolume(*d, address.element);
        return kAudioStatusOK;
    }
    case kAudioDevicePropertyMute: {
        Device::Mute* m = d->mute(address.element);
        std::uint32_t value = 0;
        if (!m->settable) return kAudioStatusIllegalOperation;
        if (!readValue(byteSize, data, value)) return kAudioStatusBadPropertySize;
        if (m->value.exchange(value) != value) fire(object, address);
        return kAudioStatusOK;
    }
    // The property exists, or propertyExists would have ended the call, but it cannot be written.
    default:
        return kAudioStatusIllegalOperation;
    }
}

OSStatus VirtualDeviceWorld::addPropertyListener(AudioObjectID object,
                                                 const AudioPropertyAddress& address,
                                                 const PropertyListener& listener) {
    note(AudioCall::addPropertyListener, object, address.selector);
    if (auto* f = failure(AudioCall::addPropertyListener, object, address.selector))
        return f->status;
    // Refuses a null listener as well as one that holds no function, because the queued callback
    // calls it without another check.
    if (!listener || !*listener) return kAudioStatusIllegalOperation;
    if (object == kAudioObjectSystemObject) {
        if (!isSystemProperty(address)) return kAudioStatusUnknownProperty;
    } else {
        const Device* d = find(object);
        if (!d) return kAudioStatusBadObject;
        if (!propertyExists(*d, address)) return kAudioStatusUnknownProperty;
    }
    // The flag is shared with each queued callback, so removal can silence them without searching
    // the queue. Adding the same listener twice makes two entries, and both are called.
    listeners_.push_back({object, address, listener, std::make_shared<bool>(true)});
    return kAudioStatusOK;
}

OSStatus VirtualDeviceWorld::removePropertyListener(AudioObjectID object,
                                                    const AudioPropertyAddress& address,
                                                    const PropertyListener& listener) {
    note(AudioCall::removePropertyListener, object, address.selector);
    if (auto* f = failure(AudioCall::removePropertyListener, object, address.selector))
        return f->status;
    if (object != kAudioObjectSystemObject && !find(object)) return kAudioStatusBadObject;
    auto it = std::find_if(listeners_.begin(), listeners_.end(), [&](const Listener& l) {
        // Needs the same object, address and listener that were added. One call removes one entry,
        // so a listener added twice has to be removed twice.
        return l.object == object && l.address == address && l.block == listener;
    });
    if (it == listeners_.end()) return kAudioStatusIllegalOperation;
    *it->registered = false;
    listeners_.erase(it);
    return kAudioStatusOK;
}

// --- AudioObjectService: aggregates ---

OSStatus VirtualDeviceWorld::createAggregateDevice(const AudioDictionary& description,
                                                   AudioObjectID& device) {
    device = kAudioObjectUnknown;
    // The aggregate has no id yet, so the call is counted on the system object, with selector 0
    // because no property is involved.
    note(AudioCall::createAggregateDevice, kAudioObjectSystemObject, 0);
    if (auto* f = failure(AudioCall::createAggregateDevice, kAudioObjectSystemObject, 0))
        return f->status;
    const std::string* uid = description.text("uid");
    // The uid has to be present, not empty and not in use by another device, since deviceWithUID
    // returns the first match.
    if (!uid || uid->empty() || deviceWithUID(*uid)) return kAudioStatusIllegalOperation;

    auto d = std::make_unique<Device>();
    d->id = nextID_++;
    d->aggregate = true;
    d->description = description;
    d->uid = *uid;
    if (const std::string* name = description.text("name")) d->name = *name;
    // Sub-devices that are not present are left out, as the system does.
    if (const AudioDictionaryList* subs = description.list("subdevices")) {
        for (const AudioDictionary& sub : *subs) {
            const std::string* subUID = sub.text("uid");
            if (!subUID) continue;
            // Only plain devices are accepted, so aggregates cannot nest. The order in the
            // description becomes the channel order.
            for (const auto& candidate : devices_)
                if (!candidate->aggregate && candidate->uid == *subUID) {
                    d->subs.push_back(candidate.get());
                    break;
                }
        }
    }
    // The first sub-device sets the clock unless "master" names another that is present; a name
    // that is not found changes nothing.
    const Device* clock = d->subs.empty() ? nullptr : d->subs.front();
    if (const std::string* master = description.text("master"))
        for (const Device* s : d->subs)
            if (s->uid == *master) clock = s;
    // Copied once, so later changes to the sub-device are not followed. Without any sub-devices
    // the defaults stay: 48000 Hz, 512 frames and no offered rates.
    if (clock) {
        d->nominalRate = clock->nominalRate;
        d->rates = clock->rates;
        d->bufferFrames = clock->bufferFrames;
    }
    // One empty slot each, as volume() and mute() refuse an aggregate anyway. The signals and
    // planes stay null, so code that reads them must rule out aggregates first.
    d->volumes = std::make_unique<Device::Volume[]>(1);
    d->mutes = std::make_unique<Device::Mute[]>(1);

    device = d->id;
    devices_.push_back(std::move(d));
    fire(kAudioObjectSystemObject, {kAudioHardwarePropertyDevices});
    return kAudioStatusOK;
}

OSStatus VirtualDeviceWorld::destroyAggregateDevice(AudioObjectID device) {
    note(AudioCall::destroyAggregateDevice, device, 0);
    if (auto* f = failure(AudioCall::destroyAggregateDevice, device, 0)) return f->status;
    const Device* d = find(device);
    if (!d) return kAudioStatusBadObject;
    if (!d->aggregate) return kAudioStatusIllegalOperation;
    // removeDevice also stops the IO and drops the listeners; `d` is dangling afterwards and must
    // not be used.
    removeDevice(device);
    return kAudioStatusOK;
}

// --- AudioObjectService: IO procs ---

OSStatus VirtualDeviceWorld::createIOProcID(AudioObjectID device, AudioDeviceIOProc proc,
                                            void* clientData, AudioIOProcID& procID) {
    procID = 0;
    note(AudioCall::createIOProcID, device, 0);
    if (auto* f = failure(AudioCall::createIOProcID, device, 0)) return f->status;
    Device* d = find(device);
    if (!d) return kAudioStatusBadObject;
    if (!proc) return kAudioStatusIllegalOperation;
    // One counter serves all devices, so a proc id used on the wrong device is not found there.
    procID = nextProcID_++;
    // The proc is not called yet; startDevice has to mark it and rebuild the context first.
    d->procs.push_back({procID, proc, clientData});
    return kAudioStatusOK;
}

OSStatus VirtualDeviceWorld::startDevice(AudioObjectID device, AudioIOProcID procID) {
    note(AudioCall::startDevice, device, 0);
    if (auto* f = failure(AudioCall::startDevice, device, 0)) return f->status;
    Device* d = find(device);
    if (!d) return kAudioStatusBadObject;
    auto p = std::find_if(d->procs.begin(), d->procs.end(),
                          [procID](const auto& x) { return x.id == procID; });
    if (p == d->procs.end()) return kAudioStatusIllegalOperation;
    // Returning here spares the running procs a needless restart.
    if (p->started) return kAudioStatusOK;
    // Another running device already owns one of the streams this IO would use.
    const std::vector<Device*> members = d->aggregate ? d->subs : std::vector<Device*>{d};
    // Comes before any change, so a busy answer leaves the device as it was. A second proc on a
    // running device passes, because its streams already belong to this same context.
    for (const Device* m : members)
        if (m->usedBy && m->usedBy != d->io.get()) return kAudioStatusBusy;
    p->started = true;
    // Wraps the index when the rates repeat: with two rates, the third start has index 2 and takes
    // entry 0 again.
    if (d->aggregate && repeatAggregateRates_ && !aggregateRatesOnStart_.empty())
        nextAggregateRate_ %= aggregateRatesOnStart_.size();
    // Stands before restartIO, so the new context is built with this rate. It imitates a device
    // that comes up at another rate than the one it showed.
    if (d->aggregate && nextAggregateRate_ < aggregateRatesOnStart_.size()) {
        const double rate = aggregateRatesOnStart_[nextAggregateRate_++];
        if (d->nominalRate != rate) {
            d->nominalRate = rate;
            fire(d->id, {kAudioDevicePropertyNominalSampleRate});
        }
    }
    // Builds a new context for all started procs, so those already running see the sample time
    // begin again at 0.
    restartIO(*d);
    return kAudioStatusOK;
}

OSStatus VirtualDeviceWorld::stopDevice(AudioObjectID device, AudioIOProcID procID) {
    note(AudioCall::stopDevice, device, 0);
    if (auto* f = failure(AudioCall::stopDevice, device, 0)) return f->status;
    Device* d = find(device);
    if (!d) return kAudioStatusBadObject;
    auto p = std::find_if(d->procs.begin(), d->procs.end(),
                          [procID](const auto& x) { return x.id == procID; });
    if (p == d->procs.end()) return kAudioStatusIllegalOperation;
    if (!p->started) return kAudioStatusOK;
    p->started = false;
    // The procs still started go on in a new context; if none is left, restartIO only stops.
    restartIO(*d);
    return kAudioStatusOK;
}

OSStatus VirtualDeviceWorld::destroyIOProcID(AudioObjectID device, AudioIOProcID procID) {
    note(AudioCall::destroyIOProcID, device, 0);
    if (auto* f = failure(AudioCall::destroyIOProcID, device, 0)) return f->status;
    Device* d = find(device);
    if (!d) return kAudioStatusBadObject;
    auto p = std::find_if(d->procs.begin(), d->procs.end(),
                          [procID](const auto& x) { return x.id == procID; });
    if (p == d->procs.end()) return kAudioStatusIllegalOperation;
    // Saved now, because the erase below invalidates `p`.
    const bool wasStarted = p->started;
    d->procs.erase(p);
    // The running context holds its own copy of the function pointer, so it has to be replaced
    // before the caller may free the client data.
    if (wasStarted) restartIO(*d);
    return kAudioStatusOK;
}

// Does nothing when no IO runs. It leaves the started flags as they are, so a caller that does not
// want a restart has to clear them.
void VirtualDeviceWorld::stopIO(Device& d) {
    if (!d.io) return;
    // The thread ends first, so no cycle is under way when the streams are released, the count is
    // read and the context is freed.
    if (d.io->thread) d.io->thread->stop();
    for (Device* m : d.io->members)
        m->usedBy = nullptr;
    d.pastCycles += d.io->cycles.load();
    d.io.reset();
}

void VirtualDeviceWorld::restartIO(Device& d) {
    // The old context goes before the new one is built: the members change owner, and the two must
    // not write the same planes.
    stopIO(d);
    auto io = std::make_unique<IOContext>();
    for (const auto& p : d.procs)
        if (p.started) io->procs.emplace_back(p.function, p.clientData);
    // With no proc started the device stays without a context, which is what isRunning reports.
    if (io->procs.empty()) return;

    io->device = &d;
    io->members = d.aggregate ? d.subs : std::vector<Device*>{&d};
    io->frames = d.bufferFrames;
    // The cycles and runCycles divide by the rate, so one that is zero, negative or NaN is
    // replaced.
    io->rate = d.nominalRate > 0.0 ? d.nominalRate : 48000.0;
    io->defaultOutput = &defaultOutput_;
    io->player = &player_;

    // One block holds all the streams: stereo in and out at 512 frames takes 4 × 512 = 2048
    // floats.
    std::size_t samples = 0;
    for (const Device* m : io->members)
        samples +=
            static_cast<std::size_t>(m->ownInputChannels + m->ownOutputChannels) * io->frames;
    io->storage = std::make_unique<float[]>(std::max<std::size_t>(samples, 1));
    float* next = io->storage.get();
    // Inputs come first, then outputs, each by member and stream. The procs see the streams in
    // this order, which matches what the stream configuration reports.
    for (bool input : {true, false}) {
        auto& buffers = input ? io->inputBuffers : io->outputBuffers;
        auto& slots = input ? io->inputSlots : io->outputSlots;
        for (Device* m : io->members) {
            // Counts through all streams of one member, since signals and planes are indexed by
            // device channel and not by stream.
            std::uint32_t channel = 0;
            for (std::uint32_t width : input ? m->ownInputStreams : m->ownOutputStreams) {
                // Bytes at 4 per float: a stereo stream of 512 frames takes 2 × 512 × 4 = 4096.
                buffers.push_back({width, width * io->frames * 4u, next});
                // Channels of one stream lie interleaved, one float apart. For streams {2, 2}, the
                // second gives channels 2 and 3, based at next and next + 1 with a stride of 2.
                for (std::uint32_t c = 0; c < width; ++c)
                    slots.push_back({m, channel++, next + c, width});
                next += static_cast<std::size_t>(width) * io->frames;
            }
        }
    }
    // Set only once the vectors are complete, because growing them could move the storage these
    // lists point to.
    io->input = {static_cast<std::uint32_t>(io->inputBuffers.size()), io->inputBuffers.data()};
    io->output = {static_cast<std::uint32_t>(io->outputBuffers.size()), io->outputBuffers.data()};
    for (Device* m : io->members) {
        m->usedBy = io.get();
        // Starts the loopback from silence, so the inputs do not hear output left from an earlier
        // run.
        if (m->played)
            std::fill_n(m->played.get(),
                        static_cast<std::size_t>(m->ownOutputChannels) * kMaxFramesPerCycle, 0.0f);
    }
    // Made last, as its cycles may begin as soon as it exists and use everything set up above.
    // With the manual clock there is no thread, and the context waits for runCycles.
    if (clock_ == IOClock::realtime)
        io->thread = std::make_unique<IOThread>(&IOContext::threadCycle, io.get(), io->frames,
                                                io->rate, lateness_);
    d.io = std::move(io);
}

} // namespace vessik
