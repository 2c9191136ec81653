/*
 * Builds buffer lists for tests from a list of channel counts, keeping samples, buffer array and
 * list in one object. The list points into the other two, so it is valid only while the object
 * lives.
 */
#pragma once

#include "Platform/AudioBuffers.hpp"

#include <cstddef>
#include <vector>

namespace vessik::testing {

// Owns the samples and the buffer array of a hand-built buffer list. Each buffer is
// `channels` interleaved channels of `frames` samples.
class BufferSet {
public:
    BufferSet(std::vector<int> channelsPerBuffer, int frames, float fill = 0.0f) : frames_(frames) {
        for (int ch : channelsPerBuffer) samples_.emplace_back(static_cast<std::size_t>(ch * frames), fill);
        for (std::size_t b = 0; b < channelsPerBuffer.size(); ++b) {
            const auto ch = static_cast<std::uint32_t>(channelsPerBuffer[b]);
            // The size is in bytes: 2 channels of 512 frames make 1024 samples, or 4096 bytes.
            buffers_.push_back({ch, static_cast<std::uint32_t>(samples_[b].size() * sizeof(float)),
                                samples_[b].data()});
        }
        list_.count = static_cast<std::uint32_t>(buffers_.size());
        // Taken after the last push_back, since growing the vector could move the array.
        list_.buffers = buffers_.data();
    }
    // A copy's list would still point into the original's storage.
    BufferSet(const BufferSet&) = delete;
    BufferSet& operator=(const BufferSet&) = delete;

    AudioBufferList* list() { return &list_; }
    AudioBuffer& buffer(int b) { return buffers_[static_cast<std::size_t>(b)]; }
    int frames() const { return frames_; }

    // Channel `index` counted across all buffers, as the engine counts it.
    float& at(int index, int frame) {
        // With buffers of 2 and 4 channels, index 3 skips the first and becomes channel 1 of the
        // second, at sample frame * 4 + 1.
        for (auto& buf : buffers_) {
            const int n = static_cast<int>(buf.channelCount);
            if (index < n) return static_cast<float*>(buf.data)[frame * n + index];
            index -= n;
        }
        static float none = 0.0f;
        return none;
    }
    void setChannel(int index, float value) {
        for (int k = 0; k < frames_; ++k) at(index, k) = value;
    }
    template <class F> void generate(int index, F f) {
        for (int k = 0; k < frames_; ++k) at(index, k) = f(k);
    }

private:
    int frames_;
    std::vector<std::vector<float>> samples_;
    std::vector<AudioBuffer> buffers_;
    AudioBufferList list_{};
};

} // namespace vessik::testing
