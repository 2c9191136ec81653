#include "Main/SingleInstance.hpp"

#include "App/Settings.hpp"

#include <QLocalServer>
#include <QLocalSocket>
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

constexpr char kRaiseRequest[] = "raise\n";
constexpr char kRaiseAnswer[] = "raising\n";
constexpr int kAskMilliseconds = 2000;

} // namespace

std::optional<std::filesystem::path> SingleInstanceLock::runtimeFolder(std::string& error) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::filesystem::path folder;
    bool followLink = true;
    // The user's runtime folder is the session's, not ours to change; the fallback is ours.
    FolderUse use = FolderUse::shared;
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
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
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
    other.fd_ = -1;
}

SingleInstanceLock::~SingleInstanceLock() {
    if (fd_ >= 0) ::close(fd_);
}

RaiseChannel::RaiseChannel(QObject* parent) : QObject(parent) {}

RaiseChannel::~RaiseChannel() = default;

bool RaiseChannel::listen(const std::filesystem::path& path, QString& error) {
    const QString name = QString::fromStdString(path.string());
    delete server_;
    server_ = new QLocalServer(this);
    // Owner only, although the folder already keeps everybody else out.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(name);
    if (!server_->listen(name)) {
        error = server_->errorString();
        return false;
    }
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* peer = server_->nextPendingConnection()) {
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
                // One short request; anything longer or different is not ours to answer.
                if (peer->bytesAvailable() < static_cast<qint64>(sizeof kRaiseRequest - 1)) return;
                const QByteArray request = peer->read(sizeof kRaiseRequest - 1);
                if (request == kRaiseRequest) {
                    peer->write(kRaiseAnswer);
                    peer->flush();
                    Q_EMIT raiseRequested();
                }
                peer->disconnectFromServer();
            });
        }
    });
    return true;
}

bool RaiseChannel::ask(const std::filesystem::path& path) {
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(path.string()));
    if (!socket.waitForConnected(kAskMilliseconds)) return false;
    socket.write(kRaiseRequest);
    if (!socket.waitForBytesWritten(kAskMilliseconds)) return false;
    QByteArray answer;
    while (answer.size() < static_cast<qsizetype>(sizeof kRaiseAnswer - 1) &&
           socket.waitForReadyRead(kAskMilliseconds))
        answer += socket.read(static_cast<qint64>(sizeof kRaiseAnswer - 1) - answer.size());
    return answer == kRaiseAnswer;
}

} // namespace vessik
