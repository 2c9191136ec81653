#pragma once

// Filter primitives of the delay, the EQ and the reverb. Everything here runs sample by
// sample on the render thread: after construction nothing allocates, locks or throws.
// The per-sample steps are inline so the effect loops stay short and fast.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

namespace vessik {

// Single precision, as every coefficient here is computed in it.
inline constexpr float kTwoPi = 6.283185f;

// The one-pole rule: 1 - exp(-2*pi*fc'/fs) with fc' held to 20 Hz .. 0.49*fs.
float onePoleCoefficient(float cutoff, float sampleRate) noexcept;

// A fractional delay line over a fixed buffer. `writeIndex` is the slot the next write fills,
// so a read before the write of the current sample is delayed by `delay` samples and a read
// after it by `delay - 1`.
class DelayLine {
public:
    // Allocates and zero-fills `capacity` floats (at least 3). Main thread only.
    explicit DelayLine(std::int64_t capacity);
    DelayLine(const DelayLine&) = delete;
    DelayLine& operator=(const DelayLine&) = delete;

    void write(float sample) noexcept {
        buffer_[writeIndex_] = sample;
        if (++writeIndex_ == capacity_) writeIndex_ = 0;
    }

    // Linear interpolation between the two samples around `delay`, which is held to
    // [1, capacity - 2] (a NaN reads as 1).
    float read(float delay) const noexcept {
        const float longest = static_cast<float>(capacity_ - 2);
        const float d = delay > 1.0f ? std::min(delay, longest) : std::min(1.0f, longest);
        const auto whole = static_cast<std::int64_t>(d);
        const float fraction = d - static_cast<float>(whole);
        std::int64_t i1 = writeIndex_ - whole;
        if (i1 < 0) i1 += capacity_;
        std::int64_t i2 = writeIndex_ - whole - 1;
        if (i2 < 0) i2 += capacity_;
        return (1.0f - fraction) * buffer_[i1] + fraction * buffer_[i2];
    }

    // Zeroes the samples and the write position.
    void clear() noexcept;

    std::int64_t capacity() const noexcept { return capacity_; }
    std::int64_t writeIndex() const noexcept { return writeIndex_; }
    const float* buffer() const noexcept { return buffer_.get(); }

    // For loops that walk the buffer themselves with indices they keep inside it, then hand
    // back where the next write goes.
    float* data() noexcept { return buffer_.get(); }
    void setWriteIndex(std::int64_t index) noexcept { writeIndex_ = index; }

private:
    std::unique_ptr<float[]> buffer_;
    std::int64_t capacity_;
    std::int64_t writeIndex_ = 0;
};

// Schroeder allpass around a fractional delay line of `length` samples with gain `coefficient`.
struct AllpassFilter {
    AllpassFilter(std::int64_t capacity, float length, float coefficient)
        : delay(capacity), length(length), coefficient(coefficient) {}
    AllpassFilter(const AllpassFilter&) = delete;
    AllpassFilter& operator=(const AllpassFilter&) = delete;

    float process(float x) noexcept {
        const float d = delay.read(length);
        const float v = x - coefficient * d;
        delay.write(v);
        return d + coefficient * v;
    }

    DelayLine delay;
    float length;
    float coefficient;
};

// Until a cutoff is set the coefficient is 1, so the filter passes its input unchanged.
struct OnePoleLowpass {
    float state = 0.0f;
    float coefficient = 1.0f;

    void setCutoff(float cutoff, float sampleRate) noexcept {
        coefficient = onePoleCoefficient(cutoff, sampleRate);
    }
    float process(float x) noexcept {
        state += (x - state) * coefficient;
        return state;
    }

    bool operator==(const OnePoleLowpass&) const = default;
};

// The input minus its low-passed copy.
struct OnePoleHighpass {
    OnePoleLowpass lowpass;

    float process(float x) noexcept { return x - lowpass.process(x); }

    bool operator==(const OnePoleHighpass&) const = default;
};

// Transposed direct form II; coefficients are already divided by a0. A new one is the identity.
struct Biquad {
    float b0 = 1.0f;
    float b1 = 0.0f;
    float b2 = 0.0f;
    float a1 = 0.0f;
    float a2 = 0.0f;
    float z1 = 0.0f;
    float z2 = 0.0f;

    // The designs overwrite the coefficients and keep the state, so a parameter change does
    // not click. Frequencies are held to 20 Hz .. 0.45*fs; shelves use the slope 0.9.
    void setLowShelf(float frequency, float gainDB, float sampleRate) noexcept;
    void setHighShelf(float frequency, float gainDB, float sampleRate) noexcept;
    // q is floored at 0.1.
    void setPeak(float frequency, float gainDB, float q, float sampleRate) noexcept;

    float process(float x) noexcept {
        const float y = b0 * x + z1;
        z1 = z2 + (b1 * x - a1 * y);
        z2 = b2 * x - a2 * y;
        return y;
    }
    void clearState() noexcept {
        z1 = 0.0f;
        z2 = 0.0f;
    }

    bool operator==(const Biquad&) const = default;
};

// Gain of a noise gate driven by a key signal; the caller multiplies its own signal by it.
// The defaults are placeholders: owners configure a gate before they use it.
struct EnvelopeGate {
    float envelope = 0.0f;
    float gain = 0.0f;
    std::int64_t holdCounter = 0;
    float thresholdLinear = 0.01f;
    float attackCoefficient = 0.01f;
    float releaseCoefficient = 0.001f;
    std::int64_t holdSamples = 2400;
    float detectorCoefficient = 0.01f;

    // 2 ms attack, 10 ms detector, release from `decayMs` (at least 5), hold in whole samples.
    void configure(float thresholdDB, float decayMs, float holdMs, float sampleRate) noexcept;

    float process(float key) noexcept {
        envelope += (std::fabs(key) - envelope) * detectorCoefficient;
        float target = 1.0f;
        float rate = attackCoefficient;
        if (envelope > thresholdLinear) {
            holdCounter = holdSamples;
        } else if (holdCounter < 1) {
            target = 0.0f;
            rate = releaseCoefficient;
        } else {
            holdCounter -= 1;
        }
        gain += (target - gain) * rate;
        return gain;
    }

    bool operator==(const EnvelopeGate&) const = default;
};

// The design of an EQ band.
enum class EQBandKind : std::uint8_t { lowShelf = 0, peak = 1, highShelf = 2 };

// Gains of the one-pole low-pass and high-pass (cutoff held as by the one-pole rule) at
// `frequency`.
float lowpassMagnitude(float cutoff, float frequency, float sampleRate) noexcept;
float highpassMagnitude(float cutoff, float frequency, float sampleRate) noexcept;

} // namespace vessik
