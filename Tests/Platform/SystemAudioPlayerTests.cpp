/*
 * Checks the generated system audio and the ready-made set of devices it plays into. The demo is
 * computed from a frame number, so the tests can work out a stretch of it directly, measure its
 * level and similarity, and compare what the player renders against it. The device tests look up
 * devices by UID, read a name and the controls, and step manual cycles to see the demo arrive at
 * the loopback's inputs only after the loopback becomes the default output.
 */
#include "Platform/BuiltInDeviceWorld.hpp"
#include "Platform/SystemAudioPlayer.hpp"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <vector>

using namespace vessik;

namespace {

constexpr double kRate = 48000.0;

// Calls the static demoFrame once per frame and keeps one channel, so the result is a reference
// that does not depend on a player's position.
std::vector<float> demo(std::uint64_t from, std::size_t frames, bool left = true) {
    std::vector<float> out(frames);
    for (std::size_t k = 0; k < frames; ++k) {
        float l = 0, r = 0;
        SystemAudioPlayer::demoFrame(from + k, kRate, l, r);
        out[k] = left ? l : r;
    }
    return out;
}

// Root mean square of a stretch of x. The stretch must lie inside x, and count must be above zero
// because it is the divisor.
double rms(const std::vector<float>& x, std::size_t from, std::size_t count) {
    double sum = 0;
    for (std::size_t k = from; k < from + count; ++k)
        sum += double(x[k]) * x[k];
    return std::sqrt(sum / double(count));
}

TEST(SystemAudioPlayer, TheDemoIsAudibleAndNeverClips) {
    const auto loop = demo(0, 10 * 48000);
    // The comparison ignores sign, so the element found may be a negative trough; the outer abs
    // turns it into the peak level.
    const float peak = std::abs(*std::max_element(
        loop.begin(), loop.end(), [](float a, float b) { return std::abs(a) < std::abs(b); }));
    EXPECT_GT(peak, 0.1f);
    EXPECT_LT(peak, 0.9f);
    EXPECT_GT(rms(loop, 0, loop.size()), 0.02);
}

// A bare tone has a flat level and one shape throughout; music has beats and chord changes.
TEST(SystemAudioPlayer, TheDemoHasABeatAndChangingChords) {
    const auto loop = demo(0, 10 * 48000);
    const std::size_t window = 480; // 10 ms
    double loudest = 0, quietest = 1e9;
    for (std::size_t w = 0; w + window <= loop.size(); w += window) {
        loudest = std::max(loudest, rms(loop, w, window));
        quietest = std::min(quietest, rms(loop, w, window));
    }
    EXPECT_GT(loudest, 4 * quietest) << "no pulse in the level";

    // The same beat position in the first and second bar sounds different (another chord).
    const std::size_t bar = 120000, at = 30000, n = 4800;
    // At 48 kHz the bar is 2.5 s, the offset 0.625 s and the stretch 0.1 s. The sum of products
    // over the root of both energies is 1 for identical stretches and near 0 for unrelated ones,
    // so a value below 0.9 shows a different waveform, whatever the loudness.
    double same = 0, a2 = 0, b2 = 0;
    for (std::size_t k = 0; k < n; ++k) {
        same += double(loop[at + k]) * loop[bar + at + k];
        a2 += double(loop[at + k]) * loop[at + k];
        b2 += double(loop[bar + at + k]) * loop[bar + at + k];
    }
    EXPECT_LT(std::abs(same) / std::sqrt(a2 * b2), 0.9);
    EXPECT_NE(demo(1000, 64, true), demo(1000, 64, false)) << "the chord notes sit apart in stereo";
}

TEST(SystemAudioPlayer, RenderingContinuesWhereTheLastCycleEnded) {
    SystemAudioPlayer player;
    player.play(SystemAudioPlayer::Programme::demo);
    // Starts at zero because render adds to what the buffers hold. The two calls of 128 frames
    // must together equal frames 0 to 255, so the second has to continue at 128.
    std::vector<float> l(256, 0.0f), r(256, 0.0f);
    player.render(l.data(), r.data(), 128, kRate);
    player.render(l.data() + 128, r.data() + 128, 128, kRate);
    EXPECT_EQ(l, demo(0, 256, true));
    EXPECT_EQ(r, demo(0, 256, false));

    player.play(SystemAudioPlayer::Programme::silence);
    std::vector<float> quiet(64, 0.5f);
    // The right channel is null here, and the 0.5 already in the left one must survive.
    player.render(quiet.data(), nullptr, 64, kRate);
    EXPECT_EQ(quiet, std::vector<float>(64, 0.5f)) << "adds nothing";
}

TEST(BuiltInDeviceWorld, HoldsTheSpeakersTheLoopbackAndTheInterface) {
    ManualMainQueue queue;
    auto world = BuiltInDeviceWorld::make(queue, IOClock::manual);
    const auto speakers = world->deviceWithUID(BuiltInDeviceWorld::kSpeakersUID);
    const auto loop = world->deviceWithUID(BuiltInDeviceWorld::kLoopbackUID);
    const auto studio = world->deviceWithUID(BuiltInDeviceWorld::kInterfaceUID);
    ASSERT_TRUE(speakers && loop && studio);
    EXPECT_EQ(world->defaultOutputDevice(), *speakers);
    EXPECT_EQ(world->systemAudio().programme(), SystemAudioPlayer::Programme::demo);

    AudioStringRef name = nullptr;
    std::uint32_t size = sizeof name;
    ASSERT_EQ(world->getPropertyData(*loop, {kAudioObjectPropertyName}, size, &name), 0);
    EXPECT_EQ(audioStringView(name), "BlackHole 2ch");
    audioStringRelease(name);

    bool settable = false;
    const AudioPropertyAddress mainVolume{kAudioDevicePropertyVolumeScalar,
                                          kAudioObjectPropertyScopeOutput, 0};
    ASSERT_EQ(world->isPropertySettable(*loop, mainVolume, settable), 0);
    EXPECT_TRUE(settable);
    EXPECT_TRUE(world->hasProperty(
        *loop, {kAudioDevicePropertyVolumeDecibels, kAudioObjectPropertyScopeOutput, 0}));
    for (std::uint32_t channel = 1; channel <= 4; ++channel) {
        for (AudioPropertySelector s :
             {kAudioDevicePropertyVolumeScalar, kAudioDevicePropertyMute}) {
            settable = false;
            ASSERT_EQ(world->isPropertySettable(
                          *studio, {s, kAudioObjectPropertyScopeOutput, channel}, settable),
                      0);
            EXPECT_TRUE(settable);
        }
    }
}

// Routing the system's output into the loopback makes the demo appear on its inputs.
TEST(BuiltInDeviceWorld, TheDemoPlaysIntoTheLoopbackOnceItIsTheDefaultOutput) {
    ManualMainQueue queue;
    auto world = BuiltInDeviceWorld::make(queue, IOClock::manual);
    const AudioObjectID loop = *world->deviceWithUID(BuiltInDeviceWorld::kLoopbackUID);
    struct Heard {
        double energy = 0;
        // An IO proc is a plain function pointer and cannot capture, so the running sum is reached
        // through the client pointer.
        static int proc(std::uint32_t, const AudioTimeStamp*, const AudioBufferList* in,
                        const AudioTimeStamp*, AudioBufferList*, const AudioTimeStamp*, void* c) {
            const auto* s = static_cast<const float*>(in->buffers[0].data);
            for (std::uint32_t k = 0; k < in->buffers[0].byteSize / 4; ++k)
                static_cast<Heard*>(c)->energy += double(s[k]) * s[k];
            return 0;
        }
    } heard;
    AudioIOProcID proc = 0;
    world->createIOProcID(loop, &Heard::proc, &heard, proc);
    world->startDevice(loop, proc);
    world->runCycles(20);
    // The check is for exact zero: energy is a sum of squares, so positive and negative samples
    // cannot cancel out and hide a leak of the demo.
    EXPECT_EQ(heard.energy, 0.0);
    world->setDefaultOutputDevice(loop);
    world->runCycles(20);
    EXPECT_GT(heard.energy, 0.0);
}

} // namespace
