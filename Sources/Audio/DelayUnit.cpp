/*
 * Replaces a stereo block with its delayed copy, and converts the delay's settings to and from
 * JSON. Changed settings first refresh the damping filters; then one of two loops runs, a
 * per-sample one while the delay time still glides and a piecewise one once it has stopped moving.
 * Both read the lines, low-pass the echo and write it back with the input, so they must stay equal
 * in arithmetic. A new sample rate has to go through prepare, because the glide speed and damping
 * depend on it.
 */
#include "Audio/DelayUnit.hpp"

#include <algorithm>
#include <numbers>

namespace vessik {

Json toJson(const DelayParameters& p) {
    return Json{{"timeMs", JSONCoding::encode(p.timeMs)},
                {"feedback", JSONCoding::encode(p.feedback)},
                {"pingPong", p.pingPong},
                {"dampHz", JSONCoding::encode(p.dampHz)},
                {"level", JSONCoding::encode(p.level)},
                {"pan", JSONCoding::encode(p.pan)}};
}

void fromJson(const Json& j, DelayParameters& out) {
    // Nothing of the caller's old value survives. pingPong passes no fallback below, so a missing
    // key relies on this assignment.
    const DelayParameters defaults;
    out = defaults;
    JSONCoding::decodeFinite(j, "timeMs", out.timeMs, defaults.timeMs);
    JSONCoding::decodeFinite(j, "feedback", out.feedback, defaults.feedback);
    JSONCoding::decode(j, "pingPong", out.pingPong);
    JSONCoding::decodeFinite(j, "dampHz", out.dampHz, defaults.dampHz);
    JSONCoding::decodeFinite(j, "level", out.level, defaults.level);
    JSONCoding::decodeFinite(j, "pan", out.pan, defaults.pan);
}

DelayUnit::DelayUnit() : left_(kLineCapacity), right_(kLineCapacity) {}

void DelayUnit::prepare(float sampleRate) {
    sampleRate_ = sampleRate;
    // The glide has a time constant of 30 ms, which is 1440 samples at 48 kHz and a coefficient of
    // about 0.0007.
    glideCoefficient_ = 1.0f - std::exp(-1.0f / (0.03f * sampleRate));
    // Makes the next process recompute the damping for the new rate and jump straight to its delay
    // time.
    cacheValid_ = false;
    reset();
}

void DelayUnit::reset() {
    left_.clear();
    right_.clear();
    dampLeft_.state = 0.0f;
    dampRight_.state = 0.0f;
    glidedTime_ = 0.0f;
}

// Expects a delay that stays fixed for the whole call. The channel crossing is a template
// argument, which keeps its branch out of the sample loop. The damping filters belong to the
// caller, which stores their state afterwards.
template <bool PingPong>
void DelayUnit::settled(float* left, float* right, int frames, float delay, float feedback,
                        float gainLeft, float gainRight, OnePoleLowpass& dampLeft,
                        OnePoleLowpass& dampRight) noexcept {
    // DelayLine::read's split of the delay, once for the call.
    const float longest = static_cast<float>(kLineCapacity - 2);
    const float d = delay > 1.0f ? std::min(delay, longest) : std::min(1.0f, longest);
    const auto whole = static_cast<std::int64_t>(d);
    // A delay of 18000.25 samples gives whole = 18000 and take = 0.25: three quarters of the newer
    // sample plus one quarter of the older.
    const float take = d - static_cast<float>(whole);
    const float keep = 1.0f - take;
    float* const bufferL = left_.data();
    float* const bufferR = right_.data();
    // Both lines are always written together, so they share the write position.
    std::int64_t w = left_.writeIndex();
    int done = 0;
    while (done < frames) {
        // Cut where an index wraps, so each piece walks plain pointers.
        const std::int64_t i1 = w - whole < 0 ? w - whole + kLineCapacity : w - whole;
        // The older sample sits one slot back, which from slot 0 is the last slot.
        const std::int64_t i2 = i1 == 0 ? kLineCapacity - 1 : i1 - 1;
        // With w = 100 and whole = 18000, i1 is 183700, so a piece ends after at most 17900
        // frames. Each term is at least 1, so the loop always advances.
        const int n = static_cast<int>(std::min<std::int64_t>(
            {frames - done, kLineCapacity - w, kLineCapacity - i1, kLineCapacity - i2}));
        const float* newerL = bufferL + i1;
        const float* olderL = bufferL + i2;
        const float* newerR = bufferR + i1;
        const float* olderR = bufferR + i2;
        float* writeL = bufferL + w;
        float* writeR = bufferR + w;
        float* outL = left + done;
        float* outR = right + done;
        // The frames must run in order, reading before writing: with a delay shorter than the
        // piece, a later read picks up a sample written earlier in this same loop.
        for (int t = 0; t < n; ++t) {
            const float dL = keep * newerL[t] + take * olderL[t];
            const float dR = keep * newerR[t] + take * olderR[t];
            dampLeft.process(PingPong ? dR : dL);
            dampRight.process(PingPong ? dL : dR);
            // outL still holds the input here, so this must precede the output store below. Level
            // and pan scale the output alone and leave the feedback untouched.
            writeL[t] = outL[t] + feedback * dampLeft.state;
            writeR[t] = outR[t] + feedback * dampRight.state;
            outL[t] = gainLeft * dL;
            outR[t] = gainRight * dR;
        }
        done += n;
        w += n;
        if (w == kLineCapacity) w = 0;
    }
    // The raw pointers bypass DelayLine::write, so the position has to be handed back for the next
    // call.
    left_.setWriteIndex(w);
    right_.setWriteIndex(w);
}

void DelayUnit::process(float* left, float* right, int frames,
                        const DelayParameters& parameters) noexcept {
    if (frames <= 0) return;
    if (!cacheValid_ || parameters != cached_) {
        dampLeft_.setCutoff(parameters.dampHz, sampleRate_);
        dampRight_.setCutoff(parameters.dampHz, sampleRate_);
        cached_ = parameters;
        if (!cacheValid_) {
            // No glide on first use.
            glidedTime_ = parameters.timeMs * sampleRate_ / 1000.0f;
            cacheValid_ = true;
        }
    }

    // 375 ms at 48 kHz is 18000 samples. The floor of one sample matches the shortest delay the
    // lines can read.
    const float target = std::max(parameters.timeMs * sampleRate_ / 1000.0f, 1.0f);
    const float pan = std::min(std::max(parameters.pan, -1.0f), 1.0f);
    // Maps pan -1 .. 1 to 0 .. pi/2, so the squares of the two gains keep a constant sum. Hard
    // left gives about 1.41 times the level on the left and 0 on the right.
    const float theta = (pan + 1.0f) * std::numbers::pi_v<float> / 4.0f;
    // 1.4142 rather than sqrt(2): a centred pan gives just under `level` on each side.
    const float gainLeft = parameters.level * std::cos(theta) * 1.4142f;
    const float gainRight = parameters.level * std::sin(theta) * 1.4142f;
    const float feedback = parameters.feedback;

    // Locals, so the stores to the caller's buffers cannot force the state through memory.
    float glided = glidedTime_;
    const float glide = glideCoefficient_;
    OnePoleLowpass dampLeft = dampLeft_;
    OnePoleLowpass dampRight = dampRight_;
    const bool pingPong = parameters.pingPong;
    // True once a step is too small to change the float. Near 18000 samples at 48 kHz that can
    // happen up to about 1.4 samples before the target, so the settled loop gets glided, not
    // target, and the read position does not jump.
    if (glided + (target - glided) * glide == glided) {
        // Settled: the glide no longer moves the time, so the read position is fixed for the
        // whole call and needs no per-sample arithmetic (same values as the gliding loop).
        if (pingPong)
            settled<true>(left, right, frames, glided, feedback, gainLeft, gainRight, dampLeft, dampRight);
        else
            settled<false>(left, right, frames, glided, feedback, gainLeft, gainRight, dampLeft, dampRight);
    } else {
        // Moves the time before each read. If the glide settles inside the block, this loop still
        // finishes it.
        for (int i = 0; i < frames; ++i) {
            glided += (target - glided) * glide;
            const float dL = left_.read(glided);
            const float dR = right_.read(glided);
            // Ping-pong swaps which line's echo feeds which side.
            dampLeft.process(pingPong ? dR : dL);
            dampRight.process(pingPong ? dL : dR);
            left_.write(left[i] + feedback * dampLeft.state);
            right_.write(right[i] + feedback * dampRight.state);
            left[i] = gainLeft * dL;
            right[i] = gainRight * dR;
        }
    }
    glidedTime_ = glided;
    dampLeft_ = dampLeft;
    dampRight_ = dampRight;
}

} // namespace vessik
