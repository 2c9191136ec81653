#include "Audio/MixerSource.hpp"
#include "Audio/RouterEngine.hpp"
#include "PipeWire/Support/PipeWireFixture.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

using namespace vessik;
using namespace vessik::testing;

namespace {

constexpr int kFileRate = 48000;

std::vector<float> noise(double seconds) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> uniform(-0.05f, 0.05f);
    std::vector<float> out(static_cast<std::size_t>(seconds * kFileRate));
    for (float& v : out)
        v = uniform(random);
    return out;
}

std::vector<float> channelOf(const Recording& r, int channel) {
    std::vector<float> out;
    for (std::size_t k = channel; k < r.samples.size(); k += static_cast<std::size_t>(r.channels))
        out.push_back(r.samples[k]);
    return out;
}

// The engine starts at the graph's 48 kHz, then the desktop forces 44.1 kHz while it runs.
// Only System (the loopback) plays, through the rack; the forced rate is given back at the end
// so later tests on the same server run at 48 kHz again.
class PipeWireRate : public PipeWireTest {
protected:
    RouterEngine engine;

    void TearDown() override {
        shell("pw-metadata -n settings 0 clock.force-rate 0 >/dev/null");
        if (engine.state.isRunning())
            drainUntil(queue, [&] { return engine.state.sampleRate == 48000.0; });
        engine.stop();
        PipeWireTest::TearDown();
    }

    void runAt44k(const FXDeviceSettings& unit, float dry) {
        const std::vector<FXDeviceSettings> rack{unit};
        engine.fx.publish(rack);
        for (auto& s : engine.shared.sources)
            s.muted.setValue(true);
        engine.shared.sources[0].muted.setValue(false); // System
        engine.fx.sourceSend[0].setValue(1.0f);
        for (int p = 0; p < 2; ++p)
            engine.fx.pairDry[p].setValue(dry);
        const AudioDeviceInfo iface = device(kInterfaceUID), loop = device(kLoopbackUID);
        engine.start(iface, loop, MixerSourceDiscovery::sources(loop, iface), {}, false, 48000.0);
        ASSERT_TRUE(engine.state.isRunning()) << engine.state.message;
        ASSERT_EQ(engine.state.sampleRate, 48000.0);
        ASSERT_TRUE(shell("pw-metadata -n settings 0 clock.force-rate 44100 >/dev/null"));
        ASSERT_TRUE(drainUntil(queue, [&] { return engine.state.sampleRate == 44100.0; }))
            << engine.state.sampleRate;
        EXPECT_TRUE(engine.state.isRunning());
    }
};

// White noise heard dry and again as the delay's echo: within each 100 ms block of the take
// the signal is most like itself at the echo's lag. Blocks are taken one by one, since a
// loaded machine can drop some of the take between them.
TEST_F(PipeWireRate, TheDelaysEchoComesOutAtItsSetTime) {
    FXDeviceSettings delay(FXDeviceKind::delay);
    delay.delay = DelayParameters{20.0f, 0.0f, false, 18000.0f, 1.0f, 0.0f};
    runAt44k(delay, 1.0f);

    const auto r = playIntoLoopbackAndRecord(queue, noise(3.0));
    ASSERT_TRUE(r);
    ASSERT_GT(r->rate, 0);
    const std::vector<float> out = channelOf(*r, 0);
    const auto block = static_cast<std::size_t>(r->rate / 10);
    std::vector<double> lags; // ms
    for (std::size_t start = 0; start + block <= out.size(); start += block) {
        double energy = 0.0;
        for (std::size_t k = start; k < start + block; ++k)
            energy += static_cast<double>(out[k]) * out[k];
        if (energy / static_cast<double>(block) < 1e-4) continue; // before or after the noise
        std::size_t bestLag = 0;
        double best = 0.0;
        for (std::size_t lag = block / 10; lag <= block * 4 / 10; ++lag) {
            double sum = 0.0;
            for (std::size_t k = start; k + lag < start + block; ++k)
                sum += static_cast<double>(out[k]) * out[k + lag];
            if (sum > best) {
                best = sum;
                bestLag = lag;
            }
        }
        lags.push_back(1000.0 * static_cast<double>(bestLag) / r->rate);
    }
    ASSERT_GE(lags.size(), 10u) << "the noise did not come out";
    std::nth_element(lags.begin(), lags.begin() + lags.size() / 2, lags.end());
    const double ms = lags[lags.size() / 2];
    EXPECT_NEAR(ms, 20.0, 0.1) << "the echo came " << ms << " ms after the sound";
}

// White noise through a narrow boost: the output's spectrum peaks at the band.
TEST_F(PipeWireRate, AnEQBandSitsAtItsFrequency) {
    FXDeviceSettings eq(FXDeviceKind::eq);
    eq.eq.band2 = EQBand{true, 1000.0f, 18.0f, 8.0f};
    runAt44k(eq, 0.0f);

    const auto r = playIntoLoopbackAndRecord(queue, noise(3.0));
    ASSERT_TRUE(r);
    ASSERT_GT(r->rate, 0);
    const std::vector<float> out = channelOf(*r, 0);

    // Power from 600 to 1400 Hz in 10 Hz steps, averaged over Hann-windowed pieces.
    constexpr int kPiece = 4096;
    std::vector<double> window(kPiece);
    for (int n = 0; n < kPiece; ++n)
        window[n] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * n / kPiece);
    std::vector<double> hz, power;
    for (double f = 600.0; f <= 1400.0; f += 10.0) {
        const double w0 = 2.0 * std::numbers::pi * f / r->rate;
        double sum = 0.0;
        for (std::size_t start = 0; start + kPiece <= out.size(); start += kPiece / 2) {
            double re = 0.0, im = 0.0;
            for (int n = 0; n < kPiece; ++n) {
                const double v = window[n] * out[start + n];
                re += v * std::cos(w0 * n);
                im -= v * std::sin(w0 * n);
            }
            sum += re * re + im * im;
        }
        hz.push_back(f);
        power.push_back(sum);
    }
    // Smoothed over five steps, so one noisy step cannot win.
    double peakHz = 0.0, peak = 0.0;
    for (std::size_t i = 2; i + 2 < power.size(); ++i) {
        const double p = power[i - 2] + power[i - 1] + power[i] + power[i + 1] + power[i + 2];
        if (p > peak) {
            peak = p;
            peakHz = hz[i];
        }
    }
    ASSERT_GT(peak, 0.0) << "nothing came out";
    EXPECT_NEAR(peakHz, 1000.0, 20.0) << "the band peaks at " << peakHz << " Hz";
}

} // namespace
