#pragma once

// The RV4 reverb: its stored parameters and the engine that runs them. The engine is wet only;
// `enabled` and `dryWet` are stored and edited but never read by the signal path.

#include "Audio/JSONCoding.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vessik {

enum class ReverbAlgorithm : std::int32_t {
    smallSpace = 0,
    room = 1,
    hall = 2,
    arena = 3,
    plate = 4,
    spring = 5,
    echo = 6,
    multiTap = 7,
    reverse = 8,
};

inline constexpr std::array<ReverbAlgorithm, 9> allReverbAlgorithms = {
    ReverbAlgorithm::smallSpace, ReverbAlgorithm::room,     ReverbAlgorithm::hall,
    ReverbAlgorithm::arena,      ReverbAlgorithm::plate,    ReverbAlgorithm::spring,
    ReverbAlgorithm::echo,       ReverbAlgorithm::multiTap, ReverbAlgorithm::reverse,
};

// The case for 0...8, nothing for any other integer.
std::optional<ReverbAlgorithm> reverbAlgorithmFromRawValue(std::int64_t rawValue) noexcept;
constexpr std::int32_t rawValue(ReverbAlgorithm a) noexcept {
    return static_cast<std::int32_t>(a);
}
// "Small Space", "Room", ... "Reverse".
std::string_view title(ReverbAlgorithm a) noexcept;

Json toJson(const ReverbAlgorithm& a);
void fromJson(const Json& j, ReverbAlgorithm& out);

struct FXParameters {
    bool enabled = true;
    ReverbAlgorithm algorithm = ReverbAlgorithm::hall;
    float decaySeconds = 2.6f;
    float hfDamp = 0.35f;
    float hiEQDB = 0.0f;
    float dryWet = 1.0f;
    float diffusion = 0.62f;
    float lfDampHz = 60.0f;
    float predelayMs = 20.0f;
    float echoTimeMs = 350.0f;
    float echoFeedback = 0.45f;
    std::int32_t tapCount = 6;
    bool eqEnabled = false;
    float eqLowFrequency = 180.0f;
    float eqLowGainDB = 0.0f;
    float eqHighFrequency = 4000.0f;
    float eqHighGainDB = 0.0f;
    bool gateEnabled = false;
    float gateThresholdDB = -30.0f;
    float gateDecayMs = 320.0f;
    float gateHoldMs = 120.0f;

    // Every number limited to its range; the switches and the algorithm unchanged.
    FXParameters normalized() const noexcept;

    bool operator==(const FXParameters&) const = default;
};

Json toJson(const FXParameters& p);
void fromJson(const Json& j, FXParameters& out);

// The reverb processor of one rack slot. Created (and so allocated) on the main thread;
// prepare() and reset() on the main thread while no render callback runs; process() on the
// render thread, where it never allocates, locks or throws.
class ReverbEngine {
public:
    ReverbEngine();
    ~ReverbEngine();
    ReverbEngine(const ReverbEngine&) = delete;
    ReverbEngine& operator=(const ReverbEngine&) = delete;
    ReverbEngine(ReverbEngine&&) = delete;
    ReverbEngine& operator=(ReverbEngine&&) = delete;

    void prepare(float sampleRate);
    // Clears the signal memory; coefficients and the cached parameters stay.
    void reset();
    // In place is fine: each input sample is read before its output is written.
    void process(const float* inputLeft, const float* inputRight, float* outputLeft,
                 float* outputRight, int frames, const FXParameters& parameters) noexcept;

private:
    float sampleRate_ = 48000.0f;
};

} // namespace vessik
