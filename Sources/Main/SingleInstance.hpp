#pragma once

#include <QObject>
#include <QString>
#include <filesystem>
#include <optional>
#include <string>

class QLocalServer;

namespace vessik {

struct LockAttempt;

// One running instance per user: an exclusive lock on a file in the user's runtime folder.
// The kernel drops the lock with the process, so a crashed instance never leaves it stuck.
class SingleInstanceLock {
public:
    static constexpr const char* kFileName = "vessik.lock";

    // Where the lock and the raise socket live: $XDG_RUNTIME_DIR when it is set, else a folder
    // of this user under the temporary directory, made when missing (and, when others may
    // write to it, made private). Nothing when another user could change what is in it;
    // `error` then names it.
    static std::optional<std::filesystem::path> runtimeFolder(std::string& error);

    static LockAttempt acquire(const std::filesystem::path& path);

    SingleInstanceLock(SingleInstanceLock&& other) noexcept;
    SingleInstanceLock& operator=(SingleInstanceLock&&) = delete;
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    ~SingleInstanceLock();

private:
    explicit SingleInstanceLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

struct LockAttempt {
    std::optional<SingleInstanceLock> lock; // ours
    bool heldElsewhere = false;             // another instance runs
    std::string error;                      // neither: the file could not be made or locked
};

// How a later launch hands over to the running instance: the running one listens on a local
// socket beside its lock, and a later launch asks it there to bring its window to the front.
class RaiseChannel : public QObject {
    Q_OBJECT

public:
    static constexpr const char* kFileName = "vessik.socket";

    explicit RaiseChannel(QObject* parent = nullptr);
    ~RaiseChannel() override;

    // Listens at `path`, replacing what an earlier instance left there (the caller holds the
    // lock, so nobody else listens). False, with `error` set, when it cannot.
    bool listen(const std::filesystem::path& path, QString& error);
    // Asks the instance listening at `path` to raise its window; true once it has said it will.
    // Never waits long: a running instance that does not answer is left alone.
    static bool ask(const std::filesystem::path& path);

Q_SIGNALS:
    void raiseRequested();

private:
    QLocalServer* server_ = nullptr;
};

} // namespace vessik
