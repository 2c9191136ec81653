#include "Audio/DenormalGuard.hpp"
#include "Audio/RouterEngine.hpp"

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

RouterEngine::ChannelRef RouterEngine::channel(const AudioBufferList* list, int index) noexcept {
    if (!list || index < 0) return {};
    int sum = 0;
    for (std::uint32_t b = 0; b < list->count; ++b) {
        const AudioBuffer& buf = list->buffers[b];
        const int n = static_cast<int>(buf.channelCount);
        if (index < sum + n) {
            if (!buf.data) return {};
            return {static_cast<float*>(buf.data) + (index - sum), n};
        }
        sum += n;
    }
    return {};
}

namespace {

// Adds g*in*pan to the present destinations; the gain either glides (one-pole per sample)
// or already sits at its target, where the glide leaves it bit-for-bit unchanged and the
// loop needs no recurrence.
struct SourceMix {
    const float* inL;
    const float* inR;
    int strideL, strideR;
    float panL, panR, send;
    float* fxL;
    float* fxR;
    RouterEngine::ChannelRef dest[4];
    bool toPair[2];
};

template <bool Glide>
inline float mixSource(const SourceMix& m, int frames, float g, float t, float c, float& pL,
                       float& pR) noexcept {
    float peakL = pL, peakR = pR;
    const bool p0 = m.toPair[0], p1 = m.toPair[1];
    const bool send = m.send > 0.0f;
    for (int k = 0; k < frames; ++k) {
        if constexpr (Glide) g = g + c * (t - g);
        const float inL = m.inL[k * m.strideL];
        const float inR = m.inR[k * m.strideR];
        peakL = std::fmax(peakL, std::fabs(inL));
        peakR = std::fmax(peakR, std::fabs(inR));
        const float outL = g * inL * m.panL;
        const float outR = g * inR * m.panR;
        if (send) {
            m.fxL[k] += m.send * outL;
            m.fxR[k] += m.send * outR;
        }
        if (p0) {
            m.dest[0].base[k * m.dest[0].stride] += outL;
            m.dest[1].base[k * m.dest[1].stride] += outR;
        }
        if (p1) {
            m.dest[2].base[k * m.dest[2].stride] += outL;
            m.dest[3].base[k * m.dest[3].stride] += outR;
        }
    }
    pL = peakL;
    pR = peakR;
    return g;
}

} // namespace

int RouterEngine::render(const AudioBufferList* input, AudioBufferList* output) noexcept {
    // 1. Frame count from the first output buffer; anything out of range is skipped whole.
    if (!output || output->count == 0 || !output->buffers) return 0;
    const AudioBuffer& first = output->buffers[0];
    const std::uint32_t frameCount = first.byteSize / 4 / std::max(first.channelCount, 1u);
    if (frameCount < 1 || frameCount > static_cast<std::uint32_t>(kMaxFrames)) return 0;
    const int frames = static_cast<int>(frameCount);
    ScopedDenormalGuard denormals;

    // 2. This cycle's rack.
    const FXChainSnapshot& chain = fx.snapshot();
    const bool active = chain.isActive();

    // 3. Clear the bus and every output buffer.
    float* fxInL = fxInputLeft_.get();
    float* fxInR = fxInputRight_.get();
    std::memset(fxInL, 0, sizeof(float) * static_cast<std::size_t>(frames));
    std::memset(fxInR, 0, sizeof(float) * static_cast<std::size_t>(frames));
    for (std::uint32_t b = 0; b < output->count; ++b) {
        AudioBuffer& buf = output->buffers[b];
        if (buf.data) std::memset(buf.data, 0, buf.byteSize);
    }

    // 4. The interface outputs of this cycle.
    for (int i = 0; i < 4; ++i)
        destinations_[i] = outputBase_ + i < outputLimit_ ? channel(output, outputBase_ + i) : ChannelRef{};
    const bool pairPresent[2] = {destinations_[0].base && destinations_[1].base,
                                 destinations_[2].base && destinations_[3].base};

    // 5. Sources.
    float systemPeak = 0.0f;
    const float c = smoothingCoefficient_;
    const int routeCount = std::min(static_cast<int>(routes_.size()), kMaxRoutes);
    for (int i = 0; i < routeCount; ++i) {
        const SourceRoute& route = routes_[static_cast<std::size_t>(i)];
        const ChannelRef left = channel(input, route.inputChannel);
        const ChannelRef right = route.channelCount <= 1 ? left : channel(input, route.inputChannel + 1);
        if (!left.base || !right.base) continue;

        SourceState& cells = shared.sources[static_cast<std::size_t>(i)];
        SourceMix m;
        m.inL = left.base;
        m.inR = right.base;
        m.strideL = left.stride;
        m.strideR = right.stride;
        m.toPair[0] = cells.sends[0].value() && pairPresent[0];
        m.toPair[1] = cells.sends[1].value() && pairPresent[1];
        const float target = cells.muted.value() ? 0.0f : cells.gain.value();
        m.panL = cells.panLeft.value();
        m.panR = cells.panRight.value();
        m.send = active ? fx.sourceSend[static_cast<std::size_t>(i)].value() : 0.0f;
        m.fxL = fxInL;
        m.fxR = fxInR;
        for (int d = 0; d < 4; ++d) m.dest[d] = destinations_[d];

        float pL = 0.0f, pR = 0.0f;
        float g = smoothedSourceGain_[i];
        g = g == target ? mixSource<false>(m, frames, g, target, c, pL, pR)
                        : mixSource<true>(m, frames, g, target, c, pL, pR);
        smoothedSourceGain_[i] = g;
        cells.peak[0].raiseTo(pL);
        cells.peak[1].raiseTo(pR);
        if (i == systemSourceIndex_) systemPeak = std::fmax(pL, pR);
    }

    // 6. Safety mute: open after the settle time once system audio plays, or at the deadline.
    bool muted = shared.safetyMuted.value();
    if (muted) {
        safetyFramesElapsed_ += frames;
        if (safetyFramesElapsed_ >= safetySettleFrames_ &&
            (systemPeak > 0.002f || safetyFramesElapsed_ >= safetyDeadlineFrames_)) {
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
            if (!(v > 0.0f) || !pairPresent[p]) continue;
            const ChannelRef L = destinations_[2 * p], R = destinations_[2 * p + 1];
            for (int k = 0; k < frames; ++k) {
                fxInL[k] += v * L.base[k * L.stride];
                fxInR[k] += v * R.base[k * R.stride];
            }
        }
        fxRack.process(fxInL, fxInR, frames, chain);
        float peakL = 0.0f, peakR = 0.0f;
        for (int k = 0; k < frames; ++k) {
            fxOutL[k] = fxInL[k];
            fxOutR[k] = fxInR[k];
            peakL = std::fmax(peakL, std::fabs(fxInL[k]));
            peakR = std::fmax(peakR, std::fabs(fxInR[k]));
        }
        fx.outputPeak[0].raiseTo(peakL);
        fx.outputPeak[1].raiseTo(peakR);
    } else {
        fxRack.silenceTaps(frames, chain);
    }

    // 8. Output pairs: gain x (return x effects output + dry x pair mix).
    for (int p = 0; p < 2; ++p) {
        if (!pairPresent[p]) continue;
        const ChannelRef L = destinations_[2 * p], R = destinations_[2 * p + 1];
        const float target = muted || shared.pairMuted[static_cast<std::size_t>(p)].value()
                                 ? 0.0f
                                 : shared.pairGain[static_cast<std::size_t>(p)].value();
        const float r = active ? fx.pairReturn[static_cast<std::size_t>(p)].value() : 0.0f;
        const float d = active && r > 0.0f ? fx.pairDry[static_cast<std::size_t>(p)].value() : 1.0f;
        const bool withReturn = r > 0.0f;
        float g = smoothedPairGain_[p];
        float peakL = 0.0f, peakR = 0.0f;
        for (int k = 0; k < frames; ++k) {
            const float retL = withReturn ? r * fxOutL[k] : 0.0f;
            const float retR = withReturn ? r * fxOutR[k] : 0.0f;
            g = g + c * (target - g);
            float& outL = L.base[k * L.stride];
            float& outR = R.base[k * R.stride];
            outL = g * (retL + d * outL);
            outR = g * (retR + d * outR);
            peakL = std::fmax(peakL, std::fabs(outL));
            peakR = std::fmax(peakR, std::fabs(outR));
        }
        smoothedPairGain_[p] = g;
        shared.channelPeak[static_cast<std::size_t>(2 * p)].raiseTo(peakL);
        shared.channelPeak[static_cast<std::size_t>(2 * p + 1)].raiseTo(peakR);
    }

    // 9. Spectrum feed: the mean of the pairs switched to it.
    const bool toSpectrum[2] = {shared.pairToSpectrum[0].value(), shared.pairToSpectrum[1].value()};
    const int n = int(toSpectrum[0]) + int(toSpectrum[1]);
    if (n == 0) {
        shared.spectrum.writeSilence(frames);
    } else {
        float* mix = spectrumMix_.get();
        std::memset(mix, 0, sizeof(float) * static_cast<std::size_t>(frames));
        const float scale = 0.5f / static_cast<float>(n);
        for (int p = 0; p < 2; ++p) {
            if (!toSpectrum[p] || !pairPresent[p]) continue;
            const ChannelRef L = destinations_[2 * p], R = destinations_[2 * p + 1];
            for (int k = 0; k < frames; ++k) mix[k] += scale * (L.base[k * L.stride] + R.base[k * R.stride]);
        }
        shared.spectrum.write(mix, frames);
    }
    return 0;
}

} // namespace vessik
