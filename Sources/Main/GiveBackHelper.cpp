#include "Main/GiveBackHelper.hpp"

#include "App/AppModel.hpp"
#include "App/Scheduler.hpp"
#include "App/Settings.hpp"
#include "Audio/AppIdentifier.hpp"
#include "Audio/Diagnostics.hpp"
#include "Platform/MainQueue.hpp"
#if VESSIK_HAVE_PIPEWIRE
#include "Platform/PipeWireDeviceWorld.hpp"
#endif

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace vessik {
namespace {

// Where the helper finds its end of the socket.
constexpr int kSocketFd = 3;
constexpr char kShutDownRan = 'q';
constexpr auto kLockRetry = std::chrono::milliseconds(20);
constexpr auto kReapWait = std::chrono::milliseconds(500);

std::optional<SingleInstanceLock> lockWithin(const std::filesystem::path& path,
                                             std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        LockAttempt attempt = SingleInstanceLock::acquire(path);
        if (attempt.lock || !attempt.heldElsewhere) return std::move(attempt.lock);
        if (std::chrono::steady_clock::now() >= end) return std::nullopt;
        std::this_thread::sleep_for(kLockRetry);
    }
}

// The helper's two locks while it gives back: members go in the reverse order of their
// declaration, so the instance lock is let go of before the give-back lock.
struct HelpersLocks {
    SingleInstanceLock underWay;
    SingleInstanceLock instance;
};

} // namespace

std::unique_ptr<GiveBackHelper> GiveBackHelper::start(std::string& error, const char* binary) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        error = std::string("no socket for the give-back helper: ") + std::strerror(errno);
        return nullptr;
    }
    // The helper's end goes to a fixed number; a dup2 onto itself would keep close-on-exec.
    if (ends[0] == kSocketFd) {
        const int moved = ::fcntl(ends[0], F_DUPFD_CLOEXEC, kSocketFd + 1);
        ::close(ends[0]);
        ends[0] = moved;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[0], kSocketFd);
    // Nothing else of the mixer's: no display connection, no terminal, no server socket.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions, kSocketFd + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A session of its own, so that what ends the mixer's terminal or group leaves it alone.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int s : {SIGHUP, SIGINT, SIGTERM, SIGPIPE})
        sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    char name[] = "vessik";
    char argument[64];
    std::strncpy(argument, kArgument, sizeof argument - 1);
    argument[sizeof argument - 1] = '\0';
    char* argv[] = {name, argument, nullptr};
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, binary, &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(ends[0]);
    if (failed != 0) {
        ::close(ends[1]);
        error = std::string("the give-back helper did not start: ") + std::strerror(failed);
        return nullptr;
    }
    return std::unique_ptr<GiveBackHelper>(new GiveBackHelper(ends[1], pid));
}

GiveBackHelper::~GiveBackHelper() {
    if (socket_ >= 0) ::close(socket_);
}

void GiveBackHelper::shutDownRan() {
    if (socket_ < 0) return;
    // A helper already gone is no reason to fail the shut-down.
    [[maybe_unused]] const auto sent = ::send(socket_, &kShutDownRan, 1, MSG_NOSIGNAL);
    ::close(socket_);
    socket_ = -1;
    // It leaves at once; reaped here, it leaves nothing behind either.
    const auto end = std::chrono::steady_clock::now() + kReapWait;
    while (::waitpid(pid_, nullptr, WNOHANG) == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

int GiveBackHelper::run() {
    // Spawned through /proc/self/exe, it would show as "exe".
    ::prctl(PR_SET_NAME, kProcessName, 0, 0, 0);
    char word = 0;
    ssize_t n = 0;
    do {
        n = ::read(kSocketFd, &word, 1);
    } while (n < 0 && errno == EINTR);
    ::close(kSocketFd);
    if (n == 1 && word == kShutDownRan) return 0;

    // The mixer ended without its shut-down.
    std::string error;
    const auto runtime = SingleInstanceLock::runtimeFolder(error);
    if (!runtime) return 1;
    const auto turn = GiveBackHandshake{*runtime}.helperGivesBack([] {
#if VESSIK_HAVE_PIPEWIRE
        ManualMainQueue queue;
        std::unique_ptr<PipeWireDeviceWorld> world = PipeWireDeviceWorld::connect(queue);
        if (!world) return; // the server is away: the next launch gives it back
        AudioObjectService* previous = setAudioObjectService(world.get());
        {
            ManualScheduler scheduler;
            const auto folder = SettingsStore::configurationFolder(kApplicationIdentifier);
            AppModel model(AppEnvironment{queue, scheduler, [] { return false; }},
                           SettingsStore::inFolder(folder, SettingsStore::kFileName));
            if (const std::optional<std::string> given = model.giveBackAfterUncleanEnd())
                Diagnostics::log(
                    given->empty()
                        ? "the mixer ended without its shut-down; nothing on record could go back yet"
                        : "the mixer ended without its shut-down; given back: " + *given);
            queue.drain();
        }
        setAudioObjectService(previous);
        world.reset(); // after what was set has reached the server
#endif
    });
    return turn == GiveBackHandshake::HelpersTurn::notTaken ? 1 : 0;
}

GiveBackHandshake::HelpersTurn
GiveBackHandshake::helperGivesBack(const std::function<void()>& giveBack) const {
    std::optional<SingleInstanceLock> underWay =
        lockWithin(runtimeFolder / kUnderWayFileName, helperLockWait);
    if (!underWay) return HelpersTurn::notTaken;
    std::optional<SingleInstanceLock> instance =
        lockWithin(runtimeFolder / SingleInstanceLock::kFileName, helperLockWait);
    if (!instance) return HelpersTurn::aMixerRuns;
    const HelpersLocks held{std::move(*underWay), std::move(*instance)};
    giveBack();
    return HelpersTurn::givenBack;
}

LockAttempt
GiveBackHandshake::launchTakesTheLock(const std::function<bool()>& aMixerAnswered) const {
    const std::filesystem::path lockPath = runtimeFolder / SingleInstanceLock::kFileName;
    LockAttempt first = SingleInstanceLock::acquire(lockPath);
    if (!first.heldElsewhere || aMixerAnswered()) return first;
    // The raise may have taken its time: the state from before it is read again.
    const auto end = std::chrono::steady_clock::now() + launchWait;
    for (;;) {
        const bool underWay = giveBackIsUnderWay();
        LockAttempt attempt = SingleInstanceLock::acquire(lockPath);
        if (!attempt.heldElsewhere || !underWay || std::chrono::steady_clock::now() >= end)
            return attempt;
        std::this_thread::sleep_for(kLockRetry);
    }
}

bool GiveBackHandshake::giveBackIsUnderWay() const {
    return SingleInstanceLock::acquire(runtimeFolder / kUnderWayFileName).heldElsewhere;
}

} // namespace vessik
