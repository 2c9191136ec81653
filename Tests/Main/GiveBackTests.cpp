// The helper that gives back what a mixer left borrowed, and the two locks it shares with a
// launch: it gives back only while it holds both, never while a mixer holds the instance
// lock, lets go of them in the order a waiting launch relies on, and a clean end leaves it
// nothing to do.

#include "App/Support/Files.hpp"
#include "Main/GiveBackHelper.hpp"
#include "Main/SingleInstance.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <string>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vessik {

void PrintTo(GiveBackHandshake::HelpersTurn turn, std::ostream* os) {
    using Turn = GiveBackHandshake::HelpersTurn;
    *os << (turn == Turn::givenBack    ? "givenBack"
            : turn == Turn::aMixerRuns ? "aMixerRuns"
                                       : "notTaken");
}

namespace testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Turn = GiveBackHandshake::HelpersTurn;

const char* const kUnderWay = GiveBackHandshake::kUnderWayFileName;
const char* const kInstance = SingleInstanceLock::kFileName;

// A runtime folder of the test's own.
class Handshake : public ::testing::Test {
public:
    Handshake() {
        std::string pattern = (fs::temp_directory_path() / "vessik-give-back-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "no temporary folder";
        root = pattern;
        runtime = root / "run";
        fs::create_directory(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
    }
    ~Handshake() override {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    // Holds a lock as another process does: an open file of its own; -1 when it cannot.
    int hold(const char* name) const {
        const int fd = ::open((runtime / name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    bool heldElsewhere(const char* name) const {
        return SingleInstanceLock::acquire(runtime / name).heldElsewhere;
    }

    GiveBackHandshake handshake() const {
        GiveBackHandshake h{runtime};
        h.helperLockWait = 1s;
        return h;
    }

    fs::path root;
    fs::path runtime;
};

// What holds the locks when the helper's mixer has ended without its shut-down.
enum class InstanceLock { free, letGoOfLater, keptByANewMixer };

struct TurnCase {
    const char* name;
    bool anotherHelper; // the give-back lock is held throughout
    InstanceLock instance;
    Turn turn;
};

void PrintTo(const TurnCase& c, std::ostream* os) {
    *os << c.name;
}

class HelpersTurn : public Handshake, public ::testing::WithParamInterface<TurnCase> {};

TEST_P(HelpersTurn, GivesBackOnlyWhileItHoldsBothLocks) {
    const TurnCase& c = GetParam();
    const int underWay = c.anotherHelper ? hold(kUnderWay) : -1;
    if (c.anotherHelper) {
        ASSERT_GE(underWay, 0);
    }
    // The mixer on its way out, or the new one.
    const int instance = c.instance == InstanceLock::free ? -1 : hold(kInstance);
    if (c.instance != InstanceLock::free) {
        ASSERT_GE(instance, 0);
    }
    std::atomic<bool> instanceLetGo{c.instance == InstanceLock::free};
    std::thread holder;
    if (c.instance == InstanceLock::letGoOfLater)
        holder = std::thread([&] {
            std::this_thread::sleep_for(300ms);
            instanceLetGo = true;
            ::close(instance);
        });
    int giveBacks = 0;
    bool wasLetGo = false, bothHeld = false;
    const Turn turn = handshake().helperGivesBack([&] {
        ++giveBacks;
        wasLetGo = instanceLetGo;
        bothHeld = heldElsewhere(kUnderWay) && heldElsewhere(kInstance);
    });
    if (holder.joinable()) holder.join();
    EXPECT_EQ(turn, c.turn);
    if (c.turn == Turn::givenBack) {
        EXPECT_EQ(giveBacks, 1);
        EXPECT_TRUE(wasLetGo) << "it gave back while the ending mixer held the lock";
        EXPECT_TRUE(bothHeld) << "it gave back without holding both locks";
    } else {
        EXPECT_EQ(giveBacks, 0) << "it gave back while it could not hold both locks";
    }
    // It keeps neither lock after its turn.
    if (!c.anotherHelper) {
        EXPECT_FALSE(heldElsewhere(kUnderWay));
    }
    if (c.instance != InstanceLock::keptByANewMixer) {
        EXPECT_FALSE(heldElsewhere(kInstance));
    }
    if (c.instance == InstanceLock::keptByANewMixer) ::close(instance);
    if (underWay >= 0) ::close(underWay);
}

INSTANTIATE_TEST_SUITE_P(
    Locks, HelpersTurn,
    ::testing::Values(TurnCase{"BothFree", false, InstanceLock::free, Turn::givenBack},
                      TurnCase{"TheEndingMixerLetsGoAMomentLater", false,
                               InstanceLock::letGoOfLater, Turn::givenBack},
                      TurnCase{"ANewMixerHoldsTheLock", false, InstanceLock::keptByANewMixer,
                               Turn::aMixerRuns},
                      TurnCase{"AnotherHelperIsAtWork", true, InstanceLock::free, Turn::notTaken}),
    [](const auto& info) { return std::string(info.param.name); });

// The files of the runtime folder as the kernel reports them opened and closed, in order.
class FolderWatch {
public:
    explicit FolderWatch(const fs::path& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ < 0 || ::inotify_add_watch(fd_, folder.c_str(), IN_OPEN | IN_CLOSE) < 0)
            ADD_FAILURE() << "no watch on " << folder;
    }
    ~FolderWatch() {
        if (fd_ >= 0) ::close(fd_);
    }
    // "open NAME" and "close NAME" since the last call.
    std::vector<std::string> events() {
        std::vector<std::string> seen;
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
            for (char* at = buffer; at < buffer + n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(at);
                if (e->len > 0)
                    seen.push_back(std::string(e->mask & IN_OPEN ? "open " : "close ") + e->name);
                at += sizeof(inotify_event) + e->len;
            }
        }
        return seen;
    }

private:
    int fd_;
};

// A launch reads the give-back lock first and the instance lock after: a helper that let go
// of the give-back lock while it still held the instance lock would look like a mixer.
TEST_F(Handshake, TheHelperTakesTheGiveBackLockFirstAndLetsGoOfItLast) {
    // Both files there already, so that the locks' own opens are all there is to see.
    ::close(::open((runtime / kUnderWay).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ::close(::open((runtime / kInstance).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    FolderWatch watch(runtime);
    std::vector<std::string> taking;
    const Turn turn = handshake().helperGivesBack([&] { taking = watch.events(); });
    EXPECT_EQ(turn, Turn::givenBack);
    const std::string u = kUnderWay, i = kInstance;
    EXPECT_EQ(taking, (std::vector<std::string>{"open " + u, "open " + i}));
    EXPECT_EQ(watch.events(), (std::vector<std::string>{"close " + i, "close " + u}));
}

// The real binary as the helper of this process, in folders of the test's own, with no audio
// server to reach.
class Helper : public Handshake {
public:
    Helper() {
        for (const char* name :
             {"XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "PIPEWIRE_RUNTIME_DIR", "PIPEWIRE_REMOTE"})
            if (const char* value = std::getenv(name)) saved.emplace_back(name, value);
        fs::create_directory(root / "nopipewire");
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root / "config-home").c_str(), 1);
        ::setenv("PIPEWIRE_RUNTIME_DIR", (root / "nopipewire").c_str(), 1);
        ::unsetenv("PIPEWIRE_REMOTE");
        // Started as the mixer starts it, through a link named as /proc/self/exe is.
        fs::create_symlink(VESSIK_BINARY, root / "exe");
    }
    ~Helper() override {
        for (const char* name :
             {"XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "PIPEWIRE_RUNTIME_DIR", "PIPEWIRE_REMOTE"})
            ::unsetenv(name);
        for (const auto& [name, value] : saved)
            ::setenv(name.c_str(), value.c_str(), 1);
    }

    // What process lists show for it, once it runs its own code (within `limit`).
    static std::string shownName(pid_t pid, std::chrono::seconds limit = 10s) {
        const auto end = std::chrono::steady_clock::now() + limit;
        std::string name;
        do {
            name = readText("/proc/" + std::to_string(pid) + "/comm");
            if (name == "vessik\n") break;
            std::this_thread::sleep_for(10ms);
        } while (std::chrono::steady_clock::now() < end);
        return name;
    }

    std::vector<std::pair<std::string, std::string>> saved;
};

TEST_F(Helper, ShowsAsVessikAndAfterACleanEndIsGoneHavingTouchedNothing) {
    std::string error;
    auto helper = GiveBackHelper::start(error, (root / "exe").c_str());
    ASSERT_TRUE(helper) << error;
    const pid_t pid = helper->pid();
    EXPECT_EQ(shownName(pid), "vessik\n");

    helper->shutDownRan();
    // Reaped by the shut-down: no process and no zombie left for anybody to reap.
    errno = 0;
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1) << "the helper was not reaped";
    EXPECT_EQ(errno, ECHILD);
    EXPECT_NE(::kill(pid, 0), 0);
    // It never went for the locks, before which it touches neither the server nor the file.
    EXPECT_EQ(entries(runtime), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(root / "config-home"));
}

// The other side of the same watch: without the shut-down's word, it takes its turn.
TEST_F(Helper, WithoutTheShutDownsWordTakesItsTurnAndLeaves) {
    std::string error;
    auto helper = GiveBackHelper::start(error, (root / "exe").c_str());
    ASSERT_TRUE(helper) << error;
    const pid_t pid = helper->pid();
    EXPECT_EQ(shownName(pid), "vessik\n");
    helper.reset(); // the socket closes, as with a mixer killed

    int status = -1;
    const auto end = std::chrono::steady_clock::now() + 30s;
    pid_t ended = 0;
    while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(10ms);
    if (ended == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    ASSERT_EQ(ended, pid) << "the helper did not leave";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(entries(runtime), (std::vector<std::string>{kUnderWay, kInstance}));
    EXPECT_FALSE(heldElsewhere(kUnderWay));
    EXPECT_FALSE(heldElsewhere(kInstance));
}

} // namespace
} // namespace testing
} // namespace vessik
