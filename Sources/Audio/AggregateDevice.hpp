#pragma once

#include "Audio/CoreAudioSupport.hpp"

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace vessik {

// The private aggregate device that joins the interface (first, the clock) and the loopback
// device (second, drift-compensated) for as long as the engine runs. Destroying the object
// destroys the aggregate. Main thread only.
class AggregateDevice {
public:
    static constexpr const char* kName = "ORVA vessik Engine";

    // The one error: the creation call refused, with its status.
    class Failure : public std::runtime_error {
    public:
        enum class Kind { creationFailed };

        static Failure creationFailed(OSStatus status) {
            return Failure(Kind::creationFailed, status);
        }
        Kind kind() const noexcept { return kind_; }
        OSStatus status() const noexcept { return status_; }
        // The sentence shown to the user.
        std::string description() const { return what(); }

    private:
        Failure(Kind kind, OSStatus status);
        Kind kind_;
        OSStatus status_;
    };

    // Creates the aggregate of `output` (the interface) and `input` (the loopback device);
    // throws Failure when the system refuses.
    AggregateDevice(const AudioDeviceInfo& output, const AudioDeviceInfo& input);
    ~AggregateDevice();
    AggregateDevice(const AggregateDevice&) = delete;
    AggregateDevice& operator=(const AggregateDevice&) = delete;

    // The description the aggregate is created from.
    static AudioDictionary description(const AudioDeviceInfo& output, const AudioDeviceInfo& input);

    // Sets every sub-device that offers `rate` to it, then the aggregate; returns the rate
    // the aggregate really runs at (`rate` when it cannot be read). Never fails.
    double matchSampleRate(double rate, const std::vector<AudioDeviceInfo>& devices);
    // Where each sub-device's channels start in the aggregate's buffer lists, from the
    // devices' current channel counts; run by the creation.
    void computeOffsets(const std::vector<AudioDeviceInfo>& order);

    AudioObjectID id() const noexcept { return id_; }
    const std::map<std::string, int>& inputOffsets() const noexcept { return inputOffsets_; }
    const std::map<std::string, int>& outputOffsets() const noexcept { return outputOffsets_; }
    const std::map<std::string, int>& outputCounts() const noexcept { return outputCounts_; }
    // The aggregate's own output count; lags the sub-devices while it is still coming up.
    int totalOutputChannels() const noexcept { return totalOutputChannels_; }

private:
    AudioObjectID id_ = kAudioObjectUnknown;
    std::map<std::string, int> inputOffsets_;
    std::map<std::string, int> outputOffsets_;
    std::map<std::string, int> outputCounts_;
    int totalOutputChannels_ = 0;
};

} // namespace vessik
