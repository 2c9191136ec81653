#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vessik {

// A 128-bit identifier held inline, so records that carry one copy without allocating.
struct UUID {
    std::array<std::uint8_t, 16> bytes{};

    static UUID random();                                   // version 4
    static std::optional<UUID> parse(std::string_view text); // the 36-character form, any case
    std::string string() const;                             // upper-case 36-character form

    bool operator==(const UUID&) const = default;
};

} // namespace vessik
