#pragma once

#include "Platform/AudioObjectService.hpp"
#include "Platform/MainQueue.hpp"

#include <memory>
#include <string>

namespace vessik {

// The device world the application runs on, chosen once at start.
struct ChosenDeviceWorld {
    std::unique_ptr<AudioObjectService> service;
    std::string name; // for the log line: "pipewire" or "virtual"
};

// PipeWire when its server answers at start, else the built-in virtual world;
// VESSIK_DEVICES=pipewire or =virtual forces one (a forced PipeWire without a server still
// falls back, and the name says so).
ChosenDeviceWorld chooseDeviceWorld(MainQueue& mainQueue);

// The shell command that creates the loopback device on this system, shown on the loopback
// card and put on the clipboard: a persistent two-channel virtual output named "BlackHole 2ch"
// for the user's PipeWire, then a restart of PipeWire.
const char* loopbackInstallCommand();

} // namespace vessik
