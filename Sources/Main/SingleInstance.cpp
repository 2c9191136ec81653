/*
 * Keeps one mixer per user and lets a later launch reach it. Both the lock file and the raise
 * socket lie in the folder runtimeFolder() settles on, so that call comes first; acquire() then
 * tries the lock once, without waiting, and leaves retries to its callers. The holder calls
 * listen(), whose replies run from the event loop, while a launch that finds the lock taken calls
 * ask(), which blocks for a short time and needs no running event loop.
 */
#include "Main/SingleInstance.hpp"

#include "App/Settings.hpp"

#include <QLocalServer>
#include <QLocalSocket>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vessik {
namespace {

// "raise", or "raise TOKEN", and a newline.
constexpr char kRaiseRequest[] = "raise";
constexpr char kRaiseAnswer[] = "raising\n";
constexpr int kAskMilliseconds = 2000;
// 5 for the verb, 1 for the space, 255 for the token and 1 for the newline: 262 bytes.
constexpr qint64 kMaxRequestLength = (sizeof kRaiseRequest - 1) + 1 + RaiseChannel::kMaxTokenLength + 1;

// The token a request carries; nothing when it is not a request.
std::optional<std::string> requestedToken(const QByteArray& line) {
    const std::string_view text(line.constData(), static_cast<std::size_t>(line.size()));
    const std::string_view verb = kRaiseRequest;
    if (!text.starts_with(verb) || !text.ends_with('\n')) return std::nullopt;
    // "raise abc\n" has 10 characters, so rest is the 4 after the verb, " abc". The checks above
    // guarantee at least 6, so the length cannot wrap below zero.
    const std::string_view rest = text.substr(verb.size(), text.size() - verb.size() - 1);
    // An empty token still counts as a request, unlike nullopt.
    if (rest.empty()) return std::string();
    if (rest.front() != ' ' || !RaiseChannel::isActivationToken(rest.substr(1))) return std::nullopt;
    return std::string(rest.substr(1));
}

} // namespace

std::optional<std::filesystem::path> SingleInstanceLock::runtimeFolder(std::string& error) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::filesystem::path folder;
    bool followLink = true;
    // The user's runtime folder is the session's, not ours to change; the fallback is ours.
    FolderUse use = FolderUse::shared;
    // An empty or relative value counts as unset.
    if (runtime && *runtime && std::filesystem::path(runtime).is_absolute()) {
        folder = runtime;
    } else {
        std::error_code ec;
        std::filesystem::path temporary = std::filesystem::temp_directory_path(ec);
        if (ec) temporary = "/tmp";
        folder = temporary / ("vessik-" + std::to_string(::geteuid()));
        // In a folder every user can write to, a link in our folder's place could be swapped.
        followLink = false;
        use = FolderUse::own;
    }
    error = preparePrivateFolder(folder, followLink, use);
    if (!error.empty()) return std::nullopt;
    return folder;
}

LockAttempt SingleInstanceLock::acquire(const std::filesystem::path& path) {
    LockAttempt attempt;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        attempt.error = "vessik cannot open its lock file " + path.string() + ": " + std::strerror(errno);
        return attempt;
    }
    // flock belongs to the open file, not the process, so a second acquire() in the same process
    // is refused too.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // close() may overwrite errno.
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK)
            attempt.heldElsewhere = true;
        else
            attempt.error = "vessik cannot lock its lock file " + path.string() + ": " + std::strerror(error);
        return attempt;
    }
    attempt.lock.emplace(SingleInstanceLock(fd));
    return attempt;
}

SingleInstanceLock::SingleInstanceLock(SingleInstanceLock&& other) noexcept : fd_(other.fd_) {
    // Without this the moved-from object would close the descriptor and drop the lock its new
    // owner relies on.
    other.fd_ = -1;
}

SingleInstanceLock::~SingleInstanceLock() {
    // Closing drops the lock; the file stays for the next acquire().
    if (fd_ >= 0) ::close(fd_);
}

std::string RaiseChannel::launchActivationToken() {
    for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
        const char* value = std::getenv(name);
        // The first variable that is not empty decides: if it is malformed, the second is not
        // tried.
        if (value && *value) return isActivationToken(value) ? value : "";
    }
    return {};
}

bool RaiseChannel::isActivationToken(std::string_view token) {
    return !token.empty() && token.size() <= kMaxTokenLength &&
           std::all_of(token.begin(), token.end(), [](char c) { return c > ' ' && c <= '~'; });
}

RaiseChannel::RaiseChannel(QObject* parent) : QObject(parent) {}

RaiseChannel::~RaiseChannel() = default;

bool RaiseChannel::listen(const std::filesystem::path& path, QString& error) {
    const QString name = QString::fromStdString(path.string());
    delete server_;
    server_ = new QLocalServer(this);
    // Owner only, although the folder already keeps everybody else out.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket file left by a crashed instance would make listen() fail.
    QLocalServer::removeServer(name);
    if (!server_->listen(name)) {
        error = server_->errorString();
        return false;
    }
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* peer = server_->nextPendingConnection()) {
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
                // One short line; anything longer or different is not ours to answer.
                if (!peer->canReadLine() && peer->bytesAvailable() < kMaxRequestLength) return;
                const auto token = requestedToken(peer->readLine(kMaxRequestLength + 1));
                if (token) {
                    peer->write(kRaiseAnswer);
                    // Sent before the slots run, so the asker's wait does not depend on how long
                    // the raise takes.
                    peer->flush();
                    Q_EMIT raiseRequested(QString::fromStdString(*token));
                }
                peer->disconnectFromServer();
            });
        }
    });
    return true;
}

bool RaiseChannel::ask(const std::filesystem::path& path, const std::string& activationToken) {
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(path.string()));
    if (!socket.waitForConnected(kAskMilliseconds)) return false;
    std::string request = kRaiseRequest;
    // A malformed token is dropped and the plain request still goes out.
    if (isActivationToken(activationToken)) request += " " + activationToken;
    request += "\n";
    socket.write(request.data(), static_cast<qint64>(request.size()));
    if (!socket.waitForBytesWritten(kAskMilliseconds)) return false;
    QByteArray answer;
    // The 8 bytes may come in pieces; each wait has its own 2000 ms, and a timeout or hang-up
    // leaves a short answer that fails the comparison.
    while (answer.size() < static_cast<qsizetype>(sizeof kRaiseAnswer - 1) &&
           socket.waitForReadyRead(kAskMilliseconds))
        answer += socket.read(static_cast<qint64>(sizeof kRaiseAnswer - 1) - answer.size());
    return answer == kRaiseAnswer;
}

} // namespace vessik
