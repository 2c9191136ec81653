/*
 * Holds the rules for the spectrum display's settings: how they are stored as JSON, which values
 * are allowed, and how palette stops blend into one colour. Two tables tie each style and palette
 * to its stored name and its picker title, and the lookups in both directions read them. Loading
 * resets the target to the defaults, then decodes key by key. It does not call normalized(), so a
 * caller that needs every field in range has to do so on the result.
 */
#include "App/SpectrumSettings.hpp"

#include "Audio/Ranges.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace vessik {

namespace {

struct StyleEntry {
    SpectrumStyle style;
    std::string_view name;
    std::string_view title;
};

// Rows must stand in the order of the enum's cases, because name() and title() use the case's
// value as the index: area has the value 2, so it reads kStyles[2]. The name column is what gets
// stored, so renaming an entry makes text saved earlier unknown to spectrumStyleNamed().
constexpr std::array<StyleEntry, 5> kStyles{{
    {SpectrumStyle::bars, "bars", "Bars"},
    {SpectrumStyle::columns, "columns", "LED columns"},
    {SpectrumStyle::area, "area", "Filled curve"},
    {SpectrumStyle::line, "line", "Curve"},
    {SpectrumStyle::mirror, "mirror", "Mirrored"},
}};

struct PaletteEntry {
    SpectrumPalette palette;
    std::string_view name;
    std::string_view title;
};

// The same order rule holds here: ice has the value 3 and must stay the fourth row.
constexpr std::array<PaletteEntry, 6> kPalettes{{
    {SpectrumPalette::aurora, "aurora", "Aurora"},
    {SpectrumPalette::ember, "ember", "Ember"},
    {SpectrumPalette::meter, "meter", "Meter"},
    {SpectrumPalette::ice, "ice", "Ice"},
    {SpectrumPalette::mono, "mono", "Mono"},
    {SpectrumPalette::sunset, "sunset", "Sunset"},
}};

// 0 or less (and NaN) gives 0, above 1 gives 1.
double unitClamp(double x) noexcept {
    // Negated on purpose: every comparison with NaN is false, so NaN lands here, while a test for
    // x <= 0 would let it through to the next line.
    if (!(x > 0.0)) return 0.0;
    return x > 1.0 ? 1.0 : x;
}

// An enum case from its stored name; any other JSON type is a decoding error.
template <class Enum>
Enum decodeCase(const Json& j, std::optional<Enum> (*named)(std::string_view), const char* what) {
    if (!j.is_string()) throw DecodingError("", std::string("expected a ") + what + " name");
    const auto& text = j.get_ref<const std::string&>();
    if (const auto value = named(text)) return *value;
    throw DecodingError("", std::string("unknown ") + what + " \"" + text + "\"");
}

} // namespace

std::string_view name(SpectrumStyle style) noexcept {
    return kStyles[static_cast<std::size_t>(style)].name;
}

std::string_view title(SpectrumStyle style) noexcept {
    return kStyles[static_cast<std::size_t>(style)].title;
}

// The match is exact and case-sensitive: "bars" is found, "Bars" is not, since titles are not
// searched.
std::optional<SpectrumStyle> spectrumStyleNamed(std::string_view text) noexcept {
    for (const auto& e : kStyles)
        if (e.name == text) return e.style;
    return std::nullopt;
}

std::string_view name(SpectrumPalette palette) noexcept {
    return kPalettes[static_cast<std::size_t>(palette)].name;
}

std::string_view title(SpectrumPalette palette) noexcept {
    return kPalettes[static_cast<std::size_t>(palette)].title;
}

std::optional<SpectrumPalette> spectrumPaletteNamed(std::string_view text) noexcept {
    for (const auto& e : kPalettes)
        if (e.name == text) return e.palette;
    return std::nullopt;
}

RGBA RGBA::mixed(const RGBA& other, double amount) const noexcept {
    const double t = unitClamp(amount);
    // Works in double and narrows once at the end. From 0.2 to 0.6 with t = 0.25 gives 0.2 + 0.25
    // * 0.4 = 0.3.
    auto mix = [t](float c1, float c2) {
        return static_cast<float>(c1 + t * (static_cast<double>(c2) - c1));
    };
    return {mix(r, other.r), mix(g, other.g), mix(b, other.b), 1.0f};
}

RGBA blend(std::span<const RGBA> colours, double position) noexcept {
    const std::size_t n = colours.size();
    if (n == 0) return {1.0f, 1.0f, 1.0f, 1.0f};
    // A lone stop comes back untouched, opacity included, whereas a blend of two stops goes
    // through mixed() and is opaque.
    if (n == 1) return colours[0];
    // Position measured in stops: with 5 stops, 0.6 gives s = 2.4, which is stop 2 moved 0.4 of
    // the way to stop 3.
    const double s = unitClamp(position) * static_cast<double>(n - 1);
    // At position 1, s equals n - 1, which has no next stop. The cap picks the last pair instead:
    // with 5 stops, s = 4 gives i = 3 and an amount of 1, so the last colour results.
    const std::size_t i = std::min(n - 2, static_cast<std::size_t>(s));
    return colours[i].mixed(colours[i + 1], s - static_cast<double>(i));
}

SpectrumSettings SpectrumSettings::normalized() const noexcept {
    const SpectrumSettings d{};
    SpectrumSettings out = *this;
    // An unlisted size is not moved to its nearest neighbour: 3000 becomes the default 4096. The
    // exact comparison of rates below works because 15, 30 and 60 have exact double values.
    if (std::find(fftSizes.begin(), fftSizes.end(), fftSize) == fftSizes.end())
        out.fftSize = d.fftSize;
    if (std::find(refreshRates.begin(), refreshRates.end(), refreshHz) == refreshRates.end())
        out.refreshHz = d.refreshHz;
    out.bandCount = std::clamp(bandCount, 8, 160);
    // The frequency ranges do not overlap (at most 200 against at least 2000), and neither do the
    // two level ranges below (at most -30 against at least -12). With each field in its own range,
    // minimum stays below maximum without a cross-check, so keep that gap when changing a limit.
    out.minHz = finiteInRange(minHz, 10.0f, 200.0f, d.minHz);
    out.maxHz = finiteInRange(maxHz, 2000.0f, 24000.0f, d.maxHz);
    out.floorDB = finiteInRange(floorDB, -120.0f, -30.0f, d.floorDB);
    out.ceilingDB = finiteInRange(ceilingDB, -12.0f, 12.0f, d.ceilingDB);
    out.slopeDBPerOctave = finiteInRange(slopeDBPerOctave, 0.0f, 9.0f, d.slopeDBPerOctave);
    out.attackMS = finiteInRange(attackMS, 1.0f, 400.0f, d.attackMS);
    out.releaseMS = finiteInRange(releaseMS, 20.0f, 3000.0f, d.releaseMS);
    out.peakHoldSeconds = finiteInRange(peakHoldSeconds, 0.0f, 6.0f, d.peakHoldSeconds);
    out.peakFallDBPerSecond =
        finiteInRange(peakFallDBPerSecond, 2.0f, 120.0f, d.peakFallDBPerSecond);
    out.neighbourSmoothing = std::clamp(neighbourSmoothing, 0, 4);
    out.glow = finiteInRange(glow, 0.0f, 1.0f, d.glow);
    out.barGap = finiteInRange(barGap, 0.0f, 0.7f, d.barGap);
    // The finite test comes first because std::clamp hands NaN back unchanged. Infinity also
    // becomes the default 128 rather than the upper limit 320.
    out.height = std::clamp(std::isfinite(height) ? height : d.height, 70.0, 320.0);
    return out;
}

Json toJson(SpectrumStyle style) {
    return std::string(name(style));
}

Json toJson(SpectrumPalette palette) {
    return std::string(name(palette));
}

Json toJson(const SpectrumSettings& s) {
    using JSONCoding::encode;
    // The keys must match those read in fromJson() letter for letter, and a new field needs a line
    // in both.
    return Json{
        {"isVisible", s.isVisible},
        {"isCollapsed", s.isCollapsed},
        {"fftSize", s.fftSize},
        {"bandCount", s.bandCount},
        {"minHz", encode(s.minHz)},
        {"maxHz", encode(s.maxHz)},
        {"floorDB", encode(s.floorDB)},
        {"ceilingDB", encode(s.ceilingDB)},
        {"slopeDBPerOctave", encode(s.slopeDBPerOctave)},
        {"attackMS", encode(s.attackMS)},
        {"releaseMS", encode(s.releaseMS)},
        {"refreshHz", encode(s.refreshHz)},
        {"style", toJson(s.style)},
        {"palette", toJson(s.palette)},
        {"showPeaks", s.showPeaks},
        {"peakHoldSeconds", encode(s.peakHoldSeconds)},
        {"peakFallDBPerSecond", encode(s.peakFallDBPerSecond)},
        {"showGrid", s.showGrid},
        {"showLabels", s.showLabels},
        {"neighbourSmoothing", s.neighbourSmoothing},
        {"glow", encode(s.glow)},
        {"barGap", encode(s.barGap)},
        {"height", encode(s.height)},
    };
}

void fromJson(const Json& j, SpectrumStyle& out) {
    // decodeCase() throws before the assignment, so a bad name leaves out as it was.
    out = decodeCase(j, &spectrumStyleNamed, "style");
}

void fromJson(const Json& j, SpectrumPalette& out) {
    out = decodeCase(j, &spectrumPaletteNamed, "palette");
}

void fromJson(const Json& j, SpectrumSettings& out) {
    using JSONCoding::decode;
    // Clears whatever the caller's object held before the keys are read. An exception from a later
    // decode leaves out partly filled: defaults plus the values read so far.
    out = SpectrumSettings{};
    decode(j, "isVisible", out.isVisible);
    decode(j, "isCollapsed", out.isCollapsed);
    decode(j, "fftSize", out.fftSize);
    decode(j, "bandCount", out.bandCount);
    decode(j, "minHz", out.minHz);
    decode(j, "maxHz", out.maxHz);
    decode(j, "floorDB", out.floorDB);
    decode(j, "ceilingDB", out.ceilingDB);
    decode(j, "slopeDBPerOctave", out.slopeDBPerOctave);
    decode(j, "attackMS", out.attackMS);
    decode(j, "releaseMS", out.releaseMS);
    decode(j, "refreshHz", out.refreshHz);
    decode(j, "style", out.style);
    decode(j, "palette", out.palette);
    decode(j, "showPeaks", out.showPeaks);
    decode(j, "peakHoldSeconds", out.peakHoldSeconds);
    decode(j, "peakFallDBPerSecond", out.peakFallDBPerSecond);
    decode(j, "showGrid", out.showGrid);
    decode(j, "showLabels", out.showLabels);
    decode(j, "neighbourSmoothing", out.neighbourSmoothing);
    decode(j, "glow", out.glow);
    decode(j, "barGap", out.barGap);
    decode(j, "height", out.height);
}

} // namespace vessik
