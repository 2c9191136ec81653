/*
 * Describes the knobs of the three edit pages as data: each item bundles functions that format one
 * parameter field, read it as a 0...1 position and write it back from one. Small factories build
 * the items from a pointer to the field and a linear or logarithmic range, and Items arranges them
 * into six columns once, on first use. left() and right() pick a column, and find() looks an item
 * up in it. The items hold no parameters themselves: the caller passes the object to read or
 * change on every call.
 */
#include "UI/Rack/FXPages.hpp"

#include "UI/Controls/ControlGeometry.hpp"

#include <algorithm>
#include <cmath>

namespace vessik::FXPages {
namespace {

// Every conversion runs in 32-bit floats, as the fields are stored; only the knob position is
// a double.
float unitPosition(double x) {
    // The ranged, stepped and plain amount writes all take their position from here; only the
    // on/off items compare the raw position themselves.
    return static_cast<float>(ControlGeometry::unit(x));
}

QString formatTime(float ms) {
    // The unit is chosen from the value before rounding: 1500 reads "1.50 s" and 340 reads "340
    // ms".
    if (ms >= 1000.0f) return QString::asprintf("%.2f s", static_cast<double>(ms / 1000.0f));
    return QString::asprintf("%.0f ms", static_cast<double>(ms));
}

QString formatFrequency(float hz) {
    if (hz >= 1000.0f) return QString::asprintf("%.1f kHz", static_cast<double>(hz / 1000.0f));
    return QString::asprintf("%.0f Hz", static_cast<double>(hz));
}

// 0 to 127, truncated, like a MIDI controller value.
QString formatWhole(float v) {
    // Truncation keeps 127 for a full 1.0: 0.5 gives 63.5 and reads 63, and anything below 1.0
    // reads 126 at most.
    const float w = std::trunc(v * 127.0f);
    // Converting NaN or infinity to an integer is undefined, so those read as zero.
    return std::isfinite(w) ? QString::number(static_cast<long long>(w)) : QStringLiteral("0");
}

QString formatGain(float db) {
    // The plus flag puts a sign on zero as well: 0 reads "+0.0 dB".
    return QString::asprintf("%+.1f dB", static_cast<double>(db));
}

double clampedPosition(float v) {
    // A stored value beyond its range pins the knob at the nearer end instead of pushing it off
    // the travel.
    return static_cast<double>(std::clamp(v, 0.0f, 1.0f));
}

// A field swept logarithmically from lo to hi = lo * factor: lo * factor^c. Anything at or
// below lo (a NaN too) reads as the bottom of the travel.
struct LogRange {
    // The factor must equal hi / lo, because value() reaches hi through it and position() divides
    // by its logarithm. Change one of the three and the others have to follow, or reading no
    // longer undoes writing. lo must be above zero.
    float lo, hi, factor;
    // Equal turns multiply by equal ratios: for 20, 1000 and 50 the middle of the travel is 20 *
    // sqrt(50), about 141.
    float value(double x) const { return lo * std::pow(factor, unitPosition(x)); }
    double position(float v) const {
        if (!(v > lo)) return 0;
        // Capping at hi keeps the result from passing 1. In the 20 to 1000 range, 141 gives
        // log(7.07) / log(50), about 0.5.
        return static_cast<double>(std::log(std::min(v, hi) / lo) / std::log(factor));
    }
};

// A field swept linearly from lo to hi.
struct LinearRange {
    // The ends must differ, since position() divides by their distance.
    float lo, hi;
    // For -18 to 18, position 0.75 gives 36 * 0.75 - 18 = 9.
    float value(double x) const { return (hi - lo) * unitPosition(x) + lo; }
    double position(float v) const { return clampedPosition((v - lo) / (hi - lo)); }
};

// These are the same two algorithms that FXGraph draws as taps.
bool isEchoOrTaps(const FXParameters& p) {
    return p.algorithm == ReverbAlgorithm::echo || p.algorithm == ReverbAlgorithm::multiTap;
}

bool isEQOn(const FXParameters& p) {
    return p.eqEnabled;
}

bool isGateOn(const FXParameters& p) {
    return p.gateEnabled;
}

// Without a rule an item always applies.
using Rule = FXParameterSpec::Rule;

// The pointer to the field is captured by value, so the functions are tied to a field but not to
// any one parameters object. A position of exactly 0.5 switches on.
FXParameterSpec enable(const char* id, const char* name, bool FXParameters::*field) {
    FXParameterSpec spec{QString::fromLatin1(id), QString::fromLatin1(name),
                         [field](const FXParameters& p) {
                             return p.*field ? QStringLiteral("On") : QStringLiteral("Off");
                         },
                         [field](const FXParameters& p) { return p.*field ? 1.0 : 0.0; },
                         [field](FXParameters& p, double x) { p.*field = x >= 0.5; }};
    spec.unit = 1; // off at one end, on at the other
    return spec;
}

FXParameterSpec gain(const char* id, const char* name, float FXParameters::*field, Rule active) {
    // Being static, the range can be used in the lambdas without a capture.
    static constexpr LinearRange range{-18.0f, 18.0f};
    // The reset position 0.5 lands on 0 dB, the middle of the range.
    return {QString::fromLatin1(id),
            QString::fromLatin1(name),
            [field](const FXParameters& p) { return formatGain(p.*field); },
            [field](const FXParameters& p) { return range.position(p.*field); },
            [field](FXParameters& p, double x) { p.*field = range.value(x); },
            0.5,
            std::move(active)};
}

// The range differs per item, so each lambda carries its own copy. There is no reset position, so
// a double click has nothing to set.
FXParameterSpec frequency(const char* id, const char* name, float FXParameters::*field,
                          LogRange range, Rule active) {
    return {QString::fromLatin1(id),
            QString::fromLatin1(name),
            [field](const FXParameters& p) { return formatFrequency(p.*field); },
            [field, range](const FXParameters& p) { return range.position(p.*field); },
            [field, range](FXParameters& p, double x) { p.*field = range.value(x); },
            std::nullopt,
            std::move(active)};
}

// A time in milliseconds; `linear` sweeps 0...hi, otherwise lo...hi logarithmically.
FXParameterSpec time(const char* id, const char* name, float FXParameters::*field, float lo,
                     float hi, bool linear, Rule active) {
    const auto format = [field](const FXParameters& p) { return formatTime(p.*field); };
    // A range that starts at zero has to take this branch, as the logarithmic one divides by lo.
    // Here lo is ignored and the sweep starts at 0.
    if (linear) {
        const LinearRange range{0.0f, hi};
        return {QString::fromLatin1(id),
                QString::fromLatin1(name),
                format,
                [field, range](const FXParameters& p) { return range.position(p.*field); },
                [field, range](FXParameters& p, double x) { p.*field = range.value(x); },
                std::nullopt,
                std::move(active)};
    }
    // Deriving the factor keeps it in step with the ends. For 10 to 2000 ms it is 200, and half
    // travel gives about 141 ms.
    const LogRange range{lo, hi, hi / lo};
    return {QString::fromLatin1(id),
            QString::fromLatin1(name),
            format,
            [field, range](const FXParameters& p) { return range.position(p.*field); },
            [field, range](FXParameters& p, double x) { p.*field = range.value(x); },
            std::nullopt,
            std::move(active)};
}

// A 0...1 field shown as 0 to 127.
FXParameterSpec amount(const char* id, const char* name, float FXParameters::*field) {
    // The field already is the knob position, so it is read back without scaling or clamping.
    // Reset and rule keep their defaults, for the callers to fill in.
    return {QString::fromLatin1(id), QString::fromLatin1(name),
            [field](const FXParameters& p) { return formatWhole(p.*field); },
            [field](const FXParameters& p) { return static_cast<double>(p.*field); },
            [field](FXParameters& p, double x) { p.*field = unitPosition(x); }};
}

FXParameterSpec makeAlgorithm() {
    // Nine algorithms with raw values 0 to 8 share the travel, so the read divides by 8. Read and
    // write agree only while allReverbAlgorithms lists them in raw value order.
    FXParameterSpec spec{QStringLiteral("algorithm"), QStringLiteral("Algorithm"),
                         [](const FXParameters& p) {
                             const std::string_view t = title(p.algorithm);
                             return QString::fromUtf8(t.data(), static_cast<qsizetype>(t.size()));
                         },
                         [](const FXParameters& p) { return rawValue(p.algorithm) / 8.0; },
                         [](FXParameters& p, double x) {
                             // Positions snap to the nearest step: 0.3 gives 2.4, hence step 2,
                             // which reads back as 0.25.
                             const long step = std::lround(8.0f * unitPosition(x));
                             p.algorithm = allReverbAlgorithms[static_cast<std::size_t>(
                                 std::clamp(step, 0L, 8L))];
                         }};
    spec.unit = 1.0 / 8;
    return spec;
}

// The rule only answers isActive; apply still writes the field while the item does not apply.
FXParameterSpec makeLFDamp() {
    return frequency("lfdamp", "LF Damp", &FXParameters::lfDampHz, {20.0f, 1000.0f, 50.0f},
                     [](const FXParameters& p) { return !isEchoOrTaps(p); });
}

FXParameterSpec makeTapDelay() {
    // Reverse is included because its echo time sets the length of the sawtooth in FXGraph::curve.
    return time("echotime", "Tap Delay", &FXParameters::echoTimeMs, 10.0f, 2000.0f, false,
                [](const FXParameters& p) {
                    return isEchoOrTaps(p) || p.algorithm == ReverbAlgorithm::reverse;
                });
}

FXParameterSpec makeTapLevel() {
    // The full travel stops at 0.95, so feedback written by the knob stays below 1. Reading
    // divides by the same 0.95: a stored 0.475 puts the knob at 0.5.
    FXParameterSpec spec{
        QStringLiteral("feedback"), QStringLiteral("Tap Level"),
        [](const FXParameters& p) {
            return QString::asprintf("%.0f%%", static_cast<double>(100.0f * p.echoFeedback));
        },
        [](const FXParameters& p) { return static_cast<double>(p.echoFeedback / 0.95f); },
        [](FXParameters& p, double x) { p.echoFeedback = 0.95f * unitPosition(x); }};
    // Set after construction, this replaces the default rule that is true for all settings.
    spec.isActive = isEchoOrTaps;
    return spec;
}

FXParameterSpec makeTapCount() {
    // Sixteen counts make fifteen steps, hence the shift by one in both directions: 4 taps read as
    // 3 / 15 = 0.2, and 0.2 writes 3 + 1 = 4.
    FXParameterSpec spec{
        QStringLiteral("taps"), QStringLiteral("Tap Count"),
        [](const FXParameters& p) { return QString::number(p.tapCount); },
        [](const FXParameters& p) { return static_cast<double>((p.tapCount - 1) / 15.0f); },
        // The knob gives 0...1, so this writes 1 to 16.
        [](FXParameters& p, double x) {
            p.tapCount = static_cast<std::int32_t>(std::lround(15.0f * unitPosition(x))) + 1;
        }};
    spec.isActive = [](const FXParameters& p) { return p.algorithm == ReverbAlgorithm::multiTap; };
    spec.unit = 1.0 / 15;
    return spec;
}

FXParameterSpec makeThreshold() {
    // A quarter of the travel is -45 dB.
    static constexpr LinearRange range{-60.0f, 0.0f};
    FXParameterSpec spec{QStringLiteral("threshold"), QStringLiteral("Threshold"),
                         [](const FXParameters& p) {
                             return QString::asprintf("%.0f dB",
                                                      static_cast<double>(p.gateThresholdDB));
                         },
                         [](const FXParameters& p) { return range.position(p.gateThresholdDB); },
                         [](FXParameters& p, double x) { p.gateThresholdDB = range.value(x); }};
    spec.isActive = isGateOn;
    return spec;
}

FXParameterSpec makeDecay() {
    // The field is in seconds, but formatTime takes milliseconds. Half travel is 0.1 * sqrt(600),
    // about 2.45 s, while 0.5 s reads "500 ms".
    static constexpr LogRange range{0.1f, 60.0f, 600.0f};
    return {QStringLiteral("decay"), QStringLiteral("Decay"),
            [](const FXParameters& p) { return formatTime(1000.0f * p.decaySeconds); },
            [](const FXParameters& p) { return range.position(p.decaySeconds); },
            [](FXParameters& p, double x) { p.decaySeconds = range.value(x); }};
}

FXParameterSpec makeDiffusion() {
    FXParameterSpec spec = amount("diffusion", "Diffusion", &FXParameters::diffusion);
    spec.isActive = [](const FXParameters& p) { return !isEchoOrTaps(p); };
    return spec;
}

FXParameterSpec makeDryWet() {
    FXParameterSpec spec = amount("drywet", "Dry - Wet", &FXParameters::dryWet);
    // A double click goes to fully wet, shown as 127.
    spec.resetValue = 1;
    return spec;
}

// Members are initialized in the order of their declaration, and the columns copy the single items
// above them. Those items must therefore stay ahead of the columns.
struct Items {
    FXParameterSpec dryWet = makeDryWet();
    FXParameterSpec decay = makeDecay();
    FXParameterSpec hfDamp = amount("hfdamp", "HF Damp", &FXParameters::hfDamp);
    // The empty rule makes the constructor keep its default, so the item is active for every
    // algorithm.
    FXParameterSpec predelay =
        time("predelay", "Pre Delay", &FXParameters::predelayMs, 0.0f, 250.0f, true, {});
    FXParameterSpec diffusion = makeDiffusion();

    // Shared items are copied into each column that shows them. Specs compare by id, so the copies
    // count as equal across pages.
    Column reverbLeft{makeAlgorithm(), predelay, diffusion, makeLFDamp()};
    Column reverbRight{makeTapDelay(), makeTapLevel(), makeTapCount(), dryWet};
    // Three of these follow the EQ switch or are the switch itself, while Hi EQ has no rule and
    // stays active with the EQ off.
    Column eqLeft{enable("eqenable", "EQ Enable", &FXParameters::eqEnabled),
                  frequency("lowfreq", "Low Freq", &FXParameters::eqLowFrequency,
                            {20.0f, 2000.0f, 100.0f}, isEQOn),
                  gain("lowgain", "Low Gain", &FXParameters::eqLowGainDB, isEQOn),
                  gain("hieq", "Hi EQ", &FXParameters::hiEQDB, {})};
    Column eqRight{frequency("hifreq", "Hi Freq", &FXParameters::eqHighFrequency,
                             {200.0f, 18000.0f, 90.0f}, isEQOn),
                   gain("higain", "Hi Gain", &FXParameters::eqHighGainDB, isEQOn), decay, dryWet};
    Column gateLeft{enable("gateenable", "Gate Enable", &FXParameters::gateEnabled),
                    makeThreshold(),
                    time("hold", "Hold", &FXParameters::gateHoldMs, 0.0f, 2000.0f, true, isGateOn),
                    time("gatedecay", "Gate Decay", &FXParameters::gateDecayMs, 5.0f, 4000.0f,
                         false, isGateOn)};
    Column gateRight{hfDamp, predelay, decay, dryWet};
};

const Items& items() {
    // A local static is built on the first call, even with several threads calling, and lives
    // until the program exits. References to its columns can therefore be kept.
    static const Items built;
    return built;
}

} // namespace

const Column& left(FXEditPage page) {
    switch (page) {
    case FXEditPage::eq:
        return items().eqLeft;
    case FXEditPage::gate:
        return items().gateLeft;
    case FXEditPage::reverb:
        // Leaving the switch without a default lets the compiler warn about a page added without a
        // case. The reverb page, and any value outside the enum, gets the return below.
        break;
    }
    return items().reverbLeft;
}

const Column& right(FXEditPage page) {
    switch (page) {
    case FXEditPage::eq:
        return items().eqRight;
    case FXEditPage::gate:
        return items().gateRight;
    case FXEditPage::reverb:
        break;
    }
    return items().reverbRight;
}

// The first match wins. The result points into the column and lives no longer than it; for columns
// from left() and right() that is the rest of the run.
const FXParameterSpec* find(const Column& column, const QString& id) {
    for (const auto& spec : column)
        if (spec.id == id) return &spec;
    return nullptr;
}

} // namespace vessik::FXPages
