#pragma once

#include "Audio/DelayUnit.hpp"
#include "Audio/EQUnit.hpp"
#include "Audio/FXDeviceSettings.hpp"
#include "Audio/Reverb.hpp"
#include "Audio/SharedState.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>

namespace vessik {

// The effects rack on the render thread: four slots, each with one unit of every kind, of
// which the slot's device kind picks one. prepare and reset run on the main thread while no
// render callback is installed; process and silenceTaps run on the render thread only.
class FXChain {
public:
    static constexpr int kSlots = FXChainSnapshot::kSlots;

    FXChain();
    FXChain(const FXChain&) = delete;
    FXChain& operator=(const FXChain&) = delete;

    void prepare(double sampleRate);
    void reset();

    // Runs the rack in place on the bus, in rack order. Never allocates or waits.
    void process(float* left, float* right, int frames, const FXChainSnapshot& chain) noexcept;
    // For cycles without an enabled device: analyser slots get silence, nothing else runs.
    void silenceTaps(int frames, const FXChainSnapshot& chain) noexcept;

    std::array<SpectrumTap, kSlots> taps;

    // Inspection for tests and the model.
    const std::optional<FXDeviceKind>& previousKind(int slot) const { return previousKinds_[slot]; }
    int previousCount() const { return previousCount_; }
    ReverbEngine& reverb(int slot) { return reverbs_[slot]; }
    DelayUnit& delay(int slot) { return delays_[slot]; }
    EQUnit& eq(int slot) { return eqs_[slot]; }

private:
    void resetSlot(int slot) noexcept;

    std::array<ReverbEngine, kSlots> reverbs_;
    std::array<DelayUnit, kSlots> delays_;
    std::array<EQUnit, kSlots> eqs_;
    std::array<std::optional<FXDeviceKind>, kSlots> previousKinds_{};
    int previousCount_ = 0;
};

// The rack hand-over and the effects level cells. The main thread publishes under the lock;
// the render thread only ever tries it and keeps its previous copy when it is busy.
class FXState {
public:
    FXState() = default;
    FXState(const FXState&) = delete;
    FXState& operator=(const FXState&) = delete;

    // Main thread: store a snapshot of the rack and raise the version.
    void publish(std::span<const FXDeviceSettings> rack);
    void publish(const FXChainSnapshot& snapshot);

    // Render thread: this cycle's copy of the rack. Never waits.
    const FXChainSnapshot& snapshot() noexcept;

    std::uint64_t version() const noexcept { return version_.load(std::memory_order_acquire); }

    std::array<AtomicFloat, 8> sourceSend{};
    std::array<AtomicFloat, 2> pairSend{};
    std::array<AtomicFloat, 2> pairReturn{1.0f, 1.0f};
    std::array<AtomicFloat, 2> pairDry{1.0f, 1.0f};
    std::array<AtomicFloat, 2> outputPeak{};

    // For tests: hold the storage lock as a publish in progress would.
    std::mutex& storageLock() noexcept { return storageLock_; }

private:
    std::atomic<std::uint64_t> version_{0};
    FXChainSnapshot storage_{};
    std::mutex storageLock_;
    FXChainSnapshot renderCache_{};
    std::uint64_t renderVersion_ = 0;
};

} // namespace vessik
