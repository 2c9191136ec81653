/*
 * Runs the stereo delay through whole signals and checks where echoes land, how loud they are and
 * how its time, damping and state react to changes. The parameter record is tested first, with its
 * defaults and its JSON form. Audio goes through run, which processes it in place, block by block,
 * with parameters passed on each call. The starting point matters: the first non-empty call after
 * prepare begins at the target time, while after reset the time glides up from 0. The last test
 * rebuilds the unit from DelayLine and OnePoleLowpass and demands equal samples.
 */
#include "Audio/DelayUnit.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <gtest/gtest.h>
#include <numbers>
#include <vector>

using namespace vessik;

namespace {

// The two channels must stay equally long, because run takes the frame count from the left one
// alone.
struct Stereo {
    std::vector<float> left, right;
    explicit Stereo(int frames) : left(frames, 0.0f), right(frames, 0.0f) {}
};

// Runs the unit in place over the whole signal in blocks of at most `block` frames.
void run(DelayUnit& unit, Stereo& s, const DelayParameters& p, int block = 512) {
    // The block size must be at least 1, or the loop below would not advance. The last block is
    // cut to the frames that remain.
    const int frames = static_cast<int>(s.left.size());
    for (int start = 0; start < frames; start += block)
        unit.process(s.left.data() + start, s.right.data() + start, std::min(block, frames - start),
                     p);
}

// Gives one plain echo at full level. Ping-pong and damping keep their defaults, which cannot be
// heard here because both act only on the feedback path.
DelayParameters dry(float timeMs) {
    DelayParameters p;
    p.timeMs = timeMs;
    p.feedback = 0.0f;
    p.level = 1.0f;
    p.pan = 0.0f;
    return p;
}

// Indices of samples whose magnitude is above `floor`.
std::vector<int> nonZero(const std::vector<float>& v, float floor = 0.0f) {
    // The comparison is strict, so with the default floor even the smallest non-zero sample is
    // listed and only exact zeros are left out.
    std::vector<int> out;
    for (int i = 0; i < static_cast<int>(v.size()); ++i)
        if (std::fabs(v[i]) > floor) out.push_back(i);
    return out;
}

constexpr float kCentre = 1.4142f * 0.70710677f; // 1.4142 * cos(pi/4), just under 1

} // namespace

TEST(DelayParameters, NewRecordHoldsTheDefaults) {
    const DelayParameters p;
    EXPECT_EQ(p.timeMs, 375.0f);
    EXPECT_EQ(p.feedback, 0.35f);
    EXPECT_TRUE(p.pingPong);
    EXPECT_EQ(p.dampHz, 7000.0f);
    EXPECT_EQ(p.level, 0.8f);
    EXPECT_EQ(p.pan, 0.0f);
}

TEST(DelayParameters, JSONRoundTripKeepsEveryFloatAndWritesAllKeys) {
    // Each value differs from its default, so a key that was not written or not read would leave a
    // visible default in the decoded record.
    const DelayParameters p{123.456f, 0.1f, false, 3333.3f, 0.7f, -0.3f};
    const Json j = toJson(p);
    EXPECT_EQ(j.size(), 6u);
    EXPECT_TRUE(j.at("pingPong").is_boolean());
    EXPECT_TRUE(j.at("timeMs").is_number());
    DelayParameters back;
    fromJson(Json::parse(j.dump()), back);
    EXPECT_EQ(back, p);
}

TEST(DelayParameters, MissingAndNonFiniteValuesGiveTheirDefaults) {
    // The record starts with other values to show that decoding overwrites absent fields with
    // defaults and does not leave the old content in place.
    DelayParameters out{1.0f, 0.9f, false, 300.0f, 0.1f, 1.0f};
    fromJson(Json::parse(R"({"feedback": 0.5, "pan": null, "level": 1e300})"), out);
    DelayParameters expected;
    expected.feedback = 0.5f;
    // 1e300 is valid JSON but too large for a float, so level falls back to 0.8, and the null pan
    // falls back to 0.
    EXPECT_EQ(out, expected); // pingPong on, 375 ms, level not infinite
    fromJson(Json::object(), out);
    EXPECT_EQ(out, DelayParameters{});
}

TEST(DelayParameters, AWrongTypeFailsNamingTheKey) {
    // Nothing is converted: a numeric string, a 1 for a boolean, a boolean for a number and an
    // array are all errors.
    const char* cases[] = {R"({"timeMs": "375"})", R"({"pingPong": 1})", R"({"dampHz": true})",
                           R"({"pan": [0]})"};
    for (const char* text : cases) {
        DelayParameters out;
        try {
            fromJson(Json::parse(text), out);
            ADD_FAILURE() << text;
        } catch (const DecodingError& e) {
            EXPECT_NE(std::string(text).find(e.key()), std::string::npos) << e.what();
        }
    }
    DelayParameters out;
    EXPECT_THROW(fromJson(Json::array(), out), DecodingError);
}

// Every sample rate: the first call after prepare starts at the target time, and an impulse
// comes back exactly once with feedback 0.
TEST(DelayUnit, FirstCallAfterPrepareEchoesOnceAtTheTargetTime) {
    struct Case {
        float sampleRate;
        float timeMs;
        int delaySamples;
    };
    // The expected delay is timeMs * sampleRate / 1000, for example 10 * 44.1 = 441 samples.
    const Case cases[] = {
        {44100.0f, 10.0f, 441},
        {48000.0f, 375.0f, 18000},
        {96000.0f, 2000.0f, 192000},
        {48000.0f, 5.0f, 240},
    };
    for (const auto& c : cases) {
        DelayUnit unit;
        unit.prepare(c.sampleRate);
        Stereo s(c.delaySamples + 2000);
        s.left[0] = 1.0f;
        s.right[7] = -0.5f;
        // With 441 and 240 samples of delay the echo falls inside the same 480-frame block that
        // wrote the impulse.
        run(unit, s, dry(c.timeMs), 480);
        // Index 0 is missing from the list, so the input is replaced by the echoes and not mixed
        // with them.
        EXPECT_EQ(nonZero(s.left), std::vector<int>{c.delaySamples}) << c.sampleRate;
        // The first echo stays on its own side even though ping-pong is on, since crossing happens
        // only in the feedback.
        EXPECT_EQ(nonZero(s.right), std::vector<int>{c.delaySamples + 7}) << c.sampleRate;
        EXPECT_FLOAT_EQ(s.left[c.delaySamples], kCentre);
        EXPECT_FLOAT_EQ(s.right[c.delaySamples + 7], -0.5f * kCentre);
    }
}

TEST(DelayUnit, LevelAndPanSetTheOutputGains) {
    struct Case {
        float level, pan, left, right;
    };
    // The pan angle is (pan + 1) * pi / 4, so 0.5 gives 0.375 pi. Gains are level * 1.4142 times
    // its cosine and sine, which lets a side panned hard exceed 1.
    const Case cases[] = {
        {0.8f, 0.0f, 0.8f * kCentre, 0.8f * kCentre},
        {0.8f, -1.0f, 0.8f * 1.4142f, 0.0f},
        {0.5f, 1.0f, 0.0f, 0.5f * 1.4142f},
        {1.0f, 0.5f, 1.4142f * std::cos(0.375f * std::numbers::pi_v<float>),
         1.4142f * std::sin(0.375f * std::numbers::pi_v<float>)},
        {0.0f, 0.0f, 0.0f, 0.0f},
    };
    for (const auto& c : cases) {
        DelayUnit unit;
        unit.prepare(48000.0f);
        DelayParameters p = dry(5.0f);
        p.level = c.level;
        p.pan = c.pan;
        Stereo s(400);
        s.left[0] = 1.0f;
        s.right[0] = 1.0f;
        run(unit, s, p);
        // Compared with a tolerance because the cosine of a float pi / 2 is tiny but not exactly
        // 0.
        EXPECT_NEAR(s.left[240], c.left, 1e-6f) << c.pan;
        EXPECT_NEAR(s.right[240], c.right, 1e-6f) << c.pan;
    }
}

TEST(DelayUnit, PingPongAlternatesTheEchoesAndEachPassIsDampedOnceMore) {
    for (bool pingPong : {true, false}) {
        DelayUnit unit;
        unit.prepare(48000.0f);
        DelayParameters p = dry(10.0f); // 480 samples
        p.feedback = 0.5f;
        p.pingPong = pingPong;
        p.dampHz = 2000.0f;
        // Long enough to hold the windows of echoes 1 to 3 completely, frames 480 to 1919.
        Stereo s(480 * 4 + 400);
        s.left[0] = 1.0f;
        run(unit, s, p, 256);

        // The sum over an echo's window is its gain, since the low-pass passes DC at unity.
        auto echo = [](const std::vector<float>& v, int k) {
            double sum = 0.0;
            for (int i = 480 * k; i < 480 * (k + 1); ++i)
                sum += v[i];
            return sum;
        };
        auto peak = [](const std::vector<float>& v, int k) {
            float m = 0.0f;
            for (int i = 480 * k; i < 480 * (k + 1); ++i)
                m = std::max(m, std::fabs(v[i]));
            return m;
        };
        EXPECT_FLOAT_EQ(s.left[480], kCentre) << "the first echo is not filtered";
        // With ping-pong an impulse on the left returns left, right, left; without it every echo
        // stays left.
        const auto& second = pingPong ? s.right : s.left;
        const auto& silent = pingPong ? s.left : s.right;
        EXPECT_NEAR(echo(s.left, 1), kCentre, 1e-5);
        EXPECT_NEAR(echo(second, 2), 0.5 * kCentre, 2e-3);
        EXPECT_NEAR(echo(s.left, 3), 0.25 * kCentre, 2e-3);
        // Exactly 0 is expected because the first echo is a single unfiltered sample and leaves no
        // tail in the next window.
        EXPECT_EQ(peak(silent, 2), 0.0f);
        if (pingPong) {
            EXPECT_EQ(peak(s.right, 1), 0.0f);
            // At 2 kHz the low-pass tail shrinks by a factor of about 0.77 per sample, so 480
            // samples later next to nothing is left.
            EXPECT_LT(peak(s.right, 3), 1e-20f); // only the far tail of the second echo
        } else {
            EXPECT_EQ(nonZero(s.right), std::vector<int>{});
        }
        // Each pass through the low-pass spreads the echo further.
        EXPECT_LT(peak(s.left, 3) / 0.25f, peak(second, 2) / 0.5f);
    }
}

TEST(DelayUnit, ATimeChangeGlidesWithoutClearingTheLines) {
    DelayUnit unit;
    unit.prepare(48000.0f);
    DelayParameters p = dry(375.0f);
    Stereo s(1000);
    s.left[0] = 1.0f;
    run(unit, s, p);
    EXPECT_FLOAT_EQ(unit.glidedTime(), 18000.0f);

    p.timeMs = 1000.0f;
    // 1440 frames are one time constant of the glide, after which 1 - 1/e, about 63 %, of the
    // 30000-sample distance should be covered.
    Stereo t(1440); // 30 ms
    run(unit, t, p, 256);
    const float moved = (unit.glidedTime() - 18000.0f) / 30000.0f;
    EXPECT_NEAR(moved, 1.0f - std::exp(-1.0f), 2e-3f);

    // The impulse written before the change is still in the line: it comes back while the
    // read position sweeps over it.
    Stereo u(48000);
    // The glide has nearly settled by the time the impulse returns, roughly 48000 frames after it
    // was written, which is near frame 45560 of this buffer.
    run(unit, u, p);
    EXPECT_GT(nonZero(u.left, 1e-3f).size(), 0u);
    // A 32-bit glide stops once its step falls below half a float step (about 3 samples here).
    EXPECT_NEAR(unit.glidedTime(), 48000.0f, 4.0f);
}

TEST(DelayUnit, AfterResetTheTimeGlidesUpFromOneSampleAndTheLinesAreSilent) {
    DelayUnit unit;
    unit.prepare(48000.0f);
    DelayParameters p = dry(100.0f);
    Stereo s(4800);
    // Fills the lines with ones, so that anything reset failed to clear would be heard.
    for (auto& v : s.left)
        v = 1.0f;
    run(unit, s, p);
    unit.reset();
    EXPECT_EQ(unit.glidedTime(), 0.0f);

    Stereo t(1);
    run(unit, t, p);
    const float c = 1.0f - std::exp(-1.0f / (0.03f * 48000.0f));
    // The glide starts from 0, so one frame reaches only about 4800 * 0.00069 = 3.3 samples. A
    // read that short would return one of the old ones if the lines still held them.
    EXPECT_FLOAT_EQ(unit.glidedTime(), 4800.0f * c);
    EXPECT_EQ(t.left[0], 0.0f);

    // prepare, by contrast, starts at the target again.
    unit.prepare(48000.0f);
    run(unit, t, p);
    EXPECT_FLOAT_EQ(unit.glidedTime(), 4800.0f);
}

TEST(DelayUnit, ZeroFramesDoNothing) {
    DelayUnit unit;
    unit.prepare(48000.0f);
    // Null pointers are allowed with zero frames, so the unit must return before it touches them.
    unit.process(nullptr, nullptr, 0, dry(50.0f));
    EXPECT_EQ(unit.glidedTime(), 0.0f);
    // The cache was not taken, so the first real call still starts at the target.
    Stereo s(1);
    run(unit, s, dry(50.0f));
    EXPECT_FLOAT_EQ(unit.glidedTime(), 2400.0f);
}

TEST(DelayUnit, ADampingChangeTakesEffectAtTheNextCall) {
    DelayUnit a, b;
    a.prepare(48000.0f);
    b.prepare(48000.0f);
    DelayParameters p = dry(5.0f);
    p.feedback = 0.9f;
    p.pingPong = false;
    p.dampHz = 18000.0f;
    DelayParameters darker = p;
    darker.dampHz = 200.0f;

    // 240 frames are exactly one delay, so both units have taken in the impulse but the first echo
    // has yet to come out and be fed back.
    Stereo s(240), t(240);
    s.left[0] = t.left[0] = 1.0f;
    run(a, s, p);
    run(b, t, p);
    Stereo s2(480), t2(480);
    run(a, s2, p);
    run(b, t2, darker);
    // The second echo (at 480) went through the feedback low-pass after the change.
    EXPECT_GT(s2.left[240], 0.5f);
    // The peak is about 0.9 times the low-pass coefficient: 0.9 * 0.905 = 0.81 at 18 kHz against
    // 0.9 * 0.026 = 0.023 at 200 Hz.
    EXPECT_LT(t2.left[240], 0.05f);
}

// The unit runs a settled time without per-sample glide arithmetic; sample for sample it must
// still sound like the plain per-sample loop over DelayLines, across every wrap of the lines.
TEST(DelayUnit, MatchesThePlainLoopSampleForSample) {
    // The second and fourth cases give fractional delays, 220.5 and 1790.4 samples, so
    // interpolation is compared too.
    const struct {
        float rate;
        DelayParameters p;
    } cases[] = {
        {48000.0f, DelayParameters{}},
        {44100.0f, DelayParameters{5.0f, 0.9f, false, 2000.0f, 1.0f, -0.3f}},
        {96000.0f, DelayParameters{2000.0f, 0.5f, true, 18000.0f, 0.6f, 1.0f}},
        {48000.0f, DelayParameters{37.3f, 0.7f, false, 200.0f, 0.8f, 0.5f}},
    };
    for (const auto& c : cases) {
        auto unit = std::make_unique<DelayUnit>();
        unit->prepare(c.rate);
        auto lineL = std::make_unique<DelayLine>(DelayUnit::kLineCapacity);
        auto lineR = std::make_unique<DelayLine>(DelayUnit::kLineCapacity);
        OnePoleLowpass dampL, dampR;
        dampL.setCutoff(c.p.dampHz, c.rate);
        dampR.setCutoff(c.p.dampHz, c.rate);
        const float target = std::max(c.p.timeMs * c.rate / 1000.0f, 1.0f);
        const float glide = 1.0f - std::exp(-1.0f / (0.03f * c.rate));
        const float theta = (c.p.pan + 1.0f) * std::numbers::pi_v<float> / 4.0f;
        const float gainL = c.p.level * std::cos(theta) * 1.4142f;
        const float gainR = c.p.level * std::sin(theta) * 1.4142f;
        // The reference starts at the target, as the unit does on its first call after prepare.
        // The glide step is then 0 and the time stays settled.
        float glided = c.p.timeMs * c.rate / 1000.0f;

        std::uint32_t seed = 9;
        auto next = [&seed] {
            // Unsigned arithmetic wraps by definition, so the sequence repeats on every run. The
            // conversion below scales it to between -0.5 and 0.5.
            seed = seed * 1664525u + 1013904223u;
            return static_cast<float>(static_cast<std::int32_t>(seed)) / 4294967296.0f;
        };
        // Past the capacity twice over, in blocks that do not divide it.
        std::vector<float> left(500), right(500);
        for (int block = 0; block < 900; ++block) {
            for (std::size_t i = 0; i < left.size(); ++i) left[i] = next(), right[i] = next();
            // The input has to be copied first because process overwrites it.
            std::vector<float> refL = left, refR = right;
            unit->process(left.data(), right.data(), 500, c.p);
            for (std::size_t i = 0; i < refL.size(); ++i) {
                glided += (target - glided) * glide;
                // Both reads come before the writes, since the same delay read after a write would
                // be one sample shorter.
                const float dL = lineL->read(glided), dR = lineR->read(glided);
                // Only the filter state is used further down. The output takes the undamped dL and
                // dR, which is why a first echo is unfiltered.
                dampL.process(c.p.pingPong ? dR : dL);
                dampR.process(c.p.pingPong ? dL : dR);
                lineL->write(refL[i] + c.p.feedback * dampL.state);
                lineR->write(refR[i] + c.p.feedback * dampR.state);
                ASSERT_EQ(left[i], gainL * dL) << c.rate << " block " << block << " " << i;
                ASSERT_EQ(right[i], gainR * dR) << c.rate << " block " << block << " " << i;
            }
        }
    }
}
