#include "Audio/MixerSource.hpp"
#include "Audio/RouterEngine.hpp"
#include "PipeWire/Support/PipeWireFixture.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <numbers>
#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>
#include <random>
#include <string>
#include <thread>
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

// White noise heard dry and again as an echo: within each 100 ms block of the take the signal
// is most like itself at the echo's lag (10 to 40 ms). Blocks are taken one by one, since a
// loaded machine can drop some of the take between them. The median lag in ms, or absent when
// fewer than `blocks` blocks carried the noise.
std::optional<double> echoLagMs(const Recording& r, std::size_t blocks) {
    const std::vector<float> out = channelOf(r, 0);
    const auto block = static_cast<std::size_t>(r.rate / 10);
    std::vector<double> lags;
    for (std::size_t start = 0; block && start + block <= out.size(); start += block) {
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
        lags.push_back(1000.0 * static_cast<double>(bestLag) / r.rate);
    }
    if (lags.size() < blocks) return std::nullopt;
    std::nth_element(lags.begin(), lags.begin() + lags.size() / 2, lags.end());
    return lags[lags.size() / 2];
}

// An echo `ms` after the sound, at `setMs` in a graph that runs `rate`: the server can drop
// whole quanta of 128 or 256 frames between the two, so it may come short by those, never long.
bool atSetTime(double ms, double setMs, double rate) {
    for (int quanta = 0; quanta <= 2; ++quanta)
        if (std::abs(ms - (setMs - quanta * 128.0 * 1000.0 / rate)) <= 0.1) return true;
    return false;
}

// Forces the graph's rate as the desktop's settings do, through the server's "settings"
// metadata, on a connection of its own; each force returns once the server has taken it, so
// two can be set a given time apart.
class RateForcer {
public:
    RateForcer() {
        pw_init(nullptr, nullptr);
        loop_ = pw_thread_loop_new("rate-forcer", nullptr);
        if (!loop_) return;
        context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
        if (!context_ || pw_thread_loop_start(loop_) != 0) return;
        pw_thread_loop_lock(loop_);
        core_ = pw_context_connect(context_, nullptr, 0);
        if (core_) {
            static const pw_core_events coreEvents = [] {
                pw_core_events e{};
                e.version = PW_VERSION_CORE_EVENTS;
                e.done = [](void* data, std::uint32_t id, int seq) {
                    auto* self = static_cast<RateForcer*>(data);
                    if (id != PW_ID_CORE) return;
                    self->done_ = seq;
                    pw_thread_loop_signal(self->loop_, false);
                };
                return e;
            }();
            static const pw_registry_events registryEvents = [] {
                pw_registry_events e{};
                e.version = PW_VERSION_REGISTRY_EVENTS;
                e.global = [](void* data, std::uint32_t id, std::uint32_t, const char* type,
                              std::uint32_t, const spa_dict* props) {
                    auto* self = static_cast<RateForcer*>(data);
                    const char* name = props ? spa_dict_lookup(props, "metadata.name") : nullptr;
                    if (self->metadata_ || std::strcmp(type, PW_TYPE_INTERFACE_Metadata) != 0 ||
                        !name || std::strcmp(name, "settings") != 0)
                        return;
                    self->metadata_ = static_cast<pw_metadata*>(
                        pw_registry_bind(self->registry_, id, type, PW_VERSION_METADATA, 0));
                };
                return e;
            }();
            pw_core_add_listener(core_, &coreHook_, &coreEvents, this);
            registry_ = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
            if (registry_)
                pw_registry_add_listener(registry_, &registryHook_, &registryEvents, this);
            roundTrip();
        }
        pw_thread_loop_unlock(loop_);
    }
    ~RateForcer() {
        if (loop_) pw_thread_loop_stop(loop_);
        if (metadata_) pw_proxy_destroy(reinterpret_cast<pw_proxy*>(metadata_));
        if (registry_) pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
        if (core_) pw_core_disconnect(core_);
        if (context_) pw_context_destroy(context_);
        if (loop_) pw_thread_loop_destroy(loop_);
    }
    RateForcer(const RateForcer&) = delete;
    RateForcer& operator=(const RateForcer&) = delete;

    bool ready() const { return metadata_ != nullptr; }
    bool force(int rate) {
        pw_thread_loop_lock(loop_);
        const std::string value = std::to_string(rate);
        const bool ok = metadata_ &&
                        pw_metadata_set_property(metadata_, 0, "clock.force-rate", nullptr,
                                                 value.c_str()) >= 0 &&
                        roundTrip();
        pw_thread_loop_unlock(loop_);
        return ok;
    }

private:
    // With the loop locked: true once the server answered a sync sent after all before it.
    bool roundTrip() {
        const int seq = pw_core_sync(core_, PW_ID_CORE, 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (done_ != seq) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            pw_thread_loop_timed_wait(loop_, 1);
        }
        return true;
    }

    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    pw_registry* registry_ = nullptr;
    pw_metadata* metadata_ = nullptr;
    spa_hook coreHook_{}, registryHook_{};
    int done_ = -1;
};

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
        runAt48k(unit, dry);
        ASSERT_TRUE(shell("pw-metadata -n settings 0 clock.force-rate 44100 >/dev/null"));
        ASSERT_TRUE(drainUntil(queue, [&] { return engine.state.sampleRate == 44100.0; }))
            << engine.state.sampleRate;
        EXPECT_TRUE(engine.state.isRunning());
    }

    void runAt48k(const FXDeviceSettings& unit, float dry) {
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
    }

    // Until the engine runs at `rate`, its aggregate's cycles do too, and they have gone on for
    // a while so that the world has looked at their rate again since; false at the deadline.
    bool settlesAt(double rate) {
        const auto aggregate = world->aggregateWithUID(AudioDevices::ownAggregateUID());
        if (!aggregate) return false;
        const std::uint64_t from = world->cyclesRun(*aggregate);
        auto runsAt = [&] {
            double cycles = 0.0;
            std::uint32_t size = sizeof cycles;
            const AudioPropertyAddress address{kAudioDevicePropertyNominalSampleRate,
                                               kAudioObjectPropertyScopeGlobal,
                                               kAudioObjectPropertyElementMain};
            return world->getPropertyData(*aggregate, address, size, &cycles) == kAudioStatusOK &&
                   cycles == rate;
        };
        return drainUntil(
            queue,
            [&] {
                return engine.state.isRunning() && engine.state.sampleRate == rate && runsAt() &&
                       world->cyclesRun(*aggregate) >= from + 12;
            },
            std::chrono::seconds(10));
    }
};

// White noise heard dry and again as the delay's echo, at the lag the delay is set to.
TEST_F(PipeWireRate, TheDelaysEchoComesOutAtItsSetTime) {
    FXDeviceSettings delay(FXDeviceKind::delay);
    delay.delay = DelayParameters{20.0f, 0.0f, false, 18000.0f, 1.0f, 0.0f};
    runAt44k(delay, 1.0f);

    const auto r = playIntoLoopbackAndRecord(queue, noise(3.0));
    ASSERT_TRUE(r);
    ASSERT_GT(r->rate, 0);
    const std::optional<double> ms = echoLagMs(*r, 10);
    ASSERT_TRUE(ms) << "the noise did not come out";
    EXPECT_TRUE(atSetTime(*ms, 20.0, 44100.0)) << "the echo came " << *ms << " ms after the sound";
}

// The desktop forces one rate and 60 ms later another, while the engine is still being laid
// out for the first: once it has settled the echo comes at its set time, ten times each way.
TEST_F(PipeWireRate, TheDelaysEchoComesOutAtItsSetTimeAfterTwoRatesSixtyMillisecondsApart) {
    FXDeviceSettings delay(FXDeviceKind::delay);
    delay.delay = DelayParameters{20.0f, 0.0f, false, 18000.0f, 1.0f, 0.0f};
    runAt48k(delay, 1.0f);
    RateForcer forcer;
    ASSERT_TRUE(forcer.ready()) << "no settings metadata";

    struct Way {
        int first, second;
    };
    std::string wrong;
    int flips = 0, wrongFlips = 0;
    // Ends at the first flip that could not be measured, which the next ones would repeat.
    const auto flipAll = [&] {
        for (const Way way : {Way{44100, 48000}, Way{48000, 44100}}) {
            // A flip starts at the rate it ends on, so its first force is a change.
            if (engine.state.sampleRate != way.second) {
                ASSERT_TRUE(forcer.force(way.second));
                ASSERT_TRUE(settlesAt(way.second)) << engine.state.sampleRate;
            }
            for (int i = 0; i < 10; ++i) {
                ++flips;
                const std::string flip = std::to_string(way.first) + "->" +
                                         std::to_string(way.second) + " #" + std::to_string(i + 1);
                ASSERT_TRUE(forcer.force(way.first));
                // The stimulus's spacing, not a wait for anything.
                std::this_thread::sleep_for(std::chrono::milliseconds(60));
                ASSERT_TRUE(forcer.force(way.second));
                ASSERT_TRUE(settlesAt(way.second))
                    << flip << ": the engine is at " << engine.state.sampleRate << " "
                    << engine.state.message;
                const auto r = playIntoLoopbackAndRecord(queue, noise(0.6));
                ASSERT_FALSE(HasFailure()) << flip << ": the take failed";
                const std::optional<double> ms = r ? echoLagMs(*r, 3) : std::nullopt;
                if (!ms || !atSetTime(*ms, 20.0, way.second)) {
                    ++wrongFlips;
                    wrong += " " + flip + ": echo " +
                             (ms ? std::to_string(*ms) + " ms" : "not heard") + ";";
                }
            }
        }
    };
    flipAll();
    EXPECT_EQ(wrongFlips, 0) << wrongFlips << " of " << flips << " flips wrong:" << wrong;
    forcer.force(48000); // what the fixture gives back; a busy graph keeps a forced rate
    settlesAt(48000);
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
