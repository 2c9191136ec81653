/*
 * Plays the mixer through an aggregate device built from the output interface and the loopback
 * device, and holds the interface's own volumes at unity and its mutes open while it does. A start
 * builds the aggregate, lays the run out for a sample rate, starts the callback, lays out again if
 * the device runs at another rate, and then claims the controls. Listeners put moved levels and
 * new mutes back and follow rate and buffer changes. Stopping returns what was claimed; what can't
 * be returned yet stays in the unreturned lists for a later try. The run's layout and the effects
 * rack change while the callback is stopped.
 */
#include "Audio/RouterEngine.hpp"

#include "Audio/Diagnostics.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <utility>

namespace vessik {

// Joins UID and channel as in "abc#2", the key form of the volume and mute records;
// parseChannelKey takes it apart again.
std::string channelKey(const std::string& uid, std::uint32_t channel) {
    return uid + "#" + std::to_string(channel);
}

// Splits at the last '#', so a UID may contain that character: "a#b#2" gives "a#b" and channel 2.
// Trailing text, as in "a#2x", fails because parsing stops before the end. With no digits or a
// number too large for 32 bits, from_chars leaves `channel` at 0, which the zero test turns away.
std::optional<std::pair<std::string, std::uint32_t>> parseChannelKey(const std::string& key) {
    const std::size_t hash = key.rfind('#');
    if (hash == std::string::npos) return std::nullopt;
    std::uint32_t channel = 0;
    const char* digits = key.data() + hash + 1;
    const char* end = key.data() + key.size();
    if (std::from_chars(digits, end, channel).ptr != end || channel == 0) return std::nullopt;
    return std::make_pair(key.substr(0, hash), channel);
}

namespace {
// The trailing parentheses zero the buffer, so a read before the first write gives silence.
std::unique_ptr<float[]> scratch() { return std::unique_ptr<float[]>(new float[RouterEngine::kMaxFrames]()); }
} // namespace

RouterEngine::RouterEngine()
    : fxInputLeft_(scratch()), fxInputRight_(scratch()), fxOutputLeft_(scratch()),
      fxOutputRight_(scratch()), spectrumMix_(scratch()),
      pairMix_{scratch(), scratch(), scratch(), scratch()}, sourceLeft_(scratch()),
      sourceRight_(scratch()), gainRamp_(scratch()) {
    // configureRun clears this vector and adds at most kMaxRoutes entries, so refilling it needs
    // no new allocation.
    routes_.reserve(kMaxRoutes);
    // Listeners hold a weak pointer to this cell instead of a bare `this`; once the engine and its
    // cell are gone, their lock() fails and they do nothing.
    self_ = std::make_shared<RouterEngine*>(this);
}

RouterEngine::~RouterEngine() { stop(); }

namespace {

// Levels read back through the device's scalar taper: at or above this is unity, and two
// within kSameLevel are one level.
constexpr float kUnity = 0.999f;
constexpr float kSameLevel = 0.002f;

// Text beyond 255 characters is cut off, which a long device UID in a log line can cause.
std::string format(const char* fmt, auto... args) {
    char buf[256];
    std::snprintf(buf, sizeof buf, fmt, args...);
    return buf;
}

// A rate always printed with a fractional part: 48000.0, 44100.0, 22050.5.
std::string decimal(double v) {
    // to_chars writes the shortest exact form, so 48000 comes out as "48000" and gets ".0" added.
    // The searched characters also cover exponents, "inf" and "nan", which stay as they are.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    std::string text(buf, res.ptr);
    if (text.find_first_of(".einn") == std::string::npos) text += ".0";
    return text;
}

AudioPropertyAddress globalAddress(AudioPropertySelector selector) {
    return {selector, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};
}

// Gives nothing on an error, a reply of the wrong size, or a rate that is zero, negative or NaN;
// the negated comparison is what catches NaN. Callers then fall back to a rate they already know.
std::optional<double> nominalRate(AudioObjectID device) {
    double rate = 0.0;
    std::uint32_t size = sizeof rate;
    if (audioObjectService().getPropertyData(device, globalAddress(kAudioDevicePropertyNominalSampleRate), size,
                                             &rate) != kAudioStatusOK ||
        size != sizeof rate || !(rate > 0.0))
        return std::nullopt;
    return rate;
}

// Returns 0 when the size can't be read; readFormat takes that as "keep the last known size".
std::uint32_t bufferFrameSize(AudioObjectID device) {
    std::uint32_t frames = 0;
    std::uint32_t size = sizeof frames;
    const AudioPropertyAddress address{kAudioDevicePropertyBufferFrameSize, kAudioObjectPropertyScopeGlobal,
                                       kAudioObjectPropertyElementMain};
    if (audioObjectService().getPropertyData(device, address, size, &frames) != kAudioStatusOK ||
        size != sizeof frames)
        return 0;
    return frames;
}

std::string startFailure(OSStatus status) {
    return "Could not start the audio device (OSStatus " + std::to_string(status) + ").";
}

// What came of handing a level or mute back. Both `returned` and `refused` settle the entry and
// let it leave the record; `waiting` keeps it there for another try.
enum class GiveBack { returned, refused, waiting };

bool isSettable(AudioObjectID device, const AudioPropertyAddress& address) {
    AudioObjectService& service = audioObjectService();
    bool settable = false;
    return service.hasProperty(device, address) &&
           service.isPropertySettable(device, address, settable) == kAudioStatusOK && settable;
}

// To the device listed under the UID now, which may have another id than the one claimed (a
// replug, a restarted audio server). `set` sets it on that device; `address` is its control.
template <typename Set>
GiveBack giveBack(const std::string& uid, const AudioPropertyAddress& address, Set set) {
    // Looked up by UID because the id noted at the claim may no longer belong to this device.
    const std::optional<AudioDeviceInfo> now = AudioDevices::device(uid);
    if (!now) return GiveBack::waiting;
    if (set(now->id)) return GiveBack::returned;
    AudioObjectService& service = audioObjectService();
    // A control that answers, settable or read-only, has had its chance; one that has not
    // arrived yet is waited for.
    bool settable = false;
    // Asks whether the control answers, not whether it is settable: a read-only control counts as
    // refused, so its entry isn't retried forever.
    const bool control = service.hasProperty(now->id, address) &&
                         service.isPropertySettable(now->id, address, settable) == kAudioStatusOK;
    return control ? GiveBack::refused : GiveBack::waiting;
}

GiveBack giveBack(const std::string& uid, std::uint32_t channel, float volume) {
    return giveBack(uid, AudioDevices::volumeAddress(channel), [&](AudioObjectID id) {
        return AudioDevices::setOutputVolume(id, channel, volume);
    });
}

} // namespace

// Any failure before the claim returns with the state set to failed and the interface's levels and
// mutes untouched, since claimOutput comes after the last check. Control passes from the aggregate
// to configureRun, the callback, followDeviceRate and then the claim.
void RouterEngine::start(const AudioDeviceInfo& output, const AudioDeviceInfo& loopback,
                         const std::vector<MixerSource>& sources,
                         const std::map<std::string, float>& recoveredVolumes, bool safetyMute,
                         double sampleRate, const std::set<std::string>& recoveredMutes) {
    // Ends the last run and hands back its levels first; otherwise the claim below could read the
    // unity set by that run as the user's level.
    stop();

    std::unique_ptr<AggregateDevice> aggregate;
    try {
        aggregate = std::make_unique<AggregateDevice>(output, loopback);
    } catch (const AggregateDevice::Failure& failure) {
        Diagnostics::log("engine start failed: " + failure.description());
        state = State::failed(failure.description());
        return;
    } catch (const std::exception& e) {
        Diagnostics::log(std::string("engine start failed: ") + e.what());
        state = State::failed(e.what());
        return;
    }

    const double rate = aggregate->matchSampleRate(sampleRate, {output, loopback});

    // A UID the aggregate doesn't know gives 0. For the output's channel count that leads to the
    // rejection below.
    auto lookup = [](const std::map<std::string, int>& m, const std::string& key) {
        auto it = m.find(key);
        return it == m.end() ? 0 : it->second;
    };
    const int count = lookup(aggregate->outputCounts(), output.uid);
    const int offset = lookup(aggregate->outputOffsets(), output.uid);
    const int total = aggregate->totalOutputChannels();
    // Needs four channels from the output itself and room for them in the aggregate. With count 4
    // and offset 2, a total of 6 passes and 5 is rejected. The aggregate may exist before the
    // interface has contributed all its channels.
    if (!(count > 3 && total >= offset + 4)) {
        Diagnostics::log("aggregate rejected: " + output.name + " contributed " + std::to_string(count) +
                         " output channel(s) at offset " + std::to_string(offset) + ", " +
                         "aggregate total " + std::to_string(total));
        state = State::failed(output.name + " is still coming up. Waiting for all " + std::to_string(4) +
                              " output channels.");
        return; // the aggregate goes with `aggregate`
    }

    int systemIndex = -1;
    std::vector<SourceRoute> routes;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const MixerSource& source = sources[i];
        // The first source on the loopback device becomes the system source; later ones on the
        // same device are ordinary sources.
        if (systemIndex == -1 && source.deviceUID == loopback.uid) systemIndex = static_cast<int>(i);
        // Turns a channel of the source's own device into one of the aggregate: first channel 2 on
        // a device whose inputs begin at 4 reads from 6.
        routes.push_back({source.firstChannel + lookup(aggregate->inputOffsets(), source.deviceUID),
                          source.channelCount});
    }
    if (systemIndex >= kMaxRoutes) systemIndex = -1; // only eight routes are built
    // Must come before the callback is installed, because it prepares the rack and rewrites the
    // routes. The limit is one past the output's last channel: offset 2 with 4 channels gives base
    // 2 and limit 6.
    configureRun(std::move(routes), offset, offset + count, systemIndex, rate, safetyMute);

    AudioObjectService& service = audioObjectService();
    AudioIOProcID proc = 0;
    const OSStatus created = service.createIOProcID(aggregate->id(), &RouterEngine::ioProc, this, proc);
    // A success status with a zero id is a failure too, since 0 stands for "no callback" in
    // procID_.
    if (created != kAudioStatusOK || proc == 0) {
        clearRun();
        state = State::failed("Could not install the audio callback (OSStatus " + std::to_string(created) + ").");
        return;
    }
    const OSStatus started = service.startDevice(aggregate->id(), proc);
    // The rate the device really runs, which a graph shared with other clients decides once
    // it runs: the run is laid out again for it.
    double running = rate;
    std::optional<std::string> failure;
    if (started != kAudioStatusOK) {
        failure = startFailure(started);
    } else {
        // If the rate can't be read, the run stays at the one it was laid out for, and
        // followDeviceRate then has nothing to do.
        running = nominalRate(aggregate->id()).value_or(rate);
        failure = followDeviceRate(aggregate->id(), proc, running);
    }
    if (failure) {
        // `aggregate` hasn't been moved into the member yet, so stop() would not find this
        // callback; it has to be removed here, before the local aggregate is destroyed.
        service.destroyIOProcID(aggregate->id(), proc);
        clearRun();
        state = State::failed(*failure);
        return;
    }

    // stop() has already emptied the borrowed lists, so this is another try at entries still
    // waiting for their device. It goes before the claim so that levels which can go back now do
    // so before they are read.
    releaseOutputVolumes();
    std::vector<std::uint32_t> channels;
    // Device channels count from 1; a four-channel output gives 1, 2, 3 and 4, each claimed for
    // both volume and mute.
    for (int n = 1; n <= output.outputChannels; ++n)
        channels.push_back(static_cast<std::uint32_t>(n));
    claimOutput(output, channels, channels, recoveredVolumes, recoveredMutes);
    output_ = output;
    aggregate_ = std::move(aggregate);
    procID_ = proc;
    // From here the volume and mute guards act. They ignore notifications while the state isn't
    // running, including those raised by the claim's own writes.
    state = State::running(running, static_cast<int>(bufferFrameSize(aggregate_->id())));
    // Needs aggregate_ in place, since the listeners are attached to it.
    watchFormat();

    std::string message = "engine started\n  output      " + output.name + " (" +
                          std::to_string(output.outputChannels) + " out) @ aggregate ch " +
                          std::to_string(outputBase_) + "\n  sources     ";
    // routes_ may be shorter than `sources`, because configureRun drops sources past its limit;
    // the log names the ones that have a route.
    for (std::size_t i = 0; i < routes_.size() && i < sources.size(); ++i) {
        if (i) message += ", ";
        message += sources[i].name + "@" + std::to_string(routes_[i].inputChannel) + "x" +
                   std::to_string(routes_[i].channelCount);
    }
    message += "\n  rate        " + decimal(running) + " Hz\n  buffer      " +
               std::to_string(bufferFrameSize(aggregate_->id())) + " frames";
    Diagnostics::log(message);
}

// Also fine when nothing runs. The format listeners go first because removing them needs the
// aggregate, and the callback is stopped and destroyed before clearRun resets the rack it uses.
// The state changes last, so code called on the way still sees the old one.
void RouterEngine::stop() {
    unwatchFormat();
    if (aggregate_ && procID_ != 0) {
        AudioObjectService& service = audioObjectService();
        service.stopDevice(aggregate_->id(), procID_);
        service.destroyIOProcID(aggregate_->id(), procID_);
    }
    aggregate_.reset();
    procID_ = 0;
    output_.reset();
    releaseOutputVolumes();
    clearRun();
    state = State::stopped();
}

// Claimed entries are written after the waiting ones and win on the same key. Both can be present
// while claimOutput runs, as it drops the waiting entry only after the channel has been set to
// unity.
std::map<std::string, float> RouterEngine::borrowedVolumeRecord() const {
    std::map<std::string, float> record;
    for (const auto& b : unreturnedVolumes_)
        record[channelKey(b.uid, b.channel)] = b.original;
    for (const auto& b : borrowedVolumes_)
        record[channelKey(b.uid, b.channel)] = b.original;
    return record;
}

// Lists just the channels that must go back muted; a channel that was open needs nothing restored,
// so it is left out.
std::set<std::string> RouterEngine::borrowedMuteRecord() const {
    std::set<std::string> record;
    for (const auto& list : {&unreturnedMutes_, &borrowedMutes_})
        for (const BorrowedMute& b : *list)
            if (b.original) record.insert(channelKey(b.uid, b.channel));
    return record;
}

// What a claim changes is on record before any of it is changed: a kill in between finds
// the user's levels and mutes in the file, not unity and nothing.
bool RouterEngine::claimOutput(const AudioDeviceInfo& d,
                               const std::vector<std::uint32_t>& volumeChannels,
                               const std::vector<std::uint32_t>& muteChannels,
                               const std::map<std::string, float>& recovered,
                               const std::set<std::string>& recoveredMutes) {
    // The claim works in two passes: the first reads and records what will be restored, the second
    // writes to the device. `restore` can differ from `current` when an earlier run left the
    // channel at unity.
    struct Planned {
        std::uint32_t channel;
        float current;
        float restore;
    };
    std::vector<Planned> volumes;
    for (std::uint32_t channel : volumeChannels) {
        if (!isSettable(d.id, AudioDevices::volumeAddress(channel))) continue;
        const std::optional<float> current = AudioDevices::outputVolume(d.id, channel);
        if (!current) continue;
        const std::string key = channelKey(d.uid, channel);
        const auto stored = recovered.find(key);
        // A recovered level wins over one waiting in this engine, and that wins over what the
        // device reads now. With 0.4 recovered, 0.6 waiting and 1.0 on the device, 0.4 is
        // recorded; taking the 1.0 would lose the user's level.
        const auto unreturned = std::find_if(
            unreturnedVolumes_.begin(), unreturnedVolumes_.end(),
            [&](const BorrowedVolume& b) { return b.uid == d.uid && b.channel == channel; });
        const float restore = stored != recovered.end()                ? stored->second
                              : unreturned != unreturnedVolumes_.end() ? unreturned->original
                                                                       : *current;
        // Entered before the device is touched, so borrowedVolumeRecord already includes it when
        // onClaim runs.
        borrowedVolumes_.push_back({d.id, d.uid, channel, restore});
        volumes.push_back({channel, *current, restore});
    }
    struct PlannedMute {
        std::uint32_t channel;
        bool muted;    // as it reads now
        bool original; // what goes back
    };
    std::vector<PlannedMute> mutes;
    bool muteRecorded = false;
    for (std::uint32_t channel : muteChannels) {
        if (!isSettable(d.id, AudioDevices::muteAddress(channel))) continue;
        const std::optional<bool> muted = AudioDevices::outputMute(d.id, channel);
        if (!muted) continue;
        const std::string key = channelKey(d.uid, channel);
        // Takes the waiting entry out and learns whether there was one. Entries in that list are
        // all mutes that must go back, so finding one is enough to make `original` true.
        const bool unreturned = std::erase_if(unreturnedMutes_, [&](const BorrowedMute& b) {
                                    return b.uid == d.uid && b.channel == channel;
                                }) > 0;
        // Unmuted by a run that ended without giving it back: it goes back muted.
        const bool original = *muted || recoveredMutes.count(key) > 0 || unreturned;
        borrowedMutes_.push_back({d.id, d.uid, channel, original});
        mutes.push_back({channel, *muted, original});
        muteRecorded = muteRecorded || original;
    }
    // Channels that were simply open add nothing to borrowedMuteRecord, so mutes alone call this
    // only when at least one must be restored.
    if ((!volumes.empty() || muteRecorded) && onClaim) onClaim();

    bool changed = false;
    for (const Planned& p : volumes) {
        // A channel that refuses unity is no longer counted as held. A waiting entry for it stays
        // in unreturnedVolumes_, because that list is trimmed only after a successful write.
        if (!AudioDevices::setOutputVolume(d.id, p.channel, 1.0f)) {
            std::erase_if(borrowedVolumes_, [&](const BorrowedVolume& b) {
                return b.device == d.id && b.channel == p.channel;
            });
            continue;
        }
        std::erase_if(unreturnedVolumes_, [&](const BorrowedVolume& b) {
            return b.uid == d.uid && b.channel == p.channel;
        });
        installVolumeGuard(d.id, p.channel);
        Diagnostics::log(format("channel %d volume %.3f -> 1.000 (claimed, restores to %.3f)",
                                static_cast<int>(p.channel), static_cast<double>(p.current),
                                static_cast<double>(p.restore)));
        changed = true;
    }
    for (const PlannedMute& m : mutes) {
        if (!AudioDevices::setOutputMute(d.id, m.channel, false)) {
            std::erase_if(borrowedMutes_, [&](const BorrowedMute& b) {
                return b.device == d.id && b.channel == m.channel;
            });
            continue;
        }
        installMuteGuard(d.id, m.channel);
        if (m.muted)
            Diagnostics::log("channel " + std::to_string(m.channel) +
                             " was muted at the interface; cleared");
        // Clearing a channel that was already open and owes no mute doesn't count as a change,
        // while a volume set to unity does, even if it was there before.
        changed = changed || m.original;
    }
    return changed;
}

// An interface can be listed before its controls have come: those that come while the engine
// runs on it are its to hold as well, or the mixer would play through the user's level.
bool RouterEngine::claimLateOutputVolumes(const std::map<std::string, float>& recovered,
                                          const std::set<std::string>& recoveredMutes) {
    // Collects the channels not held yet and sends them through the same claim as at the start.
    // Channels without a control are skipped again, so this can be called repeatedly; the result
    // is true once something new was taken.
    if (!state.isRunning() || !output_) return false;
    std::vector<std::uint32_t> volumes;
    std::vector<std::uint32_t> mutes;
    for (int n = 1; n <= output_->outputChannels; ++n) {
        const auto channel = static_cast<std::uint32_t>(n);
        if (!holds(output_->uid, channel)) volumes.push_back(channel);
        if (std::none_of(borrowedMutes_.begin(), borrowedMutes_.end(), [&](const BorrowedMute& b) {
                return b.device == output_->id && b.channel == channel;
            }))
            mutes.push_back(channel);
    }
    return claimOutput(*output_, volumes, mutes, recovered, recoveredMutes);
}

// Holds the channel at unity while the engine runs. The callback reads the level itself, since the
// notification carries no value. Its own write may notify again, but that reading is at or above
// kUnity and ends the chain: 0.9995 is left alone, 0.5 is set back to 1.
void RouterEngine::installVolumeGuard(AudioObjectID device, std::uint32_t channel) {
    std::weak_ptr<RouterEngine*> weak = self_;
    PropertyListener listener = AudioDevices::observeOutputVolume(
        device, channel, [weak, device, channel](std::uint32_t, const AudioPropertyAddress*) {
            auto self = weak.lock();
            if (!self || !(*self)->state.isRunning()) return;
            const std::optional<float> volume = AudioDevices::outputVolume(device, channel);
            if (!volume || *volume >= kUnity) return;
            AudioDevices::setOutputVolume(device, channel, 1.0f);
            Diagnostics::log(format("channel %d moved to %.3f, held at unity", static_cast<int>(channel),
                                    static_cast<double>(*volume)));
        });
    // Kept with its device and channel because releaseOutputVolumes needs all three to remove the
    // listener.
    if (listener) volumeGuards_.push_back({device, channel, std::move(listener)});
}

// The mute counterpart of the volume guard: it clears a mute set during the run, and the
// notification from its own write reads as open and stops there.
void RouterEngine::installMuteGuard(AudioObjectID device, std::uint32_t channel) {
    std::weak_ptr<RouterEngine*> weak = self_;
    PropertyListener listener = AudioDevices::observeOutputMute(
        device, channel, [weak, device, channel](std::uint32_t, const AudioPropertyAddress*) {
            auto self = weak.lock();
            if (!self || !(*self)->state.isRunning()) return;
            const std::optional<bool> muted = AudioDevices::outputMute(device, channel);
            if (!muted || !*muted) return;
            AudioDevices::setOutputMute(device, channel, false);
            Diagnostics::log("channel " + std::to_string(channel) + " muted at the interface, cleared again");
        });
    if (listener) muteGuards_.push_back({device, channel, std::move(listener)});
}

// Removes each kind of guard before restoring that kind of control. In stop() the state still
// reads as running here, so a guard left in place would push a returned level straight back to
// unity or clear a returned mute.
void RouterEngine::releaseOutputVolumes() {
    AudioObjectService& service = audioObjectService();
    for (const Guard& g : volumeGuards_)
        service.removePropertyListener(g.device, AudioDevices::volumeAddress(g.channel), g.listener);
    volumeGuards_.clear();
    // A volume whose device is gone (unplugged, or the audio server with every device), or is
    // listed before its volume control has arrived, stays on record until it can be given
    // back, so the user's level is never lost. Only a control that refuses it is given up on.
    std::vector<BorrowedVolume> kept;
    // Older waiting entries get their try first; those still waiting carry over into the new list.
    for (const BorrowedVolume& b : unreturnedVolumes_)
        if (!giveBackWaiting(b.uid, b.channel, b.original)) kept.push_back(b);
    for (const BorrowedVolume& b : borrowedVolumes_) {
        // The id from the claim is the direct way; if it no longer works, the device is looked up
        // by UID.
        if (AudioDevices::setOutputVolume(b.device, b.channel, b.original)) continue;
        // Gone since the claim, and maybe listed again by now.
        if (giveBackWaiting(b.uid, b.channel, b.original)) continue;
        // Keeps one entry per UID and channel, with the latest claim replacing an older one.
        std::erase_if(kept, [&](const BorrowedVolume& k) { return k.uid == b.uid && k.channel == b.channel; });
        kept.push_back(b);
    }
    borrowedVolumes_.clear();
    unreturnedVolumes_ = std::move(kept);
    for (const Guard& g : muteGuards_)
        service.removePropertyListener(g.device, AudioDevices::muteAddress(g.channel), g.listener);
    muteGuards_.clear();
    // A mute to give back waits for its device as a level does.
    std::vector<BorrowedMute> keptMutes;
    for (const BorrowedMute& b : unreturnedMutes_)
        if (!giveBackWaitingMute(b.uid, b.channel)) keptMutes.push_back(b);
    for (const BorrowedMute& b : borrowedMutes_) {
        // When the write fails for a channel that was open, nothing is kept: the run left it open
        // too. Only a channel that must go back muted is worth waiting for.
        if (AudioDevices::setOutputMute(b.device, b.channel, b.original) || !b.original) continue;
        if (giveBackWaitingMute(b.uid, b.channel)) continue;
        std::erase_if(keptMutes, [&](const BorrowedMute& k) {
            return k.uid == b.uid && k.channel == b.channel;
        });
        keptMutes.push_back(b);
    }
    borrowedMutes_.clear();
    unreturnedMutes_ = std::move(keptMutes);
}

// Matches on UID rather than device id, so the answer stays true for a device that came back under
// a new id.
bool RouterEngine::holds(const std::string& uid, std::uint32_t channel) const {
    return std::any_of(borrowedVolumes_.begin(), borrowedVolumes_.end(),
                       [&](const BorrowedVolume& b) { return b.uid == uid && b.channel == channel; });
}

// Whichever way it goes back (the device listed again, or a later stop of any run), a level
// that waited for its device is said in the log and looked after a while.
bool RouterEngine::giveBackWaiting(const std::string& uid, std::uint32_t channel, float volume,
                                   bool* returned) {
    // The result says whether the entry is settled, which includes a refusal; `returned` tells a
    // caller if the level really went back.
    const GiveBack result = giveBack(uid, channel, volume);
    if (returned) *returned = result == GiveBack::returned;
    if (result == GiveBack::returned) {
        Diagnostics::log(format("%s channel %d volume given back: %.3f", uid.c_str(), static_cast<int>(channel),
                                static_cast<double>(volume)));
        std::erase_if(givenBack_, [&](const GivenBack& g) { return g.uid == uid && g.channel == channel; });
        // A level at unity needs no watching, because keepGivenBackVolumes looks for channels that
        // jumped back to unity after a lower level was restored.
        if (volume < kUnity) {
            givenBack_.push_back({uid, channel, volume});
            hasNewGivenBack_ = true;
        }
    }
    return result != GiveBack::waiting;
}

bool RouterEngine::giveBackWaitingMute(const std::string& uid, std::uint32_t channel,
                                       bool* returned) {
    // Always sets the mute on, since the lists that lead here hold only channels that must go back
    // muted.
    const GiveBack result =
        giveBack(uid, AudioDevices::muteAddress(channel),
                 [&](AudioObjectID id) { return AudioDevices::setOutputMute(id, channel, true); });
    if (result == GiveBack::returned)
        Diagnostics::log(
            format("%s channel %d mute given back", uid.c_str(), static_cast<int>(channel)));
    if (returned) *returned = result == GiveBack::returned;
    return result != GiveBack::waiting;
}

// Reading clears the flag, so one batch of returned levels is reported once.
bool RouterEngine::takeNewGivenBackVolumes() { return std::exchange(hasNewGivenBack_, false); }

// Tries this engine's waiting levels and then the caller's `recovered` map, removing settled
// entries from both. The result is true if anything was removed, even by a refusal, so the caller
// can tell its record has changed; `returned` lists just the keys that went back.
bool RouterEngine::giveBackWaitingVolumes(std::map<std::string, float>& recovered,
                                          std::vector<std::string>* returned) {
    // The running interface's levels are its claims' business, even on a channel it has
    // not claimed: one whose control comes late is claimed, not given back.
    auto done = [&](const std::string& uid, std::uint32_t channel, float volume) {
        // False keeps the entry, so a later claim on this interface can still use it as the level
        // to restore.
        if (output_ && output_->uid == uid) return false;
        bool wentBack = false;
        const bool settled = giveBackWaiting(uid, channel, volume, &wentBack);
        if (returned && wentBack) returned->push_back(channelKey(uid, channel));
        return settled;
    };
    // The predicate does the giving back itself, so removal and device write are one step. Going
    // first also means that a channel in both lists ends at the recovered level, the one
    // claimOutput prefers.
    const std::size_t own = std::erase_if(unreturnedVolumes_, [&](const BorrowedVolume& b) {
        return done(b.uid, b.channel, b.original);
    });
    const std::size_t others = std::erase_if(recovered, [&](const auto& entry) {
        const auto key = parseChannelKey(entry.first);
        // A key that can't be parsed stays in the map untouched.
        return key && done(key->first, key->second, entry.second);
    });
    return own + others > 0;
}

// Works as giveBackWaitingVolumes does, with a set because a mute has no value beyond being owed.
bool RouterEngine::giveBackWaitingMutes(std::set<std::string>& recovered,
                                        std::vector<std::string>* returned) {
    auto done = [&](const std::string& uid, std::uint32_t channel) {
        if (output_ && output_->uid == uid) return false;
        bool wentBack = false;
        const bool settled = giveBackWaitingMute(uid, channel, &wentBack);
        if (returned && wentBack) returned->push_back(channelKey(uid, channel));
        return settled;
    };
    const std::size_t own = std::erase_if(
        unreturnedMutes_, [&](const BorrowedMute& b) { return done(b.uid, b.channel); });
    const std::size_t others = std::erase_if(recovered, [&](const std::string& entry) {
        const auto key = parseChannelKey(entry);
        return key && done(key->first, key->second);
    });
    return own + others > 0;
}

// Checks the returned levels once and reports whether any still need watching, so it is meant to
// be called again while it gives true. In the predicate true drops an entry: for one held by a
// claim, a missing device, an unreadable level or a failed write.
bool RouterEngine::keepGivenBackVolumes() {
    std::erase_if(givenBack_, [&](const GivenBack& g) {
        if (holds(g.uid, g.channel)) return true;
        const std::optional<AudioDeviceInfo> device = AudioDevices::device(g.uid);
        if (!device) return true;
        const std::optional<float> level = AudioDevices::outputVolume(device->id, g.channel);
        if (!level) return true;
        // For a returned 0.5, a reading of 0.501 keeps watching, 0.7 is the user's change and ends
        // it, and 1.0 is set to 0.5 again. This test must precede the unity test: a returned 0.998
        // that reads 0.9995 is still the same level.
        if (std::abs(*level - g.volume) < kSameLevel) return false;
        if (*level < kUnity) return true; // the user's own now
        if (!AudioDevices::setOutputVolume(device->id, g.channel, g.volume)) return true;
        Diagnostics::log(format("%s channel %d back at unity after its level was given back; %.3f again",
                                g.uid.c_str(), static_cast<int>(g.channel), static_cast<double>(g.volume)));
        return false;
    });
    return !givenBack_.empty();
}

// Without an aggregate the answer is no. Otherwise a missing property or failed read counts as
// alive; only a clear answer of 0 reports the device as dead, so a passing read error doesn't look
// like a lost device.
bool RouterEngine::isDeviceAlive() const {
    if (!aggregate_) return false;
    AudioObjectService& service = audioObjectService();
    const AudioPropertyAddress address = globalAddress(kAudioDevicePropertyDeviceIsAlive);
    if (!service.hasProperty(aggregate_->id(), address)) return true;
    std::uint32_t alive = 1;
    std::uint32_t size = sizeof alive;
    return service.getPropertyData(aggregate_->id(), address, size, &alive) != kAudioStatusOK || alive != 0;
}

void RouterEngine::watchFormat() {
    std::weak_ptr<RouterEngine*> weak = self_;
    for (AudioPropertySelector selector : {kAudioDevicePropertyBufferFrameSize, kAudioDevicePropertyNominalSampleRate}) {
        const AudioPropertyAddress address = globalAddress(selector);
        // Shared because the same listener object must be handed back to remove it; unwatchFormat
        // takes it from formatWatches_. One that couldn't be added isn't stored.
        auto listener = std::make_shared<const PropertyListenerBlock>([weak](std::uint32_t, const AudioPropertyAddress*) {
            if (auto self = weak.lock()) (*self)->readFormat();
        });
        if (audioObjectService().addPropertyListener(aggregate_->id(), address, listener) == kAudioStatusOK)
            formatWatches_.emplace_back(address, std::move(listener));
    }
}

void RouterEngine::unwatchFormat() {
    for (const auto& [address, listener] : formatWatches_)
        if (aggregate_) audioObjectService().removePropertyListener(aggregate_->id(), address, listener);
    formatWatches_.clear();
}

// Brings the run and the reported state in line with the device after a rate or buffer
// notification. If neither value differs from the state, it returns without calling
// onFormatChange, so repeated notifications for one change are reported once.
void RouterEngine::readFormat() {
    if (!state.isRunning() || !aggregate_) return;
    // Held against the rate the run is laid out for, not the one last reported, so no run
    // goes on at a rate it was not laid out for.
    double rate = nominalRate(aggregate_->id()).value_or(preparedRate_);
    if (const auto failure = followDeviceRate(aggregate_->id(), procID_, rate)) {
        // stop() sets the state to stopped, so the failure has to be written after it.
        stop();
        state = State::failed(*failure);
        if (onFormatChange) onFormatChange();
        return;
    }
    const std::uint32_t frames = bufferFrameSize(aggregate_->id());
    const int bufferFrames = frames ? static_cast<int>(frames) : state.bufferFrames;
    if (rate == state.sampleRate && bufferFrames == state.bufferFrames) return;
    state = State::running(rate, bufferFrames);
    if (onFormatChange) onFormatChange();
}

// Restarts until the layout matches the device. Laid out for 48000 with the device at 44100, it
// restarts once for 44100, reads 44100 again and ends with no failure. `running` goes in as the
// rate just read and comes out as the one in use. If a read fails after a restart, the value stays
// equal to preparedRate_ and the loop ends.
std::optional<std::string> RouterEngine::followDeviceRate(AudioObjectID device, AudioIOProcID proc,
                                                          double& running) {
    // A graph can change its rate again while the run is laid out for the last one, so the
    // rate is read after every restart; a device that never settles is given up on.
    constexpr int kMaxRestarts = 4;
    for (int restarts = 0; running != preparedRate_; ++restarts) {
        // Reached after four restarts that each found yet another rate; the device is stopped here
        // because the last restart left it running.
        if (restarts == kMaxRestarts) {
            audioObjectService().stopDevice(device, proc);
            return "The audio device kept changing its sample rate.";
        }
        const OSStatus started = restartIO(device, proc, running);
        if (started != kAudioStatusOK) return startFailure(started);
        running = nominalRate(device).value_or(running);
    }
    return std::nullopt;
}

OSStatus RouterEngine::restartIO(AudioObjectID device, AudioIOProcID proc, double rate) {
    AudioObjectService& service = audioObjectService();
    // The rack is never prepared while the render thread may be inside it.
    const OSStatus stopped = service.stopDevice(device, proc);
    if (stopped != kAudioStatusOK) return stopped;
    // routes_ is passed by value, and that copy matters: configureRun clears the member before
    // refilling it. The safety mute keeps its present setting, but its frame count begins again.
    configureRun(routes_, outputBase_, outputLimit_, systemSourceIndex_, rate,
                 shared.safetyMuted.value());
    return service.startDevice(device, proc);
}

// Sets up everything that depends on the routes or the rate. No callback may be running: start()
// calls it before installing one, restartIO after stopping it.
void RouterEngine::configureRun(std::vector<SourceRoute> routes, int outputBase, int outputLimit,
                                int systemSourceIndex, double sampleRate, bool safetyMute) {
    outputBase_ = outputBase;
    outputLimit_ = outputLimit;
    systemSourceIndex_ = systemSourceIndex;
    routes_.clear();
    for (const SourceRoute& r : routes) {
        if (static_cast<int>(routes_.size()) == kMaxRoutes) break; // the cells hold eight sources
        routes_.push_back(r);
    }
    fxRack.prepare(sampleRate);
    // followDeviceRate and readFormat compare the device's rate with this value, so it must change
    // together with the layout.
    preparedRate_ = sampleRate;
    const float rate = static_cast<float>(sampleRate);
    // One-pole smoothing with a 20 ms time constant when applied per sample: at 48000 Hz that is 1
    // - exp(-1/960), about 0.00104.
    smoothingCoefficient_ = 1.0f - std::exp(-1.0f / (rate * 0.02f));
    // Starts from the gains now set, so a new run doesn't glide in from values left by the last
    // one.
    for (int i = 0; i < kMaxRoutes; ++i) smoothedSourceGain_[i] = shared.sources[i].gain.value();
    shared.safetyMuted.setValue(safetyMute);
    safetyFramesElapsed_ = 0;
    // Seconds become frames at the run's rate, so they last equally long on any device: 0.35 s is
    // 16800 frames at 48000 Hz.
    safetySettleFrames_ = static_cast<std::int64_t>(sampleRate * 0.35);
    // Without a system source the deadline is 1.5 s, 72000 frames at 48000 Hz. With one it is the
    // largest 64-bit count, which in practice is never reached.
    safetyDeadlineFrames_ = systemSourceIndex_ == -1 ? static_cast<std::int64_t>(sampleRate * 1.5)
                                                     : std::numeric_limits<std::int64_t>::max();
    for (int p = 0; p < 2; ++p) smoothedPairGain_[p] = safetyMute ? 0.0f : shared.pairGain[p].value();
}

// Leaves no trace of the run: no routes, an output limit of 0, meters at zero and an empty rack
// memory. Like configureRun it touches what the callback uses, so callers remove the callback
// first if there is one.
void RouterEngine::clearRun() {
    routes_.clear();
    outputLimit_ = 0;
    systemSourceIndex_ = -1;
    shared.safetyMuted.setValue(false);
    for (auto& c : shared.channelPeak) c.setValue(0.0f);
    for (auto& s : shared.sources) {
        s.peak[0].setValue(0.0f);
        s.peak[1].setValue(0.0f);
    }
    fx.outputPeak[0].setValue(0.0f);
    fx.outputPeak[1].setValue(0.0f);
    fxRack.reset();
}

} // namespace vessik
