/*
 * Controls the private PipeWire server for the tests, changes and inspects its graph, and measures
 * sound played through it. Graph changes go over short-lived client connections, while reads go
 * through pw-dump. Processes started here are held as ChildProcess objects; the first daemon and
 * session manager are known only by pids from the environment, so the stop and kill functions
 * first settle which pair is current. A start waits for the daemon to answer before it launches
 * the session manager. A sound test writes a WAV file, records while it plays, then judges the
 * take in blocks of 100 ms.
 */
#include "PipeWire/Support/PipeWireServer.hpp"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <numbers>
#include <pipewire/pipewire.h>
#include <spa/utils/result.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace vessik::testing {

// Gives back standard output, or nothing when the pipe cannot be opened or the exit status is not
// 0. A command that succeeds silently yields an empty string, which is still a success; waitFor
// relies on that difference.
std::optional<std::string> shell(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    std::string out;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    const int status = pclose(pipe);
    if (status != 0) return std::nullopt;
    return out;
}

// A failed pw-dump reads as an empty graph. Text that does not parse gives a discarded value
// instead of an exception, as the last argument is false, and findNode's is_array check turns that
// away.
nlohmann::json dumpGraph() {
    const auto text = shell("pw-dump 2>/dev/null");
    if (!text) return nlohmann::json::array();
    return nlohmann::json::parse(*text, nullptr, false);
}

namespace {
// A client of the test's own for one errand: connects, reads the registry, runs `errand`,
// and returns once the server has done it. A tool per change (pw-dump to find the id, then
// pw-cli) takes up to a second each to start and connect on a loaded machine, so changes
// meant to come together, as a session manager's nodes going with it, came apart.
class Errand {
public:
    // Ends with a round trip, so the registry has been listed by the time a caller asks for a
    // node. A failed connect is kept in fault_, which callers look at before they use the errand.
    Errand() {
        static std::once_flag once;
        std::call_once(once, [] { pw_init(nullptr, nullptr); });
        loop_ = pw_main_loop_new(nullptr);
        if (!loop_) return;
        context_ = pw_context_new(pw_main_loop_get_loop(loop_), nullptr, 0);
        if (context_) core_ = pw_context_connect(context_, nullptr, 0);
        if (!core_) {
            // Saved at once, as the lookups below may change errno before the message is put
            // together.
            const int error = errno;
            const char* runtime = std::getenv("XDG_RUNTIME_DIR");
            std::error_code ignored;
            const bool socket =
                runtime &&
                std::filesystem::exists(std::filesystem::path(runtime) / "pipewire-0", ignored);
            fault_ = std::string("the test's client could not connect to the PipeWire server (") +
                     std::strerror(error) + "; its socket " + (socket ? "is there" : "is gone") +
                     ")";
            return;
        }
        static const pw_core_events coreEvents = [] {
            pw_core_events e{};
            e.version = PW_VERSION_CORE_EVENTS;
            // Only the answer to the latest sync ends the loop; a done event with another sequence
            // number belongs to another request.
            e.done = [](void* data, uint32_t id, int seq) {
                auto* self = static_cast<Errand*>(data);
                if (id == PW_ID_CORE && seq == self->pending_) pw_main_loop_quit(self->loop_);
            };
            e.error = [](void* data, uint32_t id, int, int res, const char* message) {
                auto* self = static_cast<Errand*>(data);
                // An error on another object's id is passed over. One on the core concerns the
                // connection itself, so it ends the loop roundTrip is running.
                if (id != PW_ID_CORE) return;
                self->fault_ = std::string("the PipeWire server ended the test's client: ") +
                               spa_strerror(res) + " (" + (message ? message : "") + ")";
                pw_main_loop_quit(self->loop_);
            };
            return e;
        }();
        pw_core_add_listener(core_, &coreListener_, &coreEvents, this);
        registry_ = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
        static const pw_registry_events registryEvents = [] {
            pw_registry_events e{};
            e.version = PW_VERSION_REGISTRY_EVENTS;
            e.global = [](void* data, uint32_t id, uint32_t, const char* type, uint32_t,
                          const spa_dict* props) {
                if (std::strcmp(type, PW_TYPE_INTERFACE_Node) != 0 || !props) return;
                // Of two nodes with one name, the one announced later wins. Removals are not
                // followed, so an id stays in the map after its node has gone.
                if (const char* name = spa_dict_lookup(props, PW_KEY_NODE_NAME))
                    static_cast<Errand*>(data)->nodes_[name] = id;
            };
            return e;
        }();
        pw_registry_add_listener(registry_, &registryListener_, &registryEvents, this);
        roundTrip();
    }
    ~Errand() {
        // The objects it made stay; the disconnect marks their proxies removed, and each
        // frees its own then without a word to the server.
        if (registry_) {
            // Unhooked before the proxy goes, so its destruction calls nothing on this object.
            // From here the teardown runs backwards through the constructor: registry, core,
            // context, loop.
            spa_hook_remove(&registryListener_);
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
        }
        if (core_) {
            spa_hook_remove(&coreListener_);
            // This runs the removed handlers of the proxies create() left behind. Their hooks in
            // made_ are still there, as members are destroyed only after this body.
            pw_core_disconnect(core_);
        }
        if (context_) pw_context_destroy(context_);
        if (loop_) pw_main_loop_destroy(loop_);
    }
    Errand(const Errand&) = delete;
    Errand& operator=(const Errand&) = delete;

    // Absent while the server serves the errand.
    const std::optional<std::string>& fault() const { return fault_; }
    std::optional<std::uint32_t> node(const std::string& name) const {
        const auto found = nodes_.find(name);
        if (found == nodes_.end()) return std::nullopt;
        return found->second;
    }
    // Only asks for the removal; the next roundTrip waits until the server has dealt with it.
    void destroy(std::uint32_t id) {
        if (registry_) pw_registry_destroy(registry_, id);
    }
    // An object the server keeps once the client has gone (object.linger in `props`).
    void create(const char* factory, const char* type, std::uint32_t version,
                pw_properties* props) {
        // `props` remains the caller's, as only its dictionary is lent to the call. A refusal by
        // the server comes later, as an event, so a return without a fault here does not yet mean
        // that the object exists.
        if (!core_ || !props) return;
        auto* proxy = static_cast<pw_proxy*>(
            pw_core_create_object(core_, factory, type, version, &props->dict, 0));
        if (!proxy) {
            fault_ = std::string("the server did not take the object: ") + std::strerror(errno);
            return;
        }
        static const pw_proxy_events proxyEvents = [] {
            pw_proxy_events e{};
            e.version = PW_VERSION_PROXY_EVENTS;
            e.removed = [](void* data) { pw_proxy_destroy(static_cast<pw_proxy*>(data)); };
            return e;
        }();
        // PipeWire links the hook into a list by its address, so it must not move; a std::list
        // keeps its elements in place as it grows, where a vector would not. The proxy is its own
        // callback data, so the handler needs nothing from the errand.
        pw_proxy_add_listener(proxy, &made_.emplace_back(), &proxyEvents, proxy);
    }
    // Waits until the server has handled everything sent so far; a server that does not
    // answer in 10 s is named as such.
    bool roundTrip() {
        // A fault is final: later calls return at once, so a server that has stopped answering
        // costs one deadline and not one for each request.
        if (fault_ || !core_) return false;
        // The done event is handled only inside pw_main_loop_run below, so pending_ is set in time
        // however quickly the server answers.
        pending_ = pw_core_sync(core_, PW_ID_CORE, 0);
        spa_source* timer = pw_loop_add_timer(
            pw_main_loop_get_loop(loop_),
            [](void* data, uint64_t) {
                auto* self = static_cast<Errand*>(data);
                self->fault_ = "the PipeWire server did not answer the test's client within 10 s";
                pw_main_loop_quit(self->loop_);
            },
            this);
        // Ten seconds from now, as the last argument below says the time is relative, and once, as
        // no interval is given.
        timespec limit{10, 0};
        pw_loop_update_timer(pw_main_loop_get_loop(loop_), timer, &limit, nullptr, false);
        pw_main_loop_run(loop_);
        // Removed after each round, or a timer left from this one could end a later round early
        // with a false fault.
        pw_loop_destroy_source(pw_main_loop_get_loop(loop_), timer);
        return !fault_;
    }

private:
    pw_main_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    pw_core* core_ = nullptr;
    pw_registry* registry_ = nullptr;
    spa_hook coreListener_{};
    spa_hook registryListener_{};
    std::list<spa_hook> made_; // one for each object made, as their proxies outlive the calls
    int pending_ = -1;
    std::map<std::string, std::uint32_t> nodes_;
    std::optional<std::string> fault_;
};
} // namespace

// One connection serves the whole list, and each removal is waited for, so the nodes go in the
// order given. A name the registry does not hold is skipped without a fault. The pause falls
// between nodes only: three names with 50 ms apart sleep twice, 100 ms in all. The first fault
// ends the loop and is handed back.
std::optional<std::string> destroyNodes(const std::vector<std::string>& nodeNames,
                                        std::chrono::milliseconds apart) {
    Errand errand;
    if (errand.fault()) return errand.fault();
    for (std::size_t i = 0; i < nodeNames.size(); ++i) {
        if (i > 0 && apart.count() > 0) std::this_thread::sleep_for(apart);
        if (const auto id = errand.node(nodeNames[i])) errand.destroy(*id);
        if (!errand.roundTrip()) break;
    }
    return errand.fault();
}

// Drops the fault, so a teardown can call it for a node that was never made or has already gone.
void destroyNode(const std::string& nodeName) {
    destroyNodes({nodeName});
}

std::optional<std::string> createNodeOrFault(const std::string& props) {
    Errand errand;
    if (errand.fault()) return errand.fault();
    // The caller's text is placed inside the braces, so it must be written as `key = value` pairs,
    // with quotes around values that hold spaces.
    pw_properties* properties = pw_properties_new_string(
        ("{ factory.name = support.null-audio-sink " + props + " object.linger = true }").c_str());
    if (!properties) return "bad properties: " + props;
    errand.create("adapter", PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, properties);
    // Freed here whether or not create() met a fault, as it never takes the properties over.
    pw_properties_free(properties);
    // Without this wait the connection could close before the server had made the node, and a
    // refusal would go unseen.
    errand.roundTrip();
    return errand.fault();
}

bool createNode(const std::string& props) {
    const auto fault = createNodeOrFault(props);
    if (fault) std::fprintf(stderr, "making a node failed: %s\n", fault->c_str());
    return !fault;
}

// The uid becomes the node's name, which destroyNode later looks up. It goes in without quotes and
// so must be a single word, while `name` is quoted and may hold spaces.
bool addInterface(const std::string& uid, const std::string& name) {
    return createNode("node.name = " + uid + " node.description = \"" + name +
                      "\" media.class = Audio/Sink audio.position = [ AUX0 AUX1 AUX2 AUX3 ]");
}

// Keeps `count` threads counting until the object goes, to load the machine while a test runs. A
// relaxed read of stop_ is enough, as the flag guards no other data.
BusyLoops::BusyLoops(int count) {
    for (int i = 0; i < count; ++i)
        threads_.emplace_back([this] {
            std::uint64_t n = 0;
            while (!stop_.load(std::memory_order_relaxed))
                ++n;
            sink_ += n;
        });
}

BusyLoops::~BusyLoops() {
    stop_ = true;
    // The threads reach stop_ and sink_ through `this`, so they must have ended before the members
    // are destroyed.
    for (auto& t : threads_)
        t.join();
}

namespace {
// The result points into `graph`, so a caller must keep the dump in a variable for as long as it
// uses the node.
const nlohmann::json* findNode(const nlohmann::json& graph, const std::string& name) {
    if (!graph.is_array()) return nullptr;
    for (const auto& o : graph) {
        if (o.value("type", "") != "PipeWire:Interface:Node") continue;
        const auto& props = o["info"]["props"];
        if (props.is_object() && props.value("node.name", "") == name) return &o;
    }
    return nullptr;
}
} // namespace

std::optional<std::uint32_t> nodeIDByName(const std::string& nodeName) {
    const auto graph = dumpGraph();
    const auto* node = findNode(graph, nodeName);
    if (!node) return std::nullopt;
    return (*node)["id"].get<std::uint32_t>();
}

// No such node, no Props list and a list without channel volumes all read as absent, so a caller
// that polls simply tries again. Of several Props entries the first with channelVolumes is taken.
std::optional<nlohmann::json> nodeProps(const std::string& nodeName) {
    const auto graph = dumpGraph();
    const auto* node = findNode(graph, nodeName);
    if (!node) return std::nullopt;
    const auto& params = (*node)["info"]["params"]["Props"];
    if (!params.is_array()) return std::nullopt;
    for (const auto& p : params)
        if (p.contains("channelVolumes")) return p;
    return std::nullopt;
}

// The condition is tested straight after a drain and the deadline only after it has failed, so
// `done` is tried at least once, even with a timeout of zero. A slow condition can run past the
// deadline, as nothing interrupts it.
bool drainUntil(ManualMainQueue& queue, const std::function<bool()>& done,
                std::chrono::milliseconds timeout, std::chrono::microseconds every) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        queue.drain();
        if (done()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(every);
    }
}

// The first string names the program, which is looked up on PATH, so `argv` must not be empty. The
// pointers borrow from `argv` and the array ends with a null, as the spawn call requires. pid_ is
// set only on success; the other methods take a value of 0 or less to mean there is no child.
ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) == 0) pid_ = pid;
}

ChildProcess::~ChildProcess() {
    stop();
}

// Polls, as waitpid has no timeout of its own. The result is the exit code, or -1 when there is no
// child, when a signal ended it, or when time ran out and it was stopped here.
int ChildProcess::wait(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            stop();
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The child has been reaped and the system may give its pid to another process, so a later
    // stop() must not signal it.
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

PlayerEnd ChildProcess::waitPlayed(const std::string& log, double seconds) {
    using namespace std::chrono;
    if (pid_ <= 0) return PlayerEnd::failed;
    // Reads the whole log afresh at each look, as the player is still writing it. A log that does
    // not exist yet reads as empty.
    const auto said = [&](const char* line) {
        std::ifstream f(log);
        std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        return text.find(line) != std::string::npos;
    };
    // The file and writeWav's half second of silence; two busy cores and the sanitizers
    // stretch that (to the sound's length and 0.6 s there), so the file counts as not played
    // only after four times its length and half a minute more. Past its end a drain is a
    // quantum or two: one still going 5 s on has hung in pw-play itself.
    const auto playing = duration_cast<milliseconds>(duration<double>(seconds + 0.5) * 4) + 30s;
    // For a sound of 2 s, `playing` is (2 + 0.5) * 4 + 30 = 40 s, counted from here. Once the
    // drain line has been seen, that limit no longer applies and only the 5 s one does.
    const auto started = steady_clock::now();
    std::optional<steady_clock::time_point> ended;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        const auto now = steady_clock::now();
        if (!ended && said("drain start")) ended = now;
        if (ended && now > *ended + 5s) {
            stop();
            return PlayerEnd::hungAfterItsFile;
        }
        if (!ended && now > started + playing) {
            stop();
            return PlayerEnd::neverReachedItsEnd;
        }
        std::this_thread::sleep_for(10ms);
    }
    pid_ = -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? PlayerEnd::played : PlayerEnd::failed;
}

// SIGINT comes first so that the child can finish in order, as a recorder closing its file must.
// It gets 200 looks 10 ms apart, about 2 s, before SIGKILL, which it cannot catch. Afterwards pid_
// is -1, so a second call, such as the destructor's, does nothing.
void ChildProcess::stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGINT);
    int status = 0;
    for (int i = 0; i < 200; ++i) {
        if (waitpid(pid_, &status, WNOHANG) != 0) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

namespace {
void put16(std::ofstream& f, std::uint16_t v) {
    f.write(reinterpret_cast<const char*>(&v), 2);
}
void put32(std::ofstream& f, std::uint32_t v) {
    f.write(reinterpret_cast<const char*>(&v), 4);
}
} // namespace

// Writes 16-bit stereo with the mono signal on both channels, so a frame takes 4 bytes. One second
// at 48000 Hz becomes 72000 frames with the padding: a data chunk of 288000 bytes and a RIFF size
// of 288036. The 36 counts "WAVE", the 24 bytes of the format chunk and the 8 of the data header.
void writeWav(const std::string& path, const std::vector<float>& mono, int rate) {
    const auto frames = static_cast<std::uint32_t>(mono.size());
    const std::uint32_t padded =
        frames + static_cast<std::uint32_t>(rate / 2); // pw-cat drops a tail
    std::ofstream f(path, std::ios::binary);
    f.write("RIFF", 4);
    put32(f, 36 + padded * 4);
    f.write("WAVEfmt ", 8);
    put32(f, 16);
    put16(f, 1);
    put16(f, 2);
    put32(f, static_cast<std::uint32_t>(rate));
    put32(f, static_cast<std::uint32_t>(rate) * 4);
    put16(f, 4);
    put16(f, 16);
    f.write("data", 4);
    put32(f, padded * 4);
    for (std::uint32_t k = 0; k < padded; ++k) {
        const double v = k < frames ? mono[k] : 0.0;
        // Samples must lie within -1 to 1, which map to -32767 to 32767; 0.5 gives 16383.5,
        // rounded to 16384.
        const auto s = static_cast<std::int16_t>(std::lround(v * 32767.0));
        put16(f, static_cast<std::uint16_t>(s));
        put16(f, static_cast<std::uint16_t>(s));
    }
}

std::vector<float> sine(double frequency, float level, double seconds, int rate) {
    std::vector<float> out(static_cast<std::size_t>(seconds * rate));
    for (std::size_t k = 0; k < out.size(); ++k)
        out[k] = static_cast<float>(level * std::sin(2.0 * std::numbers::pi * frequency *
                                                     static_cast<double>(k) / rate));
    return out;
}

void writeSineWav(const std::string& path, double frequency, float level, double seconds,
                  int rate) {
    writeWav(path, sine(frequency, level, seconds, rate), rate);
}

// Walks the chunks that follow the 12-byte RIFF header and skips those it does not know. The
// format chunk must come before the data: until it is read `bits` is 0, and data that is not 32
// bits a sample gives nothing. A file that cannot be opened reads as no bytes and gives nothing
// too.
std::optional<Recording> readFloatWav(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0) return std::nullopt;
    Recording r;
    int bits = 0;
    std::size_t at = 12;
    while (at + 8 <= bytes.size()) {
        std::uint32_t size = 0;
        std::memcpy(&size, bytes.data() + at + 4, 4);
        const char* body = bytes.data() + at + 8;
        // A chunk that declares more than the file holds is cut to the bytes present, so a take
        // that ends early still yields its samples.
        const std::size_t available = std::min<std::size_t>(size, bytes.size() - at - 8);
        if (std::memcmp(bytes.data() + at, "fmt ", 4) == 0 && available >= 16) {
            std::uint16_t channels = 0, bitsPerSample = 0;
            std::uint32_t rate = 0;
            std::memcpy(&channels, body + 2, 2);
            std::memcpy(&rate, body + 4, 4);
            std::memcpy(&bitsPerSample, body + 14, 2);
            r.channels = channels;
            r.rate = static_cast<int>(rate);
            bits = bitsPerSample;
        } else if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
            if (bits != 32 || r.channels == 0) return std::nullopt;
            r.samples.resize(available / 4);
            std::memcpy(r.samples.data(), body, r.samples.size() * 4);
            return r;
        }
        // RIFF pads chunks to an even length: one of 15 bytes moves on by 8 + 15 + 1 = 24.
        at += 8 + size + (size & 1);
    }
    return std::nullopt;
}

// Measures each full 100 ms as its RMS level and a frequency from sign changes, dropping a shorter
// tail. A tone changes sign twice a cycle and a second holds ten blocks, so 88 changes read as 88
// / 2 * 10 = 440 Hz, in steps of 5 Hz. `previous` starts at the block's own first sample, so a
// change exactly between two blocks is not counted.
std::vector<Block> blocksOf(const Recording& r, int channel) {
    std::vector<Block> blocks;
    const std::size_t frames = r.channels ? r.samples.size() / r.channels : 0;
    const std::size_t block = static_cast<std::size_t>(r.rate / 10);
    // A rate below 10 makes `block` zero, and the loop would never advance; testing it first ends
    // the loop at once.
    for (std::size_t start = 0; block && start + block <= frames; start += block) {
        double sum = 0.0;
        int crossings = 0;
        float previous = r.samples[start * r.channels + channel];
        for (std::size_t k = start; k < start + block; ++k) {
            const float v = r.samples[k * r.channels + channel];
            sum += static_cast<double>(v) * v;
            if ((previous < 0.0f) != (v < 0.0f)) ++crossings;
            previous = v;
        }
        blocks.push_back({std::sqrt(sum / block), crossings / 2.0 * 10.0});
    }
    return blocks;
}

namespace {
bool clientRunning(const char* application) {
    for (const auto& o : dumpGraph())
        if (o.value("type", "") == "PipeWire:Interface:Node" &&
            o["info"]["props"].value("application.name", "") == application &&
            o["info"].value("state", "") == "running")
            return true;
    return false;
}
} // namespace

// The recorder is running before the player starts, so the beginning of the sound is not lost. The
// inner scope matters: leaving it stops the recorder, and only then is the take read. A take that
// cannot be read gives nothing, but the scratch files are removed first.
std::optional<Recording> playIntoLoopbackAndRecord(ManualMainQueue& queue,
                                                   const std::vector<float>& mono,
                                                   std::string* links) {
    // The process id in the name keeps test programs running side by side from sharing files.
    const auto scratch = [](const std::string& name) {
        return (std::filesystem::temp_directory_path() /
                ("vessik-" + std::to_string(getpid()) + "-" + name))
            .string();
    };
    const std::string sound = scratch("sound.wav"), take = scratch("take.wav"),
                      said = scratch("player.log");
    writeWav(sound, mono);
    const double seconds = static_cast<double>(mono.size()) / 48000.0;
    Recording r;
    {
        ChildProcess recorder({"pw-record", "--target", "vessik-test-interface.playback", "-P",
                               "{ stream.capture.sink = true }", "--rate", "48000", "--channels",
                               "4", "--channel-map", "AUX0,AUX1,AUX2,AUX3", "--format", "f32",
                               take});
        if (!drainUntil(queue, [] { return clientRunning("pw-record"); }))
            ADD_FAILURE() << "pw-record never ran";
        // Verbose, line by line: "drain start" says it has handed the file's last frame on.
        ChildProcess player({"sh", "-c",
                             "exec stdbuf -oL pw-play -v --target BlackHole_2ch '" + sound +
                                 "' >'" + said + "' 2>&1"});
        // The answer is not needed, as waitPlayed judges the player's end; the wait only gives the
        // links time to exist before they are listed.
        drainUntil(queue, [] { return clientRunning("pw-play"); });
        if (links) *links = shell("pw-link -l 2>&1").value_or("");
        r.player = player.waitPlayed(said, seconds);
        queue.drain();
    }
    // Only the hang after the file has played is let pass with a note. The other two ends fail the
    // test, yet the take is still read and returned.
    if (r.player == PlayerEnd::hungAfterItsFile)
        std::printf("pw-play hung after its file played (a fault of the test server's tool, not "
                    "the mixer): stopped; the take is judged as it is\n");
    else if (r.player == PlayerEnd::neverReachedItsEnd)
        ADD_FAILURE()
            << "pw-play did not reach its file's end: the graph it plays into did not run";
    else if (r.player == PlayerEnd::failed)
        ADD_FAILURE() << "pw-play failed: " << [&] {
            std::ifstream f(said);
            return std::string((std::istreambuf_iterator<char>(f)),
                               std::istreambuf_iterator<char>());
        }();
    if (auto recorded = readFloatWav(take)) {
        // readFloatWav builds a new Recording, so the player's end is copied over before `r` is
        // replaced.
        recorded->player = r.player;
        r = *recorded;
    } else {
        r.channels = -1;
    }
    for (const auto& file : {sound, take, said})
        std::filesystem::remove(file);
    if (r.channels < 0) return std::nullopt;
    return r;
}

std::optional<Recording> playIntoLoopbackAndRecord(ManualMainQueue& queue, double seconds,
                                                   double frequency, float level,
                                                   std::string* links) {
    return playIntoLoopbackAndRecord(queue, sine(frequency, level, seconds), links);
}

// Judges only blocks whose two neighbours also hold sound, as the first and last ones may be cut
// by the tone's start or end. Level 0.5 expects an RMS of 0.354: a block counts as present from
// 0.106 and matches within 0.053 of the expected value. At 440 Hz the frequency must lie within 22
// Hz.
ToneBlocks toneBlocks(const Recording& r, int channel, float level, double frequency) {
    const double rms = level / std::sqrt(2.0);
    const auto blocks = blocksOf(r, channel);
    auto present = [&](std::size_t i) { return i < blocks.size() && blocks[i].rms >= rms * 0.3; };
    ToneBlocks t;
    for (std::size_t i = 1; i + 1 < blocks.size(); ++i) {
        if (!present(i - 1) || !present(i) || !present(i + 1)) continue;
        ++t.inside;
        const Block& b = blocks[i];
        // Adds one entry for each judged block, such as "0.353@440", so a failed test can show
        // what was heard.
        t.seen += " " + std::to_string(b.rms).substr(0, 5) + "@" +
                  std::to_string(static_cast<int>(b.frequency));
        if (std::abs(b.rms - rms) < 0.15 * rms && std::abs(b.frequency - frequency) < 0.05 * frequency)
            ++t.matching;
    }
    return t;
}

namespace {
// Null until startServer fills it; until then the current daemon is the first one, if that has not
// been stopped. Resetting it stops and reaps the process.
std::unique_ptr<ChildProcess>& daemon() {
    static std::unique_ptr<ChildProcess> process;
    return process;
}
std::unique_ptr<ChildProcess>& manager() {
    static std::unique_ptr<ChildProcess> process;
    return process;
}
// A tool whose server closes on it can wait for ever: each try has a deadline of its own.
bool waitFor(const std::string& command, std::chrono::seconds limit) {
    // The deadline is looked at between tries, so a last try can run 5 s past it: a limit of 10 s
    // may take about 15.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (shell("timeout 5 " + command + " >/dev/null 2>&1")) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}
// The first daemon is not our child: it has ended once its pid is gone (the script reaped
// it) or is a zombie. The script may reap it between the two looks, and the read then fails.
bool ended(int pid) {
    // Signal 0 delivers nothing and only asks whether the pid exists. A failure other than ESRCH
    // means that the process is there but may not be signalled.
    if (kill(pid, 0) != 0) return errno == ESRCH;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return kill(pid, 0) != 0 && errno == ESRCH;
    // The name field stands in parentheses and may itself hold one, so the last is sought. The
    // state letter follows after a space, as in `42 (pipewire) Z`.
    const auto name = text.rfind(')');
    return name != std::string::npos && name + 2 < text.size() && text[name + 2] == 'Z';
}
// A daemon still on its way out holds the server's lock, and the next one would quit at once.
bool waitEnded(int pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!ended(pid)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}
} // namespace

namespace {
// The first daemon and session manager are the ones scripts/with-pipewire started; each is
// signalled once.
bool firstDaemonGone = false;
// managerPid also checks firstDaemonGone, so the first session manager stops counting once its
// daemon has been stopped, even while this is false.
bool firstManagerGone = false;
} // namespace

std::optional<int> serverPid() {
    if (daemon()) return daemon()->pid();
    const char* pid = std::getenv("VESSIK_TEST_PIPEWIRE_PID");
    if (firstDaemonGone || !pid) return std::nullopt;
    return std::atoi(pid);
}

// A daemon started here is stopped after its session manager, each through its ChildProcess. The
// first daemon gets SIGTERM, up to 5 s to end, then SIGKILL. False means that no server was known
// or that it could not be ended.
bool stopServer() {
    if (daemon()) {
        manager().reset();
        daemon().reset();
        return true;
    }
    const auto pid = serverPid();
    if (!pid) return false;
    manager().reset(); // one a test started on the first daemon
    // Set before the signal, so serverPid does not offer this pid again even if the stop fails.
    firstDaemonGone = true;
    if (kill(*pid, SIGTERM) != 0) return false;
    if (waitEnded(*pid)) return true;
    kill(*pid, SIGKILL);
    return waitEnded(*pid);
}

bool killServer() {
    const auto pid = serverPid();
    if (!pid) return false;
    // A test may have killed it from a thread already; the first daemon is then reaped by
    // scripts/with-pipewire and its pid is gone. Either way it is gone now.
    bool killed = kill(*pid, SIGKILL) == 0 || errno == ESRCH;
    if (daemon()) {
        // After the SIGKILL above, stop()'s SIGINT changes nothing and its waitpid collects the
        // child.
        daemon().reset(); // reaps it
    } else {
        // The wait stands first so that `&&` cannot skip it.
        killed = waitEnded(*pid) && killed;
    }
    manager().reset(); // also one a test started on the first daemon
    firstDaemonGone = true;
    return killed;
}

namespace {
bool managerKilled = false; // since the last look of renewServerIfSpoilt

std::optional<int> managerPid() {
    if (manager()) return manager()->pid();
    const char* pid = std::getenv("VESSIK_TEST_SESSION_MANAGER_PID");
    if (firstManagerGone || firstDaemonGone || !pid) return std::nullopt;
    return std::atoi(pid);
}
} // namespace

// Plays a short silence and looks for the player's ports among the links, which shows that new
// streams are still being connected. The silence is given 3 s; the player is stopped on return
// whichever way it went.
bool linksANewStream() {
    // A tenth of a second, written once and removed when the tests end.
    static const struct Silence {
        std::string path = (std::filesystem::temp_directory_path() /
                            ("vessik-" + std::to_string(getpid()) + "-silence.wav"))
                               .string();
        Silence() { writeWav(path, std::vector<float>(4800)); }
        ~Silence() { std::filesystem::remove(path); }
    } silence;
    ChildProcess player({"pw-play", silence.path});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string links = shell("timeout 5 pw-link -l 2>/dev/null").value_or("");
        if (links.find("pw-play:") != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    return false;
}

std::optional<std::string> serverFault() {
    const auto ofItself = [](const char* what, int pid) {
        return std::string(what) + " (pid " + std::to_string(pid) +
               ") ended by itself: a fault of the server, not of the mixer";
    };
    // The stop and kill functions take a pid out of serverPid and managerPid, so one that is still
    // offered there but has ended did so without them.
    if (const auto pid = serverPid(); pid && ended(*pid)) return ofItself("the PipeWire daemon", *pid);
    if (const auto pid = managerPid(); pid && *pid > 0 && ended(*pid)) return ofItself("the session manager", *pid);
    return std::nullopt;
}

bool renewServerIfSpoilt() {
    const std::optional<int> pid = serverPid();
    // Gone: a test stopped the first daemon and started none, or it ended by itself.
    const bool died = (firstDaemonGone && !daemon()) || (pid && ended(*pid));
    // Cleared as it is read, so one kill of the session manager leads to one check. The trial
    // stream can take seconds and is played only after such a kill, with the daemon still alive.
    const bool killed = std::exchange(managerKilled, false);
    if (!died && !(killed && !linksANewStream())) return true;
    std::printf("the private server %s: a fresh one takes its place\n", died ? "is gone" : "links no new stream");
    // A daemon that ended by itself goes through killServer, which accepts a pid already gone; a
    // living one is asked to end. With no pid there is nothing to clear away.
    if (pid && died) killServer(); // reaps it
    else if (pid) stopServer();
    return startServer();
}

bool startSessionManager() {
    // The optional delay runs in the child's shell, so the wait below covers it too and the 15 s
    // must hold both.
    const char* delay = std::getenv("VESSIK_TEST_SESSION_MANAGER_DELAY");
    const std::string wait = delay ? "sleep " + std::string(delay) + "; " : "";
    // With `exec` the manager takes the shell's place, so the pid held is its own and signals
    // reach it. In the check below the shell reports grep's status, so success means that a value
    // was printed.
    manager() = std::make_unique<ChildProcess>(
        std::vector<std::string>{"sh", "-c", wait + "exec wireplumber >/dev/null 2>&1"});
    // Its "default" metadata goes with it, so a value read here is the new one's. Killed
    // before that, it would spoil the daemon.
    return waitFor("pw-metadata -n default 0 default.audio.sink | grep -q value:",
                   std::chrono::seconds(15));
}

// The former daemon must have ended before this is called, as the new one is spawned before the
// old handle is let go. The session manager is a client of the daemon and so starts only once that
// answers.
bool startServer() {
    daemon() = std::make_unique<ChildProcess>(
        std::vector<std::string>{"sh", "-c", "exec pipewire >/dev/null 2>&1"});
    if (!waitFor("pw-cli info 0", std::chrono::seconds(10))) return false;
    return startSessionManager();
}

bool killSessionManager() {
    // Set whether or not the kill succeeds, so the next renewServerIfSpoilt tries a stream.
    managerKilled = true;
    if (manager()) {
        // Signalled before the reset, whose SIGINT would otherwise let the manager end in order
        // instead of being cut off.
        const bool killed = manager()->pid() > 0 && kill(manager()->pid(), SIGKILL) == 0;
        manager().reset(); // reaps it
        return killed;
    }
    const char* pid = std::getenv("VESSIK_TEST_SESSION_MANAGER_PID");
    if (firstManagerGone || firstDaemonGone || !pid) return false;
    firstManagerGone = true;
    const int first = std::atoi(pid);
    // A pid already gone counts as killed; another failure is reported.
    if (kill(first, SIGKILL) != 0 && errno != ESRCH) return false;
    return waitEnded(first);
}

} // namespace vessik::testing
