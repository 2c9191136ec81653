#pragma once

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
// socket pair; its shut-down says so on it. When the socket closes without that word, the
// helper waits for the single-instance lock, so that it never acts while a mixer runs, runs
// the launch's recovery with no engine, and leaves. A launch that finds it at work waits for
// it rather than take it for a running mixer.
class GiveBackHelper {
public:
    // The helper's command line: the binary, then this.
    static constexpr const char* kArgument = "--give-back-after-exit";
    // Beside the single-instance lock: held while a helper is on its way to the lock or at
    // work, so that a launch can tell it from a running mixer.
    static constexpr const char* kLockFileName = "vessik.give-back.lock";

    // Starts the helper for this process; nothing, with `error` set, when it cannot.
    static std::unique_ptr<GiveBackHelper> start(std::string& error);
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

// Whether a helper is on its way to give back what a run left, in the runtime folder `folder`.
bool giveBackIsUnderWay(const std::string& folder);

} // namespace vessik
