#pragma once

#include <QObject>
#include <QString>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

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
// socket beside its lock, and a later launch asks it there to bring its window to the front,
// handing on the activation token its launcher gave it (a Wayland desktop lets a window come
// forward only with one).
class RaiseChannel : public QObject {
    Q_OBJECT

public:
    static constexpr const char* kFileName = "vessik.socket";
    static constexpr std::size_t kMaxTokenLength = 255;

    // The launcher's token of this process (XDG_ACTIVATION_TOKEN, else DESKTOP_STARTUP_ID);
    // empty when there is none or it is not one.
    static std::string launchActivationToken();
    // Another process's word: printable ASCII without spaces, kMaxTokenLength at most.
    static bool isActivationToken(std::string_view token);

    explicit RaiseChannel(QObject* parent = nullptr);
    ~RaiseChannel() override;

    // Listens at `path`, replacing what an earlier instance left there (the caller holds the
    // lock, so nobody else listens). False, with `error` set, when it cannot.
    bool listen(const std::filesystem::path& path, QString& error);
    // Asks the instance listening at `path` to raise its window, with `activationToken` when
    // it is one; true once it has said it will. Never waits long: a running instance that does
    // not answer is left alone.
    static bool ask(const std::filesystem::path& path, const std::string& activationToken = {});

Q_SIGNALS:
    // `activationToken` is empty when the later launch had none.
    void raiseRequested(const QString& activationToken);

private:
    QLocalServer* server_ = nullptr;
};

} // namespace vessik
