#pragma once

#include "Platform/VirtualDeviceWorld.hpp"

#include <memory>

namespace vessik {

// The device world the application runs on when no hardware service is present:
//   - "Desk Speakers", two outputs, the default output at start;
//   - "BlackHole 2ch", a two-channel loopback device with a settable main volume (and its
//     dB reading);
//   - "Studio Interface 4x4", four inputs and four outputs with settable volumes and mutes
//     on every output channel;
// and the system's own audio playing its demo programme into whichever device is the
// default output.
namespace BuiltInDeviceWorld {

inline constexpr const char* kSpeakersName = "Desk Speakers";
inline constexpr const char* kSpeakersUID = "vessik.virtual.speakers";
inline constexpr const char* kLoopbackName = "BlackHole 2ch";
inline constexpr const char* kLoopbackUID = "vessik.virtual.loopback-2ch";
inline constexpr const char* kInterfaceName = "Studio Interface 4x4";
inline constexpr const char* kInterfaceUID = "vessik.virtual.interface-4x4";

std::unique_ptr<VirtualDeviceWorld> make(MainQueue& mainQueue, IOClock clock = IOClock::realtime);

} // namespace BuiltInDeviceWorld
} // namespace vessik
