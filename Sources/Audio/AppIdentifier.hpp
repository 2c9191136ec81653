#pragma once

#include <string_view>

namespace vessik {

// Reverse-domain identifier of the application: names the log subsystem, the settings
// folder and the aggregate device's UID.
inline constexpr std::string_view kApplicationIdentifier = "com.orva.vessik";

} // namespace vessik
