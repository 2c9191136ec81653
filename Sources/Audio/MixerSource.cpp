/*
 * Builds the list of mixer inputs from a loopback device and an interface, and hashes its entries.
 * sources() places the loopback device first, then walks the interface channels, labelling them
 * through channelName() until the list is full.
 */
#include "Audio/MixerSource.hpp"

#include <algorithm>

namespace vessik::MixerSourceDiscovery {

namespace {
// A missing, unreadable or empty name gives nullopt, which sources() replaces with "In " and the
// channel number.
std::optional<std::string> channelName(AudioObjectID device, std::uint32_t channel) {
    const AudioPropertyAddress address{kAudioObjectPropertyElementName,
                                       kAudioObjectPropertyScopeInput, channel};
    if (!audioObjectService().hasProperty(device, address)) return std::nullopt;
    auto name = CA::string(device, address);
    if (!name || name->empty()) return std::nullopt;
    return name;
}
} // namespace

std::vector<MixerSource> sources(const std::optional<AudioDeviceInfo>& loopbackDevice,
                                 const std::optional<AudioDeviceInfo>& interface) {
    std::vector<MixerSource> list;
    if (loopbackDevice) {
        list.push_back({"system", "System", loopbackDevice->name, loopbackDevice->uid, 0,
                        std::min(loopbackDevice->inputChannels, 2)});
    }
    if (interface) {
        // Channels count from 1 for the lookup but from 0 in the id: channel 3 ends in "#2". A
        // skipped channel leaves a gap, so later ids do not shift.
        for (int n = 1; n <= interface->inputChannels && list.size() < kMaxSources; ++n) {
            const auto name = channelName(interface->id, static_cast<std::uint32_t>(n));
            if (name && localizedCaseInsensitiveContains(*name, "loopback")) continue;
            list.push_back({interface->uid + "#" + std::to_string(n - 1),
                            name.value_or("In " + std::to_string(n)), interface->name,
                            interface->uid, n - 1, 1});
        }
    }
    return list;
}

} // namespace vessik::MixerSourceDiscovery

// Hashes the same fields that equality compares, so equal sources hash alike.
std::size_t
std::hash<vessik::MixerSource>::operator()(const vessik::MixerSource& s) const noexcept {
    std::size_t h = std::hash<std::string>{}(s.id);
    const auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(std::hash<std::string>{}(s.name));
    mix(std::hash<std::string>{}(s.detail));
    mix(std::hash<std::string>{}(s.deviceUID));
    mix(std::hash<int>{}(s.firstChannel));
    mix(std::hash<int>{}(s.channelCount));
    return h;
}
