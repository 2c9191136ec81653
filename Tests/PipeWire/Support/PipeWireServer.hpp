#pragma once

// What the tests need of the private server (started around the test executable by
// scripts/with-pipewire): other clients' tools, the graph as pw-dump shows it, and waiting
// for the world's listeners with a deadline instead of a fixed sleep.

#include "Platform/MainQueue.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vessik::testing {

// Runs a shell command; its standard output, or absent when it failed.
std::optional<std::string> shell(const std::string& command);

// The server's objects as pw-dump prints them.
nlohmann::json dumpGraph();
std::optional<std::uint32_t> nodeIDByName(const std::string& nodeName);
// The node's Props (channelVolumes, mute) as the server holds them.
std::optional<nlohmann::json> nodeProps(const std::string& nodeName);

// A node the private server makes and keeps after pw-cli has gone, as a session manager makes
// a sound card's: a null sink of the adapter factory with the given properties. Without
// adapter.auto-port-config its ports come from the session manager, some time later.
bool createNode(const std::string& props);
// The same; what kept the server from making it, absent when it did.
std::optional<std::string> createNodeOrFault(const std::string& props);
void destroyNode(const std::string& nodeName);
// Destroys the named nodes in that order from one client, `apart` from one to the next as
// timed here, not by how slowly a tool starts; returns once the server has handled them. What
// kept it from doing so (the server not answering, say), absent when it did.
std::optional<std::string> destroyNodes(const std::vector<std::string>& nodeNames,
                                        std::chrono::milliseconds apart = {});
// A standalone four-output interface made that way.
bool addInterface(const std::string& uid, const std::string& name);

// Busy loops for as long as it lives: the daemon, the session manager and the world's thread
// wait longer for a core, as on a loaded machine.
class BusyLoops {
public:
    explicit BusyLoops(int count);
    ~BusyLoops();
    BusyLoops(const BusyLoops&) = delete;
    BusyLoops& operator=(const BusyLoops&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::atomic<std::uint64_t> sink_{0};
    std::vector<std::thread> threads_;
};

// Drains the queue until `done` holds or the deadline passes; true when it held. A test that
// must meet a moment soon after it comes looks more often.
bool drainUntil(ManualMainQueue& queue, const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(5),
                std::chrono::microseconds every = std::chrono::milliseconds(5));

// How a player of the test server's (pw-play) ended. Debian 12's pw-play now and then stays in
// its drain for good once it has handed on the file's last frame, on a loaded machine: that is
// its own hang, told apart from a file that never played through.
enum class PlayerEnd { played, failed, hungAfterItsFile, neverReachedItsEnd };

// A child process started with its arguments (no shell); stopped with SIGINT on stop() or
// destruction so recorders close their files.
class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string>& argv);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // Waits for the child to end by itself; its exit status, or -1.
    int wait(std::chrono::milliseconds timeout);
    // For a verbose pw-play writing to `log`, of a file of `seconds`: waits for it to end by
    // itself, and stops one that hangs.
    PlayerEnd waitPlayed(const std::string& log, double seconds);
    void stop();
    int pid() const { return pid_; }

private:
    int pid_ = -1;
};

// 16-bit stereo WAV of `mono` on both channels, padded with silence at the end.
void writeWav(const std::string& path, const std::vector<float>& mono, int rate = 48000);
// `seconds` of a sine at `level`.
std::vector<float> sine(double frequency, float level, double seconds, int rate = 48000);
// 16-bit stereo WAV of a sine at `level` (both channels), padded with silence at the end.
void writeSineWav(const std::string& path, double frequency, float level, double seconds,
                  int rate = 48000);
// The interleaved float samples of a 32-bit float WAV file and its channel count.
struct Recording {
    int channels = 0;
    int rate = 0;
    std::vector<float> samples;
    PlayerEnd player = PlayerEnd::played; // of the player that made it, where one did
};
std::optional<Recording> readFloatWav(const std::string& path);

// Level and frequency of one channel over 100 ms blocks.
struct Block {
    double rms = 0.0;
    double frequency = 0.0; // from zero crossings
};
std::vector<Block> blocksOf(const Recording& r, int channel);

// Plays `mono` (at 48 kHz) into the loopback with pw-play while pw-record takes the
// interface's four outputs from its sink's monitor at 48 kHz, whatever rate the graph runs;
// `links` gets the graph's links while it plays. A pw-play that hangs after its file played
// is stopped and said to be the tool's fault; the take is what the mixer is judged by.
std::optional<Recording> playIntoLoopbackAndRecord(ManualMainQueue& queue,
                                                   const std::vector<float>& mono,
                                                   std::string* links = nullptr);
// The same with a sine.
std::optional<Recording> playIntoLoopbackAndRecord(ManualMainQueue& queue, double seconds,
                                                   double frequency, float level,
                                                   std::string* links = nullptr);

// Blocks that carry a tone at `level` and `frequency`. The blocks at the tone's two ends are
// partly silent and stalls of a loaded machine spoil more (a stall shows as a block with a
// lower level and fewer crossings), so a caller asks for a few good blocks inside the tone;
// a wrong gain or a wrong signal spoils them all.
struct ToneBlocks {
    int inside = 0;   // blocks inside the tone
    int matching = 0; // of those, at its level and frequency
    std::string seen; // their level@frequency, for a failure's message
};
ToneBlocks toneBlocks(const Recording& r, int channel, float level, double frequency);

} // namespace vessik::testing

namespace vessik::testing {

// The private server's daemons, for tests of a server that goes away: the first stop ends
// the daemon scripts/with-pipewire started (VESSIK_TEST_PIPEWIRE_PID); a start runs a new
// daemon and session manager with the same folders, stopped when the tests end. A stop
// returns once the daemon has ended. Both return false when they could not (no pid known, a
// daemon that did not end, or a new server that never chose a default output).
bool stopServer();
bool startServer();
// The running daemon's process, for a test that signals it from another thread: SIGSTOP
// freezes the graph, SIGKILL ends it as a crash does (no goodbye to its clients). Absent when
// none is known. killServer() then reaps it and stops its session manager; true when it is
// gone, also when the test's own signal ended it first.
std::optional<int> serverPid();
bool killServer();

// The session manager alone, as when it crashes or the user restarts it; the daemon stays.
// The first kill ends the one scripts/with-pipewire started (VESSIK_TEST_SESSION_MANAGER_PID),
// later ones the support's own, with SIGKILL as a crash; it returns once that one has ended.
// A start runs a new one with the same folders and returns once it has chosen a default
// output. VESSIK_TEST_SESSION_MANAGER_DELAY (seconds) delays every start of one here, this
// one's and startServer()'s, as a slow login does.
bool killSessionManager();
bool startSessionManager();

// Faults of Debian 12's server (PipeWire 0.3.65, WirePlumber 0.4.13) that no mixer causes: a
// session manager killed once it has handled a node or a stream leaves a daemon whose next
// session managers never link a new stream (one killed early in its start does too, which is
// why every start here returns only once it has chosen a default output), and the daemon has
// segfaulted soon after session manager restarts. A test whose failure comes from the server
// says so, and the test after one that killed a session manager gets a fresh server.
//
// Whether a short silent stream played to the default output is linked within a few seconds.
bool linksANewStream();
// What the server did wrong by itself, for a failure's message; absent while it serves.
std::optional<std::string> serverFault();
// A fresh server when the daemon died, or when a session manager was killed since the last
// look and the server links no new stream; false when none could be started.
bool renewServerIfSpoilt();

} // namespace vessik::testing
