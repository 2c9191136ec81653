/*
 * Drives FXChain with extreme settings and checks the samples it leaves in the buffers.
 * everyEffect builds a list of named devices, and the test runs each one alone through a fresh
 * chain at three rates. A sample that is not finite ends the test at once, while too high a peak
 * is reported and the next effect still runs.
 */
#include "Audio/FXChain.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace vessik;

namespace {

struct Effect {
    std::string name;
    FXDeviceSettings device;
};

std::vector<Effect> everyEffect() {
    std::vector<Effect> all;
    for (int a = 0; a < 9; ++a) {
        FXDeviceSettings d(FXDeviceKind::reverb);
        // The loop index is cast to the algorithm, so the loop bound has to follow
        // ReverbAlgorithm: values from 9 up are not run.
        d.reverb.algorithm = static_cast<ReverbAlgorithm>(a);
        d.reverb.decaySeconds = 20.0f; // the longest tails, the most feedback
        d.reverb.diffusion = 1.0f;
        d.reverb.echoFeedback = 0.95f;
        d.reverb.tapCount = 16;
        d.reverb.eqEnabled = true;
        d.reverb.eqLowGainDB = 12.0f;
        d.reverb.eqHighGainDB = 12.0f;
        d.reverb.gateEnabled = a % 2 == 0;
        all.push_back({"reverb " + std::to_string(a), d});
    }
    FXDeviceSettings delay(FXDeviceKind::delay);
    delay.delay.timeMs = 5.0f;
    delay.delay.feedback = 0.95f;
    delay.delay.dampHz = 18000.0f;
    all.push_back({"delay short", delay});
    // The same object is changed and pushed again, so the feedback of 0.95 and the 18 kHz damping
    // carry over to the long delay.
    delay.delay.timeMs = 2000.0f;
    delay.delay.pingPong = false;
    all.push_back({"delay long", delay});
    FXDeviceSettings eq(FXDeviceKind::eq);
    for (int b = 0; b < 5; ++b) {
        eq.eq.band(b).gainDB = 18.0f;
        eq.eq.band(b).q = b % 2 ? 8.0f : 0.2f;
    }
    eq.eq.band(4).frequency = 20000.0f; // above Nyquist at 44.1 kHz, clamped by the design
    eq.eq.outputDB = 12.0f;
    all.push_back({"eq", eq});
    all.push_back({"analyzer", FXDeviceSettings(FXDeviceKind::analyzer)});
    return all;
}

} // namespace

// Every effect at the three common rates: seconds of noise with impulses, then silence,
// must stay finite and bounded.
TEST(EffectsSmoke, EveryEffectStaysFiniteAndBoundedAtEveryRate) {
    const auto effects = everyEffect();
    for (double rate : {44100.0, 48000.0, 96000.0}) {
        for (const auto& effect : effects) {
            FXChain chain;
            chain.prepare(rate);
            const FXChainSnapshot snap(std::span(&effect.device, 1));
            constexpr int kBlock = 512;
            std::vector<float> left(kBlock), right(kBlock);
            unsigned seed = 99;
            const int blocks = static_cast<int>(3.0 * rate / kBlock);
            float peak = 0.0f;
            for (int b = 0; b < blocks; ++b) {
                // At 44.1 kHz there are 258 blocks, and the first 172 carry noise.
                const bool loud = b < blocks * 2 / 3;
                for (int k = 0; k < kBlock; ++k) {
                    seed = seed * 1664525u + 1013904223u;
                    // The shift leaves 24 bits, 0 to 16777215, which the division and offset map
                    // to -1 up to just below 1.
                    const float noise = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
                    left[k] = loud ? noise * 0.5f : 0.0f;
                    right[k] = loud ? -noise * 0.25f : 0.0f;
                }
                // The impulses go on through the quiet last third, at block 185 for example.
                if (b % 37 == 0) left[0] = right[5] = 1.0f;
                // Every fifth block hands over only 259 frames, so the chain also meets a changing
                // block length; the other 253 samples stay as written above.
                chain.process(left.data(), right.data(), b % 5 == 0 ? kBlock / 2 + 3 : kBlock, snap);
                for (int k = 0; k < kBlock; ++k) {
                    ASSERT_TRUE(std::isfinite(left[k]) && std::isfinite(right[k]))
                        << effect.name << " at " << rate << " block " << b;
                    peak = std::max({peak, std::fabs(left[k]), std::fabs(right[k])});
                }
            }
            EXPECT_LT(peak, 200.0f) << effect.name << " at " << rate;
        }
    }
}
