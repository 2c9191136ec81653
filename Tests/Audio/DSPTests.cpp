/*
 * Steps the small audio processors one sample at a time and holds their output against values
 * worked out another way: ramps, impulse responses, a difference equation in double precision and
 * steady-state gains on sines. Two helpers find gain from opposite ends: responseDB from a
 * biquad's coefficients alone, and measuredGain by running a per-sample function. The processors
 * carry state from call to call, so measurements start from newly built ones. Several tests set
 * coefficients or state directly to isolate one rule, such as a redesign leaving the state alone.
 */
#include "Audio/DSP.hpp"

#include <cmath>
#include <complex>
#include <gtest/gtest.h>
#include <numbers>
#include <vector>

using namespace vessik;

namespace {

// Writes 1, 2, 3, ... so a read tells exactly which samples it mixed.
void writeRamp(DelayLine& line, int count) {
    for (int k = 0; k < count; ++k)
        line.write(static_cast<float>(k + 1));
}

// |H(e^jw)| of a biquad's coefficients, in dB, evaluated in double precision.
double responseDB(const Biquad& b, double frequency, double sampleRate) {
    const double w = 2.0 * std::numbers::pi * frequency / sampleRate;
    const std::complex<double> z1 = std::polar(1.0, -w), z2 = std::polar(1.0, -2.0 * w);
    const auto num = double(b.b0) + double(b.b1) * z1 + double(b.b2) * z2;
    // The leading 1 is a0, already divided out of the stored coefficients. Since a1 and a2 are
    // added here, the filter subtracts them in its recurrence.
    const auto den = 1.0 + double(b.a1) * z1 + double(b.a2) * z2;
    return 20.0 * std::log10(std::abs(num) / std::abs(den));
}

// Steady-state gain of `step` on a sine at `frequency`, by correlation over whole periods.
template <class Step> double measuredGain(Step step, double frequency, double sampleRate) {
    // The first half second is run but not measured, so the start-up transient does not count. The
    // measured second holds whole periods for a whole-Hertz frequency, 60 of them at 60 Hz.
    const int settle = static_cast<int>(sampleRate / 2);
    const int length = static_cast<int>(sampleRate);
    double inPower = 0.0, outPower = 0.0;
    for (int n = 0; n < settle + length; ++n) {
        const float x =
            static_cast<float>(std::sin(2.0 * std::numbers::pi * frequency * n / sampleRate));
        const float y = step(x);
        if (n >= settle) {
            inPower += double(x) * x;
            outPower += double(y) * y;
        }
    }
    // The root of the power ratio is the amplitude ratio, whatever phase shift the filter adds.
    return std::sqrt(outPower / inPower);
}

} // namespace

// A delay outside the range is held at the nearer end, infinities included, and NaN reads as the
// shortest delay.
TEST(DelayLine, ReadHoldsTheDelayBetweenOneAndCapacityMinusTwo) {
    struct Case {
        float delay;
        int effective;
    };
    // Capacity 16: the longest usable delay is 14.
    const Case cases[] = {
        {0.4f, 1},   {0.0f, 1},  {-3.0f, 1},     {1.0f, 1},      {5.0f, 5}, {14.0f, 14},
        {15.0f, 14}, {1e9f, 14}, {INFINITY, 14}, {-INFINITY, 1}, {NAN, 1},
    };
    // Delay 5 must return 41 - 5 = 36 and delay 14 must return 27, so an index that is one off
    // shows up as a different number.
    for (const auto& c : cases) {
        DelayLine line(16);
        writeRamp(line, 40); // wrapped more than twice
        // Before the next write, delay d reads the d-th newest sample: 40 - d + 1.
        EXPECT_EQ(line.read(c.delay), static_cast<float>(41 - c.effective)) << c.delay;
    }
}

TEST(DelayLine, FractionalReadBeforeAWriteMixesTheTwoNeighbours) {
    DelayLine line(8);
    // Eleven values go into eight slots, so the samples read back lie in the part that has already
    // been overwritten once.
    const float x[] = {0.5f, -2.0f, 4.0f, 8.0f, 1.0f, -1.0f, 3.0f, 6.0f, 7.0f, 9.0f, -5.0f};
    for (float v : x)
        line.write(v);
    const int n = 11; // index of the sample about to be written
    // Delay 2.25 lies a quarter of the way from the second to the third newest sample: 0.75 * 9 +
    // 0.25 * 7 = 8.5.
    EXPECT_FLOAT_EQ(line.read(2.25f), 0.75f * x[n - 2] + 0.25f * x[n - 3]);
    // After the write of the current sample the same read is one sample shorter.
    line.write(2.0f);
    // The new 2.0 now sits at delay 1, so the read gives 0.75 * -5 + 0.25 * 9 = -1.5.
    EXPECT_FLOAT_EQ(line.read(2.25f), 0.75f * x[n - 1] + 0.25f * x[n - 2]);
}

TEST(DelayLine, WrapsItsWriteIndexAndClearForgetsEverything) {
    DelayLine line(5);
    writeRamp(line, 7);
    // Seven writes into five slots leave the index at 7 - 5 = 2.
    EXPECT_EQ(line.writeIndex(), 2);
    line.clear();
    EXPECT_EQ(line.writeIndex(), 0);
    // Looks at the raw slots because read stops at delay 3 for this capacity and could miss a
    // stale sample in an older one.
    for (int k = 0; k < line.capacity(); ++k)
        EXPECT_EQ(line.buffer()[k], 0.0f);
}

TEST(AllpassFilter, ImpulseResponseFollowsTheFeedbackFormAndKeepsEnergy) {
    const float g = 0.5f;
    AllpassFilter allpass(64, 3.0f, g);
    std::vector<float> h;
    for (int n = 0; n < 400; ++n)
        h.push_back(allpass.process(n == 0 ? 1.0f : 0.0f));
    // With g = 0.5 the first three responses are 0.5, 0.75 and -0.375, three samples apart. Each
    // later one is -g times the one before.
    EXPECT_FLOAT_EQ(h[0], g);
    EXPECT_FLOAT_EQ(h[3], 1.0f - g * g);
    EXPECT_FLOAT_EQ(h[6], -g * (1.0f - g * g));
    // The delay is a whole 3 samples, so interpolation must leak nothing into the samples between
    // the responses.
    EXPECT_EQ(h[1], 0.0f);
    EXPECT_EQ(h[4], 0.0f);
    double energy = 0.0;
    for (float v : h)
        energy += double(v) * v;
    // An all-pass keeps energy: 0.25 from the first sample plus 0.5625 / (1 - 0.25) = 0.75 from
    // the echoes makes 1. After 400 samples the rest of the tail is far below the tolerance.
    EXPECT_NEAR(energy, 1.0, 1e-6);
}

TEST(OnePole, CoefficientRuleHoldsTheCutoffBetween20HzAnd049Fs) {
    // The rule is 1 - exp(-2 pi fc / fs), here 1 - exp(-0.1309) = 0.12269.
    EXPECT_NEAR(onePoleCoefficient(1000.0f, 48000.0f), 0.1226942f, 1e-6f);
    EXPECT_EQ(onePoleCoefficient(10.0f, 48000.0f), onePoleCoefficient(20.0f, 48000.0f));
    EXPECT_EQ(onePoleCoefficient(-5.0f, 44100.0f), onePoleCoefficient(20.0f, 44100.0f));
    EXPECT_EQ(onePoleCoefficient(30000.0f, 48000.0f), onePoleCoefficient(23520.0f, 48000.0f));
    // The upper limit is 0.49 * 48000 = 23520 Hz. A cutoff just below it must still give a smaller
    // coefficient, which shows that the hold does not begin too early.
    EXPECT_LT(onePoleCoefficient(23000.0f, 48000.0f), onePoleCoefficient(23520.0f, 48000.0f));

    OnePoleLowpass lp;
    lp.setCutoff(10.0f, 96000.0f);
    EXPECT_EQ(lp.coefficient, onePoleCoefficient(20.0f, 96000.0f));
}

TEST(OnePole, ALowpassWithoutACutoffPassesItsInput) {
    OnePoleLowpass lp;
    OnePoleHighpass hp;
    // The high-pass is the input less the low-pass, so an untouched low-pass must leave exactly 0
    // and not a rounding residue.
    for (float x : {0.25f, -1.0f, 3.5f, 0.0f, 1e-3f}) {
        EXPECT_EQ(lp.process(x), x);
        EXPECT_EQ(hp.process(x), 0.0f);
    }
}

TEST(OnePole, StepsLowpassTowardsTheInputAndHighpassIsTheRemainder) {
    OnePoleLowpass lp;
    lp.coefficient = 0.25f;
    OnePoleHighpass hp;
    hp.lowpass.coefficient = 0.25f;
    // The state moves a quarter of the remaining distance at each step: 0.25, then 0.25 + 0.25 *
    // 0.75 = 0.4375. The high-pass returns 1 minus these.
    EXPECT_FLOAT_EQ(lp.process(1.0f), 0.25f);
    EXPECT_FLOAT_EQ(lp.process(1.0f), 0.4375f);
    EXPECT_FLOAT_EQ(hp.process(1.0f), 0.75f);
    EXPECT_FLOAT_EQ(hp.process(1.0f), 0.5625f);
}

TEST(OnePole, MagnitudeFunctionsMatchTheFilters) {
    struct Case {
        float cutoff;
        float frequency;
        float sampleRate;
    };
    // The 5 Hz cutoff lies below the 20 Hz limit, so the magnitude functions must hold the cutoff
    // just as setCutoff does.
    const Case cases[] = {
        {1000.0f, 500.0f, 48000.0f}, {1000.0f, 5000.0f, 44100.0f},  {200.0f, 100.0f, 96000.0f},
        {5.0f, 60.0f, 48000.0f},     {8000.0f, 12000.0f, 48000.0f},
    };
    for (const auto& c : cases) {
        OnePoleLowpass lp;
        lp.setCutoff(c.cutoff, c.sampleRate);
        OnePoleHighpass hp;
        hp.lowpass.setCutoff(c.cutoff, c.sampleRate);
        // Capturing by reference lets the filter keep its state over the whole measurement.
        const double lpGain =
            measuredGain([&](float x) { return lp.process(x); }, c.frequency, c.sampleRate);
        const double hpGain =
            measuredGain([&](float x) { return hp.process(x); }, c.frequency, c.sampleRate);
        EXPECT_NEAR(lowpassMagnitude(c.cutoff, c.frequency, c.sampleRate), lpGain, 2e-3)
            << c.cutoff;
        EXPECT_NEAR(highpassMagnitude(c.cutoff, c.frequency, c.sampleRate), hpGain, 2e-3)
            << c.cutoff;
    }
    EXPECT_NEAR(lowpassMagnitude(1000.0f, 0.0f, 48000.0f), 1.0f, 1e-6f);
    EXPECT_NEAR(highpassMagnitude(1000.0f, 0.0f, 48000.0f), 0.0f, 1e-6f);
}

TEST(Biquad, ANewOneIsTheIdentityAndStepsInTransposedDirectForm) {
    Biquad b;
    for (float x : {1.0f, -0.5f, 2.0f})
        EXPECT_EQ(b.process(x), x);

    // Against the direct-form difference equation in double precision.
    Biquad f{0.3f, -0.2f, 0.1f, -0.5f, 0.25f};
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (int n = 0; n < 50; ++n) {
        // The added impulse gives the filter a start at n = 0, where the sine is still 0.
        const double x = std::sin(0.3 * n) + (n == 0 ? 1.0 : 0.0);
        // The feedback terms have the opposite signs to a1 = -0.5 and a2 = 0.25 because the filter
        // subtracts them.
        const double y = 0.3 * x - 0.2 * x1 + 0.1 * x2 + 0.5 * y1 - 0.25 * y2;
        EXPECT_NEAR(f.process(static_cast<float>(x)), y, 1e-5) << n;
        // The older value has to be shifted first, or both history slots would end up holding the
        // current sample.
        x2 = x1, x1 = x, y2 = y1, y1 = y;
    }
    f.clearState();
    EXPECT_EQ(f.z1, 0.0f);
    EXPECT_EQ(f.z2, 0.0f);
}

TEST(Biquad, DesignsReachTheirGainsAndKeepTheFilterState) {
    const float fs = 48000.0f;
    Biquad low, high, peak;
    low.setLowShelf(200.0f, 6.0f, fs);
    high.setHighShelf(5000.0f, -9.0f, fs);
    peak.setPeak(1000.0f, 12.0f, 2.0f, fs);
    // A shelf reaches its full gain only at the far end of its side, so the low one is probed near
    // DC and the high one just under the 24 kHz Nyquist limit.
    EXPECT_NEAR(responseDB(low, 1.0, fs), 6.0, 0.01);
    EXPECT_NEAR(responseDB(low, 20000.0, fs), 0.0, 0.01);
    EXPECT_NEAR(responseDB(high, 1.0, fs), 0.0, 0.01);
    EXPECT_NEAR(responseDB(high, 23999.0, fs), -9.0, 0.01);
    EXPECT_NEAR(responseDB(peak, 1000.0, fs), 12.0, 0.01);
    EXPECT_NEAR(responseDB(peak, 20.0, fs), 0.0, 0.05);
    // Peak width: q 2 at 1 kHz puts the half-gain (in dB) points near 780 and 1280 Hz.
    EXPECT_GT(responseDB(peak, 1280.0, fs), 5.0);
    EXPECT_LT(responseDB(peak, 1280.0, fs), 7.0);

    // A redesign changes only the coefficients.
    peak.z1 = 0.125f;
    // Arbitrary non-zero state shows that a redesign in mid-signal carries on from the samples
    // already filtered.
    peak.z2 = -0.5f;
    peak.setPeak(2000.0f, -3.0f, 1.0f, fs);
    EXPECT_EQ(peak.z1, 0.125f);
    EXPECT_EQ(peak.z2, -0.5f);
}

TEST(Biquad, DesignsFollowTheCookbookWithShelfSlopePointNine) {
    struct Case {
        const char* name;
        Biquad filter;
        double b0, b1, b2, a1, a2;
    };
    // The rows can be checked by hand: at DC the low shelf gives (b0 + b1 + b2) / (1 + a1 + a2) =
    // 0.0223609 / 0.011207 = 1.9953, which is 6 dB.
    Case cases[] = {
        {"low shelf", {}, 1.0341258, -1.8312914, 0.8195265, -1.8368684, 0.8480754},
        {"high shelf", {}, 1.9294194, -3.5440894, 1.6362930, -1.7708594, 0.7924825},
        {"peak", {}, 1.0616238, -1.8601149, 0.8145419, -1.8601149, 0.8761657},
    };
    cases[0].filter.setLowShelf(1000.0f, 6.0f, 48000.0f);
    cases[1].filter.setHighShelf(1000.0f, 6.0f, 48000.0f);
    // Here A = 10^(6/40) = 1.41254 and alpha = sin(w0) / 1.4 = 0.09323, so b0 = (1 + alpha * A) /
    // (1 + alpha / A) = 1.06162.
    cases[2].filter.setPeak(1000.0f, 6.0f, 0.7f, 48000.0f);
    for (const auto& c : cases) {
        EXPECT_NEAR(c.filter.b0, c.b0, 2e-6) << c.name;
        EXPECT_NEAR(c.filter.b1, c.b1, 2e-6) << c.name;
        EXPECT_NEAR(c.filter.b2, c.b2, 2e-6) << c.name;
        EXPECT_NEAR(c.filter.a1, c.a1, 2e-6) << c.name;
        EXPECT_NEAR(c.filter.a2, c.a2, 2e-6) << c.name;
    }
}

TEST(Biquad, ZeroDecibelDesignsPassTheSignal) {
    for (float fs : {44100.0f, 48000.0f, 96000.0f}) {
        Biquad filters[3];
        filters[0].setLowShelf(100.0f, 0.0f, fs);
        filters[1].setPeak(1000.0f, 0.0f, 0.9f, fs);
        filters[2].setHighShelf(8000.0f, 0.0f, fs);
        for (auto& f : filters) {
            // At 0 dB the numerator equals the denominator and the two cancel, but float rounding
            // stays in the recurrence, so the match is close and not exact.
            for (int n = 0; n < 2000; ++n) {
                const float x =
                    static_cast<float>(std::sin(0.05 * n) * 0.7 + std::cos(1.9 * n) * 0.2);
                ASSERT_NEAR(f.process(x), x, 1e-5f) << fs << " n " << n;
            }
        }
    }
}

TEST(Biquad, DesignsHoldFrequencyAndQ) {
    struct Design {
        const char* name;
        // One signature for all three designs. The shelf entries drop q, which the last check in
        // this test relies on.
        void (*set)(Biquad&, float frequency, float q, float fs);
    };
    const Design designs[] = {
        {"low shelf", [](Biquad& b, float f, float, float fs) { b.setLowShelf(f, 6.0f, fs); }},
        {"high shelf", [](Biquad& b, float f, float, float fs) { b.setHighShelf(f, 6.0f, fs); }},
        {"peak", [](Biquad& b, float f, float q, float fs) { b.setPeak(f, 6.0f, q, fs); }},
    };
    for (const auto& d : designs) {
        for (float fs : {44100.0f, 96000.0f}) {
            Biquad asked, held;
            d.set(asked, 10.0f, 0.9f, fs);
            d.set(held, 20.0f, 0.9f, fs);
            EXPECT_EQ(asked, held) << d.name << " at 10 Hz";
            d.set(asked, 0.5f * fs, 0.9f, fs);
            d.set(held, 0.45f * fs, 0.9f, fs);
            EXPECT_EQ(asked, held) << d.name << " above 0.45 fs";
        }
    }
    Biquad narrow, floor, wider;
    narrow.setPeak(1000.0f, 6.0f, 0.05f, 48000.0f);
    floor.setPeak(1000.0f, 6.0f, 0.1f, 48000.0f);
    wider.setPeak(1000.0f, 6.0f, 0.2f, 48000.0f);
    EXPECT_EQ(narrow, floor);
    // Guards against a limit set too high: if q were held at 0.2 or above, these two would be
    // equal as well.
    EXPECT_NE(floor, wider);
    // Shelves ignore q: the slope is fixed.
    Biquad s1, s2;
    designs[0].set(s1, 300.0f, 0.3f, 48000.0f);
    designs[0].set(s2, 300.0f, 5.0f, 48000.0f);
    EXPECT_EQ(s1, s2);
}

TEST(EnvelopeGate, ConfigureDerivesItsCoefficients) {
    EnvelopeGate gate;
    gate.configure(-40.0f, 1.0f, 10.5f, 44100.0f);
    EXPECT_NEAR(gate.thresholdLinear, 0.01f, 1e-7f);
    // The attack time is a fixed 2 ms, 0.002 * 44100 = 88.2 samples, and the detector's below is a
    // fixed 10 ms, 441 samples. Neither comes from an argument.
    EXPECT_FLOAT_EQ(gate.attackCoefficient, 1.0f - std::exp(-1.0f / 88.2f));
    EXPECT_FLOAT_EQ(gate.releaseCoefficient, 1.0f - std::exp(-1.0f / 220.5f)); // decay held at 5 ms
    EXPECT_FLOAT_EQ(gate.detectorCoefficient, 1.0f - std::exp(-1.0f / 441.0f));
    EXPECT_EQ(gate.holdSamples, 463); // 463.05 truncated
    gate.configure(-20.0f, 300.0f, -4.0f, 48000.0f);
    // A negative hold time counts as no hold.
    EXPECT_EQ(gate.holdSamples, 0);
    EXPECT_FLOAT_EQ(gate.releaseCoefficient, 1.0f - std::exp(-1.0f / 14400.0f));
}

TEST(EnvelopeGate, OpensAtTheAttackRateHoldsExactlyThenReleases) {
    EnvelopeGate gate;
    gate.configure(-30.0f, 50.0f, 2.0f, 48000.0f); // 96 samples of hold
    ASSERT_EQ(gate.holdSamples, 96);

    // The gate stays shut until the detector passes the threshold, then opens at the attack
    // rate.
    float g = 0.0f;
    do {
        // This looks at the gain of the pass before, so the sample on which the envelope crosses
        // the threshold ends the loop and is checked after it.
        EXPECT_EQ(g, 0.0f);
        g = gate.process(1.0f);
    } while (gate.envelope <= gate.thresholdLinear);
    EXPECT_FLOAT_EQ(g, gate.attackCoefficient);
    // 4800 samples are 50 attack time constants of 96 samples, ample for the gain to come within
    // 0.001 of 1.
    for (int n = 0; n < 4800; ++n)
        gate.process(1.0f);
    EXPECT_GT(gate.gain, 0.999f);

    // Key off: the envelope decays; once it is at or below the threshold the gate holds for
    // exactly holdSamples samples (still opening), then falls at the release rate.
    int belowThreshold = 0;
    float previous = gate.gain;
    for (int n = 0; n < 48000; ++n) {
        const float g = gate.process(0.0f);
        if (gate.envelope <= gate.thresholdLinear) {
            // The first drop in gain ends the test. By then belowThreshold has counted the samples
            // that were held, which must be exactly 96.
            if (g < previous) {
                EXPECT_EQ(belowThreshold, gate.holdSamples);
                EXPECT_FLOAT_EQ(g, previous * (1.0f - gate.releaseCoefficient));
                return;
            }
            ++belowThreshold;
        } else {
            // Equality is allowed because a gain close to 1 can stop rising in float.
            EXPECT_GE(g, previous);
        }
        previous = g;
    }
    FAIL() << "the gate never closed";
}
