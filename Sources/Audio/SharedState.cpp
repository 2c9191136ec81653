#include "Audio/SharedState.hpp"

#include <atomic>

namespace vessik {

namespace {
// A reader may look at a slot while the writer overwrites it (it only feeds a display);
// relaxed atomic slots keep that a defined race and cost a plain store on every target.
inline void store(float* buf, std::uint64_t n, float v) noexcept {
    std::atomic_ref<float>(buf[n & SpectrumTap::kMask]).store(v, std::memory_order_relaxed);
}
} // namespace

SpectrumTap::SpectrumTap() : buffer_(new float[kCapacity]()) {}

void SpectrumTap::write(const float* samples, int count) noexcept {
    if (count <= 0) return;
    const std::uint64_t c = cursor_.load(std::memory_order_relaxed);
    float* buf = buffer_.get();
    for (int k = 0; k < count; ++k) store(buf, c + static_cast<std::uint64_t>(k), samples[k]);
    cursor_.store(c + static_cast<std::uint64_t>(count), std::memory_order_release);
}

void SpectrumTap::writeSilence(int count) noexcept {
    if (count <= 0) return;
    const std::uint64_t c = cursor_.load(std::memory_order_relaxed);
    float* buf = buffer_.get();
    for (int k = 0; k < count; ++k) store(buf, c + static_cast<std::uint64_t>(k), 0.0f);
    cursor_.store(c + static_cast<std::uint64_t>(count), std::memory_order_release);
}

bool SpectrumTap::readNewest(float* out, std::size_t count) const noexcept {
    const std::uint64_t c = cursor();
    if (count > kCapacity || c < count) return false;
    const float* buf = buffer_.get();
    const std::uint64_t first = c - count;
    for (std::size_t j = 0; j < count; ++j) out[j] = std::atomic_ref<float>(const_cast<float&>(buf[(first + j) & kMask]))
                     .load(std::memory_order_relaxed);
    return true;
}

} // namespace vessik
