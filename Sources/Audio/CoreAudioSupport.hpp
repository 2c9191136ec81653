#pragma once

// The hardware layer over the audio object service: device descriptions, the device lists
// the mixer offers, the default output, per-channel output volume and mute, and listeners
// on them. Main thread only. Every refusal of the service becomes an empty list, an absent
// value, 0 or false; nothing here throws or logs, and nothing is cached between calls.

#include "Platform/AudioObjectService.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct UCollator; // ICU

namespace vessik {

struct AudioDeviceInfo {
    AudioObjectID id = kAudioObjectUnknown;
    std::string uid;
    std::string name; // the UID when the device gives no name
    int inputChannels = 0;
    int outputChannels = 0;

    bool operator==(const AudioDeviceInfo&) const = default;
};

// Case-insensitive text matching as the device lists use it. Folds ASCII, Latin-1,
// Latin Extended-A, Greek and Cyrillic letters; other characters compare as they are.
bool localizedCaseInsensitiveContains(std::string_view text, std::string_view part);
// Negative, 0 or positive as a sorts before, with or after b, by the collation of the
// user's locale (LC_ALL, LC_COLLATE, LANG), ignoring case but not accents.
int localizedCaseInsensitiveCompare(std::string_view a, std::string_view b);

// A case-insensitive collation of one locale ("sv_SE.UTF-8", "de", "" for the root order).
// Opening one is costly; keep it. compare() is safe from several threads.
class TextCollator {
public:
    explicit TextCollator(const std::string& locale);
    ~TextCollator();
    TextCollator(const TextCollator&) = delete;
    TextCollator& operator=(const TextCollator&) = delete;

    int compare(std::string_view a, std::string_view b) const noexcept;

private:
    ::UCollator* collator_ = nullptr;
};

// The generic property readers.
namespace CA {

// Asks for the size, reads that many bytes and returns the elements the read gave.
std::vector<std::uint32_t> array(AudioObjectID object, const AudioPropertyAddress& address);
// One string reference, copied and released; absent when unreadable or null.
std::optional<std::string> string(AudioObjectID object, const AudioPropertyAddress& address);
// The channels of every stream of one scope ('slay'); 0 on any failure.
int channelCount(AudioObjectID device, AudioPropertyScope scope);

} // namespace CA

namespace AudioDevices {

// The UID of this application's own aggregate device, left out of the lists below.
std::string ownAggregateUID();

std::vector<AudioDeviceInfo> all();
std::optional<AudioDeviceInfo> device(std::string_view uid);
// Interfaces the mixer can drive: more than three outputs, no aggregate or multi-output.
std::vector<AudioDeviceInfo> multiOutputCandidates();
// The first device named like "blackhole" with at least two inputs.
std::optional<AudioDeviceInfo> loopbackDevice();
std::optional<AudioDeviceInfo> systemDefaultOutput();
// True while the audio server behind the devices is away, so the empty lists say nothing
// about what the user has; a world without a server never is.
bool serverIsAway();
// How often the audio server has answered again after going away; absent in a world without
// a server.
std::optional<std::uint32_t> serverAnswers();
// Devices the user may make the default output, by name (stable).
std::vector<AudioDeviceInfo> outputDestinations();

// Channel n is element n of the output scope; element 0 is the device's main control.
AudioPropertyAddress volumeAddress(std::uint32_t channel);
AudioPropertyAddress volumeDecibelsAddress(std::uint32_t channel);
AudioPropertyAddress muteAddress(std::uint32_t channel);

std::optional<float> outputVolume(AudioObjectID device, std::uint32_t channel);
std::optional<float> outputVolumeDecibels(AudioObjectID device, std::uint32_t channel);
// True only when the control exists, reports itself settable and the set succeeds.
bool setOutputVolume(AudioObjectID device, std::uint32_t channel, float volume);
std::optional<bool> outputMute(AudioObjectID device, std::uint32_t channel);
bool setOutputMute(AudioObjectID device, std::uint32_t channel, bool muted);

// Registers a main-queue listener on the channel's volume (or mute) that calls `handler`.
// Returns the very listener registered, which the caller keeps to remove it again with
// the same address; null when the property is missing or the registration fails.
using Handler = std::function<void(std::uint32_t addressCount, const AudioPropertyAddress*)>;
PropertyListener observeOutputVolume(AudioObjectID device, std::uint32_t channel, Handler handler);
PropertyListener observeOutputMute(AudioObjectID device, std::uint32_t channel, Handler handler);

} // namespace AudioDevices
} // namespace vessik

template <> struct std::hash<vessik::AudioDeviceInfo> {
    std::size_t operator()(const vessik::AudioDeviceInfo& d) const noexcept;
};
