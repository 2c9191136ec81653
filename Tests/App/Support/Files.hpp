#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace vessik::testing {

// The whole file as it lies on disk (empty when it cannot be opened).
inline std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The names in a folder, sorted, so a stray file beside the settings shows in a failure.
inline std::vector<std::string> entries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Why this process cannot give a file to another user (uid 65534), which only root or a holder
// of CAP_CHOWN may; empty when it can. Tests that plant another user's folder skip with it.
inline std::string whyNoFileForAnotherUser() {
    std::string probe = (std::filesystem::temp_directory_path() / "vessik-chown-XXXXXX").string();
    const int fd = ::mkstemp(probe.data());
    if (fd < 0) return std::string("no file to try chown on: ") + std::strerror(errno);
    const bool given = ::fchown(fd, 65534, 65534) == 0;
    const int error = errno;
    ::close(fd);
    ::unlink(probe.c_str());
    if (given) return {};
    return std::string("planting another user's folder needs chown to uid 65534, which is not "
                       "permitted here (") +
           std::strerror(error) + "); run as root to include this case";
}

} // namespace vessik::testing
