#include "Platform/DeviceWorldChoice.hpp"

#include "Platform/BuiltInDeviceWorld.hpp"
#if VESSIK_HAVE_PIPEWIRE
#include "Platform/PipeWireDeviceWorld.hpp"
#endif

#include <chrono>
#include <cstdlib>
#include <string_view>

namespace vessik {

ChosenDeviceWorld chooseDeviceWorld(MainQueue& mainQueue) {
    const char* forced = std::getenv("VESSIK_DEVICES");
    const std::string_view want = forced ? forced : "";
#if VESSIK_HAVE_PIPEWIRE
    if (want != "virtual") {
        // Asked for by name, a server that is still starting gets longer to answer.
        const auto timeout = want == "pipewire" ? std::chrono::seconds(5) : std::chrono::seconds(2);
        if (auto world = PipeWireDeviceWorld::connect(mainQueue, timeout))
            return {std::move(world), "pipewire"};
    }
#endif
    return {BuiltInDeviceWorld::make(mainQueue), "virtual"};
}

const char* loopbackInstallCommand() {
    // The monitor carries the channel volumes, so the loopback's volume is what the mixer
    // hears, as the desktop's volume keys expect.
    return "mkdir -p ~/.config/pipewire/pipewire.conf.d && printf '%s\\n' "
           "'context.objects = [ { factory = adapter args = { factory.name = "
           "support.null-audio-sink node.name = \"BlackHole_2ch\" node.description = "
           "\"BlackHole 2ch\" media.class = Audio/Sink audio.position = [ FL FR ] "
           "monitor.channel-volumes = true } } ]' "
           "> ~/.config/pipewire/pipewire.conf.d/90-blackhole-2ch.conf && "
           "systemctl --user restart pipewire";
}

} // namespace vessik
