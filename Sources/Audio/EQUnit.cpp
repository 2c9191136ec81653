/*
 * Runs a five-band equaliser over stereo blocks in place, and provides the preset curves, limits
 * and JSON form of its settings. When the settings change, the filters of both channels are
 * redesigned with their state kept; then the enabled bands with a nonzero gain run together in a
 * vector pipeline. The running unit takes its settings as given, so limiting them is left to a
 * prior call of normalized. The response calculation designs filters of its own and leaves the
 * running ones alone.
 */
#include "Audio/EQUnit.hpp"

#include "Audio/Ranges.hpp"

#include <complex>
#include <cstdint>
#include <numbers>
#include <type_traits>

namespace vessik {

namespace {

// Indexed by the numeric value of EQPreset, so the order must follow the enum. These names are
// also what JSON stores, so renaming one makes settings saved under the old name fail to decode.
constexpr std::array<std::string_view, 8> kPresetNames{"flat", "loudness",  "vocal", "warm",
                                                       "air",  "bassBoost", "radio", "custom"};

using Curve = std::array<EQPresetBand, 5>;

// Each point gives frequency in Hz, gain in dB and q. With all gains at 0 no band runs.
constexpr Curve kFlatCurve{
    {{100, 0, 0.9f}, {300, 0, 0.9f}, {1000, 0, 0.9f}, {3500, 0, 0.9f}, {8000, 0, 0.9f}}};
// The rows follow the order of kPresetNames; moving one alone would give a preset another's curve.
// The last row belongs to custom and is flat.
constexpr std::array<Curve, 8> kCurves{{
    kFlatCurve,
    {{{80, 5, 0.9f}, {300, -2, 0.8f}, {1000, 0, 0.9f}, {3500, 1, 0.9f}, {9000, 4, 0.9f}}},
    {{{90, -3, 0.9f}, {250, -3, 1.0f}, {1600, 2, 0.9f}, {4000, 3.5f, 0.9f}, {10000, 2, 0.9f}}},
    {{{120, 3, 0.9f}, {280, 1.5f, 0.8f}, {1000, 0, 0.9f}, {3200, -2, 0.9f}, {9000, -2.5f, 0.9f}}},
    {{{100, 0, 0.9f}, {300, -1, 0.8f}, {1000, 0, 0.9f}, {6000, 1.5f, 0.8f}, {12000, 5, 0.9f}}},
    {{{70, 6, 0.9f}, {160, 2, 0.7f}, {1000, 0, 0.9f}, {3500, 0, 0.9f}, {8000, 0, 0.9f}}},
    {{{200, -12, 0.9f}, {500, -2, 0.8f}, {1500, 4, 1.2f}, {3000, 2, 1.0f}, {4000, -12, 0.9f}}},
    kFlatCurve,
}};

// The filter design may still lower a frequency that passes here: at 44.1 kHz, 20000 Hz is held to
// 19845 Hz.
EQBand normalizedBand(const EQBand& band) noexcept {
    EQBand out = band;
    out.frequency = finiteInRange(band.frequency, 20.0f, 20000.0f, 1000.0f);
    out.gainDB = finiteInRange(band.gainDB, -18.0f, 18.0f, 0.0f);
    out.q = finiteInRange(band.q, 0.2f, 8.0f, 0.9f);
    return out;
}

// A band at 0 dB designs to the identity, so leaving it out saves work without changing the tone.
bool isActive(const EQBand& band) noexcept {
    return band.enabled && band.gainDB != 0.0f;
}

// q reaches the peak design alone; the shelves use their fixed slope and ignore it.
void design(Biquad& filter, EQBandKind kind, const EQBand& band, float sampleRate) noexcept {
    switch (kind) {
    case EQBandKind::lowShelf:
        filter.setLowShelf(band.frequency, band.gainDB, sampleRate);
        break;
    case EQBandKind::peak:
        filter.setPeak(band.frequency, band.gainDB, band.q, sampleRate);
        break;
    case EQBandKind::highShelf:
        filter.setHighShelf(band.frequency, band.gainDB, sampleRate);
        break;
    }
}

// Four lanes: the two channels of two bands.
using Lanes = float __attribute__((vector_size(16)));
using LaneMask = std::int32_t __attribute__((vector_size(16)));

// The active bands as a pipeline across time: band b holds lanes 2*(b%2) and 2*(b%2)+1 of
// group b/2 and at step t works on frame t - b, so all bands run at once in a few wide
// operations instead of one after another. Each lane takes exactly the steps of
// Biquad::process, so the output is the same bit for bit. The count is a template argument so
// the group loops unroll completely.
template <int N>
void runBands(std::array<Biquad, EQParameters::kBandCount>& leftBands,
              std::array<Biquad, EQParameters::kBandCount>& rightBands,
              const std::array<int, EQParameters::kBandCount>& active, float* left, float* right,
              int frames, float gain) noexcept {
    // Two bands fit in a group, so five bands need three groups and the last one is half empty.
    constexpr int kGroups = (N + 1) / 2;
    // Lanes without a band keep all-zero coefficients; nothing reads what they give.
    Lanes b0[kGroups] = {}, b1[kGroups] = {}, b2[kGroups] = {}, a1[kGroups] = {}, a2[kGroups] = {},
          z1[kGroups] = {}, z2[kGroups] = {}, y[kGroups] = {};
    // Holds each lane's place in the pipeline, for instance 2, 2, 3, 3 in group 1, from which a
    // masked step works out the lane's frame.
    LaneMask band[kGroups];
    for (int g = 0; g < kGroups; ++g)
        band[g] = LaneMask{2 * g, 2 * g, 2 * g + 1, 2 * g + 1};
    // b counts places in the pipeline, while index is the band's number in the unit: with bands 1
    // and 4 active, place 1 loads band 4. The left channel takes the even lane and the right the
    // odd one.
    for (int b = 0; b < N; ++b) {
        const auto index = static_cast<std::size_t>(active[static_cast<std::size_t>(b)]);
        const int g = b / 2;
        const int lane = 2 * (b % 2);
        const Biquad* channel[2] = {&leftBands[index], &rightBands[index]};
        for (int c = 0; c < 2; ++c) {
            b0[g][lane + c] = channel[c]->b0;
            b1[g][lane + c] = channel[c]->b1;
            b2[g][lane + c] = channel[c]->b2;
            a1[g][lane + c] = channel[c]->a1;
            a2[g][lane + c] = channel[c]->a2;
            z1[g][lane + c] = channel[c]->z1;
            z2[g][lane + c] = channel[c]->z2;
        }
    }

    // One step: every band takes the output its predecessor gave one step earlier. A masked
    // step (filling or draining the pipeline) keeps the state of bands with no frame now.
    auto step = [&](int t, float inLeft, float inRight, auto masked) {
        Lanes x[kGroups];
        // The new input enters the first band's lanes, and lanes 0 and 1 of y[0] pass the first
        // band's last output to the second.
        x[0] = __builtin_shufflevector(Lanes{inLeft, inRight, 0.0f, 0.0f}, y[0], 0, 1, 4, 5);
        // The lower half comes from the upper band of the group before, the upper half from the
        // lower band of the same group. All inputs must be gathered before the loop below
        // overwrites y.
        for (int g = 1; g < kGroups; ++g)
            x[g] = __builtin_shufflevector(y[g - 1], y[g], 2, 3, 4, 5);
        for (int g = 0; g < kGroups; ++g) {
            const Lanes out = b0[g] * x[g] + z1[g];
            const Lanes next1 = z2[g] + (b1[g] * x[g] - a1[g] * out);
            const Lanes next2 = b2[g] * x[g] - a2[g] * out;
            // masked is a type, not a runtime flag, so the steady loop carries no selection at
            // all.
            if constexpr (decltype(masked)::value) {
                const LaneMask frame = t - band[g];
                // A band is live while its frame lies inside the block. With five bands and two
                // frames, step 2 gives frames 2, 1, 0, -1, -2, so just places 1 and 2 are live.
                const LaneMask live = (frame >= 0) & (frame < frames);
                // Without the selection, the zeros fed in while draining would run on through
                // bands that have finished, and the next block would start from the wrong state.
                z1[g] = live ? next1 : z1[g];
                z2[g] = live ? next2 : z2[g];
                y[g] = live ? out : y[g];
            } else {
                z1[g] = next1;
                z2[g] = next2;
                y[g] = out;
            }
        }
        // The last band finishes the frame that entered N - 1 steps ago. As done is at most t, the
        // output overwrites input that has already been read, which is what allows working in
        // place.
        const int done = t - (N - 1);
        if (!decltype(masked)::value || (done >= 0 && done < frames)) {
            // The last band sits in lanes 0 and 1 when N is odd and in lanes 2 and 3 when it is
            // even.
            constexpr int lane = 2 * ((N - 1) % 2);
            left[done] = gain * y[kGroups - 1][lane];
            right[done] = gain * y[kGroups - 1][lane + 1];
        }
    };
    const int steps = frames + N - 1;
    // Three frames through five bands take seven steps: four to fill, none in the steady loop and
    // three to drain. Output then appears at steps 4, 5 and 6.
    const int fill = std::min(N - 1, steps);
    int t = 0;
    for (; t < fill; ++t)
        step(t, t < frames ? left[t] : 0.0f, t < frames ? right[t] : 0.0f, std::true_type{});
    for (; t < frames; ++t)
        step(t, left[t], right[t], std::false_type{});
    // The zeros are placeholders, since the first band is already masked out here.
    for (; t < steps; ++t)
        step(t, 0.0f, 0.0f, std::true_type{});

    // Stores the state for the next block. The coefficients did not change, and filters of
    // inactive bands are not touched.
    for (int b = 0; b < N; ++b) {
        const auto index = static_cast<std::size_t>(active[static_cast<std::size_t>(b)]);
        const int g = b / 2;
        const int lane = 2 * (b % 2);
        leftBands[index].z1 = z1[g][lane];
        leftBands[index].z2 = z2[g][lane];
        rightBands[index].z1 = z1[g][lane + 1];
        rightBands[index].z2 = z2[g][lane + 1];
    }
}

void scaleBlock(float* left, float* right, int frames, float gain) noexcept {
    for (int i = 0; i < frames; ++i) {
        left[i] = gain * left[i];
        right[i] = gain * right[i];
    }
}
} // namespace

// The value is used as an index without a check, so it must be a declared preset.
std::string_view name(EQPreset preset) noexcept {
    return kPresetNames[static_cast<std::size_t>(preset)];
}

// The match is exact and case-sensitive: "Flat" gives no preset.
std::optional<EQPreset> eqPresetNamed(std::string_view text) noexcept {
    for (EQPreset p : kAllEQPresets)
        if (name(p) == text) return p;
    return std::nullopt;
}

const std::array<EQPresetBand, 5>& curve(EQPreset preset) noexcept {
    return kCurves[static_cast<std::size_t>(preset)];
}

Json toJson(EQPreset preset) {
    return std::string(name(preset));
}

namespace {

// The key serves just to name the field in the error, for a value that is not a string as well as
// for an unknown name.
EQPreset decodePreset(const Json& j, const std::string& key) {
    if (!j.is_string()) throw DecodingError(key, "expected a preset name");
    const auto& text = j.get_ref<const std::string&>();
    const auto preset = eqPresetNamed(text);
    if (!preset) throw DecodingError(key, "unknown preset \"" + text + "\"");
    return *preset;
}

} // namespace

void fromJson(const Json& j, EQPreset& out) {
    out = decodePreset(j, "preset");
}

// An index outside 0 .. 3, negative ones included, gives band4, so callers must keep to 0 .. 4.
const EQBand& EQParameters::band(int index) const noexcept {
    switch (index) {
    case 0:
        return band0;
    case 1:
        return band1;
    case 2:
        return band2;
    case 3:
        return band3;
    default:
        return band4;
    }
}

// Shares the const lookup. Casting const away is valid because this overload is called on a
// non-const object.
EQBand& EQParameters::band(int index) noexcept {
    return const_cast<EQBand&>(static_cast<const EQParameters&>(*this).band(index));
}

EQParameters EQParameters::normalized() const noexcept {
    EQParameters out = *this;
    for (int k = 0; k < kBandCount; ++k)
        out.band(k) = normalizedBand(band(k));
    out.outputDB = finiteInRange(outputDB, -12.0f, 12.0f, 0.0f);
    return out;
}

// Overwrites and enables all five bands but keeps outputDB. For bassBoost the first band becomes
// 70 Hz at +6 dB.
EQParameters applied(EQPreset preset, const EQParameters& parameters) noexcept {
    EQParameters out = parameters;
    const auto& points = curve(preset);
    for (int k = 0; k < EQParameters::kBandCount; ++k) {
        const auto& point = points[static_cast<std::size_t>(k)];
        out.band(k) = EQBand{true, point.frequency, point.gainDB, point.q};
    }
    out.preset = preset;
    return out;
}

Json toJson(const EQBand& band) {
    return Json{{"enabled", band.enabled},
                {"frequency", JSONCoding::encode(band.frequency)},
                {"gainDB", JSONCoding::encode(band.gainDB)},
                {"q", JSONCoding::encode(band.q)}};
}

// Applies no limits to the numbers it reads; normalized does that.
void fromJson(const Json& j, EQBand& out) {
    out = EQBand{};
    JSONCoding::decode(j, "enabled", out.enabled);
    JSONCoding::decode(j, "frequency", out.frequency);
    JSONCoding::decode(j, "gainDB", out.gainDB);
    JSONCoding::decode(j, "q", out.q);
}

Json toJson(const EQParameters& p) {
    return Json{{"band0", toJson(p.band0)},  {"band1", toJson(p.band1)},
                {"band2", toJson(p.band2)},  {"band3", toJson(p.band3)},
                {"band4", toJson(p.band4)},  {"outputDB", JSONCoding::encode(p.outputDB)},
                {"preset", toJson(p.preset)}};
}

void fromJson(const Json& j, EQParameters& out) {
    out = EQParameters{};
    // Settings without a "preset" key stay custom, so their bands are not presented as a named
    // curve.
    out.preset = EQPreset::custom;
    JSONCoding::decode(j, "band0", out.band0);
    JSONCoding::decode(j, "band1", out.band1);
    JSONCoding::decode(j, "band2", out.band2);
    JSONCoding::decode(j, "band3", out.band3);
    JSONCoding::decode(j, "band4", out.band4);
    JSONCoding::decode(j, "outputDB", out.outputDB);
    // Decoded here rather than through the generic path so an error names just "preset".
    if (const Json* v = JSONCoding::field(j, "preset")) out.preset = decodePreset(*v, "preset");
}

EQUnit::EQUnit() = default;

void EQUnit::prepare(float sampleRate) {
    sampleRate_ = sampleRate;
    // The coefficients depend on the sample rate, but process compares parameters alone; emptying
    // this forces a redesign at the new rate.
    current_.reset();
    reset();
}

// Clears the signal memory and leaves coefficients and current_ in place, so no redesign follows.
void EQUnit::reset() {
    for (auto& f : left_)
        f.clearState();
    for (auto& f : right_)
        f.clearState();
}

// Designs inactive bands too, so the stored coefficients always match current_. Both channels get
// equal coefficients but keep separate state.
void EQUnit::updateCoefficients(const EQParameters& parameters) noexcept {
    for (int k = 0; k < EQParameters::kBandCount; ++k) {
        const auto kind = EQParameters::kinds[static_cast<std::size_t>(k)];
        design(left_[static_cast<std::size_t>(k)], kind, parameters.band(k), sampleRate_);
        design(right_[static_cast<std::size_t>(k)], kind, parameters.band(k), sampleRate_);
    }
}

void EQUnit::process(float* left, float* right, int frames,
                     const EQParameters& parameters) noexcept {
    if (frames <= 0) return;
    if (!current_ || *current_ != parameters) {
        current_ = parameters;
        updateCoefficients(parameters);
    }
    // -6 dB gives about 0.5. The exact 1 for 0 dB lets a block with no active band pass untouched.
    const float gain =
        parameters.outputDB == 0.0f ? 1.0f : std::pow(10.0f, parameters.outputDB / 20.0f);

    // Which bands run is decided once per call, so the sample loop has no parameter branches.
    std::array<int, EQParameters::kBandCount> active{};
    // Bands 0 and 3 alone give active = {0, 3} and count = 2. The bands keep their order, and
    // places past count are not read.
    int count = 0;
    for (int k = 0; k < EQParameters::kBandCount; ++k)
        if (isActive(parameters.band(k))) active[static_cast<std::size_t>(count++)] = k;

    // Turns the runtime count into the template argument; default stands for all five bands.
    switch (count) {
    case 0:
        if (gain != 1.0f) scaleBlock(left, right, frames, gain);
        break;
    case 1:
        runBands<1>(left_, right_, active, left, right, frames, gain);
        break;
    case 2:
        runBands<2>(left_, right_, active, left, right, frames, gain);
        break;
    case 3:
        runBands<3>(left_, right_, active, left, right, frames, gain);
        break;
    case 4:
        runBands<4>(left_, right_, active, left, right, frames, gain);
        break;
    default:
        runBands<5>(left_, right_, active, left, right, frames, gain);
        break;
    }
}

// Gives the total gain in dB at logarithmically spaced frequencies. minHz and maxHz must be above
// 0 for the ratio and its power to make sense.
std::vector<float> EQUnit::response(const EQParameters& parameters, float sampleRate, int points,
                                    double minHz, double maxHz) {
    std::vector<Biquad> active;
    for (int k = 0; k < EQParameters::kBandCount; ++k) {
        if (!isActive(parameters.band(k))) continue;
        Biquad filter;
        design(filter, EQParameters::kinds[static_cast<std::size_t>(k)], parameters.band(k),
               sampleRate);
        active.push_back(filter);
    }

    const int count = std::max(points, 2);
    // Four points from 20 to 20000 Hz fall on 20, 200, 2000 and 20000. A request for fewer than
    // two yields both ends, with steps held at 1 to avoid dividing by 0.
    const double steps = std::max(points - 1, 1);
    const double fs = sampleRate;
    std::vector<float> out(static_cast<std::size_t>(count), parameters.outputDB);
    for (int i = 0; i < count; ++i) {
        double f = minHz * std::pow(maxHz / minHz, i / steps);
        // Stays just below half the sample rate, so at 48 kHz points above 23952 Hz repeat the
        // value found there.
        f = std::min(std::max(f, 1.0), 0.499 * fs);
        const double w = 2.0 * std::numbers::pi * f / fs;
        // These are the one- and two-sample delays at this frequency, at which the filter's
        // transfer function is evaluated.
        const std::complex<double> z1 = std::polar(1.0, -w);
        const std::complex<double> z2 = std::polar(1.0, -2.0 * w);
        // Bands in series multiply their gains, so their decibels add to the output level.
        double db = parameters.outputDB;
        for (const Biquad& b : active) {
            const double num = std::norm(double(b.b0) + double(b.b1) * z1 + double(b.b2) * z2);
            const double den = std::norm(1.0 + double(b.a1) * z1 + double(b.a2) * z2);
            // std::norm gives squared magnitudes, hence the root. The floor of 1e-6 limits a band
            // to -120 dB and keeps the logarithm finite.
            const double magnitude = den > 0.0 ? std::max(std::sqrt(num / den), 1e-6) : 1.0;
            db += 20.0 * std::log10(magnitude);
        }
        out[static_cast<std::size_t>(i)] = static_cast<float>(db);
    }
    return out;
}

} // namespace vessik
