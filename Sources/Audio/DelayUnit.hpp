#pragma once

#include "Audio/DSP.hpp"
#include "Audio/JSONCoding.hpp"

namespace vessik {

// The DL1 delay's stored setting. It has no clamp of its own: the settings and the effects
// snapshot hold each field to its range before the unit sees it.
struct DelayParameters {
    float timeMs = 375.0f;  // 5 .. 2000
    float feedback = 0.35f; // 0 .. 0.95
    bool pingPong = true;   // feedback crosses between the channels
    float dampHz = 7000.0f; // 200 .. 18000, low-pass in the feedback path
    float level = 0.8f;     // 0 .. 1
    float pan = 0.0f;       // -1 (left) .. 1 (right)

    bool operator==(const DelayParameters&) const = default;
};

// Missing keys and non-finite numbers give the field's default; a wrong type throws.
Json toJson(const DelayParameters& parameters);
void fromJson(const Json& j, DelayParameters& out);

// Stereo delay with a gliding time and damped, optionally ping-pong feedback. It outputs the
// wet signal only, in place. prepare and reset run on the main thread while no render
// callback is installed; process runs on the render thread and never allocates.
class DelayUnit {
public:
    // 4.2 s at 48 kHz, so the longest time fits at 96 kHz.
    static constexpr std::int64_t kLineCapacity = 201600;

    DelayUnit();
    DelayUnit(const DelayUnit&) = delete;
    DelayUnit& operator=(const DelayUnit&) = delete;

    void prepare(float sampleRate);
    // Clears the signal but keeps the cached setting, so the time glides up from one sample.
    void reset();
    void process(float* left, float* right, int frames, const DelayParameters& parameters) noexcept;

    // The current delay in samples.
    float glidedTime() const noexcept { return glidedTime_; }

private:
    template <bool PingPong>
    void settled(float* left, float* right, int frames, float delay, float feedback, float gainLeft,
                 float gainRight, OnePoleLowpass& dampLeft, OnePoleLowpass& dampRight) noexcept;

    DelayLine left_;
    DelayLine right_;
    OnePoleLowpass dampLeft_;
    OnePoleLowpass dampRight_;
    float sampleRate_ = 48000.0f;
    float glidedTime_ = 0.0f;
    float glideCoefficient_ = 0.0005f;
    DelayParameters cached_;
    bool cacheValid_ = false;
};

} // namespace vessik
