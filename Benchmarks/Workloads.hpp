/*
 * Builds repeatable audio workloads: seeded noise goes into a full render engine, a single
 * in-place stereo unit or the reverb alone. Each rig allocates its buffers, prepares its engine or
 * unit and runs it in its constructor, so a caller starts from a warmed-up state and then calls
 * render() or process() per block. The output() pointers give access to the result, and the next
 * block is written to the same storage.
 */
#pragma once

// The workloads that both the timing benchmarks and the instruction gauge run, so the two
// measure the same thing.

#include "Audio/DelayUnit.hpp"
#include "Audio/EQUnit.hpp"
#include "Audio/Reverb.hpp"
#include "Audio/RouterEngine.hpp"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace vessik::bench {

inline constexpr float kRate = 48000.0f;

// A linear congruential generator whose unsigned arithmetic wraps modulo 2^32, so the same seed
// gives the same samples on each run. Reading the state as signed and scaling by 0.5 / 2^31 keeps
// values within -0.5 to 0.5: seed 1 steps to 1015568748, which becomes about 0.236.
inline std::vector<float> noise(std::size_t n, std::uint32_t seed) {
    std::vector<float> out(n);
    for (auto& v : out) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<float>(static_cast<std::int32_t>(seed)) * (0.5f / 2147483648.0f);
    }
    return out;
}

// A render cycle at 48 kHz: `sources` sources (a stereo loopback first, then mono interface
// inputs), both pairs to the spectrum, and the first `devices` of a rack of [hall reverb,
// delay, EQ with five active bands, analyser].
class RenderRig {
public:
    RenderRig(int frames, int sources = 8, int devices = 4) : frames_(frames), engine_(std::make_unique<RouterEngine>()) {
        for (int b = 0; b < 8; ++b) {
            // Seven mono buffers come first and the stereo one last, so 7 is both that buffer's
            // index and the number of channels before it.
            const int ch = b == 7 ? 2 : 1;
            inputs_.push_back(noise(static_cast<std::size_t>(frames * ch), static_cast<std::uint32_t>(b + 1)));
            // The sample pointer stays good while inputs_ grows, because moving an inner vector
            // keeps its heap block. Sizes are in bytes: 256 mono frames give 1024.
            inBuffers_.push_back({static_cast<std::uint32_t>(ch), static_cast<std::uint32_t>(inputs_[b].size() * 4),
                                  inputs_[b].data()});
        }
        interfaceOut_.resize(static_cast<std::size_t>(frames * 4));
        loopbackOut_.resize(static_cast<std::size_t>(frames * 2));
        outBuffers_ = {{4, static_cast<std::uint32_t>(interfaceOut_.size() * 4), interfaceOut_.data()},
                       {2, static_cast<std::uint32_t>(loopbackOut_.size() * 4), loopbackOut_.data()}};
        // Taken only after the last push_back, since growth of inBuffers_ would move the array
        // this points to.
        in_ = {static_cast<std::uint32_t>(inBuffers_.size()), inBuffers_.data()};
        out_ = {static_cast<std::uint32_t>(outBuffers_.size()), outBuffers_.data()};

        std::vector<RouterEngine::SourceRoute> routes{{7, 2}};
        // The stereo route already counts as one source, so 8 sources add mono inputs 0 to 6, and
        // 1 source adds none.
        for (int ch = 0; ch + 1 < sources; ++ch) routes.push_back({ch, 1});
        engine_->configureRun(routes, 0, 4, 0, kRate, false);
        for (auto& s : engine_->fx.sourceSend) s.setValue(0.4f);
        engine_->fx.pairSend[0].setValue(0.2f);
        for (int i = 0; i < 8; ++i) engine_->shared.sources[static_cast<std::size_t>(i)].panLeft.setValue(0.7f);
        engine_->shared.pairToSpectrum[0].setValue(true);
        engine_->shared.pairToSpectrum[1].setValue(true);

        std::vector<FXDeviceSettings> rack{FXDeviceSettings(FXDeviceKind::reverb), FXDeviceSettings(FXDeviceKind::delay),
                                           FXDeviceSettings(FXDeviceKind::eq), FXDeviceSettings(FXDeviceKind::analyzer)};
        rack[0].reverb.algorithm = ReverbAlgorithm::hall;
        const float gains[5] = {3.0f, -2.0f, 4.0f, -3.0f, 2.0f};
        for (int b = 0; b < 5; ++b) {
            rack[2].eq.band(b).enabled = true;
            rack[2].eq.band(b).gainDB = gains[b];
        }
        // Cuts the four-device rack from the end: 2 leaves reverb and delay. A count above 4
        // appends further reverbs.
        rack.resize(static_cast<std::size_t>(devices), FXDeviceSettings(FXDeviceKind::reverb));
        engine_->fx.publish(rack);
        // Has to come last, as it needs the routes, the rack and both buffer lists. With 256
        // frames, 200 cycles are about 1.07 seconds of audio.
        for (int i = 0; i < 200; ++i) render(); // settle glides and caches
    }

    void render() noexcept { engine_->render(&in_, &out_); }
    int frames() const noexcept { return frames_; }
    const float* output() const noexcept { return interfaceOut_.data(); }

private:
    int frames_;
    std::unique_ptr<RouterEngine> engine_;
    std::vector<std::vector<float>> inputs_;
    std::vector<AudioBuffer> inBuffers_, outBuffers_;
    std::vector<float> interfaceOut_, loopbackOut_;
    AudioBufferList in_{}, out_{};
};

// An in-place stereo unit fed a fresh block of noise before every call (the refresh is
// separate, so a gauge can leave it out).
template <class Unit, class Parameters>
class StereoRig {
public:
    static constexpr int kFrames = 256;

    // The right channel's seed is offset by 100 so that the two sides carry different noise.
    StereoRig(Parameters parameters, std::uint32_t seed, int warmup)
        : unit_(std::make_unique<Unit>()), parameters_(parameters), inLeft_(noise(kFrames, seed)),
          inRight_(noise(kFrames, seed + 100)), left_(kFrames), right_(kFrames) {
        unit_->prepare(kRate);
        for (int i = 0; i < warmup; ++i) {
            refresh();
            process();
        }
    }
    // Without this copy, the next process() would take the unit's own last output as its input.
    void refresh() noexcept {
        std::memcpy(left_.data(), inLeft_.data(), sizeof(float) * kFrames);
        std::memcpy(right_.data(), inRight_.data(), sizeof(float) * kFrames);
    }
    void process() noexcept { unit_->process(left_.data(), right_.data(), kFrames, parameters_); }
    const float* output() const noexcept { return left_.data(); }

private:
    std::unique_ptr<Unit> unit_;
    Parameters parameters_;
    std::vector<float> inLeft_, inRight_, left_, right_;
};

// The reverb over a few seconds of noise, cycled in 256-frame blocks.
class ReverbRig {
public:
    static constexpr int kFrames = 256;
    // 64 blocks of 256 frames make 16384 samples per channel, about 0.34 seconds at 48 kHz.
    static constexpr int kBlocks = 64;

    explicit ReverbRig(ReverbAlgorithm algorithm)
        : engine_(std::make_unique<ReverbEngine>()), left_(noise(kFrames * kBlocks, 1)),
          right_(noise(kFrames * kBlocks, 2)), outLeft_(kFrames), outRight_(kFrames) {
        engine_->prepare(kRate);
        parameters_.algorithm = algorithm;
        // One whole pass over the noise, which brings block_ back to 0, so measuring starts at the
        // first block.
        for (int b = 0; b < kBlocks; ++b) process();
    }
    // Output goes to separate buffers, so the stored noise stays intact and needs no refresh
    // between calls.
    void process() noexcept {
        engine_->process(left_.data() + block_ * kFrames, right_.data() + block_ * kFrames, outLeft_.data(),
                         outRight_.data(), kFrames, parameters_);
        if (++block_ == kBlocks) block_ = 0;
    }
    const float* output() const noexcept { return outLeft_.data(); }

private:
    std::unique_ptr<ReverbEngine> engine_;
    FXParameters parameters_;
    std::vector<float> left_, right_, outLeft_, outRight_;
    int block_ = 0;
};

inline EQParameters fiveBandEQ() {
    return applied(EQPreset::vocal, EQParameters{});
}

} // namespace vessik::bench
