#pragma once

#include "Audio/CoreAudioSupport.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace vessik {

// One mixer input: the loopback device's stereo "System" source, or one mono input channel
// of the interface.
struct MixerSource {
    std::string id;        // "system", or the interface UID + "#" + the 0-based channel
    std::string name;      // "System", the channel's name, or "In " + the 1-based channel
    std::string detail;    // the name of the device it belongs to
    std::string deviceUID; // the UID of that device
    int firstChannel = 0;  // 0-based, of that device
    int channelCount = 1;  // 1, or 2 for the System source

    bool operator==(const MixerSource&) const = default;
};

namespace MixerSourceDiscovery {

inline constexpr std::size_t kMaxSources = 8;

// The System source first (when there is a loopback device), then one source per
// interface input whose name does not mention "loopback"; at most eight in all.
std::vector<MixerSource> sources(const std::optional<AudioDeviceInfo>& loopbackDevice,
                                 const std::optional<AudioDeviceInfo>& interface);

} // namespace MixerSourceDiscovery
} // namespace vessik

template <> struct std::hash<vessik::MixerSource> {
    std::size_t operator()(const vessik::MixerSource& s) const noexcept;
};
