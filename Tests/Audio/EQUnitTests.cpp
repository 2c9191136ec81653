/*
 * Tests the five-band equaliser from its parameter record to its sound. The first part covers
 * defaults, JSON, presets and the clamping done by normalized. The second runs noise and sines
 * through EQUnit in place and compares the result with single Biquad steps, with a second unit or
 * with the curve that response computes. Many comparisons are bit for bit, so skipped bands, band
 * order and the place of the output gain all matter. The filters keep state between calls, so each
 * comparison controls what a unit has processed before.
 */
#include "Audio/EQUnit.hpp"

#include <cmath>
#include <complex>
#include <cstring>
#include <gtest/gtest.h>
#include <numbers>
#include <random>
#include <vector>

using namespace vessik;

namespace {

struct Stereo {
    std::vector<float> left, right;
    explicit Stereo(int frames) : left(frames), right(frames) {}
};

// A fixed seed makes a failure repeatable, and different seeds give tests separate stretches of
// signal. Left and right take turns drawing from one generator, so they differ.
Stereo noise(int frames, unsigned seed = 7) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    Stereo s(frames);
    for (int i = 0; i < frames; ++i) {
        s.left[i] = d(rng);
        s.right[i] = d(rng);
    }
    return s;
}

void run(EQUnit& unit, Stereo& s, const EQParameters& p, int block = 256) {
    // The length comes from the left channel, and block must be at least 1 for the loop to
    // advance.
    const int frames = static_cast<int>(s.left.size());
    for (int start = 0; start < frames; start += block)
        unit.process(s.left.data() + start, s.right.data() + start, std::min(block, frames - start),
                     p);
}

// Steady-state gain in dB of the left channel on a sine at `frequency`.
double measuredDB(const EQParameters& p, double frequency, float sampleRate) {
    EQUnit unit;
    unit.prepare(sampleRate);
    const int frames = static_cast<int>(sampleRate);
    Stereo s(frames);
    for (int n = 0; n < frames; ++n)
        s.left[n] = s.right[n] = static_cast<float>(
            0.25 * std::sin(2.0 * std::numbers::pi * frequency * n / sampleRate));
    // The unit works in place, so the input must be kept for the power comparison.
    const Stereo in = s;
    run(unit, s, p);
    // Measure over whole periods of the second half.
    const double period = sampleRate / frequency;
    // Takes as many whole periods as fit into half the frames. At 44100 Hz a 40 Hz sine has a
    // period of 1102.5 samples, 20 of which fill the 22050 frames; a partial period would skew the
    // power.
    const int window = static_cast<int>(std::round(std::floor(frames / 2 / period) * period));
    double inPower = 0.0, outPower = 0.0;
    for (int n = frames - window; n < frames; ++n) {
        inPower += double(in.left[n]) * in.left[n];
        outPower += double(s.left[n]) * s.left[n];
    }
    // These are powers, hence 10 and not 20 times the logarithm.
    return 10.0 * std::log10(outPower / inPower);
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    // Comparing bytes is stricter than ==, as it tells -0 from 0. The sizes are compared first so
    // that memcmp stays within both vectors.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// The other four bands stay at their default 0 dB, so only band k shapes the sound.
EQParameters withBand(int k, float frequency, float gainDB, float q = 0.9f) {
    EQParameters p;
    p.band(k) = EQBand{true, frequency, gainDB, q};
    return p;
}

} // namespace

TEST(EQParameters, NewAndMissingKeyDefaultsDiffer) {
    const EQParameters fresh;
    const float frequencies[] = {100, 300, 1000, 3500, 8000};
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ(fresh.band(k), (EQBand{true, frequencies[k], 0.0f, 0.9f})) << k;
    EXPECT_EQ(fresh.outputDB, 0.0f);
    EXPECT_EQ(fresh.preset, EQPreset::flat);

    EQParameters decoded;
    // Only one field of one band is given, which shows two kinds of fallback at once. An absent
    // band takes the defaults of its position, while a band without a frequency gets 1000 Hz even
    // at index 3, whose own default is 3500.
    fromJson(Json::parse(R"({"band3": {"gainDB": 2}})"), decoded);
    // An absent preset decodes as custom, not as the flat of a new record.
    EXPECT_EQ(decoded.preset, EQPreset::custom);
    EXPECT_EQ(decoded.band0, fresh.band0);                         // a missing band: its position's
    EXPECT_EQ(decoded.band3, (EQBand{true, 1000.0f, 2.0f, 0.9f})); // a band without frequency: 1000
}

TEST(EQParameters, JSONRoundTripWritesEveryKey) {
    EQParameters p = applied(EQPreset::vocal, EQParameters{});
    p.band2.enabled = false;
    // This q is below the 0.2 that normalized allows. It must survive the round trip, so decoding
    // does not clamp.
    p.band1.q = 0.1f;
    p.outputDB = -3.3f;
    const Json j = toJson(p);
    // Seven keys are the five bands, outputDB and preset.
    EXPECT_EQ(j.size(), 7u);
    EXPECT_EQ(j.at("preset"), "vocal");
    EXPECT_EQ(j.at("band2").size(), 4u);
    EXPECT_EQ(j.at("band2").at("enabled"), false);
    EQParameters back;
    fromJson(Json::parse(j.dump()), back);
    EXPECT_EQ(back, p);
}

TEST(EQParameters, DecodingFailsOnWrongTypesAndUnknownPresets) {
    struct Case {
        const char* text;
        const char* key;
    };
    // Keys inside a band are reported with their path, such as band2.gainDB. An unknown preset
    // name fails in the same way as a preset of the wrong type.
    const Case cases[] = {
        {R"({"preset": "loud"})", "preset"},
        {R"({"preset": 1})", "preset"},
        {R"({"outputDB": "0"})", "outputDB"},
        {R"({"band2": {"gainDB": "3"}})", "band2.gainDB"},
        {R"({"band4": {"enabled": 0}})", "band4.enabled"},
    };
    for (const auto& c : cases) {
        EQParameters out;
        try {
            fromJson(Json::parse(c.text), out);
            // Reached only if decoding did not throw, which is a failure in itself.
            ADD_FAILURE() << c.text << " decoded";
        } catch (const DecodingError& e) {
            EXPECT_EQ(e.key(), c.key) << c.text;
        }
    }
}

TEST(EQPreset, NamesRoundTripInDeclarationOrder) {
    const char* names[] = {"flat", "loudness",  "vocal", "warm",
                           "air",  "bassBoost", "radio", "custom"};
    // The array position, the name and the JSON text of each preset must agree, so reordering or
    // renaming one breaks this loop.
    for (int i = 0; i < 8; ++i) {
        const EQPreset p = kAllEQPresets[i];
        EXPECT_EQ(name(p), names[i]);
        EXPECT_EQ(eqPresetNamed(names[i]), p);
        EXPECT_EQ(toJson(p), names[i]);
        EQPreset back = EQPreset::flat;
        fromJson(toJson(p), back);
        EXPECT_EQ(back, p);
    }
    // Names are matched with their exact case, and an unknown one gives an empty optional instead
    // of a fallback preset.
    EXPECT_EQ(eqPresetNamed("Flat"), std::nullopt);
    // The selectable list is the full list without its last entry, custom.
    EXPECT_EQ(kSelectableEQPresets.size(), 7u);
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(kSelectableEQPresets[i], kAllEQPresets[i]);
}

TEST(EQPreset, AppliedWritesTheCurveKeepsTheOutputAndSetsThePreset) {
    EQParameters p;
    p.outputDB = 3.0f;
    // A disabled band shows that applying a preset switches bands back on; band1 below is expected
    // to be enabled.
    p.band1.enabled = false;
    const EQParameters r = applied(EQPreset::radio, p);
    EXPECT_EQ(r.band0, (EQBand{true, 200.0f, -12.0f, 0.9f}));
    EXPECT_EQ(r.band1, (EQBand{true, 500.0f, -2.0f, 0.8f}));
    EXPECT_EQ(r.band2, (EQBand{true, 1500.0f, 4.0f, 1.2f}));
    EXPECT_EQ(r.band3, (EQBand{true, 3000.0f, 2.0f, 1.0f}));
    EXPECT_EQ(r.band4, (EQBand{true, 4000.0f, -12.0f, 0.9f}));
    EXPECT_EQ(r.outputDB, 3.0f);
    EXPECT_EQ(r.preset, EQPreset::radio);

    EXPECT_EQ(curve(EQPreset::custom), curve(EQPreset::flat));
    // Applying flat to the radio settings must restore every band. The output gain is kept by
    // applied, so it has to be zeroed by hand before the comparison.
    EQParameters flat = applied(EQPreset::flat, r);
    flat.outputDB = 0.0f;
    EXPECT_EQ(flat, EQParameters{});
    EXPECT_EQ(curve(EQPreset::vocal)[3], (EQPresetBand{4000.0f, 3.5f, 0.9f}));
    EXPECT_EQ(curve(EQPreset::bassBoost)[1], (EQPresetBand{160.0f, 2.0f, 0.7f}));
}

TEST(EQParameters, NormalizedHoldsRangesAndReplacesNonFiniteValues) {
    struct Case {
        EQBand in;
        EQBand out;
    };
    const float inf = INFINITY, nan = NAN;
    // Limits are 20 to 20000 Hz, -18 to 18 dB and 0.2 to 8 for q. Infinities do not go to the
    // nearest limit but are replaced like NaN, by 1000 Hz, 0 dB and 0.9.
    const Case cases[] = {
        {{true, 1000.0f, 0.0f, 0.1f}, {true, 1000.0f, 0.0f, 0.2f}},
        {{false, 30000.0f, 20.0f, 9.0f}, {false, 20000.0f, 18.0f, 8.0f}},
        {{true, 5.0f, -30.0f, 0.2f}, {true, 20.0f, -18.0f, 0.2f}},
        {{true, nan, inf, nan}, {true, 1000.0f, 0.0f, 0.9f}},
        {{true, -inf, nan, inf}, {true, 1000.0f, 0.0f, 0.9f}},
        {{true, 440.0f, -6.5f, 2.5f}, {true, 440.0f, -6.5f, 2.5f}},
    };
    for (const auto& c : cases) {
        EQParameters p;
        p.band2 = c.in;
        // Clamping must not alter the preset, even where it changes a band.
        p.preset = EQPreset::warm;
        const EQParameters n = p.normalized();
        EXPECT_EQ(n.band2, c.out) << c.in.frequency << " " << c.in.gainDB << " " << c.in.q;
        EXPECT_EQ(n.preset, EQPreset::warm);
    }
    // Output is held to -12 to 12 dB, yet minus infinity gives 0 and not -12.
    const std::pair<float, float> outputs[] = {
        {-20.0f, -12.0f}, {13.0f, 12.0f}, {nan, 0.0f}, {-inf, 0.0f}, {4.5f, 4.5f}};
    for (auto [in, out] : outputs) {
        EQParameters p;
        p.outputDB = in;
        EXPECT_EQ(p.normalized().outputDB, out) << in;
    }
}

TEST(EQUnit, AFlatEQPassesAudioBitExactlyAtEveryRate) {
    for (float fs : {44100.0f, 48000.0f, 96000.0f}) {
        // The custom preset has the flat curve as well, so bypassing must depend on the gains and
        // not on the preset's name.
        for (const EQParameters& p : {EQParameters{}, applied(EQPreset::custom, EQParameters{})}) {
            EQUnit unit;
            unit.prepare(fs);
            Stereo s = noise(3000);
            const Stereo in = s;
            // Blocks of 333 do not divide 3000 frames, so the last one is only 3 frames long.
            run(unit, s, p, 333);
            EXPECT_TRUE(sameBits(s.left, in.left)) << fs;
            EXPECT_TRUE(sameBits(s.right, in.right)) << fs;
        }
    }
}

TEST(EQUnit, DisabledBandsAreSkippedAndOutputGainScales) {
    EQParameters p = applied(EQPreset::loudness, EQParameters{});
    for (int k = 0; k < 5; ++k)
        p.band(k).enabled = false;
    p.outputDB = 6.0f;
    EQUnit unit;
    unit.prepare(48000.0f);
    Stereo s = noise(1000);
    const Stereo in = s;
    run(unit, s, p);
    // 6 dB is a factor of about 1.995. The exact comparison below requires the unit to arrive at
    // this same float and multiply by it once.
    const float g = std::pow(10.0f, 6.0f / 20.0f);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(s.left[i], g * in.left[i]);
        ASSERT_EQ(s.right[i], g * in.right[i]);
    }
}

// Each band's kind is applied at every rate, and the sound matches what response() draws.
TEST(EQUnit, BandsShapeTheSoundAsTheResponseDraws) {
    struct Case {
        int band;
        float frequency, gainDB, q;
        double probe;
        double expectedDB;
    };
    const Case cases[] = {
        {0, 200.0f, 9.0f, 4.0f, 40.0, 9.0}, // low shelf boosts below, whatever q
        {0, 200.0f, 9.0f, 4.0f, 8000.0, 0.0},
        {1, 500.0f, -12.0f, 1.0f, 500.0, -12.0}, // peaks at their centre
        {2, 2000.0f, 6.0f, 3.0f, 2000.0, 6.0},
        {3, 3500.0f, 4.0f, 0.9f, 200.0, 0.0},
        {4, 6000.0f, -8.0f, 0.5f, 18000.0, -8.0}, // high shelf cuts above
        {4, 6000.0f, -8.0f, 0.5f, 100.0, 0.0},
    };
    for (float fs : {44100.0f, 48000.0f, 96000.0f}) {
        for (const auto& c : cases) {
            const EQParameters p = withBand(c.band, c.frequency, c.gainDB, c.q);
            const double measured = measuredDB(p, c.probe, fs);
            // With both ends of the range at the probe frequency, the two points returned are the
            // same and the first one is enough.
            const double drawn = EQUnit::response(p, fs, 2, c.probe, c.probe)[0];
            EXPECT_NEAR(measured, drawn, 0.02) << "band " << c.band << " at " << fs;
            // The wider tolerance allows for shelves that have not quite reached their final gain
            // at the probe. Sound and drawn curve must agree far more closely.
            EXPECT_NEAR(measured, c.expectedDB, 0.3) << "band " << c.band << " at " << fs;
        }
    }
}

// The unit's block loop must give exactly what the plain biquad steps give, for every number
// of active bands and across blocks, including blocks shorter than the chain of bands.
TEST(EQUnit, MatchesTheBiquadStepsBitForBit) {
    const float fs = 48000.0f;
    // Sizes 1 to 4 are shorter than the full chain of five bands, and 7 leaves a short last block.
    for (int block : {100, 1, 2, 3, 4, 7}) {
        for (int activeCount = 1; activeCount <= 5; ++activeCount) {
            EQParameters p = applied(EQPreset::loudness, EQParameters{});
            // Gives band 2 a known gain other than 0, since a band at 0 dB would be skipped and
            // not filtered.
            p.band2.gainDB = 2.5f;
            for (int k = activeCount; k < 5; ++k)
                p.band(k).enabled = false;
            p.outputDB = -1.5f;

            // Each channel has its own filters, because a shared one would mix the state of left
            // and right.
            Biquad leftRef[5], rightRef[5];
            for (int k = 0; k < 5; ++k) {
                const EQBand& b = p.band(k);
                for (Biquad* f : {&leftRef[k], &rightRef[k]}) {
                    switch (EQParameters::kinds[k]) {
                    case EQBandKind::lowShelf:
                        f->setLowShelf(b.frequency, b.gainDB, fs);
                        break;
                    case EQBandKind::peak:
                        f->setPeak(b.frequency, b.gainDB, b.q, fs);
                        break;
                    case EQBandKind::highShelf:
                        f->setHighShelf(b.frequency, b.gainDB, fs);
                        break;
                    }
                }
            }
            const float g = std::pow(10.0f, p.outputDB / 20.0f);
            // The copy is taken within the same declaration, after s has been filled, so both
            // start from the same noise.
            Stereo s = noise(1500, static_cast<unsigned>(activeCount)), expected = s;
            for (int i = 0; i < 1500; ++i) {
                float l = expected.left[i], r = expected.right[i];
                for (int k = 0; k < 5; ++k) {
                    // A 0 dB band has to be left out and not run: its filter would be transparent
                    // only to within rounding, and the comparison is bit for bit.
                    if (!p.band(k).enabled || p.band(k).gainDB == 0.0f) continue;
                    // The bands run in series from index 0 upwards. Another order would round
                    // differently and fail.
                    l = leftRef[k].process(l);
                    r = rightRef[k].process(r);
                }
                // The output gain comes once, after the last band.
                expected.left[i] = g * l;
                expected.right[i] = g * r;
            }
            EQUnit unit;
            unit.prepare(fs);
            run(unit, s, p, block);
            EXPECT_TRUE(sameBits(s.left, expected.left))
                << activeCount << " bands, block " << block;
            EXPECT_TRUE(sameBits(s.right, expected.right))
                << activeCount << " bands, block " << block;
        }
    }
}

TEST(EQUnit, ADisabledBandKeepsItsStateUntilEnabledAgain) {
    EQParameters on = withBand(2, 1000.0f, 9.0f, 2.0f);
    EQParameters off = on;
    off.band2.enabled = false;

    Stereo a = noise(600, 1), b = noise(500, 2), c = noise(700, 3);
    // The unit hears a, b and c with the band off during b, while the reference hears only a and
    // c. Equal output for c means that the state was frozen over b, neither cleared nor updated.
    EQUnit unit, reference;
    unit.prepare(48000.0f);
    reference.prepare(48000.0f);
    Stereo ua = a, ub = b, uc = c, ra = a, rc = c;
    run(unit, ua, on);
    run(unit, ub, off);
    run(unit, uc, on);
    run(reference, ra, on);
    run(reference, rc, on); // never saw the bypassed stretch
    // While its only active band is off, the unit must return the input unchanged.
    EXPECT_TRUE(sameBits(ub.left, b.left));
    EXPECT_TRUE(sameBits(uc.left, rc.left));
    EXPECT_TRUE(sameBits(uc.right, rc.right));
}

TEST(EQUnit, ResetClearsStateAndPrepareRedesignsForTheNewRate) {
    const EQParameters p = applied(EQPreset::vocal, EQParameters{});
    EQUnit unit, fresh48, fresh96;
    unit.prepare(48000.0f);
    fresh48.prepare(48000.0f);
    fresh96.prepare(96000.0f);
    // Leaves the filters with state that the later comparisons with fresh units would reveal.
    Stereo warmUp = noise(500, 4);
    run(unit, warmUp, p);

    unit.reset();
    Stereo x = noise(400, 5), y = x;
    run(unit, x, p);
    run(fresh48, y, p);
    EXPECT_TRUE(sameBits(x.left, y.left)) << "reset keeps coefficients and clears state";

    unit.prepare(96000.0f); // same parameters: the coefficients must still be redesigned
    Stereo u = noise(400, 6), v = u;
    run(unit, u, p);
    run(fresh96, v, p);
    // Matching a fresh unit also shows that prepare clears the state left by the 48 kHz runs.
    EXPECT_TRUE(sameBits(u.left, v.left));
    EXPECT_TRUE(sameBits(u.right, v.right));
}

TEST(EQUnit, ChannelsAreFilteredIndependently) {
    const EQParameters p = applied(EQPreset::radio, EQParameters{});
    EQUnit unit;
    unit.prepare(44100.0f);
    Stereo s = noise(800);
    // Any leak from the noisy left channel would turn this silence into non-zero samples.
    for (auto& v : s.right)
        v = 0.0f;
    run(unit, s, p);
    for (float v : s.right)
        ASSERT_EQ(v, 0.0f);
}

TEST(EQUnitResponse, PointsAreLogSpacedAndLimited) {
    const EQParameters flat;
    const auto one = EQUnit::response(flat, 48000.0f, 1, 20.0, 20000.0);
    // Asking for fewer than two points still gives two, one for each end of the range.
    EXPECT_EQ(one.size(), 2u);
    EQParameters quiet;
    quiet.outputDB = -4.0f;
    // With all bands at 0 dB only the output gain is left, and it must come through exactly at
    // every point.
    for (float v : EQUnit::response(quiet, 48000.0f, 160, 20.0, 20000.0))
        EXPECT_EQ(v, -4.0f);

    // Value i is the response at 20 * 1000^(i/159): compare with two-point answers there.
    const EQParameters p = applied(EQPreset::vocal, EQParameters{});
    const auto curve = EQUnit::response(p, 48000.0f, 160, 20.0, 20000.0);
    ASSERT_EQ(curve.size(), 160u);
    for (int i : {0, 1, 40, 89, 158, 159}) {
        // The points are spaced evenly in the logarithm of frequency: index 0 is 20 Hz, index 40
        // about 114 Hz and index 159 is 20000 Hz.
        const double f = 20.0 * std::pow(1000.0, i / 159.0);
        EXPECT_FLOAT_EQ(curve[i], EQUnit::response(p, 48000.0f, 2, f, f)[0]) << i;
    }
    // Asked for one point, the two values are at minHz and maxHz.
    const auto ends = EQUnit::response(p, 48000.0f, 1, 20.0, 20000.0);
    EXPECT_FLOAT_EQ(ends[0], curve[0]);
    EXPECT_FLOAT_EQ(ends[1], curve[159]);
    // Frequencies are held to 1 Hz .. 0.499 fs.
    EXPECT_EQ(EQUnit::response(p, 48000.0f, 2, 0.01, 40000.0),
              EQUnit::response(p, 48000.0f, 2, 1.0, 0.499 * 48000.0));
}

TEST(EQUnitResponse, CountsOnlyActiveBandsPlusTheOutputGain) {
    EQParameters p = withBand(1, 1000.0f, 6.0f, 1.0f);
    p.band3 = EQBand{false, 1000.0f, 12.0f, 1.0f}; // disabled
    p.band4 = EQBand{true, 1000.0f, 0.0f, 1.0f};   // no gain
    p.outputDB = 2.0f;
    // The range runs downwards here, so the first value belongs to 1000 Hz and the second to 1 Hz.
    const auto r = EQUnit::response(p, 48000.0f, 2, 1000.0, 1.0);
    // Gains add in dB: 6 from the peak plus 2 of output make 8. At 1 Hz the peak has no effect and
    // only the 2 remain.
    EXPECT_NEAR(r[0], 8.0f, 1e-3f);
    EXPECT_NEAR(r[1], 2.0f, 1e-3f);
}
