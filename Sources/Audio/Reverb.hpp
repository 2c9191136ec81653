#pragma once

// The RV4 reverb: its stored parameters and the engine that runs them. The engine is wet only;
// `enabled` and `dryWet` are stored and edited but never read by the signal path.

#include "Audio/DSP.hpp"
#include "Audio/JSONCoding.hpp"

#include <array>
#include <cstdint>
#include <memory>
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

// One step of the reverse mode's two overlapping grains over `buffer`: writes `input`, advances
// `phase` (samples into the current grain) and returns the windowed sum of both grains.
float reverseGrainStep(DelayLine& buffer, float& phase, float input, float echoTime) noexcept;

// The reverb processor of one rack slot. Created (and so allocated) on the main thread;
// prepare() and reset() on the main thread while no render callback runs; process() on the
// render thread, where it never allocates, locks or throws.
class ReverbEngine {
public:
    enum class Transition { idle, fadingOut, fadingIn };

    static constexpr int kLines = 8;
    static constexpr int kDiffusers = 4;
    static constexpr std::int64_t kLineCapacity = 12947;
    static constexpr std::int64_t kDiffuserCapacity = 2508;
    static constexpr std::int64_t kPredelayCapacity = 48000;
    static constexpr std::int64_t kEchoCapacity = 201599;

    // Built for 48000 Hz until the first prepare.
    ReverbEngine();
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

    // Inspection, for tests.
    float sampleRate() const noexcept { return sampleRate_; }
    float lineLength(int k) const noexcept { return lineLengths_[k]; }
    float lineFeedback(int k) const noexcept { return lineFeedback_[k]; }
    const AllpassFilter& diffuserLeft(int j) const noexcept { return diffusersLeft_[j]; }
    const AllpassFilter& diffuserRight(int j) const noexcept { return diffusersRight_[j]; }
    const FXParameters& cachedParameters() const noexcept { return cached_; }
    Transition transition() const noexcept { return transition_; }
    float fadeGain() const noexcept { return fadeGain_; }
    float glidedPredelay() const noexcept { return static_cast<float>(glidedPredelay_); }
    float glidedEchoTime() const noexcept { return static_cast<float>(glidedEchoTime_); }
    // How many times the coefficients were computed; they are only when the record changes.
    std::uint64_t coefficientUpdates() const noexcept { return coefficientUpdates_; }

private:
    // Values read once per call from the cached record.
    struct CallSettings {
        float echoFeedback;
        int tapCount;
        bool eqEnabled;
        bool gateEnabled;
        double predelayTarget;
        double echoTimeTarget;
    };
    enum class Mode { room, echo, multiTap, reverse };

    static Mode modeOf(ReverbAlgorithm a) noexcept;
    // Clears the signal memory only `mode` uses; the predelay and output stage run in every
    // mode and keep theirs.
    void clearBuffers(Mode mode) noexcept;
    void clearNetwork() noexcept;
    void updateCoefficients(const FXParameters& p) noexcept;
    template <Mode M>
    void render(const float* inputLeft, const float* inputRight, float* outputLeft,
                float* outputRight, int frames, const CallSettings& call) noexcept;
    void diffuse(float& left, float& right) noexcept;
    void networkStep(float inLeft, float inRight, float& outLeft, float& outRight) noexcept;

    float sampleRate_ = 48000.0f;
    // A fixed read delay held to its line and split as DelayLine::read does, once per
    // coefficient update instead of once per sample.
    struct SplitDelay {
        std::int64_t whole = 1;
        float fraction = 0.0f;
    };
    static SplitDelay split(float delay, std::int64_t capacity) noexcept;
    static float read(const DelayLine& line, SplitDelay at) noexcept;
    void splitDelays() noexcept;

    // The eight network lines are always written together, so they share one write position
    // and live side by side: frame i of line k is lines_[i * kLines + k], and one frame is
    // written at once. Their filters are kept lane by lane for the same reason.
    std::unique_ptr<float[]> lines_;
    std::int64_t lineWriteIndex_ = 0;
    std::array<std::int64_t, kLines> lineWhole_{};
    std::array<float, kLines> lineFraction_{};
    std::array<float, kLines> lineOneMinusFraction_{};
    std::array<float, kLines> lineLengths_;
    std::array<float, kLines> lineFeedback_{};
    std::array<float, kLines> lineState_{};
    // One-pole low-pass per line (state, coefficient), and the low-pass inside each line's
    // high-pass; a new coefficient of 1 passes everything.
    std::array<float, kLines> dampingState_{};
    std::array<float, kLines> dampingCoefficient_;
    std::array<float, kLines> lowCutState_{};
    std::array<float, kLines> lowCutCoefficient_;
    std::array<AllpassFilter, kDiffusers> diffusersLeft_;
    std::array<AllpassFilter, kDiffusers> diffusersRight_;
    std::array<SplitDelay, kDiffusers> diffuserDelaysLeft_{};
    std::array<SplitDelay, kDiffusers> diffuserDelaysRight_{};
    DelayLine predelayLeft_{kPredelayCapacity};
    DelayLine predelayRight_{kPredelayCapacity};
    DelayLine echoLeft_{kEchoCapacity};
    DelayLine echoRight_{kEchoCapacity};
    DelayLine reverseBuffer_{kEchoCapacity};
    OnePoleLowpass echoDamp_{};
    float reversePhase_ = 0.0f;
    Biquad hiEQLeft_{}, hiEQRight_{}, eqLowLeft_{}, eqLowRight_{}, eqHighLeft_{}, eqHighRight_{};
    EnvelopeGate gateLeft_{}, gateRight_{};
    FXParameters cached_{};
    bool cacheValid_ = false;
    Transition transition_ = Transition::idle;
    float fadeGain_ = 1.0f;
    float fadeStep_ = 1.0f;
    FXParameters pending_{};
    // Double, so a glide's last steps are no larger than its others (see glide()).
    double glidedPredelay_ = 0.0;
    double glidedEchoTime_ = 0.0;
    double glideCoefficient_ = 0.0005;
    std::uint64_t coefficientUpdates_ = 0;
};

} // namespace vessik
