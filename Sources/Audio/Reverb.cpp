/*
 * Turns dry stereo input into reverb, echo, multi-tap or grain effects, and converts their
 * settings to and from JSON. process() compares the incoming settings with cached_, recomputes
 * coefficients or starts a fade, then renders the block in the mode of the cached algorithm.
 * Samples pass the predelay, the mode's own stage, the shelf, the optional EQ and gate, and the
 * fade gain. Room modes switch to a chunked path once nothing glides or fades, and both paths
 * share the same state, so either can continue where the other stopped. prepare() must come before
 * process(), as it sets the rate and the step sizes.
 */
#include "Audio/Reverb.hpp"

#include "Audio/Ranges.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>

namespace vessik {

// The range is checked before the cast, so a stored number outside 0 to 8 gives nullopt and not an
// enum value that no switch handles.
std::optional<ReverbAlgorithm> reverbAlgorithmFromRawValue(std::int64_t rawValue) noexcept {
    if (rawValue < 0 || rawValue > 8) return std::nullopt;
    return static_cast<ReverbAlgorithm>(rawValue);
}

std::string_view title(ReverbAlgorithm a) noexcept {
    switch (a) {
    case ReverbAlgorithm::smallSpace:
        return "Small Space";
    case ReverbAlgorithm::room:
        return "Room";
    case ReverbAlgorithm::hall:
        return "Hall";
    case ReverbAlgorithm::arena:
        return "Arena";
    case ReverbAlgorithm::plate:
        return "Plate";
    case ReverbAlgorithm::spring:
        return "Spring";
    case ReverbAlgorithm::echo:
        return "Echo";
    case ReverbAlgorithm::multiTap:
        return "Multi Tap";
    case ReverbAlgorithm::reverse:
        return "Reverse";
    }
    // Reached only by a value outside the enumerators; the switch has no default, so a compiler
    // can warn when a new algorithm lacks a title.
    return "";
}

Json toJson(const ReverbAlgorithm& a) {
    return rawValue(a);
}

// `out` is assigned last, so a value that is not a number or is out of range throws and leaves it
// as it was.
void fromJson(const Json& j, ReverbAlgorithm& out) {
    if (!j.is_number()) throw DecodingError("", "expected an algorithm number");
    const std::int64_t raw = JSONCoding::integer(j, "");
    const auto a = reverbAlgorithmFromRawValue(raw);
    if (!a) throw DecodingError("", "unknown algorithm " + std::to_string(raw));
    out = *a;
}

// Works on a copy and takes the fallbacks from a default-constructed set. A NaN becomes the
// default, an infinity the nearer bound: a decay of +infinity becomes 60 seconds. The switches and
// the algorithm are carried over as they are.
FXParameters FXParameters::normalized() const noexcept {
    const FXParameters d;
    FXParameters p = *this;
    p.decaySeconds = inRange(decaySeconds, 0.1f, 60.0f, d.decaySeconds);
    p.hfDamp = inRange(hfDamp, 0.0f, 1.0f, d.hfDamp);
    p.hiEQDB = inRange(hiEQDB, -18.0f, 18.0f, d.hiEQDB);
    p.dryWet = inRange(dryWet, 0.0f, 1.0f, d.dryWet);
    p.diffusion = inRange(diffusion, 0.0f, 1.0f, d.diffusion);
    p.lfDampHz = inRange(lfDampHz, 20.0f, 1000.0f, d.lfDampHz);
    p.predelayMs = inRange(predelayMs, 0.0f, 250.0f, d.predelayMs);
    p.echoTimeMs = inRange(echoTimeMs, 10.0f, 2000.0f, d.echoTimeMs);
    // The bound stays below 1 so that each trip round the echo loop loses level: at 0.95, ten
    // passes leave about 0.6.
    p.echoFeedback = inRange(echoFeedback, 0.0f, 0.95f, d.echoFeedback);
    // An integer has no NaN, so plain bounds are enough: 0 becomes 1 and 40 becomes 16.
    p.tapCount = std::min(std::max(tapCount, std::int32_t{1}), std::int32_t{16});
    p.eqLowFrequency = inRange(eqLowFrequency, 20.0f, 2000.0f, d.eqLowFrequency);
    p.eqLowGainDB = inRange(eqLowGainDB, -18.0f, 18.0f, d.eqLowGainDB);
    p.eqHighFrequency = inRange(eqHighFrequency, 200.0f, 18000.0f, d.eqHighFrequency);
    p.eqHighGainDB = inRange(eqHighGainDB, -18.0f, 18.0f, d.eqHighGainDB);
    p.gateThresholdDB = inRange(gateThresholdDB, -60.0f, 0.0f, d.gateThresholdDB);
    p.gateDecayMs = inRange(gateDecayMs, 5.0f, 4000.0f, d.gateDecayMs);
    p.gateHoldMs = inRange(gateHoldMs, 0.0f, 2000.0f, d.gateHoldMs);
    return p;
}

// The keys here must match those read by fromJson below, or a saved setting would not be found
// again.
Json toJson(const FXParameters& p) {
    using JSONCoding::encode;
    return Json{
        {"enabled", p.enabled},
        {"algorithm", toJson(p.algorithm)},
        {"decaySeconds", encode(p.decaySeconds)},
        {"hfDamp", encode(p.hfDamp)},
        {"hiEQDB", encode(p.hiEQDB)},
        {"dryWet", encode(p.dryWet)},
        {"diffusion", encode(p.diffusion)},
        {"lfDampHz", encode(p.lfDampHz)},
        {"predelayMs", encode(p.predelayMs)},
        {"echoTimeMs", encode(p.echoTimeMs)},
        {"echoFeedback", encode(p.echoFeedback)},
        {"tapCount", p.tapCount},
        {"eqEnabled", p.eqEnabled},
        {"eqLowFrequency", encode(p.eqLowFrequency)},
        {"eqLowGainDB", encode(p.eqLowGainDB)},
        {"eqHighFrequency", encode(p.eqHighFrequency)},
        {"eqHighGainDB", encode(p.eqHighGainDB)},
        {"gateEnabled", p.gateEnabled},
        {"gateThresholdDB", encode(p.gateThresholdDB)},
        {"gateDecayMs", encode(p.gateDecayMs)},
        {"gateHoldMs", encode(p.gateHoldMs)},
    };
}

// Resets `out` to the defaults before reading, so nothing of its earlier contents survives and a
// field that is not assigned below holds its default. The ranges are not applied here; that is the
// work of normalized().
void fromJson(const Json& j, FXParameters& out) {
    using JSONCoding::decode;
    const FXParameters d;
    out = d;
    decode(j, "enabled", out.enabled);
    decode(j, "algorithm", out.algorithm);
    JSONCoding::decodeFinite(j, "decaySeconds", out.decaySeconds, d.decaySeconds);
    JSONCoding::decodeFinite(j, "hfDamp", out.hfDamp, d.hfDamp);
    JSONCoding::decodeFinite(j, "hiEQDB", out.hiEQDB, d.hiEQDB);
    JSONCoding::decodeFinite(j, "dryWet", out.dryWet, d.dryWet);
    JSONCoding::decodeFinite(j, "diffusion", out.diffusion, d.diffusion);
    JSONCoding::decodeFinite(j, "lfDampHz", out.lfDampHz, d.lfDampHz);
    JSONCoding::decodeFinite(j, "predelayMs", out.predelayMs, d.predelayMs);
    JSONCoding::decodeFinite(j, "echoTimeMs", out.echoTimeMs, d.echoTimeMs);
    JSONCoding::decodeFinite(j, "echoFeedback", out.echoFeedback, d.echoFeedback);
    decode(j, "tapCount", out.tapCount);
    decode(j, "eqEnabled", out.eqEnabled);
    JSONCoding::decodeFinite(j, "eqLowFrequency", out.eqLowFrequency, d.eqLowFrequency);
    JSONCoding::decodeFinite(j, "eqLowGainDB", out.eqLowGainDB, d.eqLowGainDB);
    JSONCoding::decodeFinite(j, "eqHighFrequency", out.eqHighFrequency, d.eqHighFrequency);
    JSONCoding::decodeFinite(j, "eqHighGainDB", out.eqHighGainDB, d.eqHighGainDB);
    decode(j, "gateEnabled", out.gateEnabled);
    JSONCoding::decodeFinite(j, "gateThresholdDB", out.gateThresholdDB, d.gateThresholdDB);
    JSONCoding::decodeFinite(j, "gateDecayMs", out.gateDecayMs, d.gateDecayMs);
    JSONCoding::decodeFinite(j, "gateHoldMs", out.gateHoldMs, d.gateHoldMs);
}

namespace {

// Base delay of each network line, scaled by the algorithm's size. The times are unequal, so the
// repeats of different lines do not fall together. Hall scales 29.7 ms by 1.15 to 34.155 ms, about
// 1639 samples at 48 kHz.
constexpr std::array<float, ReverbEngine::kLines> kLineTimesMs = {29.7f, 37.1f, 41.1f, 43.7f,
                                                                  53.9f, 59.3f, 61.7f, 67.1f};
constexpr std::array<float, ReverbEngine::kDiffusers> kDiffuserTimesMs = {4.77f, 3.59f, 12.73f,
                                                                          9.31f};
// Makes each right diffuser 18 percent longer than its left partner, so the same signal on both
// sides leaves them different.
constexpr float kRightDiffuserStretch = 1.18f;
constexpr float kPi = 3.14159265f;

// What sets one room algorithm apart from another: `size` scales the line and diffuser times, and
// `diffusionBonus` is added to the user's diffusion before the sum is capped at 1.
struct AlgorithmShape {
    float size;
    float diffusionBonus;
};

AlgorithmShape shape(ReverbAlgorithm a) noexcept {
    switch (a) {
    case ReverbAlgorithm::smallSpace:
        return {0.32f, 0.1f};
    case ReverbAlgorithm::room:
        return {0.62f, 0.0f};
    case ReverbAlgorithm::hall:
        return {1.15f, 0.0f};
    case ReverbAlgorithm::arena:
        return {1.7f, 0.0f};
    case ReverbAlgorithm::plate:
        return {0.55f, 0.3f};
    case ReverbAlgorithm::spring:
        return {0.28f, 0.22f};
    // Of these three only reverse runs the diffusers and the network; echo and multi-tap still get
    // coefficients for them but do not use them.
    case ReverbAlgorithm::echo:
    case ReverbAlgorithm::multiTap:
    case ReverbAlgorithm::reverse:
        return {0.8f, 0.0f};
    }
    return {0.8f, 0.0f};
}

// Before the first prepare the diffusers are sized as for 96 kHz.
AllpassFilter initialDiffuser(int j, float stretch) {
    return AllpassFilter(ReverbEngine::kDiffuserCapacity,
                         stretch * (kDiffuserTimesMs[j] * 96000.0f / 1000.0f), 0.5f);
}

// One step of a one-pole glide, kept in double: in float the step falls below the value's
// resolution up to 22 samples short of a long echo time, and landing from there clicks.
// In double it stalls a tiny fraction of a sample away, where landing is inaudible.
inline double glide(double current, double target, double coefficient) noexcept {
    const double next = current + (target - current) * coefficient;
    // An unchanged value means the step has become too small to count, so the glide lands on its
    // target. From then on it returns the target itself, which is the fixed point roomSettled()
    // looks for.
    return next == current ? target : next;
}

// An exponential sweep from 18000 Hz at 0 to 990 Hz at 1; halfway gives about 4220 Hz. Equal moves
// of the control thus change the cutoff by equal ratios.
float dampingCutoff(float hfDamp) noexcept {
    return 18000.0f * std::pow(0.055f, hfDamp);
}

} // namespace

// Reads the buffer with two overlapping grains half a grain apart and returns their weighted sum.
// `phase` belongs to the caller, runs from 0 up to the grain length and persists between samples.
// The delay of a grain shrinks by one sample per call while the write position advances by one, so
// its read point moves on two samples each time.
float reverseGrainStep(DelayLine& buffer, float& phase, float input, float echoTime) noexcept {
    buffer.write(input);
    // The floor of 128 samples keeps a very short echo time from making the grains restart at an
    // audible rate of their own and keeps the divisions below away from zero.
    const float grain = std::max(echoTime, 128.0f);
    phase += 1.0f;
    if (phase >= grain) {
        phase -= grain;
        // The grain may have shrunk a lot while another mode ran; keep the phase inside it.
        if (phase >= grain) phase = std::fmod(phase, grain);
    }
    const float f = phase;
    const float r1 = buffer.read(grain - f);
    const float half = 0.5f * grain;
    // The second phase is half a grain ahead, wrapped into the same range: with a grain of 1000,
    // phase 200 pairs with 700 and phase 700 with 200.
    const float f2 = f + half < grain ? f + half : f - half;
    const float r2 = buffer.read(grain - f2);
    // Each grain fades with its own phase, so the restart of either one falls at zero weight.
    const float w1 = std::sin(kPi * f / grain);
    // The squares of the two weights add up to 1, and their sum peaks at about 1.414 when both are
    // 0.707. Scaled by 0.7 the output then stays within 0.99 of the largest sample read.
    const float w2 = std::sin(kPi * f2 / grain);
    return 0.7f * (w1 * r1 + w2 * r2);
}

ReverbEngine::ReverbEngine()
    : lines_(std::make_unique<float[]>(static_cast<std::size_t>(kLineCapacity * kLines))),
      diffusersLeft_{initialDiffuser(0, 1.0f), initialDiffuser(1, 1.0f), initialDiffuser(2, 1.0f),
                     initialDiffuser(3, 1.0f)},
      diffusersRight_{
          initialDiffuser(0, kRightDiffuserStretch), initialDiffuser(1, kRightDiffuserStretch),
          initialDiffuser(2, kRightDiffuserStretch), initialDiffuser(3, kRightDiffuserStretch)} {
    // Placeholders until the first updateCoefficients(). splitDelays() comes last because it
    // derives the read positions from these lengths and those of the diffusers.
    lineLengths_.fill(1000.0f);
    dampingCoefficient_.fill(1.0f);
    lowCutCoefficient_.fill(1.0f);
    splitDelays();
}

// Cuts a delay in samples into a whole part and a fraction, after holding it between 1 and
// capacity - 2. A NaN fails the comparison and becomes 1. The upper bound leaves room for the
// older neighbour, one sample further back, so a single wrap is enough for either index. A delay
// of 374.35 gives 374 and about 0.35.
ReverbEngine::SplitDelay ReverbEngine::split(float delay, std::int64_t capacity) noexcept {
    const float longest = static_cast<float>(capacity - 2);
    const float d = delay > 1.0f ? std::min(delay, longest) : std::min(1.0f, longest);
    const auto whole = static_cast<std::int64_t>(d);
    return {whole, d - static_cast<float>(whole)};
}

// Linear interpolation between the samples `whole` and `whole` + 1 steps behind the write
// position. A fraction of 0.35 takes 0.65 of the newer and 0.35 of the older. It does not move the
// write position, so callers decide whether to read before or after writing.
inline float ReverbEngine::read(const DelayLine& line, SplitDelay at) noexcept {
    const std::int64_t capacity = line.capacity();
    std::int64_t i1 = line.writeIndex() - at.whole;
    if (i1 < 0) i1 += capacity;
    std::int64_t i2 = line.writeIndex() - at.whole - 1;
    if (i2 < 0) i2 += capacity;
    const float* buffer = line.buffer();
    return (1.0f - at.fraction) * buffer[i1] + at.fraction * buffer[i2];
}

// Must run after every change to a line or diffuser length; otherwise the sample loops go on
// reading at the old positions. Splitting here saves the clamp and the conversion on each sample.
void ReverbEngine::splitDelays() noexcept {
    for (int k = 0; k < kLines; ++k) {
        const SplitDelay at = split(lineLengths_[k], kLineCapacity);
        lineWhole_[k] = at.whole;
        lineFraction_[k] = at.fraction;
        lineOneMinusFraction_[k] = 1.0f - at.fraction;
    }
    for (int j = 0; j < kDiffusers; ++j) {
        diffuserDelaysLeft_[j] = split(diffusersLeft_[j].length, kDiffuserCapacity);
        diffuserDelaysRight_[j] = split(diffusersRight_[j].length, kDiffuserCapacity);
    }
}

// Sets the rate, which must be above zero, and drops the cached settings so that the next
// process() computes coefficients for it and sets both glides straight to their targets.
void ReverbEngine::prepare(float sampleRate) {
    sampleRate_ = sampleRate;
    cacheValid_ = false;
    // A fade takes 12 ms each way: 576 samples at 48 kHz, so the step is 1/576.
    fadeStep_ = 1.0f / (0.012f * sampleRate);
    // A one-pole coefficient with a time constant of 30 ms, or 1440 samples at 48 kHz, which
    // covers about 63 percent of the remaining distance in that time.
    glideCoefficient_ = static_cast<double>(1.0f - std::exp(-1.0f / (0.03f * sampleRate)));
    reset();
}

// Silences every buffer and filter but leaves coefficients and cached_ alone. An unfinished
// fade-out is dropped with its pending settings; as cached_ still holds the old algorithm, the
// next process() compares again and starts a new fade if one is still needed.
void ReverbEngine::reset() {
    clearNetwork();
    predelayLeft_.clear();
    predelayRight_.clear();
    echoLeft_.clear();
    echoRight_.clear();
    reverseBuffer_.clear();
    echoDamp_.state = 0.0f;
    reversePhase_ = 0.0f;
    for (Biquad* b :
         {&hiEQLeft_, &hiEQRight_, &eqLowLeft_, &eqLowRight_, &eqHighLeft_, &eqHighRight_})
        b->clearState();
    transition_ = Transition::idle;
    // The gates start closed, so they have to be opened by input after a reset.
    for (EnvelopeGate* g : {&gateLeft_, &gateRight_}) {
        g->envelope = 0.0f;
        g->gain = 0.0f;
        g->holdCounter = 0;
    }
    fadeGain_ = 1.0f;
    // After prepare() the next process() replaces these with the targets. After a reset on its own
    // the cache is still valid, so the delays glide up from 0.
    glidedPredelay_ = 0.0;
    glidedEchoTime_ = 0.0;
}

// Derives every coefficient from one set of settings and the sample rate. It leaves the delay
// buffers as they are, so the tail carries on with the new values. Both process() and the silent
// point of a fade inside render() call it.
void ReverbEngine::updateCoefficients(const FXParameters& p) noexcept {
    ++coefficientUpdates_;
    const float fs = sampleRate_;
    const auto [size, bonus] = shape(p.algorithm);

    const float cutoff = dampingCutoff(p.hfDamp);
    // The two filters in the feedback loop also take some level at 500 Hz. This factor gives it
    // back, so the decay time holds around that frequency. The floor of 0.25 limits the boost to
    // 4.
    const float comp = 1.0f / std::max(lowpassMagnitude(cutoff, 500.0f, fs) *
                                           highpassMagnitude(p.lfDampHz, 500.0f, fs),
                                       0.25f);
    const float dampingCoefficient = onePoleCoefficient(cutoff, fs);
    const float lowCutCoefficient = onePoleCoefficient(p.lfDampHz, fs);
    for (int k = 0; k < kLines; ++k) {
        const float timeMs = size * kLineTimesMs[k];
        lineLengths_[k] = timeMs * fs / 1000.0f;
        // The gain per pass that brings a line down 60 dB in decaySeconds. At 34.155 ms and 2
        // seconds it is about 0.889, or 1.02 dB per pass, and some 58.6 passes make up the 2
        // seconds.
        const float g =
            std::pow(10.0f, -3.0f * (timeMs / 1000.0f) / std::max(p.decaySeconds, 0.05f));
        // The compensation can push the product past 1, where the loop would grow without end, so
        // it is capped just below.
        lineFeedback_[k] = std::min(comp * g, 0.99995f);
        dampingCoefficient_[k] = dampingCoefficient;
        lowCutCoefficient_[k] = lowCutCoefficient;
    }

    const float d = p.diffusion + bonus;
    // Maps diffusion onto an allpass gain of 0.35 to 0.75. Plate at 0.5 gets a sum of 0.8 and a
    // gain of 0.67. The cap at 1 keeps the gain below 1, which a stable allpass needs.
    const float allpassGain = d > 0.0f ? 0.35f + 0.4f * std::min(d, 1.0f) : 0.35f;
    for (int j = 0; j < kDiffusers; ++j) {
        // The offset of 0.6 makes the diffusers follow the room size less than the lines do. Hall
        // has a factor of 1.635, so 4.77 ms becomes about 7.8 ms: 374 samples on the left and 442
        // on the right at 48 kHz.
        const float left = (0.9f * size + 0.6f) * kDiffuserTimesMs[j] * fs / 1000.0f;
        diffusersLeft_[j].length = left;
        diffusersRight_[j].length = kRightDiffuserStretch * left;
        diffusersLeft_[j].coefficient = allpassGain;
        diffusersRight_[j].coefficient = allpassGain;
    }
    // Both sets of lengths are final only here, so the read positions are renewed at this point.
    splitDelays();

    hiEQLeft_.setHighShelf(4000.0f, p.hiEQDB, fs);
    hiEQRight_.setHighShelf(4000.0f, p.hiEQDB, fs);
    // With the EQ off its filters are set to 0 dB, and the render paths skip them as well.
    const float lowGain = p.eqEnabled ? p.eqLowGainDB : 0.0f;
    const float highGain = p.eqEnabled ? p.eqHighGainDB : 0.0f;
    eqLowLeft_.setLowShelf(p.eqLowFrequency, lowGain, fs);
    eqLowRight_.setLowShelf(p.eqLowFrequency, lowGain, fs);
    eqHighLeft_.setPeak(p.eqHighFrequency, highGain, 0.9f, fs);
    eqHighRight_.setPeak(p.eqHighFrequency, highGain, 0.9f, fs);
    gateLeft_.configure(p.gateThresholdDB, p.gateDecayMs, p.gateHoldMs, fs);
    gateRight_.configure(p.gateThresholdDB, p.gateDecayMs, p.gateHoldMs, fs);
    echoDamp_.setCutoff(cutoff, fs);
}

// Changes are taken up only while no fade runs. Anything that arrives during a fade waits: once
// the state is idle again, the settings of that call are compared with cached_ and handled then.
// Input and output may be the same buffers, since each dry sample is read before its wet one is
// stored.
void ReverbEngine::process(const float* inputLeft, const float* inputRight, float* outputLeft,
                           float* outputRight, int frames,
                           const FXParameters& parameters) noexcept {
    if (frames <= 0) return;
    const float fs = sampleRate_;
    if (!cacheValid_) {
        updateCoefficients(parameters);
        cached_ = parameters;
        cacheValid_ = true;
        // The first block starts at its target delays, so it does not sweep up to them from 0.
        glidedPredelay_ = static_cast<double>(parameters.predelayMs * fs / 1000.0f);
        glidedEchoTime_ = static_cast<double>(parameters.echoTimeMs * fs / 1000.0f);
    } else if (transition_ == Transition::idle && !(parameters == cached_)) {
        // Within one algorithm new coefficients apply from this block on without a fade, while the
        // predelay and echo times glide to their new targets.
        if (parameters.algorithm == cached_.algorithm) {
            updateCoefficients(parameters);
            cached_ = parameters;
        } else {
            // The new algorithm starts once the output has faded to silence.
            pending_ = parameters;
            transition_ = Transition::fadingOut;
        }
    }

    // A snapshot for the whole call. A fade-out can replace cached_ part way through, and the old
    // mode must then finish the block with its own settings. The delays are held to at least 1
    // sample; 20 ms at 48 kHz is 960.
    const CallSettings call{
        cached_.echoFeedback,
        std::min(std::max(cached_.tapCount, std::int32_t{1}), std::int32_t{16}),
        cached_.eqEnabled,
        cached_.gateEnabled,
        std::max(cached_.predelayMs * fs / 1000.0f, 1.0f),
        std::max(cached_.echoTimeMs * fs / 1000.0f, 1.0f),
    };
    // Kept from before rendering, so that the comparison at the end can tell whether a fade
    // changed the mode.
    const Mode mode = modeOf(cached_.algorithm);
    switch (mode) {
    case Mode::echo:
        render<Mode::echo>(inputLeft, inputRight, outputLeft, outputRight, frames, call);
        break;
    case Mode::multiTap:
        render<Mode::multiTap>(inputLeft, inputRight, outputLeft, outputRight, frames, call);
        break;
    case Mode::reverse:
        render<Mode::reverse>(inputLeft, inputRight, outputLeft, outputRight, frames, call);
        break;
    case Mode::room:
        // Tested once per call, so a glide that settles inside a block is picked up by the chunked
        // path from the next block on.
        if (roomSettled(call))
            renderRoomSettled(inputLeft, inputRight, outputLeft, outputRight, frames, call);
        else
            render<Mode::room>(inputLeft, inputRight, outputLeft, outputRight, frames, call);
        break;
    }
    // A fade-out that ended in this call left its mode; the rest of the call still wrote to
    // that mode's buffers. Cleared now, they cannot replay stale audio when it comes back.
    if (modeOf(cached_.algorithm) != mode) clearBuffers(mode);
}

// The six room algorithms share one mode and differ only in their shape(). A switch between two of
// them still fades, but as the mode stays the same process() does not clear the network.
ReverbEngine::Mode ReverbEngine::modeOf(ReverbAlgorithm a) noexcept {
    switch (a) {
    case ReverbAlgorithm::echo:
        return Mode::echo;
    case ReverbAlgorithm::multiTap:
        return Mode::multiTap;
    case ReverbAlgorithm::reverse:
        return Mode::reverse;
    default:
        return Mode::room;
    }
}

// Empties the lines, the diffusers and the filter states together. A state left behind would feed
// old sound back into the empty lines.
void ReverbEngine::clearNetwork() noexcept {
    std::fill_n(lines_.get(), kLineCapacity * kLines, 0.0f);
    lineWriteIndex_ = 0;
    for (auto& d : diffusersLeft_)
        d.delay.clear();
    for (auto& d : diffusersRight_)
        d.delay.clear();
    lineState_.fill(0.0f);
    dampingState_.fill(0.0f);
    lowCutState_.fill(0.0f);
}

// Empties only what the given mode writes. Echo and multi-tap share their buffers, and reverse
// feeds the network as well as its own buffer. The predelay is left out because every mode keeps
// it filled with current input.
void ReverbEngine::clearBuffers(Mode mode) noexcept {
    switch (mode) {
    case Mode::room:
        clearNetwork();
        break;
    case Mode::echo:
    case Mode::multiTap:
        echoLeft_.clear();
        echoRight_.clear();
        echoDamp_.state = 0.0f;
        break;
    case Mode::reverse:
        reverseBuffer_.clear();
        clearNetwork();
        break;
    }
}

namespace {

// AllpassFilter::process with its read split ahead of time.
inline float allpass(AllpassFilter& a, float x, float d) noexcept {
    // `d` must have been read before the write. With a coefficient of 0.5, an impulse of 1 into an
    // empty delay stores 1 and puts out 0.5; when it comes back, -0.5 is stored and 0.75 put out.
    const float v = x - a.coefficient * d;
    a.delay.write(v);
    return d + a.coefficient * v;
}

} // namespace

// Sends each channel through its four allpasses in series, in place. The channels do not mix here;
// that happens in the network.
inline void ReverbEngine::diffuse(float& left, float& right) noexcept {
    for (int j = 0; j < kDiffusers; ++j) {
        left =
            allpass(diffusersLeft_[j], left, read(diffusersLeft_[j].delay, diffuserDelaysLeft_[j]));
        right = allpass(diffusersRight_[j], right,
                        read(diffusersRight_[j].delay, diffuserDelaysRight_[j]));
    }
}

// One frame of the eight-line feedback network. The inputs are taken by value, so the outputs may
// refer to the same variables, as they do in render(). All lines are read before the new frame is
// stored, and the output is taken from the lines before damping.
inline void ReverbEngine::networkStep(float inLeft, float inRight, float& outLeft,
                                      float& outRight) noexcept {
    float* const lines = lines_.get();
    const std::int64_t w = lineWriteIndex_;
    std::array<float, kLines> newer, older;
    for (int k = 0; k < kLines; ++k) {
        std::int64_t i1 = w - lineWhole_[k];
        if (i1 < 0) i1 += kLineCapacity;
        std::int64_t i2 = w - lineWhole_[k] - 1;
        if (i2 < 0) i2 += kLineCapacity;
        // The buffer is interleaved: the eight lines' samples of one moment lie side by side, so
        // line k of slot i is at i * kLines + k.
        newer[k] = lines[i1 * kLines + k];
        older[k] = lines[i2 * kLines + k];
    }
    auto& s = lineState_;
    for (int k = 0; k < kLines; ++k)
        s[k] = lineOneMinusFraction_[k] * newer[k] + lineFraction_[k] * older[k];
    // The reflection mixes every line into all the others without changing the total energy. A
    // lone 1 becomes 0.75 on its own line and -0.25 on the other seven, and 0.5625 + 7 * 0.0625 is
    // 1.
    const float sum = s[0] + s[1] + s[2] + s[3] + s[4] + s[5] + s[6] + s[7];
    // Householder reflection of the eight lines: s_k - (2/8)*sum.
    const float reflected = 0.25f * sum;
    // Locals, so the compiler sees no overlap with the line buffer and runs the lanes as
    // vectors.
    std::array<float, kLines> damped = dampingState_, lowCut = lowCutState_, frame;
    for (int k = 0; k < kLines; ++k) {
        const float v = (s[k] - reflected) * lineFeedback_[k];
        // Damping low-pass, then the low cut: the damped value minus its own low-passed copy.
        damped[k] += (v - damped[k]) * dampingCoefficient_[k];
        // Uses the value just damped above, so the two filters run in series and the order of
        // these lines matters.
        lowCut[k] += (damped[k] - lowCut[k]) * lowCutCoefficient_[k];
        frame[k] = (k < kLines / 2 ? inLeft : inRight) + (damped[k] - lowCut[k]);
    }
    dampingState_ = damped;
    lowCutState_ = lowCut;
    std::copy(frame.begin(), frame.end(), lines + w * kLines);
    lineWriteIndex_ = w + 1 == kLineCapacity ? 0 : w + 1;
    // The channels use separate lines, and each takes some from both input halves, so a sound on
    // one side reaches both outputs. The mixed signs keep the lines from simply adding up.
    outLeft = 0.35f * (s[0] + s[2] - s[5] + s[7]);
    outRight = 0.35f * (s[1] - s[3] + s[4] + s[6]);
}

namespace {

// An index of a circular buffer brought back inside it after a step of less than one
// capacity either way.
inline std::int64_t wrapped(std::int64_t i, std::int64_t capacity) noexcept {
    return i < 0 ? i + capacity : i >= capacity ? i - capacity : i;
}

// A biquad whose coefficients pass the signal bit for bit and whose state has died out does
// nothing; the shelf at 0 dB is one.
inline bool passesUnchanged(const Biquad& b) noexcept {
    return b.b0 == 1.0f && b.b1 == b.a1 && b.b2 == b.a2 && b.z1 == 0.0f && b.z2 == 0.0f;
}

// One fixed fractional read of a buffer walked one sample per step: the two neighbours and
// their weights, as DelayLine::read takes them.
struct Tap {
    const float* newer;
    // A pointer of its own, because at the wrap `newer` can be at slot 0 while `older` is at the
    // last slot.
    const float* older;
    float keep; // 1 - fraction
    float take; // fraction
};

} // namespace

bool ReverbEngine::roomSettled(const CallSettings& call) const noexcept {
    // A fade needs a new gain for each frame, which the settled path does not apply. The echo time
    // is checked below although the room does not use it: that path leaves both glides where they
    // are, so an unsettled one would stop moving.
    if (transition_ != Transition::idle) return false;
    // A settled glide steps onto itself; the step is then skipped, with the same result.
    if (glide(glidedPredelay_, call.predelayTarget, glideCoefficient_) != glidedPredelay_ ||
        glide(glidedEchoTime_, call.echoTimeTarget, glideCoefficient_) != glidedEchoTime_)
        return false;
    // The lines of each group are written together, so they share their write position.
    const std::int64_t w = diffusersLeft_[0].delay.writeIndex();
    for (int j = 0; j < kDiffusers; ++j)
        if (diffusersLeft_[j].delay.writeIndex() != w || diffusersRight_[j].delay.writeIndex() != w)
            return false;
    // The settled path keeps a single index for both predelay lines, so they must agree.
    return predelayLeft_.writeIndex() == predelayRight_.writeIndex();
}

namespace {

// The frames one chunk of the settled path holds on the stack.
constexpr int kChunk = 256;

// The fixed fractional read over a run of frames, as DelayLine::read takes it. The output
// must not overlap the buffer read.
inline void readTap(const Tap& tap, std::int64_t from, float* __restrict out, int n) noexcept {
    const float* __restrict newer = tap.newer + from;
    const float* __restrict older = tap.older + from;
    for (int t = 0; t < n; ++t)
        out[t] = tap.keep * newer[t] + tap.take * older[t];
}

// One allpass over a run of frames, in place on `y`. Every read of the run comes before any
// write: the same as frame by frame while the run is no longer than the delay, as then no
// frame reads what an earlier frame of the run wrote. That lets the frames go side by side.
inline void allpassRun(const Tap& tap, float coefficient, float* __restrict write,
                       std::int64_t from, float* __restrict y, int n) noexcept {
    // Holds the whole run's reads, so `n` must not exceed kChunk.
    float d[kChunk];
    readTap(tap, from, d, n);
    float* __restrict out = write + from;
    for (int t = 0; t < n; ++t) {
        const float v = y[t] - coefficient * d[t];
        out[t] = v;
        y[t] = d[t] + coefficient * v;
    }
}

// Filters on a local copy, which lets the state stay in registers, and writes back only the two
// state values because the coefficients do not change.
inline void biquadRun(Biquad& b, float* y, int n) noexcept {
    Biquad f = b;
    for (int t = 0; t < n; ++t)
        y[t] = f.process(y[t]);
    b.z1 = f.z1;
    b.z2 = f.z2;
}

} // namespace

// The room modes once both glides have settled and no cross-fade runs: the same arithmetic as
// render<Mode::room>, with every read position fixed for the call. The call is cut where a
// position wraps, so each piece walks plain pointers, and each piece is worked in chunks no
// longer than the shortest diffuser, stage by stage: predelay and diffusers over the whole
// chunk, then the network frame by frame, then the output filters over the chunk.
void ReverbEngine::renderRoomSettled(const float* inputLeft, const float* inputRight,
                                     float* outputLeft, float* outputRight, int frames,
                                     const CallSettings& call) noexcept {
    // The glide has settled, so one split serves the whole call.
    const SplitDelay predelay = split(static_cast<float>(glidedPredelay_), kPredelayCapacity);
    // Both channels must be neutral before the shelf is skipped. Skipping then leaves no trace, as
    // the filters' state is zero and would stay so.
    const bool shelf = !(passesUnchanged(hiEQLeft_) && passesUnchanged(hiEQRight_));
    // Working copies for the whole call; they are stored back after the last piece.
    std::array<float, kLines> damped = dampingState_, lowCut = lowCutState_, s = lineState_;
    const std::array<float, kLines> keep = lineOneMinusFraction_, take = lineFraction_,
                                    feedback = lineFeedback_, dampC = dampingCoefficient_,
                                    lowCutC = lowCutCoefficient_;

    // A chunk is written to the predelay before any of it is read, and each diffuser reads
    // the whole chunk before it writes any: the same as frame by frame while no predelay read
    // reaches a slot the chunk writes later and no chunk is longer than a diffuser's delay.
    std::int64_t chunkLimit = std::min<std::int64_t>(kChunk, kPredelayCapacity - predelay.whole);
    // Small Space at 48 kHz has a shortest diffuser of 153 samples, so its chunks are at most 153
    // frames; in Hall the shortest has 281 and kChunk decides.
    for (int j = 0; j < kDiffusers; ++j)
        chunkLimit =
            std::min({chunkLimit, diffuserDelaysLeft_[j].whole, diffuserDelaysRight_[j].whole});
    // Guards the chunk loop, which would not advance with a limit of 0.
    chunkLimit = std::max<std::int64_t>(chunkLimit, 1);

    float* const lines = lines_.get();
    float* const predelayL = predelayLeft_.data();
    float* const predelayR = predelayRight_.data();
    std::int64_t wp = predelayLeft_.writeIndex();
    std::int64_t wd = diffusersLeft_[0].delay.writeIndex();
    std::int64_t wl = lineWriteIndex_;
    float chunkL[kChunk], chunkR[kChunk];
    int done = 0;
    while (done < frames) {
        std::int64_t n = frames - done;
        // Shortens the piece so that a position does not pass the end of its buffer. Each index is
        // below its capacity, so at least one frame remains and the outer loop moves on.
        auto limit = [&n](std::int64_t index, std::int64_t capacity) {
            n = std::min(n, capacity - index);
        };
        // The predelay is read after its write, at one sample less.
        const std::int64_t p1 = wrapped(wp + 1 - predelay.whole, kPredelayCapacity);
        const std::int64_t p2 = wrapped(wp - predelay.whole, kPredelayCapacity);
        limit(wp, kPredelayCapacity);
        limit(p1, kPredelayCapacity);
        limit(p2, kPredelayCapacity);
        const Tap preL{predelayL + p1, predelayL + p2, 1.0f - predelay.fraction, predelay.fraction};
        const Tap preR{predelayR + p1, predelayR + p2, 1.0f - predelay.fraction, predelay.fraction};

        std::array<Tap, kDiffusers> tapL, tapR;
        std::array<float*, kDiffusers> writeL, writeR;
        limit(wd, kDiffuserCapacity);
        // Besides building the tap it sets the write pointer and shortens the piece through
        // limit(). The diffusers are read before they are written, so the full delay applies here
        // without the extra step of the predelay.
        auto diffuserTap = [&](AllpassFilter& a, SplitDelay at, float*& write) {
            float* buffer = a.delay.data();
            const std::int64_t i1 = wrapped(wd - at.whole, kDiffuserCapacity);
            const std::int64_t i2 = wrapped(wd - at.whole - 1, kDiffuserCapacity);
            limit(i1, kDiffuserCapacity);
            limit(i2, kDiffuserCapacity);
            write = buffer + wd;
            return Tap{buffer + i1, buffer + i2, 1.0f - at.fraction, at.fraction};
        };
        for (int j = 0; j < kDiffusers; ++j) {
            tapL[j] = diffuserTap(diffusersLeft_[j], diffuserDelaysLeft_[j], writeL[j]);
            tapR[j] = diffuserTap(diffusersRight_[j], diffuserDelaysRight_[j], writeR[j]);
        }

        std::array<const float*, kLines> newerLine, olderLine;
        // The lines are the last to shorten the piece, so `n` is final only after the loop below.
        limit(wl, kLineCapacity);
        for (int k = 0; k < kLines; ++k) {
            const std::int64_t i1 = wrapped(wl - lineWhole_[k], kLineCapacity);
            const std::int64_t i2 = wrapped(wl - lineWhole_[k] - 1, kLineCapacity);
            limit(i1, kLineCapacity);
            limit(i2, kLineCapacity);
            // Pointers to one line's samples; moving on by a frame means a step of kLines floats.
            newerLine[k] = lines + i1 * kLines + k;
            olderLine[k] = lines + i2 * kLines + k;
        }
        float* const lineWrite = lines + wl * kLines;

        // Each chunk passes through all stages before the next one begins, as later chunks may
        // read what this one writes to the diffusers and lines.
        for (std::int64_t from = 0; from < n; from += chunkLimit) {
            const int m = static_cast<int>(std::min(chunkLimit, n - from));
            const int i0 = done + static_cast<int>(from);
            // The input goes into the predelay before this chunk's output is stored, which keeps
            // processing in place correct.
            std::copy_n(inputLeft + i0, m, predelayL + wp + from);
            std::copy_n(inputRight + i0, m, predelayR + wp + from);
            readTap(preL, from, chunkL, m);
            readTap(preR, from, chunkR, m);
            for (int j = 0; j < kDiffusers; ++j) {
                allpassRun(tapL[j], diffusersLeft_[j].coefficient, writeL[j], from, chunkL, m);
                allpassRun(tapR[j], diffusersRight_[j].coefficient, writeR[j], from, chunkR, m);
            }

            // The network, frame by frame; each frame's wet output replaces its input.
            for (int t = 0; t < m; ++t) {
                const std::int64_t f = from + t;
                // This stage cannot run side by side over the frames: the damping states carry
                // over from one frame to the next, and a short line may read what an earlier frame
                // of the chunk wrote. The arithmetic must stay in step with networkStep().
                for (int k = 0; k < kLines; ++k)
                    s[k] = keep[k] * newerLine[k][f * kLines] + take[k] * olderLine[k][f * kLines];
                const float sum = s[0] + s[1] + s[2] + s[3] + s[4] + s[5] + s[6] + s[7];
                const float reflected = 0.25f * sum;
                // Taken out first, because the wet output overwrites these two slots at the end of
                // the frame.
                const float yL = chunkL[t];
                const float yR = chunkR[t];
                float* const frame = lineWrite + f * kLines;
                for (int k = 0; k < kLines; ++k) {
                    const float v = (s[k] - reflected) * feedback[k];
                    damped[k] += (v - damped[k]) * dampC[k];
                    lowCut[k] += (damped[k] - lowCut[k]) * lowCutC[k];
                    frame[k] = (k < kLines / 2 ? yL : yR) + (damped[k] - lowCut[k]);
                }
                chunkL[t] = 0.35f * (s[0] + s[2] - s[5] + s[7]);
                chunkR[t] = 0.35f * (s[1] - s[3] + s[4] + s[6]);
            }

            // The order of shelf, low band, high band and gate is that of render(), so changing
            // between the paths does not alter the sound.
            if (shelf) {
                biquadRun(hiEQLeft_, chunkL, m);
                biquadRun(hiEQRight_, chunkR, m);
            }
            if (call.eqEnabled) {
                biquadRun(eqLowLeft_, chunkL, m);
                biquadRun(eqHighLeft_, chunkL, m);
                biquadRun(eqLowRight_, chunkR, m);
                biquadRun(eqHighRight_, chunkR, m);
            }
            // Last, as the input may be the output: the gate reads each dry frame before its
            // wet one replaces it. The fade gain is 1 while idle.
            if (call.gateEnabled) {
                // Local copies for the loop; they are stored back after each chunk so that the
                // next one goes on from the same envelope and hold count.
                EnvelopeGate gateL = gateLeft_, gateR = gateRight_;
                for (int t = 0; t < m; ++t) {
                    const float gl = gateL.process(inputLeft[i0 + t]);
                    const float gr = gateR.process(inputRight[i0 + t]);
                    outputLeft[i0 + t] = chunkL[t] * gl;
                    outputRight[i0 + t] = chunkR[t] * gr;
                }
                gateLeft_ = gateL;
                gateRight_ = gateR;
            } else {
                std::copy_n(chunkL, m, outputLeft + i0);
                std::copy_n(chunkR, m, outputRight + i0);
            }
        }
        // The piece ended at or before the end of each buffer, so a position can at most equal its
        // capacity here and then wraps to 0.
        done += static_cast<int>(n);
        wp = wrapped(wp + n, kPredelayCapacity);
        wd = wrapped(wd + n, kDiffuserCapacity);
        wl = wrapped(wl + n, kLineCapacity);
    }

    // Hands the positions and states back to the members that render() uses. Lines of a group get
    // the same index, so the next call can pass roomSettled() again.
    predelayLeft_.setWriteIndex(wp);
    predelayRight_.setWriteIndex(wp);
    for (int j = 0; j < kDiffusers; ++j) {
        diffusersLeft_[j].delay.setWriteIndex(wd);
        diffusersRight_[j].delay.setWriteIndex(wd);
    }
    lineWriteIndex_ = wl;
    lineState_ = s;
    dampingState_ = damped;
    lowCutState_ = lowCut;
}

// The sample-by-sample path for all modes, also used by the room while something glides or fades.
// The mode is a template argument, so its choice is made at compile time and costs nothing inside
// the loop.
template <ReverbEngine::Mode M>
void ReverbEngine::render(const float* inputLeft, const float* inputRight, float* outputLeft,
                          float* outputRight, int frames, const CallSettings& call) noexcept {
    const float fb = call.echoFeedback;
    for (int i = 0; i < frames; ++i) {
        const float xL = inputLeft[i];
        const float xR = inputRight[i];

        // Both delays glide in every mode, whether it uses them or not, so a later mode finds them
        // moving towards the current targets.
        glidedPredelay_ = glide(glidedPredelay_, call.predelayTarget, glideCoefficient_);
        glidedEchoTime_ = glide(glidedEchoTime_, call.echoTimeTarget, glideCoefficient_);
        // Written before it is read, so a delay of 1 returns the present sample.
        predelayLeft_.write(xL);
        predelayRight_.write(xR);
        const float predelay = static_cast<float>(glidedPredelay_);
        float yL = predelayLeft_.read(predelay);
        float yR = predelayRight_.read(predelay);
        const float echoTime = static_cast<float>(glidedEchoTime_);

        if constexpr (M == Mode::room) {
            diffuse(yL, yR);
            networkStep(yL, yR, yL, yR);
        } else if constexpr (M == Mode::echo) {
            // Both delays are read before either is written. Left feeds right, and right feeds
            // left through the damping filter. With 500 ms, a left impulse is heard left at 500
            // ms, right at 1250 ms and left again at 1750 ms.
            const float dL = echoLeft_.read(echoTime);
            const float dR = echoRight_.read(1.5f * echoTime);
            const float e = echoDamp_.process(dR);
            echoLeft_.write(yL + fb * e);
            echoRight_.write(yR + fb * dL);
            yL = dL;
            yR = dR;
        } else if constexpr (M == Mode::multiTap) {
            // Only the input is stored here; the feedback setting shapes the tap levels and does
            // not return to the buffer, so the repeats end after tapCount.
            echoLeft_.write(yL);
            echoRight_.write(yR);
            float left = 0.0f;
            float right = 0.0f;
            float tapGain = 1.0f;
            for (int k = 0; k < call.tapCount; ++k) {
                const float delay = static_cast<float>(k + 1) * echoTime;
                // Each tap is a mono mix of both buffers at a multiple of the echo time. With 300
                // ms and a feedback of 0.5 the third tap comes at 900 ms with a gain of 0.25.
                const float t = 0.5f * (echoLeft_.read(delay) + echoRight_.read(delay)) * tapGain;
                // Even taps lean left and odd ones right, at 0.8 to 0.2.
                if (k % 2 == 0) {
                    left += 0.8f * t;
                    right += 0.2f * t;
                } else {
                    left += 0.2f * t;
                    right += 0.8f * t;
                }
                tapGain *= fb;
            }
            yL = left;
            yR = right;
        } else {
            // The grains are made from a mono mix. Both sides start equal and become stereo
            // through the unequal diffusers and the network.
            float left =
                reverseGrainStep(reverseBuffer_, reversePhase_, 0.5f * (yL + yR), echoTime);
            float right = left;
            diffuse(left, right);
            networkStep(left, right, yL, yR);
        }

        // Runs on every frame here, even at 0 dB; only the settled path skips it.
        yL = hiEQLeft_.process(yL);
        yR = hiEQRight_.process(yR);
        if (call.eqEnabled) {
            yL = eqHighLeft_.process(eqLowLeft_.process(yL));
            yR = eqHighRight_.process(eqLowRight_.process(yR));
        }
        if (call.gateEnabled) {
            // Keyed by the dry input, so a loud tail is cut once the source stops.
            yL *= gateLeft_.process(xL);
            yR *= gateRight_.process(xR);
        }

        if (transition_ == Transition::fadingOut) {
            fadeGain_ -= fadeStep_;
            if (fadeGain_ <= 0.0f) {
                // Switch while silent; the new mode itself starts with the next call.
                fadeGain_ = 0.0f;
                // The coefficients change while the output is multiplied by 0, so their jump is
                // not heard. `call` keeps the old settings until the block ends.
                updateCoefficients(pending_);
                cached_ = pending_;
                transition_ = Transition::fadingIn;
            }
        } else if (transition_ == Transition::fadingIn) {
            fadeGain_ += fadeStep_;
            if (fadeGain_ >= 1.0f) {
                fadeGain_ = 1.0f;
                // Being idle again lets the next process() accept changed settings and, in a room
                // mode, use the settled path.
                transition_ = Transition::idle;
            }
        }

        // Stored last, after the gate has taken its dry samples, so input and output may share a
        // buffer.
        outputLeft[i] = yL * fadeGain_;
        outputRight[i] = yR * fadeGain_;
    }
}

} // namespace vessik
