/*
 * Runs a stereo bus through up to four effect slots in series and hands the rack from the
 * publishing thread to the render thread. FXState stores a snapshot under a lock and then raises a
 * version, which the render side compares with its own before refreshing its cached copy. FXChain
 * remembers the device kind last seen in each slot, so a unit coming into use starts from cleared
 * state.
 */
#include "Audio/FXChain.hpp"

namespace vessik {

FXChain::FXChain() = default;

void FXChain::prepare(double sampleRate) {
    const float rate = static_cast<float>(sampleRate);
    for (int i = 0; i < kSlots; ++i) {
        reverbs_[i].prepare(rate);
        delays_[i].prepare(rate);
        eqs_[i].prepare(rate);
    }
    previousKinds_.fill(std::nullopt);
    previousCount_ = 0;
}

void FXChain::reset() {
    for (int i = 0; i < kSlots; ++i) {
        reverbs_[i].reset();
        delays_[i].reset();
        eqs_[i].reset();
    }
}

void FXChain::resetSlot(int i) noexcept {
    reverbs_[i].reset();
    delays_[i].reset();
    eqs_[i].reset();
}

void FXChain::process(float* left, float* right, int frames, const FXChainSnapshot& chain) noexcept {
    const int n = chain.count;
    for (int i = 0; i < n; ++i) {
        const FXDeviceSettings& d = chain.slots[static_cast<std::size_t>(i)];
        // An empty entry differs from every kind, so the first cycle after prepare, or after a
        // slot was dropped, also resets the unit.
        if (previousKinds_[i] != d.kind) {
            previousKinds_[i] = d.kind;
            switch (d.kind) {
            case FXDeviceKind::reverb: reverbs_[i].reset(); break;
            case FXDeviceKind::delay: delays_[i].reset(); break;
            case FXDeviceKind::eq: eqs_[i].reset(); break;
            case FXDeviceKind::analyzer: break;
            }
        }
        switch (d.kind) {
        case FXDeviceKind::analyzer:
            if (d.enabled) {
                // The mono mix goes into the tap in chunks, through a small stack buffer.
                float mono[256];
                for (int start = 0; start < frames; start += 256) {
                    // The last chunk takes the remainder: 600 frames go out as 256, 256 and 88.
                    const int len = frames - start < 256 ? frames - start : 256;
                    for (int j = 0; j < len; ++j) mono[j] = (left[start + j] + right[start + j]) * 0.5f;
                    taps[i].write(mono, len);
                }
            } else {
                taps[i].writeSilence(frames);
            }
            break;
        case FXDeviceKind::reverb:
            if (d.enabled) reverbs_[i].process(left, right, left, right, frames, d.reverb);
            break;
        case FXDeviceKind::delay:
            if (d.enabled) delays_[i].process(left, right, frames, d.delay);
            break;
        case FXDeviceKind::eq:
            if (d.enabled) eqs_[i].process(left, right, frames, d.eq);
            break;
        }
    }
    // Slots that left the rack are cleared and forgotten: going from 3 devices to 1 resets slots 1
    // and 2.
    for (int i = n; i < previousCount_; ++i) {
        resetSlot(i);
        previousKinds_[i] = std::nullopt;
    }
    previousCount_ = n;
}

void FXChain::silenceTaps(int frames, const FXChainSnapshot& chain) noexcept {
    for (int i = 0; i < chain.count; ++i)
        if (chain.slots[static_cast<std::size_t>(i)].kind == FXDeviceKind::analyzer)
            taps[i].writeSilence(frames);
}

void FXState::publish(std::span<const FXDeviceSettings> rack) { publish(FXChainSnapshot(rack)); }

void FXState::publish(const FXChainSnapshot& snapshot) {
    {
        std::lock_guard guard(storageLock_);
        storage_ = snapshot;
    }
    // Raised only after the store; the other way round, a reader could record the new version with
    // the old rack and miss the change.
    version_.fetch_add(1, std::memory_order_release);
}

const FXChainSnapshot& FXState::snapshot() noexcept {
    const std::uint64_t v = version_.load(std::memory_order_acquire);
    // A failed try_lock leaves renderVersion_ behind, so the next call tries again. If a publish
    // lands after the version was loaded, the copy is newer than v and is merely taken once more.
    if (v != renderVersion_ && storageLock_.try_lock()) {
        renderCache_ = storage_;
        renderVersion_ = v;
        storageLock_.unlock();
    }
    return renderCache_;
}

} // namespace vessik
