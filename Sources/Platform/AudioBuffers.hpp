#pragma once

#include <cstddef>
#include <cstdint>

namespace vessik {

// One buffer of a device's IO cycle: `channelCount` interleaved channels of 32-bit float
// samples, `byteSize` bytes in all. `data` may be null (a stream with no data this cycle).
struct AudioBuffer {
    std::uint32_t channelCount = 0;
    std::uint32_t byteSize = 0;
    void* data = nullptr;
};

// The buffers of one direction of an IO cycle, in stream order. The list does not own them.
struct AudioBufferList {
    std::uint32_t count = 0;
    AudioBuffer* buffers = nullptr;
};

// A stream configuration read as property data is one flat block: the list header followed
// by its `count` buffers, with `buffers` pointing just past the header (data pointers null).
// The block must stay where it was filled in.
inline constexpr std::size_t audioBufferListByteSize(std::uint32_t count) noexcept {
    return sizeof(AudioBufferList) + count * sizeof(AudioBuffer);
}

// When an IO cycle happens: the cycle's first frame on the device's sample clock, and the
// monotonic host time in nanoseconds.
struct AudioTimeStamp {
    double sampleTime = 0.0;
    std::uint64_t hostTime = 0;
};

} // namespace vessik
