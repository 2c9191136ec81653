#pragma once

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

} // namespace vessik
