/*
 * Each cycle pulls the sources' channels out of the input buffers, applies gliding gain and pan in
 * dense scratch buffers, and sums them into two stereo pair mixes and an effects bus. The bus
 * takes its pair sends from the mixes before the output gain is applied to them in place, so the
 * effects step has to come before the output step. Peaks and the spectrum feed then read the
 * finished mixes. Glide positions and the safety frame count are members and carry over from one
 * cycle to the next, while levels, switches and peaks pass through cells shared with the rest of
 * the program.
 */
#include "Audio/DenormalGuard.hpp"
#include "Audio/RouterEngine.hpp"
#include "Audio/Peaks.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vessik {

int RouterEngine::ioProc(std::uint32_t, const AudioTimeStamp*, const AudioBufferList* input,
                         const AudioTimeStamp*, AudioBufferList* output, const AudioTimeStamp*,
                         void* clientData) noexcept {
    if (!clientData) return 0;
    return static_cast<RouterEngine*>(clientData)->render(input, output);
}

// Walks the buffers, adding up their channel counts until the index falls inside one. With two
// buffers of two channels each, index 3 lands in the second at offset 1 with stride 2. An index
// past the end, or a buffer without data, gives a null base, which callers test before use.
RouterEngine::ChannelRef RouterEngine::channel(const AudioBufferList* list, int index) noexcept {
    if (!list || !list->buffers || index < 0) return {};
    int sum = 0;
    for (std::uint32_t b = 0; b < list->count; ++b) {
        const AudioBuffer& buf = list->buffers[b];
        const int n = static_cast<int>(buf.channelCount);
        if (index < sum + n) {
            if (!buf.data) return {};
            // Only the frames whose sample of this channel lies inside the buffer.
            const std::uint32_t floats = buf.byteSize / 4;
            const auto offset = static_cast<std::uint32_t>(index - sum);
            // Rounds up, because a partial last frame still holds the channels that come early in
            // it. For 10 floats in 4 channels, offset 1 gives (10 - 1 + 3) / 4 = 3 frames (samples
            // 1, 5, 9) and offset 2 gives 2 (samples 2, 6). The comparison keeps the unsigned
            // subtraction from wrapping.
            const std::uint32_t frames =
                floats > offset ? (floats - offset + static_cast<std::uint32_t>(n) - 1) / static_cast<std::uint32_t>(n) : 0;
            return {static_cast<float*>(buf.data) + offset, n,
                    static_cast<int>(std::min<std::uint32_t>(frames, kMaxFrames))};
        }
        sum += n;
    }
    return {};
}

namespace {

// A glide whose next step would not change it has settled: it is run as a constant, exactly
// what the recurrence would give. One that is not finite lands on its target, so a single bad
// value cannot silence its channel for good.
inline float settledGain(float g, float t, float c, bool& settled) noexcept {
    if (!std::isfinite(g)) g = t;
    // Tests the step and not g == t, so a glide may settle a rounding error away from its target
    // and stay there.
    settled = g + c * (t - g) == g;
    return g;
}

// Fills ramp[0, frames) with the gain of each frame and returns the last.
inline float gainRamp(float* __restrict ramp, int frames, float g, float t, float c) noexcept {
    // Every gain depends on the one before, so this recurrence is kept apart from the loops that
    // apply it. From g = 0 towards t = 1 with c = 0.25 it writes 0.25, then 0.4375.
    for (int k = 0; k < frames; ++k) {
        g = g + c * (t - g);
        ramp[k] = g;
    }
    return g;
}

// out[k] = gain(k) * in[k * stride] * pan, the gain constant or per frame.
template <bool Ramp>
inline void scaleChannel(float* __restrict out, const float* __restrict in, int stride, int frames,
                         float g, const float* __restrict ramp, float pan) noexcept {
    if (stride == 1) {
        for (int k = 0; k < frames; ++k) out[k] = (Ramp ? ramp[k] : g) * in[k] * pan;
    } else {
        for (int k = 0; k < frames; ++k) out[k] = (Ramp ? ramp[k] : g) * in[k * stride] * pan;
    }
}

inline void addInto(float* __restrict to, const float* __restrict from, int frames) noexcept {
    for (int k = 0; k < frames; ++k) to[k] += from[k];
}

inline void addScaledInto(float* __restrict to, const float* __restrict from, float scale,
                          int frames) noexcept {
    for (int k = 0; k < frames; ++k) to[k] += scale * from[k];
}

inline void scatter(const RouterEngine::ChannelRef& to, const float* __restrict from, int frames) noexcept {
    // With a larger stride the samples between are other channels of the same buffer, and they are
    // left as they are.
    if (to.stride == 1) {
        std::memcpy(to.base, from, sizeof(float) * static_cast<std::size_t>(frames));
        return;
    }
    float* __restrict base = to.base;
    const int stride = to.stride;
    for (int k = 0; k < frames; ++k) base[k * stride] = from[k];
}

// Pair output in place over its mix: g * (r * fx + d * mix), the gain constant or per frame.
template <bool Ramp, bool Return>
inline void pairOutput(float* __restrict mix, const float* __restrict fx, int frames, float g,
                       const float* __restrict ramp, float r, float d) noexcept {
    for (int k = 0; k < frames; ++k) {
        // Without a return, fx is not read at all; in a cycle with the rack inactive it still
        // holds the output of an earlier one.
        const float ret = Return ? r * fx[k] : 0.0f;
        mix[k] = (Ramp ? ramp[k] : g) * (ret + d * mix[k]);
    }
}

template <bool Ramp>
inline void pairOutput(float* mix, const float* fx, int frames, float g, const float* ramp, float r,
                       float d, bool withReturn) noexcept {
    if (withReturn)
        pairOutput<Ramp, true>(mix, fx, frames, g, ramp, r, d);
    else
        pairOutput<Ramp, false>(mix, fx, frames, g, ramp, r, d);
}

} // namespace

int RouterEngine::render(const AudioBufferList* input, AudioBufferList* output) noexcept {
    // 1. Frame count from the first output buffer; anything out of range is skipped whole.
    if (!output || output->count == 0 || !output->buffers) return 0;
    const AudioBuffer& first = output->buffers[0];
    // Four interleaved channels in 8192 bytes give 8192 / 4 / 4 = 512 frames. The max guards
    // against dividing by zero when a buffer reports no channels.
    const std::uint32_t frameCount = first.byteSize / 4 / std::max(first.channelCount, 1u);
    if (frameCount < 1 || frameCount > static_cast<std::uint32_t>(kMaxFrames)) return 0;
    const int frames = static_cast<int>(frameCount);
    ScopedDenormalGuard denormals;

    // 2. This cycle's rack.
    const FXChainSnapshot& chain = fx.snapshot();
    // Read once, so the source sends, the bus and the returns agree for the whole cycle.
    const bool active = chain.isActive();

    // 3. Clear the bus and every output buffer.
    float* fxInL = fxInputLeft_.get();
    float* fxInR = fxInputRight_.get();
    std::memset(fxInL, 0, sizeof(float) * static_cast<std::size_t>(frames));
    std::memset(fxInR, 0, sizeof(float) * static_cast<std::size_t>(frames));
    // Covers channels outside the two pairs too, as well as the tail of a pair that gets fewer
    // frames than the cycle has.
    for (std::uint32_t b = 0; b < output->count; ++b) {
        AudioBuffer& buf = output->buffers[b];
        if (buf.data) std::memset(buf.data, 0, buf.byteSize);
    }

    // 4. The interface outputs of this cycle. Each pair is mixed in two dense buffers and
    // written out once in step 8, only as far as both of its channels reach.
    for (int i = 0; i < 4; ++i)
        destinations_[i] = outputBase_ + i < outputLimit_ ? channel(output, outputBase_ + i) : ChannelRef{};
    // A pair with just one reachable channel counts as absent and stays silent. With a base of 2
    // and a limit of 4, pair 0 is channels 2 and 3, and pair 1 is absent.
    const bool pairPresent[2] = {destinations_[0].base && destinations_[1].base,
                                 destinations_[2].base && destinations_[3].base};
    float* mixL[2] = {pairMix_[0].get(), pairMix_[2].get()};
    float* mixR[2] = {pairMix_[1].get(), pairMix_[3].get()};
    for (int p = 0; p < 2; ++p) {
        if (!pairPresent[p]) continue;
        std::memset(mixL[p], 0, sizeof(float) * static_cast<std::size_t>(frames));
        std::memset(mixR[p], 0, sizeof(float) * static_cast<std::size_t>(frames));
    }

    // 5. Sources.
    float systemPeak = 0.0f;
    const float c = smoothingCoefficient_;
    float* ramp = gainRamp_.get();
    float* srcL = sourceLeft_.get();
    float* srcR = sourceRight_.get();
    const int routeCount = std::min(static_cast<int>(routes_.size()), kMaxRoutes);
    for (int i = 0; i < routeCount; ++i) {
        const SourceRoute& route = routes_[static_cast<std::size_t>(i)];
        const ChannelRef left = channel(input, route.inputChannel);
        // A mono source uses its one channel for both sides, each with its own pan factor.
        const ChannelRef right = route.channelCount <= 1 ? left : channel(input, route.inputChannel + 1);
        // A source skipped here keeps its glide position and resumes from it when its channels are
        // back.
        if (!left.base || !right.base) continue;
        // A short input buffer gives what it holds; the rest of the cycle is silence.
        const int n = std::min({frames, left.frames, right.frames});

        SourceState& cells = shared.sources[static_cast<std::size_t>(i)];
        const bool toPair[2] = {cells.sends[0].value() && pairPresent[0],
                                cells.sends[1].value() && pairPresent[1]};
        // Mute is a gain target of 0, so it fades along the same glide as a level change instead
        // of cutting off.
        const float target = cells.muted.value() ? 0.0f : cells.gain.value();
        const float panL = cells.panLeft.value();
        const float panR = cells.panRight.value();
        const float send = active ? fx.sourceSend[static_cast<std::size_t>(i)].value() : 0.0f;

        bool settled = false;
        float g = settledGain(smoothedSourceGain_[i], target, c, settled);
        if (settled) {
            scaleChannel<false>(srcL, left.base, left.stride, n, g, nullptr, panL);
            scaleChannel<false>(srcR, right.base, right.stride, n, g, nullptr, panR);
        } else {
            // One ramp serves both sides, which keeps left and right at the same gain in every
            // frame.
            g = gainRamp(ramp, frames, g, target, c);
            scaleChannel<true>(srcL, left.base, left.stride, n, g, ramp, panL);
            scaleChannel<true>(srcR, right.base, right.stride, n, g, ramp, panR);
        }
        smoothedSourceGain_[i] = g;
        // The send is taken after gain and pan, so a muted source fades out of the effects as
        // well.
        if (send > 0.0f) {
            addScaledInto(fxInL, srcL, send, n);
            addScaledInto(fxInR, srcR, send, n);
        }
        for (int p = 0; p < 2; ++p) {
            if (!toPair[p]) continue;
            addInto(mixL[p], srcL, n);
            addInto(mixR[p], srcR, n);
        }

        // Peaks are measured on the raw input, before gain, mute and pan. A muted source still
        // shows its level, and a muted system source can still open the safety mute below.
        const float pL = Peaks::largestMagnitude(left.base, left.stride, n);
        const float pR = right.base == left.base ? pL : Peaks::largestMagnitude(right.base, right.stride, n);
        cells.peak[0].raiseTo(pL);
        cells.peak[1].raiseTo(pR);
        if (i == systemSourceIndex_) systemPeak = Peaks::larger(pL, pR);
    }

    // 6. Safety mute: open after the settle time once system audio plays, or at the deadline.
    bool muted = shared.safetyMuted.value();
    if (muted) {
        // For example, with a settle time of 24000 frames and cycles of 512, the 47th cycle
        // reaches 24064 and is the first that system audio can open. Without a system source the
        // peak stays 0 and the deadline alone opens it.
        safetyFramesElapsed_ += frames;
        if (safetyFramesElapsed_ >= safetySettleFrames_ &&
            (systemPeak > 0.002f || safetyFramesElapsed_ >= safetyDeadlineFrames_)) {
            // The local copy changes too, so the pairs start to fade in during this same cycle.
            muted = false;
            shared.safetyMuted.setValue(false);
        }
    }

    // 7. Effects bus.
    float* fxOutL = fxOutputLeft_.get();
    float* fxOutR = fxOutputRight_.get();
    if (active) {
        for (int p = 0; p < 2; ++p) {
            const float v = fx.pairSend[static_cast<std::size_t>(p)].value();
            // The mix is sent before the pair's gain and mute, so a muted pair still feeds the
            // effects. This adds to the sources' own sends: a source sent at 0.5 into a pair also
            // sent at 0.5 reaches the bus at 1.0. The negated test rejects NaN as well.
            if (!(v > 0.0f) || !pairPresent[p]) continue;
            addScaledInto(fxInL, mixL[p], v, frames);
            addScaledInto(fxInR, mixR[p], v, frames);
        }
        fxRack.process(fxInL, fxInR, frames, chain);
        std::memcpy(fxOutL, fxInL, sizeof(float) * static_cast<std::size_t>(frames));
        std::memcpy(fxOutR, fxInR, sizeof(float) * static_cast<std::size_t>(frames));
        fx.outputPeak[0].raiseTo(Peaks::largestMagnitude(fxOutL, 1, frames));
        fx.outputPeak[1].raiseTo(Peaks::largestMagnitude(fxOutR, 1, frames));
    } else {
        fxRack.silenceTaps(frames, chain);
    }

    // 8. Output pairs: gain x (return x effects output + dry x pair mix).
    int pairFrames[2] = {0, 0};
    for (int p = 0; p < 2; ++p) {
        if (!pairPresent[p]) continue;
        const ChannelRef L = destinations_[2 * p], R = destinations_[2 * p + 1];
        const float target = muted || shared.pairMuted[static_cast<std::size_t>(p)].value()
                                 ? 0.0f
                                 : shared.pairGain[static_cast<std::size_t>(p)].value();
        const float r = active ? fx.pairReturn[static_cast<std::size_t>(p)].value() : 0.0f;
        // The dry level counts only while there is a return; otherwise the mix passes at full
        // level. With r = 0.5, d = 0.25, an effects sample of 0.4 and a mix sample of 0.8, the sum
        // before gain is 0.2 + 0.2 = 0.4; with r = 0 it is 0.8.
        const float d = active && r > 0.0f ? fx.pairDry[static_cast<std::size_t>(p)].value() : 1.0f;
        const bool withReturn = r > 0.0f;
        bool settled = false;
        float g = settledGain(smoothedPairGain_[p], target, c, settled);
        if (settled) {
            pairOutput<false>(mixL[p], fxOutL, frames, g, nullptr, r, d, withReturn);
            pairOutput<false>(mixR[p], fxOutR, frames, g, nullptr, r, d, withReturn);
        } else {
            g = gainRamp(ramp, frames, g, target, c);
            pairOutput<true>(mixL[p], fxOutL, frames, g, ramp, r, d, withReturn);
            pairOutput<true>(mixR[p], fxOutR, frames, g, ramp, r, d, withReturn);
        }
        // The glide advances by the full cycle even when fewer frames fit in the output buffer.
        smoothedPairGain_[p] = g;
        // A shorter output buffer is filled with what fits.
        const int n = std::min({frames, L.frames, R.frames});
        pairFrames[p] = n;
        scatter(L, mixL[p], n);
        scatter(R, mixR[p], n);
        // The mix buffer now holds what was written out, so this peak includes the pair's gain,
        // mutes and effects.
        shared.channelPeak[static_cast<std::size_t>(2 * p)].raiseTo(Peaks::largestMagnitude(mixL[p], 1, n));
        shared.channelPeak[static_cast<std::size_t>(2 * p + 1)].raiseTo(Peaks::largestMagnitude(mixR[p], 1, n));
    }

    // 9. Spectrum feed: the mean of the pairs switched to it.
    const bool toSpectrum[2] = {shared.pairToSpectrum[0].value(), shared.pairToSpectrum[1].value()};
    const int count = int(toSpectrum[0]) + int(toSpectrum[1]);
    if (count == 0) {
        shared.spectrum.writeSilence(frames);
    } else {
        float* __restrict mix = spectrumMix_.get();
        std::memset(mix, 0, sizeof(float) * static_cast<std::size_t>(frames));
        // The 0.5 averages left and right, the count averages the pairs. With both on, the scale
        // is 0.25, and samples 0.8, 0.4 and 0.2, 0.2 give 0.4. A pair switched on but absent is
        // still counted and adds silence.
        const float scale = 0.5f / static_cast<float>(count);
        for (int p = 0; p < 2; ++p) {
            if (!toSpectrum[p] || !pairPresent[p]) continue;
            const float* __restrict l = mixL[p];
            const float* __restrict r = mixR[p];
            for (int k = 0; k < pairFrames[p]; ++k) mix[k] += scale * (l[k] + r[k]);
        }
        shared.spectrum.write(mix, frames);
    }
    return 0;
}

} // namespace vessik
