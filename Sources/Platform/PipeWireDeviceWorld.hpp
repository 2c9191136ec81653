#pragma once

// The device world of a Linux desktop: the audio object service answered from a PipeWire
// server, all of it on one PipeWire thread loop.
//
// Devices come from the registry's audio nodes:
//   - the nodes of one card (the same `device.id`) are one device. Its outputs are the
//     playback ports of its sinks, its inputs the capture ports of its sources, each in node
//     order, so a card in its pro-audio profile is one device with all its channels. A card
//     shows the nodes of its active profile only; a profile with several sinks (analog and
//     HDMI, say) makes one device of all of them, and a profile switch changes its channels.
//   - nodes without a card that carry the same `device.name` are one device the same way;
//   - any other node is a device of its own. A sink of that kind (a null sink) hears its
//     own playback: its monitor ports are its inputs, so a virtual sink named
//     "BlackHole 2ch" is a loopback device. A card's sink monitor is never an input.
// UIDs are `node.name`, or the `device.name` of a card or group: ids of the server change
// between runs, names do not.
//
// Volumes: the scalar is the cube root of PipeWire's linear channel volume, which is the
// percentage the desktop's own controls (wpctl, pactl, the panel slider) show; its dB is
// that of the linear gain, 60·log10(scalar), floored at kSilenceDB. Element n is output
// channel n; element 0 is the loudest channel of a single-sink device, and setting it
// scales every channel of the sink so the balance stays. PipeWire mutes a node, not a
// channel: a sink's mute is on its first channel (and on element 0), the others have none.
//
// The private aggregate device is one filter node of ours with input ports for the
// sub-devices' inputs and output ports for the clock device's outputs (playing into the
// loopback would close a loop in the graph), linked explicitly to those ports and nothing
// else. It is not in the device list. Its IO procs run on PipeWire's real-time data thread
// with the cycle's real frame count.
//
// Changes made here, by other clients or by the server reach the listeners through the
// main queue. A server that goes away takes every device with it, and aggregates on it die.

#include "Platform/AudioObjectService.hpp"
#include "Platform/IOThread.hpp"
#include "Platform/MainQueue.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vessik {

class PipeWireDeviceWorld final : public AudioObjectService {
public:
    // The frames per cycle the aggregate asks the graph for.
    static constexpr std::uint32_t kRequestedQuantum = 256;
    static constexpr std::uint32_t kMaxFramesPerCycle = 8192;
    // What a volume of 0 reads in dB, and the dB at or below which a set is silence.
    static constexpr float kSilenceDB = -120.0f;

    static float scalarForLinear(float linear) noexcept;
    static float linearForScalar(float scalar) noexcept;
    static float decibelsForScalar(float scalar) noexcept;
    static float scalarForDecibels(float db) noexcept;

    // Why no world came of a connect: no server socket where the client library looks, a
    // socket that refused the connection, or a server that did not answer in time.
    enum class Absence { noSocket, refused, noAnswer };

    // Connects to the server the environment names (XDG_RUNTIME_DIR, PIPEWIRE_REMOTE) and
    // waits until its devices are known. Null when no server answers within `timeout`, with
    // the reason in `absence` when given.
    static std::unique_ptr<PipeWireDeviceWorld>
    connect(MainQueue& mainQueue, std::chrono::milliseconds timeout = std::chrono::seconds(2),
            Absence* absence = nullptr);

    ~PipeWireDeviceWorld() override;
    PipeWireDeviceWorld(const PipeWireDeviceWorld&) = delete;
    PipeWireDeviceWorld& operator=(const PipeWireDeviceWorld&) = delete;

    // Main thread. False while the server is away; the world connects again by itself
    // (retrying with a growing delay) and its devices come back as the server lists them.
    bool isConnected() const;
    // Where the world says, on the main thread, that its server went away or came back.
    void setLog(std::function<void(std::string_view)> log);
    std::vector<AudioObjectID> deviceIDs() const;
    std::optional<AudioObjectID> deviceWithUID(const std::string& uid) const;
    // Aggregates are not listed; these find one and its filter node, for checks from outside.
    std::optional<AudioObjectID> aggregateWithUID(const std::string& uid) const;
    std::optional<std::uint32_t> aggregateNodeID(AudioObjectID aggregate) const;
    // How many cycles the aggregate's procs ran, and the cycles it missed (the clock's
    // position jumped past the previous cycle's end).
    std::uint64_t cyclesRun(AudioObjectID aggregate) const;
    std::uint64_t missedCycles(AudioObjectID aggregate) const;
    // From now on every cycle records the microseconds spent in its procs here. Null stops.
    void setCallbackTimeLog(LatenessLog* log) noexcept;
    // What an aggregate being made waits for from the server: its ports, then its links.
    enum class BuildWait { ports, links };
    // For tests that change the server while an aggregate is being made: runs on the making
    // thread, with the loop free, as each of its waits begins. Empty stops.
    void setBuildWaitHook(std::function<void(BuildWait)> hook);

    // --- AudioObjectService ---
    bool hasProperty(AudioObjectID object, const AudioPropertyAddress& address) override;
    OSStatus isPropertySettable(AudioObjectID object, const AudioPropertyAddress& address,
                                bool& settable) override;
    OSStatus getPropertyDataSize(AudioObjectID object, const AudioPropertyAddress& address,
                                 std::uint32_t& byteSize) override;
    OSStatus getPropertyData(AudioObjectID object, const AudioPropertyAddress& address,
                             std::uint32_t& byteSize, void* data) override;
    OSStatus setPropertyData(AudioObjectID object, const AudioPropertyAddress& address,
                             std::uint32_t byteSize, const void* data) override;
    OSStatus addPropertyListener(AudioObjectID object, const AudioPropertyAddress& address,
                                 const PropertyListener& listener) override;
    OSStatus removePropertyListener(AudioObjectID object, const AudioPropertyAddress& address,
                                    const PropertyListener& listener) override;
    OSStatus createAggregateDevice(const AudioDictionary& description,
                                   AudioObjectID& device) override;
    OSStatus destroyAggregateDevice(AudioObjectID device) override;
    OSStatus createIOProcID(AudioObjectID device, AudioDeviceIOProc proc, void* clientData,
                            AudioIOProcID& procID) override;
    OSStatus startDevice(AudioObjectID device, AudioIOProcID procID) override;
    OSStatus stopDevice(AudioObjectID device, AudioIOProcID procID) override;
    OSStatus destroyIOProcID(AudioObjectID device, AudioIOProcID procID) override;

    struct Impl;

private:
    explicit PipeWireDeviceWorld(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace vessik
