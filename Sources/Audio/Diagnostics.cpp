#include "Audio/Diagnostics.hpp"

#include "Audio/AppIdentifier.hpp"

#include <string>
#include <syslog.h>
#include <unistd.h>

namespace vessik::Diagnostics {

namespace {
struct SystemLogger {
    // openlog keeps the pointer, so the ident must live as long as the process.
    std::string ident{std::string(kApplicationIdentifier) + ".engine"};
    SystemLogger() { openlog(ident.c_str(), LOG_PID, LOG_USER); }
};

SystemLogger& logger() {
    static SystemLogger instance;
    return instance;
}
} // namespace

void log(std::string_view message) noexcept {
    try {
        std::string line;
        line.reserve(message.size() + 10);
        line.append("[vessik] ").append(message).push_back('\n');
        const char* p = line.data();
        std::size_t left = line.size();
        while (left > 0) {
            const ssize_t n = ::write(STDERR_FILENO, p, left);
            if (n <= 0) break;
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        logger();
        if (setlogmask(0) & LOG_MASK(LOG_NOTICE)) {
            const std::string text(message);
            syslog(LOG_NOTICE, "%s", text.c_str());
        }
    } catch (...) {
        // Logging must never take the caller down.
    }
}

} // namespace vessik::Diagnostics
