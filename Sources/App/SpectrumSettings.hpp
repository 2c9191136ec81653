#pragma once

#include "Audio/JSONCoding.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace vessik {

// Stored as its name.
enum class SpectrumStyle : std::uint8_t { bars, columns, area, line, mirror };

inline constexpr std::array<SpectrumStyle, 5> kAllSpectrumStyles{
    SpectrumStyle::bars, SpectrumStyle::columns, SpectrumStyle::area, SpectrumStyle::line,
    SpectrumStyle::mirror};

std::string_view name(SpectrumStyle style) noexcept;
// What the pickers show.
std::string_view title(SpectrumStyle style) noexcept;
std::optional<SpectrumStyle> spectrumStyleNamed(std::string_view name) noexcept;

// Stored as its name.
enum class SpectrumPalette : std::uint8_t { aurora, ember, meter, ice, mono, sunset };

inline constexpr std::array<SpectrumPalette, 6> kAllSpectrumPalettes{
    SpectrumPalette::aurora, SpectrumPalette::ember, SpectrumPalette::meter,
    SpectrumPalette::ice,    SpectrumPalette::mono,  SpectrumPalette::sunset};

std::string_view name(SpectrumPalette palette) noexcept;
std::string_view title(SpectrumPalette palette) noexcept;
std::optional<SpectrumPalette> spectrumPaletteNamed(std::string_view name) noexcept;

// An sRGB colour with opacity; the palettes are built from these.
struct RGBA {
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    float a = 1.0f;

    // This colour moved `amount` (clamped to 0...1) of the way towards `other`; always opaque,
    // whatever the inputs' opacities.
    RGBA mixed(const RGBA& other, double amount) const noexcept;

    bool operator==(const RGBA&) const = default;
};

// The colour at `position` along evenly spaced stops: the first stop at 0, the last at 1.
// An empty list gives opaque white; a position outside 0...1 counts as its nearer end.
RGBA blend(std::span<const RGBA> colours, double position) noexcept;

// The one stored setting of every spectrum analyser and its display.
struct SpectrumSettings {
    static constexpr std::array<int, 4> fftSizes{1024, 2048, 4096, 8192};
    static constexpr std::array<double, 3> refreshRates{15.0, 30.0, 60.0};

    bool isVisible = true;
    bool isCollapsed = false;
    int fftSize = 4096;
    int bandCount = 72;
    float minHz = 20.0f;
    float maxHz = 20000.0f;
    float floorDB = -78.0f;
    float ceilingDB = 3.0f;
    float slopeDBPerOctave = 3.0f; // tilt about 1 kHz
    float attackMS = 25.0f;
    float releaseMS = 300.0f;
    double refreshHz = 60.0;
    SpectrumStyle style = SpectrumStyle::bars;
    SpectrumPalette palette = SpectrumPalette::aurora;
    bool showPeaks = true;
    float peakHoldSeconds = 1.1f;
    float peakFallDBPerSecond = 20.0f;
    bool showGrid = true;
    bool showLabels = true;
    int neighbourSmoothing = 1; // radius in bands
    float glow = 0.5f;
    float barGap = 0.22f;  // fraction of a band's width
    double height = 128.0; // points

    // Every field in range; sizes and rates outside their lists, and non-finite numbers, fall
    // back to their defaults.
    SpectrumSettings normalized() const noexcept;

    bool operator==(const SpectrumSettings&) const = default;
};

Json toJson(SpectrumStyle style);
Json toJson(SpectrumPalette palette);
Json toJson(const SpectrumSettings& settings);
// Styles and palettes read their stored name (or their index); anything else throws.
void fromJson(const Json& j, SpectrumStyle& out);
void fromJson(const Json& j, SpectrumPalette& out);
void fromJson(const Json& j, SpectrumSettings& out);

} // namespace vessik
