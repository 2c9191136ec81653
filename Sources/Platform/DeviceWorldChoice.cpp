#include "Platform/DeviceWorldChoice.hpp"

#include "Platform/BuiltInDeviceWorld.hpp"

namespace vessik {

ChosenDeviceWorld chooseDeviceWorld(MainQueue& mainQueue) {
    return {BuiltInDeviceWorld::make(mainQueue), "virtual"};
}

const char* loopbackInstallCommand() {
    return "mkdir -p ~/.config/pipewire/pipewire.conf.d && printf '%s\\n' "
           "'context.objects = [ { factory = adapter args = { factory.name = "
           "support.null-audio-sink node.name = \"BlackHole_2ch\" node.description = "
           "\"BlackHole 2ch\" media.class = Audio/Sink audio.position = [ FL FR ] } } ]' "
           "> ~/.config/pipewire/pipewire.conf.d/90-blackhole-2ch.conf && "
           "systemctl --user restart pipewire";
}

} // namespace vessik
