#pragma once

#include <filesystem>
#include <optional>

namespace vessik {

// One running instance per user: an exclusive lock on a file in the user's runtime folder.
// The kernel drops the lock with the process, so a crashed instance never leaves it stuck.
class SingleInstanceLock {
public:
    // $XDG_RUNTIME_DIR when it is set, else a private folder of this user under the
    // temporary directory.
    static std::filesystem::path defaultPath();
    // The lock, or nothing when another process holds it (or the file cannot be opened).
    static std::optional<SingleInstanceLock> acquire(const std::filesystem::path& path);

    SingleInstanceLock(SingleInstanceLock&& other) noexcept;
    SingleInstanceLock& operator=(SingleInstanceLock&&) = delete;
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    ~SingleInstanceLock();

private:
    explicit SingleInstanceLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

} // namespace vessik
