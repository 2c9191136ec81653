#pragma once

#include "Audio/DelayUnit.hpp"
#include "Audio/EQUnit.hpp"
#include "Audio/JSONCoding.hpp"
#include "Audio/Reverb.hpp"
#include "Audio/UUID.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace vessik {

enum class FXDeviceKind : std::uint8_t { reverb, delay, eq, analyzer };
inline constexpr std::array<FXDeviceKind, 4> kAllFXDeviceKinds{
    FXDeviceKind::reverb, FXDeviceKind::delay, FXDeviceKind::eq, FXDeviceKind::analyzer};

enum class FXEditPage : std::uint8_t { reverb, eq, gate };

std::string_view textValue(FXDeviceKind kind) noexcept;
std::string_view textValue(FXEditPage page) noexcept;
// The device's name in the rack ("RV4 Advanced Reverb" ...).
std::string_view deviceName(FXDeviceKind kind) noexcept;

// One rack device. It keeps the parameters of every kind, so switching kinds loses nothing.
struct FXDeviceSettings {
    UUID id = UUID::random();
    FXDeviceKind kind = FXDeviceKind::reverb;
    bool enabled = true;
    FXParameters reverb{};
    DelayParameters delay{};
    EQParameters eq{};
    FXEditPage editPage = FXEditPage::reverb;
    bool expanded = true;

    FXDeviceSettings() = default;
    explicit FXDeviceSettings(FXDeviceKind k) : kind(k) {}

    bool operator==(const FXDeviceSettings&) const = default;
};

// The delay's ranges, applied wherever a delay record is brought into range (a value not a
// number becomes the field's default, so it can never reach the unit).
DelayParameters clamped(const DelayParameters& delay) noexcept;

// The render thread's fixed-size, clamped copy of the first four rack devices.
struct FXChainSnapshot {
    static constexpr int kSlots = 4;

    int count = 0;
    std::array<FXDeviceSettings, kSlots> slots{};

    FXChainSnapshot();
    explicit FXChainSnapshot(std::span<const FXDeviceSettings> rack);

    // True when at least one of the first `count` slots is enabled.
    bool isActive() const noexcept;

    bool operator==(const FXChainSnapshot&) const = default;
};

Json toJson(FXDeviceKind kind);
Json toJson(FXEditPage page);
Json toJson(const FXDeviceSettings& device);
void fromJson(const Json& j, FXDeviceKind& out);
void fromJson(const Json& j, FXEditPage& out);
void fromJson(const Json& j, UUID& out);
void fromJson(const Json& j, FXDeviceSettings& out);

} // namespace vessik
