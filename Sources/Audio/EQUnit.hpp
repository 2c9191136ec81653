#pragma once

#include "Audio/DSP.hpp"
#include "Audio/JSONCoding.hpp"

#include <array>
#include <optional>
#include <string_view>
#include <vector>

namespace vessik {

// One EQ band. A band object without "frequency" reads as 1000 Hz whatever its position.
struct EQBand {
    bool enabled = true;
    float frequency = 1000.0f; // 20 .. 20000 Hz
    float gainDB = 0.0f;       // -18 .. 18
    float q = 0.9f;            // 0.2 .. 8; shelves ignore it

    bool operator==(const EQBand&) const = default;
};

// Stored as its name.
enum class EQPreset : std::uint8_t { flat, loudness, vocal, warm, air, bassBoost, radio, custom };

inline constexpr std::array<EQPreset, 8> kAllEQPresets{
    EQPreset::flat, EQPreset::loudness,  EQPreset::vocal, EQPreset::warm,
    EQPreset::air,  EQPreset::bassBoost, EQPreset::radio, EQPreset::custom};
// Every preset but `custom`, in the same order.
inline constexpr std::array<EQPreset, 7> kSelectableEQPresets{
    EQPreset::flat, EQPreset::loudness,  EQPreset::vocal, EQPreset::warm,
    EQPreset::air,  EQPreset::bassBoost, EQPreset::radio};

std::string_view name(EQPreset preset) noexcept;
std::optional<EQPreset> eqPresetNamed(std::string_view name) noexcept;

// One point of a preset's curve.
struct EQPresetBand {
    float frequency;
    float gainDB;
    float q;

    bool operator==(const EQPresetBand&) const = default;
};

// The five bands of a preset's curve; `custom` carries the curve of `flat`.
const std::array<EQPresetBand, 5>& curve(EQPreset preset) noexcept;

Json toJson(EQPreset preset);
// An unknown name, or anything but a string, throws DecodingError.
void fromJson(const Json& j, EQPreset& out);

struct EQParameters {
    EQBand band0{true, 100.0f, 0.0f, 0.9f};
    EQBand band1{true, 300.0f, 0.0f, 0.9f};
    EQBand band2{true, 1000.0f, 0.0f, 0.9f};
    EQBand band3{true, 3500.0f, 0.0f, 0.9f};
    EQBand band4{true, 8000.0f, 0.0f, 0.9f};
    float outputDB = 0.0f; // -12 .. 12
    // A new record is flat; a stored one without "preset" reads as custom.
    EQPreset preset = EQPreset::flat;

    static constexpr int kBandCount = 5;
    static constexpr std::array<std::string_view, kBandCount> labels{"LOW", "LO-MID", "MID",
                                                                     "HI-MID", "HIGH"};
    static constexpr std::array<EQBandKind, kBandCount> kinds{
        EQBandKind::lowShelf, EQBandKind::peak, EQBandKind::peak, EQBandKind::peak,
        EQBandKind::highShelf};

    // Band `index` (0 .. 4).
    const EQBand& band(int index) const noexcept;
    EQBand& band(int index) noexcept;

    // Non-finite numbers become their defaults, then every number is held to its range;
    // `enabled` and `preset` stay as they are.
    EQParameters normalized() const noexcept;

    bool operator==(const EQParameters&) const = default;
};

// A copy of `parameters` with the preset's curve in all five bands (each enabled), the
// output gain kept and `preset` set.
EQParameters applied(EQPreset preset, const EQParameters& parameters) noexcept;

Json toJson(const EQBand& band);
void fromJson(const Json& j, EQBand& out);
Json toJson(const EQParameters& parameters);
void fromJson(const Json& j, EQParameters& out);

// The EQ5 processor: five biquads per channel, run in place. prepare and reset run on the
// main thread while no render callback is installed; process runs on the render thread and
// never allocates. Coefficients are designed only when the parameters change.
class EQUnit {
public:
    EQUnit();
    EQUnit(const EQUnit&) = delete;
    EQUnit& operator=(const EQUnit&) = delete;

    void prepare(float sampleRate);
    // Clears every filter state and keeps the coefficients.
    void reset();
    void process(float* left, float* right, int frames, const EQParameters& parameters) noexcept;

    // The response in dB at max(points, 2) log-spaced frequencies from minHz to maxHz, as the
    // audio path applies it. Main thread; allocates its result.
    static std::vector<float> response(const EQParameters& parameters, float sampleRate, int points,
                                       double minHz, double maxHz);

private:
    void updateCoefficients(const EQParameters& parameters) noexcept;

    std::array<Biquad, EQParameters::kBandCount> left_;
    std::array<Biquad, EQParameters::kBandCount> right_;
    float sampleRate_ = 48000.0f;
    std::optional<EQParameters> current_;
};

} // namespace vessik
