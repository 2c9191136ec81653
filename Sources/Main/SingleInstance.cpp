#include "Main/SingleInstance.hpp"

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vessik {

std::filesystem::path SingleInstanceLock::defaultPath() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime && std::filesystem::path(runtime).is_absolute())
        return std::filesystem::path(runtime) / "vessik.lock";
    // A folder only this user may enter, so nobody else can plant the lock file beforehand.
    const auto folder = std::filesystem::temp_directory_path() / ("vessik-" + std::to_string(getuid()));
    ::mkdir(folder.c_str(), 0700);
    return folder / "vessik.lock";
}

std::optional<SingleInstanceLock> SingleInstanceLock::acquire(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::nullopt;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    return SingleInstanceLock(fd);
}

SingleInstanceLock::SingleInstanceLock(SingleInstanceLock&& other) noexcept : fd_(other.fd_) {
    other.fd_ = -1;
}

SingleInstanceLock::~SingleInstanceLock() {
    if (fd_ >= 0) ::close(fd_);
}

} // namespace vessik
