#pragma once

// The virtual device world: the audio object service backed by devices that live in this
// process. Devices come and go at run time; a loopback device hears on its inputs what was
// played to its outputs; aggregates join devices into one; IO cycles run either stepped by
// hand (tests) or on a real-time IO thread per running device (the application).

#include "Platform/AudioObjectService.hpp"
#include "Platform/IOThread.hpp"
#include "Platform/MainQueue.hpp"
#include "Platform/SystemAudioPlayer.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace vessik {

struct VirtualVolumeControl {
    float scalar = 1.0f; // 0…1
    bool settable = true;
    bool decibels = true; // offers a dB reading
};

struct VirtualMuteControl {
    std::uint32_t value = 0; // stored as given; non-zero is muted
    bool settable = true;
};

struct VirtualDeviceDescription {
    std::optional<std::string> name; // absent: the device has no name property
    std::optional<std::string> uid;  // absent: the device has no UID property
    // Channel count of each stream, in order; a stream of several channels is interleaved.
    std::vector<std::uint32_t> inputStreams;
    std::vector<std::uint32_t> outputStreams;
    std::map<std::uint32_t, std::string> inputChannelNames; // by 1-based channel
    double nominalSampleRate = 48000.0;
    std::vector<AudioValueRange> availableSampleRates{{44100.0, 44100.0}, {48000.0, 48000.0}};
    std::uint32_t bufferFrameSize = 512; // 1…8192
    bool loopback = false;
    // Output controls by element: 0 is the device's main control, n the output channel n.
    std::map<std::uint32_t, VirtualVolumeControl> volumes;
    std::map<std::uint32_t, VirtualMuteControl> mutes;
};

enum class IOClock {
    manual,  // cycles run only when a test calls runCycles
    realtime // each running device gets an IO thread paced by its buffer size and rate
};

// The calls a test can make fail, by VirtualDeviceWorld::failCall.
enum class AudioCall {
    hasProperty,
    isPropertySettable,
    getPropertyDataSize,
    getPropertyData,
    setPropertyData,
    addPropertyListener,
    removePropertyListener,
    createAggregateDevice,
    destroyAggregateDevice,
    createIOProcID,
    startDevice,
    stopDevice,
    destroyIOProcID,
};

class VirtualDeviceWorld final : public AudioObjectService {
public:
    static constexpr std::uint32_t kMaxFramesPerCycle = 8192;
    // The volume curve of every virtual control: 0 dB at 1, falling linearly to -64 dB
    // at the bottom; a volume of 0 is silent.
    static constexpr float kVolumeRangeDB = 64.0f;
    static float decibelsForScalar(float scalar) noexcept;
    static float scalarForDecibels(float db) noexcept;

    VirtualDeviceWorld(MainQueue& mainQueue, IOClock clock);
    ~VirtualDeviceWorld() override;
    VirtualDeviceWorld(const VirtualDeviceWorld&) = delete;
    VirtualDeviceWorld& operator=(const VirtualDeviceWorld&) = delete;

    // --- The world, driven by the test or the application (main thread) ---

    // A device appears at the end of the device list. The first device with outputs becomes
    // the default output when there is none.
    AudioObjectID addDevice(VirtualDeviceDescription description);
    // The device goes away: IO that uses it stops, its listeners are dropped, aggregates
    // lose it, and the default output moves to the first remaining device with outputs.
    bool removeDevice(AudioObjectID device);
    std::vector<AudioObjectID> deviceIDs() const;
    std::optional<AudioObjectID> deviceWithUID(std::string_view uid) const;

    // Changes made elsewhere (the system's keys, another application): they ignore whether
    // the control is settable, and fire the listeners like any change.
    void setDefaultOutputDevice(AudioObjectID device);
    AudioObjectID defaultOutputDevice() const noexcept;
    void setOutputVolume(AudioObjectID device, std::uint32_t element, float scalar);
    void setOutputMute(AudioObjectID device, std::uint32_t element, std::uint32_t value);
    void setNominalSampleRate(AudioObjectID device, double rate);
    std::optional<float> outputVolume(AudioObjectID device, std::uint32_t element) const;
    std::optional<std::uint32_t> outputMute(AudioObjectID device, std::uint32_t element) const;
    std::optional<double> nominalSampleRate(AudioObjectID device) const;

    // Makes every later call of that kind fail with `status`, for one object and selector
    // or any. For createAggregateDevice and createIOProcID a status of 0 answers success
    // without an id.
    void failCall(AudioCall call, OSStatus status, std::optional<AudioObjectID> object = {},
                  std::optional<AudioPropertySelector> selector = {});
    void clearFailures();
    // How often a call was made (failed ones included), for one object and selector or any.
    // Calls on objects that are gone or never existed are all counted under kAudioObjectUnknown.
    std::size_t callCount(AudioCall call, std::optional<AudioObjectID> object = {},
                          std::optional<AudioPropertySelector> selector = {}) const;
    std::size_t listenerCount(AudioObjectID object, const AudioPropertyAddress& address) const;
    // How many call records the world holds; those of removed objects are merged into one.
    std::size_t callRecordCount() const noexcept { return calls_.size(); }

    // While set, every aggregate reports at most this many output channels, as the system
    // does while it is still assembling one.
    void setAggregateOutputsComingUp(std::optional<std::uint32_t> visibleOutputChannels);
    // While set, an aggregate whose IO starts runs at this rate and reports it, as a graph
    // shared with other clients decides whatever was asked for.
    void setAggregateRateOnStart(std::optional<double> rate);
    // Test hook: the aggregates' IO starts from now on take these rates one each, as a graph
    // that changes its rate again while a client restarts; `repeat` starts over at the end,
    // otherwise later starts keep the rate. Replaces any rate set above.
    void setAggregateRatesOnStart(std::vector<double> rates, bool repeat = false);
    // Test hook (manual clock): the running device's cycles go on at `rate`, and it reports
    // that rate, but no listener hears of it before checkCycleFormats(), as a graph that
    // changes its rate between two of the PipeWire world's format checks.
    bool setRunningRateUnheard(AudioObjectID device, double rate);
    // Test hook: the check the PipeWire world runs periodically; the listeners hear what
    // changed in each device's cycles since the last call.
    void checkCycleFormats();
    // Test hook: the audio server goes away or answers again, as the PipeWire world tells it:
    // from the first call on, the system object says whether the server is alive and counts
    // its answers, and the device list is heard. The devices stay as the test leaves them.
    void setServerAway(bool away);
    // Test hook: runs on the calling thread at the start of every call that callCount counts.
    void setCallObserver(std::function<void(AudioCall, AudioObjectID)> observer);
    // The device's streams change in place, keeping its id and UID (an interface switched to
    // another channel mode): IO that uses it is laid out again and the device list is heard.
    bool setStreams(AudioObjectID device, std::vector<std::uint32_t> inputs,
                    std::vector<std::uint32_t> outputs);
    const AudioDictionary* aggregateDescription(AudioObjectID aggregate) const;
    std::vector<AudioObjectID> subDevices(AudioObjectID aggregate) const;

    // What a (non-loopback) device hears on its input channel (0-based) from now on.
    void setInputSignal(AudioObjectID device, std::uint32_t channel, TestSignal signal);
    // The system's own audio, played into whichever device is the default output.
    SystemAudioPlayer& systemAudio() noexcept { return player_; }

    // Manual clock: every running device runs `cycles` IO cycles, in device order. Returns
    // the number of device cycles run.
    std::size_t runCycles(int cycles);
    bool isRunning(AudioObjectID device) const;
    std::uint64_t cyclesRun(AudioObjectID device) const;
    // The samples of the last cycle played to a device's output channel (0-based). Empty
    // while a real-time IO thread is using the device.
    std::vector<float> lastOutput(AudioObjectID device, std::uint32_t channel) const;
    // IO threads started from now on record their lateness here. Null stops recording.
    void setLatenessLog(LatenessLog* log) noexcept { lateness_ = log; }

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

    struct Device;
    struct IOContext;

private:
    struct Failure {
        AudioCall call;
        OSStatus status;
        std::optional<AudioObjectID> object;
        std::optional<AudioPropertySelector> selector;
    };
    struct Listener {
        AudioObjectID object;
        AudioPropertyAddress address;
        PropertyListener block;
        std::shared_ptr<bool> registered; // read by deliveries already queued
    };

    Device* find(AudioObjectID id) const;
    const Failure* failure(AudioCall call, AudioObjectID object,
                           AudioPropertySelector selector) const;
    void note(AudioCall call, AudioObjectID object, AudioPropertySelector selector);
    // Drops what belongs to a removed object: its failures, and its call records merged into
    // those of objects that do not exist.
    void forget(AudioObjectID id);
    void fire(AudioObjectID object, const AudioPropertyAddress& address);
    void fireVolume(Device& device, std::uint32_t element);
    void chooseDefaultOutput();
    bool propertyExists(const Device& device, const AudioPropertyAddress& address) const;
    bool isServerProperty(const AudioPropertyAddress& address) const;
    OSStatus setDeviceRate(Device& device, double rate);
    void restartIO(Device& device);
    void stopIO(Device& device);

    MainQueue& mainQueue_;
    IOClock clock_;
    std::vector<std::unique_ptr<Device>> devices_; // in list order
    AudioObjectID nextID_ = 2;
    AudioIOProcID nextProcID_ = 1;
    std::atomic<AudioObjectID> defaultOutput_{kAudioObjectUnknown};
    std::vector<Listener> listeners_;
    std::vector<Failure> failures_;
    std::map<std::tuple<AudioCall, AudioObjectID, AudioPropertySelector>, std::size_t> calls_;
    std::optional<std::uint32_t> comingUpOutputs_;
    std::optional<std::uint32_t> serverAnswers_; // set once the server has been away
    bool serverAway_ = false;
    std::vector<double> aggregateRatesOnStart_;
    std::size_t nextAggregateRate_ = 0;
    bool repeatAggregateRates_ = false;
    std::function<void(AudioCall, AudioObjectID)> callObserver_;
    SystemAudioPlayer player_;
    LatenessLog* lateness_ = nullptr;
};

} // namespace vessik
