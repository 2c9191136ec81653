#pragma once

#include <string_view>

namespace vessik::Diagnostics {

// The one log line writer: "[vessik] <message>\n" to standard error in one write, and the
// message to the system log. Main thread only; never fails to the caller.
void log(std::string_view message) noexcept;

} // namespace vessik::Diagnostics
