#include "Audio/Reverb.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

using namespace vessik;

namespace {

struct Stereo {
    std::vector<float> left, right;
    explicit Stereo(std::size_t frames = 0) : left(frames, 0.0f), right(frames, 0.0f) {}
    std::size_t size() const { return left.size(); }
};

Stereo noise(std::size_t frames, float amplitude, std::uint32_t seed = 1) {
    Stereo s(frames);
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(static_cast<std::int32_t>(seed)) / 2147483648.0f;
    };
    for (std::size_t i = 0; i < frames; ++i) {
        s.left[i] = amplitude * next();
        s.right[i] = amplitude * next();
    }
    return s;
}

Stereo impulse(std::size_t frames) {
    Stereo s(frames);
    s.left[0] = s.right[0] = 1.0f;
    return s;
}

Stereo sine(std::size_t frames, float hz, float rate) {
    Stereo s(frames);
    for (std::size_t i = 0; i < frames; ++i)
        s.left[i] = s.right[i] = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * hz * i / rate));
    return s;
}

// Renders `in` in calls of `block` frames.
Stereo run(ReverbEngine& engine, const Stereo& in, const FXParameters& p, int block = 256) {
    Stereo out(in.size());
    for (std::size_t at = 0; at < in.size(); at += block) {
        const int n = static_cast<int>(std::min<std::size_t>(block, in.size() - at));
        engine.process(in.left.data() + at, in.right.data() + at, out.left.data() + at,
                       out.right.data() + at, n, p);
    }
    return out;
}

float rms(const std::vector<float>& v, std::size_t from, std::size_t to) {
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i)
        sum += double(v[i]) * v[i];
    return static_cast<float>(std::sqrt(sum / double(to - from)));
}

FXParameters with(ReverbAlgorithm a) {
    FXParameters p;
    p.algorithm = a;
    return p;
}

// Engines are a few megabytes of delay lines; keep them off the stack.
std::unique_ptr<ReverbEngine> engineAt(float rate) {
    auto e = std::make_unique<ReverbEngine>();
    e->prepare(rate);
    return e;
}

} // namespace

// ---- Network and coefficients

TEST(ReverbNetwork, LineLengthsScaleWithSizeAndRate) {
    const struct {
        ReverbAlgorithm algorithm;
        float rate;
        int line;
        float samples;
    } cases[] = {
        {ReverbAlgorithm::hall, 48000.0f, 0, 1639.44f},       // 1.15 * 29.7 ms
        {ReverbAlgorithm::arena, 96000.0f, 7, 10950.72f},     // 1.7 * 67.1 ms
        {ReverbAlgorithm::smallSpace, 44100.0f, 3, 616.694f}, // 0.32 * 43.7 ms
        {ReverbAlgorithm::echo, 48000.0f, 1, 1424.64f},       // 0.8 * 37.1 ms
    };
    for (const auto& c : cases) {
        auto e = engineAt(c.rate);
        FXParameters p = with(c.algorithm);
        p.hfDamp = 0.0f;
        Stereo in(1);
        run(*e, in, p);
        EXPECT_NEAR(e->lineLength(c.line), c.samples, 0.01f) << title(c.algorithm);
    }
}

TEST(ReverbNetwork, FeedbackNeverExceedsTheCeiling) {
    auto e = engineAt(48000.0f);
    FXParameters p;
    p.decaySeconds = 60.0f;
    p.hfDamp = 1.0f; // strong damping asks for a large loss compensation
    p.lfDampHz = 1000.0f;
    Stereo in(1);
    run(*e, in, p);
    for (int k = 0; k < ReverbEngine::kLines; ++k)
        EXPECT_EQ(e->lineFeedback(k), 0.99995f);

    // A short decay keeps the feedback well below it, longer lines lower than shorter ones.
    p.decaySeconds = 0.5f;
    p.hfDamp = 0.0f;
    p.lfDampHz = 20.0f;
    run(*e, in, p);
    EXPECT_LT(e->lineFeedback(0), 0.9f);
    for (int k = 1; k < ReverbEngine::kLines; ++k)
        EXPECT_LT(e->lineFeedback(k), e->lineFeedback(k - 1));
}

// With hardly any damping the compensation is near 1, so the tail falls 60 dB in decaySeconds.
TEST(ReverbNetwork, TailFallsSixtyDecibelsInTheDecayTime) {
    auto e = engineAt(48000.0f);
    FXParameters p;
    p.decaySeconds = 2.0f;
    p.hfDamp = 0.0f;
    p.lfDampHz = 20.0f;
    p.predelayMs = 0.0f;
    const Stereo out = run(*e, impulse(48000 * 2), p);
    const float early = rms(out.left, 24000 - 2400, 24000 + 2400); // around 0.5 s
    const float late = rms(out.left, 72000 - 2400, 72000 + 2400);  // around 1.5 s
    ASSERT_GT(early, 0.0f);
    const float fallDB = 20.0f * std::log10(early / late);
    EXPECT_NEAR(fallDB, 30.0f, 3.0f);
}

// The diffusers answer an impulse at once with G^4 of it, so the first arrival of each output
// comes alone, one line length later: the left input feeds lines 0 to 3, the right one lines
// 4 to 7, and the outputs mix them with their signs.
TEST(ReverbNetwork, FirstArrivalsComeAtTheLineLengthsWithTheirSigns) {
    const struct {
        bool leftIn, leftOut;
        int line;
        float sign;
    } cases[] = {
        {true, true, 0, 1.0f},   // 1639.44 samples
        {true, false, 1, 1.0f},  // 2047.92
        {false, false, 4, 1.0f}, // 2975.28
        {false, true, 5, -1.0f}, // 3273.36
    };
    for (const auto& c : cases) {
        auto e = engineAt(48000.0f);
        FXParameters p;
        p.predelayMs = 0.0f;
        p.diffusion = 0.5f; // G = 0.55
        Stereo in(4000);
        (c.leftIn ? in.left : in.right)[0] = 1.0f;
        const Stereo out = run(*e, in, p);
        const auto& y = c.leftOut ? out.left : out.right;
        const float length = e->lineLength(c.line);
        const auto at = std::size_t(length);
        const float expected =
            c.sign * 0.35f * std::pow(0.55f, 4.0f) * (1.0f - (length - std::floor(length)));
        for (std::size_t i = 0; i < at; ++i)
            ASSERT_EQ(y[i], 0.0f) << "line " << c.line << " " << i;
        EXPECT_NEAR(y[at], expected, 1e-6f) << "line " << c.line;
    }
}

// The room network built from plain DelayLines and filters, one frame at a time: the diffusers,
// the eight lines with their damping, and the two output sums.
struct PlainNetwork {
    PlainNetwork(const ReverbEngine& e, const FXParameters& p, float rate) : engine(e) {
        for (int k = 0; k < 8; ++k)
            lines.push_back(std::make_unique<DelayLine>(12947));
        for (int j = 0; j < 4; ++j) {
            left.push_back(std::make_unique<AllpassFilter>(2508, e.diffuserLeft(j).length,
                                                           e.diffuserLeft(j).coefficient));
            right.push_back(std::make_unique<AllpassFilter>(2508, e.diffuserRight(j).length,
                                                            e.diffuserRight(j).coefficient));
        }
        for (int k = 0; k < 8; ++k) {
            damping[k].setCutoff(18000.0f * std::pow(0.055f, p.hfDamp), rate);
            lowCut[k].lowpass.setCutoff(p.lfDampHz, rate);
        }
    }

    // Takes the frame in `y` and leaves the network's output there.
    void process(float (&y)[2]) {
        for (int j = 0; j < 4; ++j) {
            y[0] = left[j]->process(y[0]);
            y[1] = right[j]->process(y[1]);
        }
        float s[8], sum = 0.0f;
        for (int k = 0; k < 8; ++k) {
            s[k] = lines[k]->read(engine.lineLength(k));
            sum += s[k];
        }
        for (int k = 0; k < 8; ++k) {
            const float v = (s[k] - 0.25f * sum) * engine.lineFeedback(k);
            lines[k]->write((k < 4 ? y[0] : y[1]) + lowCut[k].process(damping[k].process(v)));
        }
        y[0] = 0.35f * (s[0] + s[2] - s[5] + s[7]);
        y[1] = 0.35f * (s[1] - s[3] + s[4] + s[6]);
    }

    const ReverbEngine& engine;
    std::vector<std::unique_ptr<DelayLine>> lines;
    std::vector<std::unique_ptr<AllpassFilter>> left, right;
    OnePoleLowpass damping[8];
    OnePoleHighpass lowCut[8];
};

// The engine keeps its lines side by side and splits their delays ahead; sample for sample
// it must sound like the plain network of DelayLines and filters.
TEST(ReverbNetwork, MatchesThePlainNetworkSampleForSample) {
    // At 96 kHz arena's longest diffusers are held to the end of their lines as well.
    for (const float rate : {44100.0f, 96000.0f}) {
        auto e = engineAt(rate);
        FXParameters p = with(ReverbAlgorithm::arena);
        p.predelayMs = 0.0f; // passes undelayed, and hiEQDB 0 is an exact identity
        p.hfDamp = 0.6f;
        p.lfDampHz = 300.0f;
        p.decaySeconds = 4.0f;
        const Stereo in = noise(30000, 0.5f, 21);
        const Stereo out = run(*e, in, p, 300);

        PlainNetwork network(*e, p, rate);
        for (std::size_t i = 0; i < in.size(); ++i) {
            float y[2] = {in.left[i], in.right[i]};
            network.process(y);
            ASSERT_EQ(out.left[i], y[0]) << rate << " " << i;
            ASSERT_EQ(out.right[i], y[1]) << rate << " " << i;
        }
    }
}

// The same, through the whole room path: predelay (whole and fractional), the high shelf,
// the output EQ and the gate, over several wraps of every line and in blocks longer than the
// shortest diffuser.
TEST(ReverbNetwork, MatchesThePlainRoomPathSampleForSample) {
    const struct {
        float rate;
        ReverbAlgorithm algorithm;
        float predelayMs, hiEQDB;
        bool eq, gate;
    } cases[] = {
        {48000.0f, ReverbAlgorithm::hall, 20.0f, 0.0f, false, false},
        {44100.0f, ReverbAlgorithm::smallSpace, 7.31f, 6.0f, true, false},
        {96000.0f, ReverbAlgorithm::arena, 250.0f, -4.0f, false, true},
        {48000.0f, ReverbAlgorithm::spring, 0.0f, 3.0f, true, true},
        // The predelay held to the end of its buffer, so a block's writes wrap onto its reads.
        {192000.0f, ReverbAlgorithm::hall, 250.0f, 0.0f, false, false},
    };
    for (const auto& c : cases) {
        auto e = engineAt(c.rate);
        FXParameters p = with(c.algorithm);
        p.predelayMs = c.predelayMs;
        p.hiEQDB = c.hiEQDB;
        p.eqEnabled = c.eq;
        p.eqLowGainDB = 5.0f;
        p.eqHighGainDB = -6.0f;
        p.gateEnabled = c.gate;
        Stereo in = noise(40000, 0.5f, 33);
        for (std::size_t i = 20000; i < 26000; ++i) in.left[i] = in.right[i] = 0.0f; // the gate shuts
        const Stereo out = run(*e, in, p, 317);

        auto preL = std::make_unique<DelayLine>(48000), preR = std::make_unique<DelayLine>(48000);
        PlainNetwork network(*e, p, c.rate);
        Biquad shelf[2], low[2], high[2];
        EnvelopeGate gate[2];
        for (int ch = 0; ch < 2; ++ch) {
            shelf[ch].setHighShelf(4000.0f, p.hiEQDB, c.rate);
            low[ch].setLowShelf(p.eqLowFrequency, c.eq ? p.eqLowGainDB : 0.0f, c.rate);
            high[ch].setPeak(p.eqHighFrequency, c.eq ? p.eqHighGainDB : 0.0f, 0.9f, c.rate);
            gate[ch].configure(p.gateThresholdDB, p.gateDecayMs, p.gateHoldMs, c.rate);
        }
        const float predelay = p.predelayMs * c.rate / 1000.0f;
        for (std::size_t i = 0; i < in.size(); ++i) {
            preL->write(in.left[i]);
            preR->write(in.right[i]);
            float y[2] = {preL->read(predelay), preR->read(predelay)};
            network.process(y);
            const float x[2] = {in.left[i], in.right[i]};
            for (int ch = 0; ch < 2; ++ch) {
                y[ch] = shelf[ch].process(y[ch]);
                if (c.eq) y[ch] = high[ch].process(low[ch].process(y[ch]));
                if (c.gate) y[ch] *= gate[ch].process(x[ch]);
            }
            ASSERT_EQ(out.left[i], y[0]) << title(c.algorithm) << " " << c.rate << " " << i;
            ASSERT_EQ(out.right[i], y[1]) << title(c.algorithm) << " " << c.rate << " " << i;
        }
    }
}

TEST(ReverbNetwork, DiffusionGivesTheAllpassGain) {
    const struct {
        ReverbAlgorithm algorithm;
        float diffusion;
        float gain;
    } cases[] = {
        {ReverbAlgorithm::plate, 0.9f, 0.75f}, // 0.9 + 0.3 is capped at 1
        {ReverbAlgorithm::room, 0.0f, 0.35f},  {ReverbAlgorithm::smallSpace, 0.0f, 0.39f},
        {ReverbAlgorithm::hall, 0.5f, 0.55f},  {ReverbAlgorithm::spring, 1.0f, 0.75f},
    };
    for (const auto& c : cases) {
        auto e = engineAt(48000.0f);
        FXParameters p = with(c.algorithm);
        p.diffusion = c.diffusion;
        Stereo in(1);
        run(*e, in, p);
        for (int j = 0; j < ReverbEngine::kDiffusers; ++j) {
            EXPECT_NEAR(e->diffuserLeft(j).coefficient, c.gain, 1e-6f) << title(c.algorithm);
            EXPECT_NEAR(e->diffuserRight(j).coefficient, c.gain, 1e-6f) << title(c.algorithm);
        }
    }
}

// arena's third diffusers at 96 kHz are longer than their lines hold: they read at the end.
TEST(ReverbNetwork, DiffusersLongerThanTheirLinesReadAtTheEnd) {
    auto e = engineAt(96000.0f);
    const Stereo in = noise(96000, 0.5f);
    const Stereo out = run(*e, in, with(ReverbAlgorithm::arena));
    EXPECT_NEAR(e->diffuserRight(2).length, 3071.5f, 1.0f);
    EXPECT_NEAR(e->diffuserLeft(2).length, 2603.0f, 1.0f);
    EXPECT_EQ(e->diffuserRight(2).delay.capacity() - 2, 2506);
    for (std::size_t i = 0; i < out.size(); ++i)
        ASSERT_TRUE(std::isfinite(out.left[i]));
}

TEST(ReverbEngine, RunsAsAt48kHzUntilTheFirstPrepare) {
    ReverbEngine fresh;
    auto prepared = engineAt(48000.0f);
    EXPECT_EQ(fresh.sampleRate(), 48000.0f);
    const Stereo in = noise(9600, 0.5f);
    const Stereo a = run(fresh, in, FXParameters{});
    const Stereo b = run(*prepared, in, FXParameters{});
    EXPECT_EQ(a.left, b.left);
    EXPECT_EQ(a.right, b.right);
}

// ---- Parameter handling

TEST(ReverbParameters, CoefficientsAreComputedOnlyWhenTheRecordChanges) {
    auto e = engineAt(48000.0f);
    const Stereo in = noise(512, 0.5f);
    FXParameters p;
    run(*e, in, p);
    EXPECT_EQ(e->coefficientUpdates(), 1u);
    run(*e, in, p);
    EXPECT_EQ(e->coefficientUpdates(), 1u);

    // Only the decay: at once, no fade.
    const float before = e->lineFeedback(0);
    p.decaySeconds = 8.0f;
    Stereo one(1);
    run(*e, one, p);
    EXPECT_EQ(e->coefficientUpdates(), 2u);
    EXPECT_EQ(e->transition(), ReverbEngine::Transition::idle);
    EXPECT_GT(e->lineFeedback(0), before);
    EXPECT_EQ(e->cachedParameters(), p);

    run(*e, in, p);
    EXPECT_EQ(e->coefficientUpdates(), 2u);
}

TEST(ReverbParameters, ZeroFramesDoNothing) {
    auto e = engineAt(48000.0f);
    float l = 0.0f, r = 0.0f;
    e->process(&l, &r, &l, &r, 0, FXParameters{});
    EXPECT_EQ(e->coefficientUpdates(), 0u);
    EXPECT_EQ(e->glidedPredelay(), 0.0f);
}

TEST(ReverbParameters, EnabledAndDryWetLeaveTheSoundAlone) {
    auto a = engineAt(48000.0f);
    auto b = engineAt(48000.0f);
    const Stereo in = noise(24000, 0.5f);
    FXParameters p;
    FXParameters q;
    q.enabled = false;
    q.dryWet = 0.0f;
    Stereo outA = run(*a, in, p);
    Stereo outB = run(*b, in, q);
    EXPECT_EQ(outA.left, outB.left);
    EXPECT_EQ(outA.right, outB.right);
    // And changing them while running neither fades nor changes a sample.
    outA = run(*a, in, q);
    outB = run(*b, in, q);
    EXPECT_EQ(outA.left, outB.left);
    EXPECT_EQ(a->transition(), ReverbEngine::Transition::idle);
}

TEST(ReverbParameters, AlgorithmChangeFadesOutThenIn) {
    auto changing = engineAt(48000.0f);
    auto steady = engineAt(48000.0f);
    const Stereo warm = noise(24000, 0.5f, 7);
    run(*changing, warm, FXParameters{});
    run(*steady, warm, FXParameters{});

    // Fade-out: the hall keeps playing at a gain falling 1/576 per sample (12 ms at 48 kHz).
    const Stereo in = noise(512, 0.5f, 8);
    const FXParameters plate = with(ReverbAlgorithm::plate);
    const Stereo faded = run(*changing, in, plate, 512);
    const Stereo ref = run(*steady, in, FXParameters{}, 512);
    EXPECT_EQ(changing->transition(), ReverbEngine::Transition::fadingOut);
    EXPECT_EQ(changing->cachedParameters().algorithm, ReverbAlgorithm::hall);
    for (int i = 0; i < 512; ++i) {
        const float gain = 1.0f - float(i + 1) / 576.0f;
        ASSERT_NEAR(faded.left[i], ref.left[i] * gain, 1e-4f + 1e-4f * std::fabs(ref.left[i])) << i;
    }

    // One sample at a time from here: count the rest of the fade-out and the fade-in.
    const Stereo more = noise(2000, 0.5f, 9);
    int out = 512, in2 = 0, i = 0;
    float lowest = 1.0f;
    for (; i < 2000 && changing->transition() != ReverbEngine::Transition::idle; ++i) {
        float l = more.left[i], r = more.right[i];
        changing->process(&l, &r, &l, &r, 1, plate);
        const auto t = changing->transition();
        if (t == ReverbEngine::Transition::fadingOut) ++out;
        if (t == ReverbEngine::Transition::fadingIn) ++in2;
        lowest = std::min(lowest, changing->fadeGain());
        if (changing->fadeGain() == 0.0f) {
            EXPECT_EQ(l, 0.0f);
            EXPECT_EQ(r, 0.0f);
        }
    }
    EXPECT_NEAR(out, 575, 1); // plus the 512 above: 12 ms
    EXPECT_NEAR(in2, 576, 2);
    EXPECT_EQ(lowest, 0.0f);
    EXPECT_EQ(changing->fadeGain(), 1.0f);
    EXPECT_EQ(changing->cachedParameters(), plate);
}

// Each mode's buffers stop being written when it is left; whatever they held must not come
// back, at full level, when the mode returns however much later.
TEST(ReverbParameters, AModeReturnsWithNothingFromBeforeItWasLeft) {
    const struct {
        ReverbAlgorithm first, between;
    } cases[] = {
        {ReverbAlgorithm::echo, ReverbAlgorithm::hall},
        {ReverbAlgorithm::multiTap, ReverbAlgorithm::hall},
        {ReverbAlgorithm::echo, ReverbAlgorithm::multiTap},
        {ReverbAlgorithm::reverse, ReverbAlgorithm::echo},
        {ReverbAlgorithm::hall, ReverbAlgorithm::echo},
        {ReverbAlgorithm::plate, ReverbAlgorithm::reverse},
    };
    for (const auto& c : cases) {
        auto e = engineAt(48000.0f);
        const FXParameters first = with(c.first), between = with(c.between);
        run(*e, impulse(9600), first);        // 0.2 s: the impulse is still in the lines
        run(*e, Stereo(48000), between);      // the switch, then a second of silence
        const Stereo back = run(*e, Stereo(96000), first);
        float peak = 0.0f;
        for (std::size_t i = 0; i < back.size(); ++i)
            peak = std::max({peak, std::fabs(back.left[i]), std::fabs(back.right[i])});
        EXPECT_LT(peak, 1e-3f) << title(c.first) << " via " << title(c.between);
    }
}

// At long echo times a float glide stalls short of its target and its landing is a jump many
// times the size of its ordinary steps: a click, multiplied by the tap number.
TEST(ReverbParameters, NoGlideStepIsLargerThanItsFirst) {
    const struct {
        float rate;
        bool echo; // else the predelay
        float from, to;
    } cases[] = {
        {48000.0f, true, 1900.0f, 2000.0f},  {96000.0f, true, 1900.0f, 2000.0f},
        {96000.0f, true, 2000.0f, 1900.0f},  {44100.0f, true, 10.0f, 2000.0f},
        {96000.0f, false, 200.0f, 250.0f},   {96000.0f, false, 250.0f, 0.0f},
    };
    for (const auto& c : cases) {
        auto e = engineAt(c.rate);
        FXParameters p = with(ReverbAlgorithm::echo);
        (c.echo ? p.echoTimeMs : p.predelayMs) = c.from;
        float l = 0.0f, r = 0.0f;
        e->process(&l, &r, &l, &r, 1, p);
        (c.echo ? p.echoTimeMs : p.predelayMs) = c.to;
        auto value = [&] { return c.echo ? e->glidedEchoTime() : e->glidedPredelay(); };
        float last = value(), first = 0.0f, largest = 0.0f;
        for (int i = 0; i < static_cast<int>(c.rate) * 2; ++i) {
            e->process(&l, &r, &l, &r, 1, p);
            const float step = std::fabs(value() - last);
            if (i == 0) first = step;
            largest = std::max(largest, step);
            last = value();
        }
        const float target = std::max((c.echo ? c.to : std::max(c.to, 0.0f)) * c.rate / 1000.0f, 1.0f);
        EXPECT_EQ(last, target) << c.rate << " " << c.to;
        // A float's own rounding of the read position is all that may add to a step.
        EXPECT_LE(largest, first + 2.0f * std::nextafter(target, 1e9f) - 2.0f * target)
            << c.rate << " " << c.from << " -> " << c.to;
    }
}

TEST(ReverbParameters, AChangeDuringAFadeIsAppliedAfterIt) {
    auto e = engineAt(48000.0f);
    Stereo block = noise(100, 0.5f);
    run(*e, block, FXParameters{}, 100);
    const FXParameters plate = with(ReverbAlgorithm::plate);
    FXParameters room = with(ReverbAlgorithm::room);
    room.decaySeconds = 5.0f;

    run(*e, block, plate, 100); // fade-out starts
    ASSERT_EQ(e->transition(), ReverbEngine::Transition::fadingOut);
    // Room arrives mid-fade and waits; the plate is what the fade switches to.
    int guard = 0;
    while (e->transition() != ReverbEngine::Transition::idle && ++guard < 100)
        run(*e, block, room, 100);
    EXPECT_EQ(e->cachedParameters(), plate);

    // The next call sees the room as a new change and fades again.
    run(*e, block, room, 100);
    EXPECT_EQ(e->transition(), ReverbEngine::Transition::fadingOut);
    guard = 0;
    while (e->transition() != ReverbEngine::Transition::idle && ++guard < 100)
        run(*e, block, room, 100);
    EXPECT_EQ(e->cachedParameters(), room);

    // A change of the same algorithm waits for a running fade too.
    run(*e, block, plate, 100);
    FXParameters longPlate = plate;
    longPlate.decaySeconds = 9.0f;
    while (e->transition() != ReverbEngine::Transition::idle && ++guard < 200)
        run(*e, block, longPlate, 100);
    EXPECT_EQ(e->cachedParameters(), plate);
    run(*e, block, longPlate, 100);
    EXPECT_EQ(e->transition(), ReverbEngine::Transition::idle);
    EXPECT_EQ(e->cachedParameters(), longPlate);
}

TEST(ReverbParameters, ResetClearsTheSoundButKeepsTheCoefficients) {
    auto e = engineAt(48000.0f);
    run(*e, noise(48000, 0.5f), FXParameters{});
    const auto updates = e->coefficientUpdates();

    // Reset in the middle of a fade: full gain at once, the old record still running.
    run(*e, noise(64, 0.5f), with(ReverbAlgorithm::spring), 64);
    ASSERT_EQ(e->transition(), ReverbEngine::Transition::fadingOut);
    e->reset();
    EXPECT_EQ(e->transition(), ReverbEngine::Transition::idle);
    EXPECT_EQ(e->fadeGain(), 1.0f);
    EXPECT_EQ(e->cachedParameters(), FXParameters{});

    const Stereo out = run(*e, Stereo(4800), FXParameters{});
    for (std::size_t i = 0; i < out.size(); ++i) {
        ASSERT_EQ(out.left[i], 0.0f) << i;
        ASSERT_EQ(out.right[i], 0.0f) << i;
    }
    EXPECT_EQ(e->coefficientUpdates(), updates);

    // prepare invalidates the cache: the same record is computed again.
    e->prepare(44100.0f);
    run(*e, Stereo(10), FXParameters{});
    EXPECT_EQ(e->coefficientUpdates(), updates + 1);
    EXPECT_NEAR(e->lineLength(0), 1.15f * 29.7f * 44.1f, 0.01f);
}

TEST(ReverbEngine, RunsInPlaceLikeIntoSeparateBuffers) {
    for (const auto a : allReverbAlgorithms) {
        auto separate = engineAt(48000.0f);
        auto inPlace = engineAt(48000.0f);
        FXParameters p = with(a);
        p.echoTimeMs = 20.0f;
        p.eqEnabled = true;
        p.gateEnabled = true;
        const Stereo in = noise(9728, 0.5f, 3); // whole blocks of 256
        const Stereo out = run(*separate, in, p);
        Stereo buffer = in;
        for (std::size_t at = 0; at < buffer.size(); at += 256)
            inPlace->process(buffer.left.data() + at, buffer.right.data() + at,
                             buffer.left.data() + at, buffer.right.data() + at, 256, p);
        EXPECT_EQ(buffer.left, out.left) << title(a);
        EXPECT_EQ(buffer.right, out.right) << title(a);
    }
}

// ---- Predelay and the echo modes

// Echo without feedback shows the predelay and both echo times as single impulses.
TEST(ReverbEcho, EchoesComeAfterThePredelayAndTheEchoTimes) {
    const struct {
        float predelayMs;
        std::size_t left, right;
    } cases[] = {
        {0.0f, 16800, 25200},                   // 350 ms and 1.5 x 350 ms
        {250.0f, 16800 + 11999, 25200 + 11999}, // the predelay is 12000 - 1 samples
    };
    for (const auto& c : cases) {
        auto e = engineAt(48000.0f);
        FXParameters p = with(ReverbAlgorithm::echo);
        p.echoFeedback = 0.0f;
        p.predelayMs = c.predelayMs;
        const Stereo out = run(*e, impulse(40000), p);
        for (std::size_t i = 0; i < out.size(); ++i) {
            ASSERT_NEAR(out.left[i], i == c.left ? 1.0f : 0.0f, 1e-6f) << i;
            ASSERT_NEAR(out.right[i], i == c.right ? 1.0f : 0.0f, 1e-6f) << i;
        }
    }
}

TEST(ReverbEcho, PredelayGlidesOverThirtyMilliseconds) {
    auto e = engineAt(48000.0f);
    FXParameters p = with(ReverbAlgorithm::multiTap); // one tap of 10 ms shows the delay
    p.tapCount = 1;
    p.echoTimeMs = 10.0f;
    p.predelayMs = 0.0f;
    run(*e, Stereo(256), p);
    p.predelayMs = 250.0f;
    run(*e, Stereo(1440), p, 1440); // one time constant
    EXPECT_NEAR(e->glidedPredelay(), 1.0f + 11999.0f * (1.0f - std::exp(-1.0f)), 5.0f);

    // Settled, it lands on the target rather than stalling short of it in float steps.
    run(*e, Stereo(48000), p);
    EXPECT_EQ(e->glidedPredelay(), 12000.0f);
    Stereo click(13000);
    click.left[0] = click.right[0] = 1.0f;
    const Stereo out = run(*e, click, p);
    for (std::size_t i = 0; i < out.size(); ++i) // 12000 - 1 and then 480 - 1 samples
        ASSERT_NEAR(out.left[i], i == 11999 + 479 ? 0.8f : 0.0f, 1e-6f) << i;
}

// The two lines feed each other; only the right-to-left path is low-passed.
TEST(ReverbEcho, LinesCrossFeedAndOnlyRightToLeftIsDamped) {
    auto e = engineAt(48000.0f);
    FXParameters p = with(ReverbAlgorithm::echo);
    p.echoFeedback = 0.5f;
    p.hfDamp = 1.0f; // 990 Hz
    p.predelayMs = 0.0f;
    const Stereo out = run(*e, impulse(43000), p);
    EXPECT_NEAR(out.left[16800], 1.0f, 1e-6f);
    EXPECT_NEAR(out.right[25200], 1.0f, 1e-6f);
    EXPECT_NEAR(out.right[42000], 0.5f, 1e-6f); // left echo fed to the right, undamped
    const float damp = 1.0f - std::exp(-6.283185f * 990.0f / 48000.0f);
    EXPECT_NEAR(out.left[42000], 0.5f * damp, 1e-4f); // right echo fed left, low-passed
    EXPECT_GT(out.left[42001], 0.0f);
    EXPECT_NEAR(out.right[42001], 0.0f, 1e-6f);
}

TEST(ReverbMultiTap, TapsFallByTheFeedbackAndAlternateSides) {
    auto e = engineAt(48000.0f);
    FXParameters p = with(ReverbAlgorithm::multiTap);
    p.tapCount = 6;
    p.echoTimeMs = 350.0f;
    p.echoFeedback = 0.45f;
    p.predelayMs = 0.0f;
    const Stereo out = run(*e, impulse(6 * 16800 + 100), p);
    std::vector<float> expectLeft(out.size(), 0.0f), expectRight(out.size(), 0.0f);
    float gain = 1.0f;
    for (int k = 0; k < 6; ++k) {
        const std::size_t at = std::size_t(k + 1) * 16800 - 1;
        expectLeft[at] = (k % 2 == 0 ? 0.8f : 0.2f) * gain;
        expectRight[at] = (k % 2 == 0 ? 0.2f : 0.8f) * gain;
        gain *= 0.45f;
    }
    for (std::size_t i = 0; i < out.size(); ++i) {
        ASSERT_NEAR(out.left[i], expectLeft[i], 1e-6f) << i;
        ASSERT_NEAR(out.right[i], expectRight[i], 1e-6f) << i;
    }
}

TEST(ReverbMultiTap, TapsBeyondTheLineAllSoundAtItsEnd) {
    auto e = engineAt(48000.0f);
    FXParameters p = with(ReverbAlgorithm::multiTap);
    p.tapCount = 16;
    p.echoTimeMs = 2000.0f;
    p.echoFeedback = 0.5f;
    p.predelayMs = 0.0f;
    const Stereo out = run(*e, impulse(201700), p);
    EXPECT_NEAR(out.left[95999], 0.8f, 1e-6f);
    EXPECT_NEAR(out.right[191999], 0.8f * 0.5f, 1e-6f);
    // Taps 2..15 read at the longest delay, 201597 samples, one sample less after the write.
    float left = 0.0f, right = 0.0f, gain = 0.25f;
    for (int k = 2; k < 16; ++k, gain *= 0.5f) {
        left += (k % 2 == 0 ? 0.8f : 0.2f) * gain;
        right += (k % 2 == 0 ? 0.2f : 0.8f) * gain;
    }
    EXPECT_NEAR(out.left[201596], left, 1e-5f);
    EXPECT_NEAR(out.right[201596], right, 1e-5f);
    for (std::size_t i = 192000; i < out.size(); ++i)
        if (i != 201596) {
            ASSERT_NEAR(out.left[i], 0.0f, 1e-6f) << i;
        }
}

// ---- Reverse

TEST(ReverbReverse, GrainsLastTheEchoTimeButAtLeast128Samples) {
    const struct {
        float echoTime;
        int steps;
        float phase;
    } cases[] = {
        {48.0f, 300, 300 - 256},          // 1 ms at 48 kHz: 128-sample grains
        {16800.0f, 20000, 20000 - 16800}, // 350 ms
    };
    for (const auto& c : cases) {
        DelayLine buffer(ReverbEngine::kEchoCapacity);
        float phase = 0.0f;
        for (int i = 0; i < c.steps; ++i)
            reverseGrainStep(buffer, phase, 0.0f, c.echoTime);
        EXPECT_EQ(phase, c.phase);
    }
}

// A grain restarts where its own window is zero, so even a steep ramp comes out without jumps.
TEST(ReverbReverse, GrainRestartsDoNotClick) {
    DelayLine buffer(ReverbEngine::kEchoCapacity);
    float phase = 0.0f;
    const float grain = 1000.0f;
    float previous = 0.0f, largestStep = 0.0f;
    for (int n = 0; n < 10000; ++n) {
        const float y = reverseGrainStep(buffer, phase, float(n % 3000), grain);
        if (n > 4000) largestStep = std::max(largestStep, std::fabs(y - previous));
        previous = y;
    }
    // The input itself jumps by 3000 every 3000 samples; nothing else may jump like it.
    EXPECT_LT(largestStep, 0.7f * 3000.0f * 1.5f);
    // Between input jumps the output moves smoothly.
    buffer.clear();
    phase = 0.0f;
    largestStep = 0.0f;
    for (int n = 0; n < 9000; ++n) {
        const float y = reverseGrainStep(buffer, phase, float(n), grain);
        if (n > 2000) largestStep = std::max(largestStep, std::fabs(y - previous));
        previous = y;
    }
    EXPECT_LT(largestStep, 50.0f);
}

// A phase left far beyond a grain that shrank while another mode ran comes back inside it.
TEST(ReverbReverse, PhaseStaysInsideAShrunkGrain) {
    DelayLine buffer(ReverbEngine::kEchoCapacity);
    float phase = 16000.0f;
    reverseGrainStep(buffer, phase, 0.0f, 100.0f);
    EXPECT_GE(phase, 0.0f);
    EXPECT_LT(phase, 128.0f);
}

// ---- Output stage

TEST(ReverbOutputStage, EqualizersShapeTheWetSignal) {
    const struct {
        const char* what;
        bool eqEnabled;
        float lowDB, highDB, hiEQDB;
        float hz;
        float expectDB;
        float tolerance;
    } cases[] = {
        {"low shelf boosts the lows", true, 12.0f, 0.0f, 0.0f, 40.0f, 12.0f, 1.5f},
        {"low shelf leaves the highs", true, 12.0f, 0.0f, 0.0f, 8000.0f, 0.0f, 0.5f},
        {"high band peaks at its frequency", true, 0.0f, -12.0f, 0.0f, 4000.0f, -12.0f, 0.3f},
        {"high band leaves the lows", true, 0.0f, -12.0f, 0.0f, 150.0f, 0.0f, 0.5f},
        {"switched off, the EQ gains do nothing", false, 18.0f, 18.0f, 0.0f, 4000.0f, 0.0f, 0.0f},
        {"the 4 kHz shelf lifts the top", false, 0.0f, 0.0f, 12.0f, 14000.0f, 12.0f, 1.0f},
    };
    const float rate = 48000.0f;
    for (const auto& c : cases) {
        auto plain = engineAt(rate);
        auto shaped = engineAt(rate);
        FXParameters p = with(ReverbAlgorithm::room);
        p.lfDampHz = 20.0f;
        p.hfDamp = 0.0f;
        FXParameters q = p;
        q.eqEnabled = c.eqEnabled;
        q.eqLowGainDB = c.lowDB;
        q.eqHighGainDB = c.highDB;
        q.hiEQDB = c.hiEQDB;
        const Stereo in = sine(48000, c.hz, rate);
        const Stereo a = run(*plain, in, p);
        const Stereo b = run(*shaped, in, q);
        const float db = 20.0f * std::log10(rms(b.left, 24000, 48000) / rms(a.left, 24000, 48000));
        EXPECT_NEAR(db, c.expectDB, c.tolerance) << c.what;
        if (!c.eqEnabled && c.hiEQDB == 0.0f) {
            EXPECT_EQ(a.left, b.left) << c.what;
        }
    }
}

TEST(ReverbOutputStage, SwitchingTheEQOnAppliesTheStoredGains) {
    auto plain = engineAt(48000.0f);
    auto e = engineAt(48000.0f);
    FXParameters p = with(ReverbAlgorithm::room);
    p.eqLowGainDB = -18.0f;
    const Stereo in = sine(24000, 60.0f, 48000.0f);
    run(*plain, in, p);
    run(*e, in, p);
    p.eqEnabled = true;
    FXParameters flat = p;
    flat.eqEnabled = false;
    const Stereo a = run(*plain, in, flat);
    const Stereo b = run(*e, in, p);
    EXPECT_LT(rms(b.left, 12000, 24000), 0.3f * rms(a.left, 12000, 24000));
}

// The gate listens to the dry input: once it stops, the tail is cut after the hold.
TEST(ReverbOutputStage, GateCutsTheTailAfterTheHold) {
    auto plain = engineAt(48000.0f);
    auto gated = engineAt(48000.0f);
    FXParameters p;
    p.decaySeconds = 10.0f;
    FXParameters q = p;
    q.gateEnabled = true;
    q.gateThresholdDB = -30.0f;
    q.gateHoldMs = 120.0f;
    q.gateDecayMs = 320.0f;
    Stereo in = noise(48000 * 3, 0.5f);
    std::fill(in.left.begin() + 48000, in.left.end(), 0.0f);
    std::fill(in.right.begin() + 48000, in.right.end(), 0.0f);
    const Stereo a = run(*plain, in, p);
    const Stereo b = run(*gated, in, q);
    auto ratio = [&](double fromS, double toS) {
        const auto from = std::size_t(48000 + fromS * 48000), to = std::size_t(48000 + toS * 48000);
        return rms(b.left, from, to) / rms(a.left, from, to);
    };
    EXPECT_NEAR(ratio(-0.5, 0.0), 1.0f, 1e-3f);  // open while the input plays
    EXPECT_NEAR(ratio(0.03, 0.12), 1.0f, 1e-3f); // held after the input fell below -30 dB
    EXPECT_LT(ratio(0.5, 0.6), 0.5f);            // closing at the release rate
    EXPECT_LT(ratio(1.8, 1.9), 0.02f);           // closed
    EXPECT_GT(rms(a.left, 48000 + 86400, 48000 + 91200), 0.01f); // though the tail is loud
}

// ---- Every algorithm, every rate

TEST(ReverbSmoke, EveryAlgorithmStaysFiniteAndBoundedAtEveryRate) {
    FXParameters extreme;
    extreme.decaySeconds = 60.0f;
    extreme.hfDamp = 0.0f;
    extreme.lfDampHz = 20.0f;
    extreme.diffusion = 1.0f;
    extreme.hiEQDB = 18.0f;
    extreme.predelayMs = 250.0f;
    extreme.echoTimeMs = 2000.0f;
    extreme.echoFeedback = 0.95f;
    extreme.tapCount = 16;
    extreme.eqEnabled = true;
    extreme.eqLowGainDB = 18.0f;
    extreme.eqLowFrequency = 2000.0f;
    extreme.eqHighGainDB = 18.0f;
    extreme.eqHighFrequency = 18000.0f;
    FXParameters tight;
    tight.decaySeconds = 0.1f;
    tight.hfDamp = 1.0f;
    tight.lfDampHz = 1000.0f;
    tight.diffusion = 0.0f;
    tight.hiEQDB = -18.0f;
    tight.predelayMs = 0.0f;
    tight.echoTimeMs = 10.0f;
    tight.echoFeedback = 0.0f;
    tight.tapCount = 1;
    tight.gateEnabled = true;
    tight.gateThresholdDB = 0.0f;
    tight.gateDecayMs = 5.0f;
    tight.gateHoldMs = 0.0f;
    const FXParameters sets[] = {FXParameters{}, extreme, tight};

    for (const float rate : {44100.0f, 48000.0f, 96000.0f}) {
        const auto frames = std::size_t(rate * 3);
        Stereo in = noise(frames, 0.9f, 11);
        for (std::size_t i = 0; i < frames; i += std::size_t(rate / 2)) {
            in.left[i] = 1.0f; // impulses over the noise
            in.right[i] = -1.0f;
        }
        std::fill(in.left.begin() + frames * 2 / 3, in.left.end(), 0.0f);
        std::fill(in.right.begin() + frames * 2 / 3, in.right.end(), 0.0f);
        for (const auto a : allReverbAlgorithms) {
            for (const auto& set : sets) {
                auto e = engineAt(rate);
                FXParameters p = set;
                p.algorithm = a;
                const Stereo out = run(*e, in, p, 511);
                float peak = 0.0f;
                for (std::size_t i = 0; i < frames; ++i) {
                    ASSERT_TRUE(std::isfinite(out.left[i]) && std::isfinite(out.right[i]))
                        << title(a) << " at " << rate << " frame " << i;
                    peak = std::max({peak, std::fabs(out.left[i]), std::fabs(out.right[i])});
                }
                EXPECT_LT(peak, 2000.0f) << title(a) << " at " << rate;
            }
        }
    }
}

// Cycling through the algorithms while audio plays runs every fade and mode switch.
TEST(ReverbSmoke, AlgorithmChangesWhilePlayingStayBounded) {
    for (const float rate : {44100.0f, 96000.0f}) {
        auto e = engineAt(rate);
        const Stereo in = noise(std::size_t(rate / 10), 0.9f, 5);
        for (int round = 0; round < 40; ++round) {
            FXParameters p = with(allReverbAlgorithms[std::size_t(round * 5 % 9)]);
            p.echoTimeMs = round % 2 ? 10.0f : 2000.0f;
            const Stereo out = run(*e, in, p, 97);
            for (std::size_t i = 0; i < out.size(); ++i)
                ASSERT_TRUE(std::fabs(out.left[i]) < 100.0f && std::fabs(out.right[i]) < 100.0f)
                    << round << " " << i;
        }
    }
}
