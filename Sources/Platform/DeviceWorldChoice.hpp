#pragma once

#include "Platform/AudioObjectService.hpp"
#include "Platform/MainQueue.hpp"

#include <memory>
#include <string>

namespace vessik {

// The device world the application runs on, chosen once at start.
struct ChosenDeviceWorld {
    std::unique_ptr<AudioObjectService> service; // none when a forced choice cannot be had
    std::string name;                            // for the log line: "pipewire" or "virtual"
    // Why the built-in world runs although PipeWire was tried, or, without a service, why the
    // forced choice cannot be honoured; one line either way.
    std::string reason;

    bool isBuiltIn() const { return name == "virtual"; }
};

// PipeWire when its server answers at start, else the built-in virtual world with the reason;
// VESSIK_DEVICES=pipewire or =virtual forces one, and a forced PipeWire without a server is
// no world at all.
ChosenDeviceWorld chooseDeviceWorld(MainQueue& mainQueue);

// The shell command that creates the loopback device on this system, shown on the loopback
// card and put on the clipboard: a persistent two-channel virtual output named "BlackHole 2ch"
// for the user's PipeWire, then a restart of PipeWire.
const char* loopbackInstallCommand();

} // namespace vessik
