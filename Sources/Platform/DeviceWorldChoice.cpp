#include "Platform/DeviceWorldChoice.hpp"

#include "Platform/BuiltInDeviceWorld.hpp"
#if VESSIK_HAVE_PIPEWIRE
#include "Platform/PipeWireDeviceWorld.hpp"
#endif

#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>

namespace vessik {

ChosenDeviceWorld chooseDeviceWorld(MainQueue& mainQueue) {
    const char* forced = std::getenv("VESSIK_DEVICES");
    const std::string_view want = forced ? forced : "";
    if (want == "virtual") return {BuiltInDeviceWorld::make(mainQueue), "virtual", {}};
#if VESSIK_HAVE_PIPEWIRE
    // Asked for by name, a server that is still starting gets longer to answer.
    const int seconds = want == "pipewire" ? 5 : 2;
    auto absence = PipeWireDeviceWorld::Absence::noAnswer;
    if (auto world =
            PipeWireDeviceWorld::connect(mainQueue, std::chrono::seconds(seconds), &absence))
        return {std::move(world), "pipewire", {}};
    // What happened, not only what was tried: most often there is no server at all.
    const std::string reason =
        absence == PipeWireDeviceWorld::Absence::noSocket ? "no PipeWire server socket was found"
        : absence == PipeWireDeviceWorld::Absence::refused
            ? "the PipeWire server socket refused the connection"
            : "no PipeWire server answered within " + std::to_string(seconds) + " s";
#else
    const std::string reason = "this build has no PipeWire support";
#endif
    // A forced choice that cannot be had is an error, never a quiet stand-in.
    if (want == "pipewire")
        return {nullptr, "pipewire", "vessik cannot run on PipeWire (VESSIK_DEVICES=pipewire): " + reason};
    return {BuiltInDeviceWorld::make(mainQueue), "virtual",
            reason + "; running on the built-in virtual devices"};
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
