#pragma once

#include "Main/SingleInstance.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>

namespace vessik {

// What the mixer borrows of the desktop (the interface's own levels, the system's output on
// the loopback) must come back however the mixer ends. Its shut-down gives it back; an end
// that skips the shut-down (a crash, a kill, Qt's Wayland plugin leaving with _exit when the
// compositor goes) leaves it on record in the settings file. A helper process that outlives
// the mixer gives back what is on record there at once, as the next launch would.
//
// The helper is the same binary with no display and no window. The mixer holds one end of a
// socket pair; its shut-down says so on it, and reaps the helper, which leaves at once. When
// the socket closes without that word, the helper takes its turn (GiveBackHandshake below),
// runs the launch's recovery with no engine, and leaves.
class GiveBackHelper {
public:
    // The helper's command line: the binary, then this.
    static constexpr const char* kArgument = "--give-back-after-exit";
    // What process lists show for it, as for the mixer.
    static constexpr const char* kProcessName = "vessik";

    // Starts the helper for this process, from `binary` (this process's own unless told);
    // nothing, with `error` set, when it cannot.
    static std::unique_ptr<GiveBackHelper> start(std::string& error,
                                                 const char* binary = "/proc/self/exe");
    ~GiveBackHelper();
    GiveBackHelper(const GiveBackHelper&) = delete;
    GiveBackHelper& operator=(const GiveBackHelper&) = delete;

    // The shut-down has given everything back: the helper leaves with nothing to do.
    void shutDownRan();
    pid_t pid() const { return pid_; }

    // The helper's own run, in the process started with kArgument; the exit status.
    static int run();

private:
    GiveBackHelper(int socket, pid_t pid) : socket_(socket), pid_(pid) {}
    int socket_ = -1;
    pid_t pid_ = -1;
};

// How a helper and a launch share the user's runtime folder, through two locks:
// - A mixer holds the instance lock (SingleInstanceLock::kFileName) while it runs.
// - A helper whose mixer ended without its shut-down first takes the give-back lock
//   (kUnderWayFileName), then waits up to helperLockWait for the instance lock: a mixer on
//   its way out may hold it a moment longer than its socket. Only with both does it give
//   back. When the wait ends without it, a new launch has it and gives back what is on record
//   itself, so the helper leaves. It lets go of the instance lock first, the give-back lock
//   last.
// - A launch that finds the instance lock held, and no window that answers its raise, reads
//   whether the give-back lock is held and then tries the instance lock again, round by round,
//   for up to launchWait. Because of the order the helper lets go in, a give-back lock read
//   free followed by an instance lock held means a mixer holds it: that launch is the second
//   instance.
struct GiveBackHandshake {
    static constexpr const char* kUnderWayFileName = "vessik.give-back.lock";

    enum class HelpersTurn {
        givenBack,  // both locks were held while the give-back ran
        aMixerRuns, // a launch kept the instance lock: nothing given back
        notTaken,   // another helper holds the give-back lock, or it cannot be had
    };

    std::filesystem::path runtimeFolder;
    std::chrono::milliseconds helperLockWait{3000};
    std::chrono::milliseconds launchWait{5000};

    // The helper's side: runs `giveBack` while it holds both locks.
    HelpersTurn helperGivesBack(const std::function<void()>& giveBack) const;
    // The launch's side: the instance lock, once a give-back under way is done.
    // `aMixerAnswered` asks a running mixer to raise its window; true when one said it will,
    // and then the lock stays held elsewhere.
    LockAttempt launchTakesTheLock(const std::function<bool()>& aMixerAnswered) const;
    // Whether a helper is on its way to the instance lock or at work.
    bool giveBackIsUnderWay() const;
};

} // namespace vessik
