/*
 * Turns user-level units such as hertz, decibels and milliseconds into filter coefficients and
 * gate constants, and computes the gain of the one-pole filters at a frequency. Each filter design
 * first holds its frequency to a range tied to the sample rate, then stores its results for the
 * inline per-sample steps to use. The magnitude functions apply the same cutoff limit as the
 * coefficient, so they describe the filter that runs.
 */
#include "Audio/DSP.hpp"

#include <cstring>

namespace vessik {

namespace {

float heldOnePoleCutoff(float cutoff, float sampleRate) noexcept {
    // The upper limit is applied last and wins if the two ever cross. At 48 kHz it is 23520 Hz.
    return std::min(std::max(cutoff, 20.0f), 0.49f * sampleRate);
}

float heldBiquadFrequency(float frequency, float sampleRate) noexcept {
    // The limit keeps w0 at or below 0.9*pi, so sin w0 and with it alpha stay positive.
    return std::min(std::max(frequency, 20.0f), 0.45f * sampleRate);
}

// Shared terms of the two shelves: A, cos w0 and beta = 2*sqrt(A)*alpha at slope 0.9.
struct ShelfTerms {
    float a;
    float c;
    float beta;
};

ShelfTerms shelfTerms(float frequency, float gainDB, float sampleRate) noexcept {
    constexpr float kSlope = 0.9f;
    // Dividing by 40 gives the square root of the linear gain, since the shelf reaches a*a: +12 dB
    // gives a = 1.995 and a*a = 3.98.
    const float a = std::pow(10.0f, gainDB / 40.0f);
    const float w0 = kTwoPi * heldBiquadFrequency(frequency, sampleRate) / sampleRate;
    const float s = std::sin(w0);
    const float alpha = (s / 2.0f) * std::sqrt((a + 1.0f / a) * (1.0f / kSlope - 1.0f) + 2.0f);
    return {a, std::cos(w0), 2.0f * std::sqrt(a) * alpha};
}

} // namespace

float onePoleCoefficient(float cutoff, float sampleRate) noexcept {
    // At 48 kHz a 7000 Hz cutoff gives 1 - exp(-0.916), about 0.6.
    return 1.0f - std::exp(-kTwoPi * heldOnePoleCutoff(cutoff, sampleRate) / sampleRate);
}

DelayLine::DelayLine(std::int64_t capacity)
    : buffer_(std::make_unique<float[]>(static_cast<std::size_t>(capacity))), capacity_(capacity) {}

void DelayLine::clear() noexcept {
    std::memset(buffer_.get(), 0, static_cast<std::size_t>(capacity_) * sizeof(float));
    writeIndex_ = 0;
}

void Biquad::setLowShelf(float frequency, float gainDB, float sampleRate) noexcept {
    const auto [a, c, beta] = shelfTerms(frequency, gainDB, sampleRate);
    // At 0 dB a is 1 and numerator and denominator coincide, so the shelf becomes the identity.
    const float a0 = (a + 1.0f) + (a - 1.0f) * c + beta;
    b0 = a * ((a + 1.0f) - (a - 1.0f) * c + beta) / a0;
    b1 = 2.0f * a * ((a - 1.0f) - (a + 1.0f) * c) / a0;
    b2 = a * ((a + 1.0f) - (a - 1.0f) * c - beta) / a0;
    a1 = -2.0f * ((a - 1.0f) + (a + 1.0f) * c) / a0;
    a2 = ((a + 1.0f) + (a - 1.0f) * c - beta) / a0;
}

void Biquad::setHighShelf(float frequency, float gainDB, float sampleRate) noexcept {
    const auto [a, c, beta] = shelfTerms(frequency, gainDB, sampleRate);
    // This is the low shelf mirrored in frequency: c changes sign throughout, and so do b1 and a1.
    const float a0 = (a + 1.0f) - (a - 1.0f) * c + beta;
    b0 = a * ((a + 1.0f) + (a - 1.0f) * c + beta) / a0;
    b1 = -2.0f * a * ((a - 1.0f) + (a + 1.0f) * c) / a0;
    b2 = a * ((a + 1.0f) + (a - 1.0f) * c - beta) / a0;
    a1 = 2.0f * ((a - 1.0f) - (a + 1.0f) * c) / a0;
    a2 = ((a + 1.0f) - (a - 1.0f) * c - beta) / a0;
}

void Biquad::setPeak(float frequency, float gainDB, float q, float sampleRate) noexcept {
    const float a = std::pow(10.0f, gainDB / 40.0f);
    const float w0 = kTwoPi * heldBiquadFrequency(frequency, sampleRate) / sampleRate;
    const float c = std::cos(w0);
    const float alpha = std::sin(w0) / (2.0f * std::max(q, 0.1f));
    // Alpha is multiplied by a above and divided by it below, so the gain at the centre is a*a.
    const float a0 = 1.0f + alpha / a;
    b0 = (1.0f + alpha * a) / a0;
    b1 = -2.0f * c / a0;
    b2 = (1.0f - alpha * a) / a0;
    a1 = -2.0f * c / a0;
    a2 = (1.0f - alpha / a) / a0;
}

void EnvelopeGate::configure(float thresholdDB, float decayMs, float holdMs,
                             float sampleRate) noexcept {
    thresholdLinear = std::pow(10.0f, thresholdDB / 20.0f);
    attackCoefficient = 1.0f - std::exp(-1.0f / (0.002f * sampleRate));
    // The floor of 5 ms also keeps the divisor above zero for a decay of 0.
    releaseCoefficient = 1.0f - std::exp(-1.0f / (sampleRate * std::max(decayMs, 5.0f) / 1000.0f));
    detectorCoefficient = 1.0f - std::exp(-1.0f / (0.01f * sampleRate));
    // Guarded so an absurd hold cannot overflow the conversion.
    const float hold = sampleRate * std::max(holdMs, 0.0f) / 1000.0f;
    // The cast drops the fraction: 50 ms at 48 kHz gives 2400 samples.
    holdSamples = hold < 9.0e18f ? static_cast<std::int64_t>(hold) : INT64_C(9000000000000000000);
}

namespace {

// |1 - p*e^(-jw)|, the denominator both one-pole magnitudes share.
float onePoleDenominator(float p, float w) noexcept {
    const float ps = p * std::sin(w);
    const float pc = 1.0f - p * std::cos(w);
    return std::sqrt(ps * ps + pc * pc);
}

} // namespace

float lowpassMagnitude(float cutoff, float frequency, float sampleRate) noexcept {
    // p is the filter's pole, one minus its coefficient.
    const float p = std::exp(-kTwoPi * heldOnePoleCutoff(cutoff, sampleRate) / sampleRate);
    const float w = kTwoPi * frequency / sampleRate;
    return (1.0f - p) / onePoleDenominator(p, w);
}

float highpassMagnitude(float cutoff, float frequency, float sampleRate) noexcept {
    const float p = std::exp(-kTwoPi * heldOnePoleCutoff(cutoff, sampleRate) / sampleRate);
    const float w = kTwoPi * frequency / sampleRate;
    // Subtracting the low-pass from 1 leaves p*(1 - e^(-jw)) over the same denominator, and |1 -
    // e^(-jw)| is 2*|sin(w/2)|, so the gain at 0 Hz is 0.
    return 2.0f * p * std::fabs(std::sin(w / 2.0f)) / onePoleDenominator(p, w);
}

} // namespace vessik
