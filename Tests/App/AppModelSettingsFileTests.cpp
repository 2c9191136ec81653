#include "App/Support/ModelFixture.hpp"
#include "App/Support/Files.hpp"

#include <fcntl.h>
#include <QObject>
#include <algorithm>
#include <fstream>
#include <functional>
#include <grp.h>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace vessik::testing {
namespace {

namespace fs = std::filesystem;
using Readiness = AppModel::Readiness;

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

constexpr int kSkipNoUnprivilegedUser = 77;
constexpr int kSkipReadsNotStopped = 78;

// Runs `body` in a forked child whose permissions stop reads: as root (where they do not),
// `owned` is handed to nobody and the child becomes nobody. The child's stderr goes to `log`.
// Returns the child's exit code.
int runUnprivileged(const fs::path& owned, const fs::path& log, const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child < 0) return kSkipNoUnprivilegedUser;
    if (child == 0) {
        const uid_t nobody = 65534;
        if (::geteuid() == 0) {
            std::error_code ec;
            ::lchown(owned.c_str(), nobody, nobody);
            for (const auto& e : fs::recursive_directory_iterator(owned, ec))
                ::lchown(e.path().c_str(), nobody, nobody);
        }
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd >= 0) ::dup2(fd, STDERR_FILENO);
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0))
            ::_exit(kSkipNoUnprivilegedUser);
        ::_exit(body());
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return kSkipNoUnprivilegedUser;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A settings file that is there but cannot be read is never replaced during that run: the
// start-up save, later edits and the save at quit all leave it as it was.
class UnreadableSettings : public ModelFixture {
protected:
    void SetUp() override {
        world.addLoopback();
        addInterface("Studio");
        PersistedSettings stored;
        stored.pairs[0].gainDB = -12.0f;
        stored.selectedOutputUID = "Studio-uid";
        writeSettings(stored);
        stored_ = readText(settingsFile());
    }

    // The whole run: launch, an edit that would be saved, time for the save, quit.
    // 0 when nothing was written over the file and nothing was left beside it.
    int runAndCheckTheFileStayed(const std::function<bool()>& unchanged) {
        AppModel& m = makeModel();
        m.onLaunch();
        world.drain();
        if (m.readiness() != Readiness::ready()) return 2;
        PairSettings pair = m.pairBinding(1)();
        pair.gainDB = -3.0f;
        m.pairBinding(1).set(pair);
        scheduler.advance(2.0, [&] { world.drain(); });
        m.onTerminate();
        world.drain();
        if (!unchanged()) return 3;
        if (entries(folder) != std::vector<std::string>{"settings.json"}) return 4;
        return 0;
    }

    void expectOneLineNamingTheFile(const std::string& log, const std::string& reason) {
        const std::string line = "[vessik] settings file could not be read; falling back to "
                                 "defaults and leaving the file as it is: " +
                                 reason + " (" + settingsFile().string() + ")\n";
        EXPECT_EQ(count(log, line), 1u) << log;
        EXPECT_EQ(count(log, "could not be read"), 1u) << log;
        EXPECT_EQ(count(log, "could not write settings"), 0u) << log;
    }

    std::string stored_;
};

TEST_F(UnreadableSettings, AFolderInTheFilesPlaceIsLeftAndLoggedOnce) {
    fs::remove(settingsFile());
    fs::create_directory(settingsFile());
    fs::path inside = settingsFile() / "keep";
    std::ofstream(inside) << "mine";

    ::testing::internal::CaptureStderr();
    const int result = runAndCheckTheFileStayed([&] {
        return fs::is_directory(settingsFile()) && readText(inside) == "mine";
    });
    const std::string log = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(result, 0);
    expectOneLineNamingTheFile(log, "Is a directory");
}

// Neither may hang the start-up or fill the memory, and neither is saved over.
struct SpecialFile {
    const char* name;
    std::function<void(const fs::path&)> plant;
    std::function<bool(const fs::path&)> stayed;
};

const SpecialFile kSpecialFiles[] = {
    {"AFifo", [](const fs::path& file) { ::mkfifo(file.c_str(), 0600); },
     [](const fs::path& file) { return fs::is_fifo(fs::symlink_status(file)); }},
    {"ALinkToDevZero", [](const fs::path& file) { fs::create_symlink("/dev/zero", file); },
     [](const fs::path& file) {
         return fs::is_symlink(fs::symlink_status(file)) && fs::read_symlink(file) == "/dev/zero";
     }},
};

class UnreadableSpecialFile : public UnreadableSettings,
                              public ::testing::WithParamInterface<SpecialFile> {};

TEST_P(UnreadableSpecialFile, IsLeftAndLoggedOnce) {
    fs::remove(settingsFile());
    GetParam().plant(settingsFile());
    ::testing::internal::CaptureStderr();
    const int result = runAndCheckTheFileStayed([&] { return GetParam().stayed(settingsFile()); });
    const std::string log = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(result, 0);
    expectOneLineNamingTheFile(log, "not a regular file");
}

INSTANTIATE_TEST_SUITE_P(Places, UnreadableSpecialFile, ::testing::ValuesIn(kSpecialFiles),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UnreadableSettings, AFileWithoutReadPermissionIsLeftAndLoggedOnce) {
    ASSERT_EQ(::chmod(settingsFile().c_str(), 0200), 0); // writable, not readable
    const fs::path log = root / "child.log";
    const int result = runUnprivileged(root, log, [&] {
        if (::access(settingsFile().c_str(), R_OK) == 0) return kSkipReadsNotStopped;
        return runAndCheckTheFileStayed([] { return true; });
    });
    if (result == kSkipNoUnprivilegedUser)
        GTEST_SKIP() << "no unprivileged user to run as; permissions cannot be tested here";
    if (result == kSkipReadsNotStopped)
        GTEST_SKIP() << "file permissions do not stop reads for this user";

    EXPECT_EQ(result, 0);
    ::chmod(settingsFile().c_str(), 0600);
    EXPECT_EQ(readText(settingsFile()), stored_);
    expectOneLineNamingTheFile(readText(log), "Permission denied");
}

TEST_F(UnreadableSettings, AMissingFileIsStillCreatedSilently) {
    fs::remove(settingsFile());
    ::testing::internal::CaptureStderr();
    launch();
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(settingsFileExists());
    EXPECT_EQ(count(log, "could not be read"), 0u) << log;
}

std::map<std::string, float> borrowedIn(const Json& file) {
    std::map<std::string, float> volumes;
    for (const auto& [key, value] : file["borrowedVolumes"].items())
        volumes[key] = value.get<float>();
    return volumes;
}

// Volumes left borrowed by an unclean exit stay in the file until an engine has claimed them
// and so will give them back, however many launches that takes.
class RecoveredVolumes : public ModelFixture {
protected:
    void SetUp() override {
        PersistedSettings stored;
        stored.selectedOutputUID = "Studio-uid";
        stored.borrowedVolumes = kLeft;
        writeSettings(stored);
        world.addLoopback();
    }

    std::map<std::string, float> savedVolumes() {
        std::map<std::string, float> volumes;
        const Json file = readSettingsJson();
        for (const auto& [key, value] : file["borrowedVolumes"].items())
            volumes[key] = value.get<float>();
        return volumes;
    }

    const std::map<std::string, float> kLeft{
        {"Studio-uid#1", 0.3f}, {"Studio-uid#2", 0.4f}, {"Other-uid#1", 0.25f}};
};

TEST_F(RecoveredVolumes, ALaunchWithoutTheirDeviceKeepsThemThroughStartUpAndQuit) {
    AppModel& m = launch(); // the interface is unplugged
    ASSERT_EQ(m.readiness(), Readiness::noOutputDevice());
    EXPECT_EQ(savedVolumes(), kLeft) << "start-up save";
    m.addDevice(FXDeviceKind::delay);
    scheduler.advance(1.0, [&] { world.drain(); });
    EXPECT_EQ(savedVolumes(), kLeft) << "debounced save";
    m.onTerminate();
    EXPECT_EQ(savedVolumes(), kLeft) << "save at quit";
}

// An engine that cannot start claims nothing: the interface gets its own level back at once,
// and only the unplugged one's stays on record.
TEST_F(RecoveredVolumes, AFailingEngineGivesThemBackAndKeepsTheUnlistedOnes) {
    const AudioObjectID studio = addInterface("Studio");
    world->failCall(AudioCall::startDevice, -1);
    AppModel& m = launch();
    ASSERT_EQ(m.readiness().kind, Readiness::Kind::engineFailed);
    scheduler.advance(3.0, [&] { world.drain(); }); // two retries fail too
    m.onTerminate();
    EXPECT_EQ(world->outputVolume(studio, 1), 0.3f);
    EXPECT_EQ(world->outputVolume(studio, 2), 0.4f);
    EXPECT_EQ(savedVolumes(), (std::map<std::string, float>{{"Other-uid#1", 0.25f}}));
}

TEST_F(RecoveredVolumes, OnlyThoseGivenBackLeaveTheFile) {
    const AudioObjectID studio = addInterface("Studio");
    AppModel& m = launch();
    ASSERT_EQ(m.readiness(), Readiness::ready());
    // While running the engine's own record carries the recovered values of its channels.
    std::map<std::string, float> running = savedVolumes();
    EXPECT_EQ(running.at("Studio-uid#1"), 0.3f);
    EXPECT_EQ(running.at("Studio-uid#2"), 0.4f);
    EXPECT_EQ(running.at("Studio-uid#3"), 0.5f);
    EXPECT_EQ(running.at("Other-uid#1"), 0.25f);

    m.onTerminate();

    EXPECT_EQ(world->outputVolume(studio, 1), 0.3f);
    EXPECT_EQ(world->outputVolume(studio, 2), 0.4f);
    EXPECT_EQ(savedVolumes(), (std::map<std::string, float>{{"Other-uid#1", 0.25f}}));
}

TEST_F(RecoveredVolumes, ADeviceThatComesBackLaterTakesThemBackAndTheyLeave) {
    AppModel& m = launch();
    ASSERT_EQ(m.readiness(), Readiness::noOutputDevice());
    const AudioObjectID studio = addInterface("Studio");
    m.refreshDevices();
    m.restartEngine(); // the no-interface card's rescan
    ASSERT_EQ(m.readiness(), Readiness::ready());
    m.restartEngine(); // given back once, claimed again
    m.onTerminate();
    EXPECT_EQ(world->outputVolume(studio, 1), 0.3f);
    EXPECT_EQ(savedVolumes(), (std::map<std::string, float>{{"Other-uid#1", 0.25f}}));
}

// A recovered level is used once, by the claim that next takes its channel: given back, the
// channel's level is what the device shows, as for a channel never borrowed.
TEST_F(RecoveredVolumes, AreUsedByOneClaimOnly) {
    const AudioObjectID studio = world.add(TestDevice("Studio", 2, 4).volumes({1.0f, 1.0f, 0.5f, 0.5f}));
    addInterface("Second");
    AppModel& m = launch(); // on Studio, left at unity by the crash
    ASSERT_EQ(m.readiness(), Readiness::ready());
    m.setSelectedOutputUID(std::string("Second-uid"));
    world.drain();
    ASSERT_EQ(world->outputVolume(studio, 1), 0.3f) << "the recovered level given back";
    world->setOutputVolume(studio, 1, 0.2f); // the user's own level from now on
    world->setOutputVolume(studio, 2, 0.2f);

    ::testing::internal::CaptureStderr();
    m.setSelectedOutputUID(std::string("Studio-uid"));
    world.drain();
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(count(log, "channel 1 volume 0.200 -> 1.000 (claimed, restores to 0.200)"), 1u) << log;
    m.setSelectedOutputUID(std::string("Second-uid"));
    world.drain();
    m.onTerminate();
    EXPECT_EQ(world->outputVolume(studio, 1), 0.2f);
    EXPECT_EQ(world->outputVolume(studio, 2), 0.2f);
    EXPECT_EQ(savedVolumes(), (std::map<std::string, float>{{"Other-uid#1", 0.25f}}));
}

// Levels on record for an interface the engine does not run on are given back as soon as it
// is listed, and leave the record. Each case ends running on Beta (its own 0.5) with Alpha
// listed, its own level 0.3 on record.
struct ListedCase {
    const char* name;
    std::function<void(ModelFixture&)> run;
};

void PrintTo(const ListedCase& c, std::ostream* os) { *os << c.name; }

class LevelsOnRecord : public ModelFixture, public ::testing::WithParamInterface<ListedCase> {
public:
    // Alpha as it comes back, or as a crash left it: at unity.
    static AudioObjectID alphaAtUnity(ModelFixture& f) {
        return f.world.add(TestDevice("Alpha", 2, 4).volumes({1.0f, 1.0f, 1.0f, 1.0f}));
    }
    // The model gone without a quit, the devices' levels where the run left them.
    static void crash(ModelFixture& f) {
        std::vector<std::tuple<AudioObjectID, std::uint32_t, float>> left;
        for (AudioObjectID d : f.world->deviceIDs())
            for (std::uint32_t ch = 1; ch <= 4; ++ch)
                if (auto v = f.world->outputVolume(d, ch)) left.emplace_back(d, ch, *v);
        f.model.reset();
        for (const auto& [d, ch, v] : left) f.world->setOutputVolume(d, ch, v);
    }
    // The file a crash left while running on Alpha, chosen Beta.
    static void crashedOnAlpha(ModelFixture& f) {
        PersistedSettings stored;
        stored.selectedOutputUID = "Beta-uid";
        for (int ch = 1; ch <= 4; ++ch)
            stored.borrowedVolumes["Alpha-uid#" + std::to_string(ch)] = 0.3f;
        f.writeSettings(stored);
    }
};

TEST_P(LevelsOnRecord, OfAListedInterfaceTheEngineDoesNotClaimAreGivenBackAtOnce) {
    world.addLoopback();
    GetParam().run(*this);
    ASSERT_EQ(model->selectedOutputUID(), "Beta-uid");
    ASSERT_EQ(model->readiness(), Readiness::ready());
    const std::optional<AudioObjectID> alpha = world->deviceWithUID("Alpha-uid");
    const std::optional<AudioObjectID> beta = world->deviceWithUID("Beta-uid");
    ASSERT_TRUE(alpha && beta);
    for (std::uint32_t ch = 1; ch <= 4; ++ch)
        EXPECT_EQ(world->outputVolume(*alpha, ch), 0.3f) << "channel " << ch << " at once";
    const std::map<std::string, float> saved = borrowedIn(readSettingsJson());
    EXPECT_EQ(std::count_if(saved.begin(), saved.end(),
                            [](const auto& e) { return e.first.rfind("Alpha-uid#", 0) == 0; }),
              0)
        << "left the file";

    model->onTerminate();
    for (std::uint32_t ch = 1; ch <= 4; ++ch) {
        EXPECT_EQ(world->outputVolume(*alpha, ch), 0.3f) << "channel " << ch;
        EXPECT_EQ(world->outputVolume(*beta, ch), 0.5f) << "channel " << ch;
    }
    EXPECT_TRUE(borrowedIn(readSettingsJson()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LevelsOnRecord,
    ::testing::Values(
        // Unplugged while the mixer runs on it; the mixer moves to Beta; Alpha comes back
        // at unity, the last level its session manager saw; a crash and a fresh run.
        ListedCase{"BackWhileRunningElsewhereThenACrash",
                   [](ModelFixture& f) {
                       const AudioObjectID alpha =
                           f.world.add(TestDevice("Alpha", 2, 4).volumes({0.3f, 0.3f, 0.3f, 0.3f}));
                       f.addInterface("Beta");
                       f.launch();
                       ASSERT_EQ(f.model->selectedOutputUID(), "Alpha-uid");
                       f.world->removeDevice(alpha);
                       f.world.drain();
                       f.scheduler.advance(2.3, [&] { f.world.drain(); });
                       LevelsOnRecord::alphaAtUnity(f);
                       f.world.drain();
                       f.scheduler.advance(1.0, [&] { f.world.drain(); });
                       LevelsOnRecord::crash(f);
                       f.launch();
                   }},
        // A crash on Alpha; the next launch, chosen Beta, lists Alpha.
        ListedCase{"ListedAtTheLaunchAfterACrash",
                   [](ModelFixture& f) {
                       LevelsOnRecord::crashedOnAlpha(f);
                       LevelsOnRecord::alphaAtUnity(f);
                       f.addInterface("Beta");
                       f.launch();
                   }},
        // The same launch with Alpha unplugged, and Alpha plugged in 2 s later.
        ListedCase{"PluggedInAfterTheLaunch",
                   [](ModelFixture& f) {
                       LevelsOnRecord::crashedOnAlpha(f);
                       f.addInterface("Beta");
                       f.launch();
                       f.scheduler.advance(2.0, [&] { f.world.drain(); });
                       LevelsOnRecord::alphaAtUnity(f);
                       f.world.drain();
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

// Alpha plugged in after a launch that recovered its level, and then, a while after the
// level went back, something moves it: its session manager still setting it up puts it back
// at unity, or the user moves it.
struct AfterGiveBack {
    const char* name;
    double after;       // seconds after the give-back
    float moved;        // where Alpha's channels are moved to then
    float left;         // where they read 3 s after that
};

void PrintTo(const AfterGiveBack& c, std::ostream* os) { *os << c.name; }

class GivenBackLevel : public ModelFixture, public ::testing::WithParamInterface<AfterGiveBack> {};

TEST_P(GivenBackLevel, IsSetAgainOnlyWhenTheDeviceIsPutBackAtUnitySoonAfter) {
    world.addLoopback();
    LevelsOnRecord::crashedOnAlpha(*this);
    addInterface("Beta");
    launch();
    scheduler.advance(2.0, [&] { world.drain(); });
    const AudioObjectID alpha = LevelsOnRecord::alphaAtUnity(*this);
    world.drain();
    ASSERT_EQ(world->outputVolume(alpha, 1), 0.3f) << "given back at once";
    scheduler.advance(GetParam().after, [&] { world.drain(); });
    for (std::uint32_t ch = 1; ch <= 4; ++ch) world->setOutputVolume(alpha, ch, GetParam().moved);
    world.drain();
    scheduler.advance(3.0, [&] { world.drain(); });
    for (std::uint32_t ch = 1; ch <= 4; ++ch)
        EXPECT_EQ(world->outputVolume(alpha, ch), GetParam().left) << "channel " << ch;
    ASSERT_EQ(model->readiness(), Readiness::ready());
    EXPECT_EQ(model->selectedOutputUID(), "Beta-uid");
    EXPECT_TRUE(borrowedIn(readSettingsJson()).count("Alpha-uid#1") == 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GivenBackLevel,
    ::testing::Values(AfterGiveBack{"UnityAsItIsSetUp", 0.05, 1.0f, 0.3f},
                      AfterGiveBack{"UnityJustBeforeTheWatchEnds", 2.7, 1.0f, 0.3f},
                      // Past the watch, unity is the device's own level.
                      AfterGiveBack{"UnityLater", 3.5, 1.0f, 1.0f},
                      AfterGiveBack{"TheUsersOwnLevel", 0.5, 0.6f, 0.6f}),
    [](const auto& info) { return std::string(info.param.name); });

// The same look-after when the level goes back by the engine's restart on Beta, queued by
// Alpha's going, which runs before the model has heard that Alpha is back (a quick replug).
TEST_F(GivenBackLevel, ByTheRestartAfterAMoveIsSetAgainWhenPutBackAtUnity) {
    world.addLoopback();
    const AudioObjectID first = world.add(TestDevice("Alpha", 2, 4).volumes({0.3f, 0.3f, 0.3f, 0.3f}));
    addInterface("Beta");
    launch();
    ASSERT_EQ(model->selectedOutputUID(), "Alpha-uid");
    world->removeDevice(first);
    // Up to the loss: the move to Beta, its restart queued.
    while (model->selectedOutputUID() == "Alpha-uid" && world.queue.runOne()) {}
    ASSERT_EQ(model->selectedOutputUID(), "Beta-uid");
    const AudioObjectID alpha = LevelsOnRecord::alphaAtUnity(*this);
    world.drain();
    ASSERT_EQ(model->readiness(), Readiness::ready());
    ASSERT_EQ(world->outputVolume(alpha, 1), 0.3f) << "given back at once";
    scheduler.advance(0.05, [&] { world.drain(); });
    for (std::uint32_t ch = 1; ch <= 4; ++ch) world->setOutputVolume(alpha, ch, 1.0f);
    world.drain();
    scheduler.advance(3.0, [&] { world.drain(); });
    for (std::uint32_t ch = 1; ch <= 4; ++ch) EXPECT_EQ(world->outputVolume(alpha, ch), 0.3f) << "channel " << ch;
    EXPECT_TRUE(borrowedIn(readSettingsJson()).count("Alpha-uid#1") == 0);
}

// Alpha is listed before its volume controls have come, its level 0.3 on record, while the
// mixer runs on Beta; the controls come while the window is hidden. The level goes back then,
// not when the window shows again.
class WaitingLevelWhileHidden : public ModelFixture,
                                public ::testing::WithParamInterface<ListedCase> {
public:
    static AudioObjectID alphaWithoutControls(ModelFixture& f) {
        const AudioObjectID alpha = LevelsOnRecord::alphaAtUnity(f);
        f.world.withoutVolumeControls(alpha);
        f.world.drain();
        return alpha;
    }
};

TEST_P(WaitingLevelWhileHidden, IsGivenBackWhenTheControlsCome) {
    world.addLoopback();
    GetParam().run(*this);
    ASSERT_EQ(model->selectedOutputUID(), "Beta-uid");
    ASSERT_EQ(model->readiness(), Readiness::ready());
    const std::optional<AudioObjectID> alpha = world->deviceWithUID("Alpha-uid");
    ASSERT_TRUE(alpha);
    ASSERT_EQ(world->outputVolume(*alpha, 1), 1.0f) << "waiting for its controls";

    visible = false;
    advance(0.5);
    world->clearFailures(); // the controls come
    const int saves = advance(1.0);
    for (std::uint32_t ch = 1; ch <= 4; ++ch)
        EXPECT_EQ(world->outputVolume(*alpha, ch), 0.3f) << "channel " << ch << " while hidden";
    EXPECT_GE(saves, 1) << "the file written at once";
    const std::map<std::string, float> saved = borrowedIn(lastSave());
    EXPECT_EQ(std::count_if(saved.begin(), saved.end(),
                            [](const auto& e) { return e.first.rfind("Alpha-uid#", 0) == 0; }),
              0)
        << "left the file";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WaitingLevelWhileHidden,
    ::testing::Values(
        // A crash on Alpha; the next launch, chosen Beta, lists Alpha.
        ListedCase{"RecoveredFromACrash",
                   [](ModelFixture& f) {
                       LevelsOnRecord::crashedOnAlpha(f);
                       WaitingLevelWhileHidden::alphaWithoutControls(f);
                       f.addInterface("Beta");
                       f.launch();
                   }},
        // Unplugged while the mixer runs on it; the mixer moves to Beta; Alpha comes back at
        // unity, the engine's own level for it waiting.
        ListedCase{"LeftByTheEnginesOwnRun",
                   [](ModelFixture& f) {
                       const AudioObjectID alpha =
                           f.world.add(TestDevice("Alpha", 2, 4).volumes({0.3f, 0.3f, 0.3f, 0.3f}));
                       f.addInterface("Beta");
                       f.launch();
                       ASSERT_EQ(f.model->selectedOutputUID(), "Alpha-uid");
                       f.world->removeDevice(alpha);
                       f.world.drain();
                       f.scheduler.advance(2.3, [&] { f.world.drain(); });
                       WaitingLevelWhileHidden::alphaWithoutControls(f);
                   }},
        // Plugged in while the window is hidden already.
        ListedCase{"PluggedInWhileHidden",
                   [](ModelFixture& f) {
                       LevelsOnRecord::crashedOnAlpha(f);
                       f.addInterface("Beta");
                       f.launch();
                       f.visible = false;
                       f.scheduler.advance(2.0, [&] { f.world.drain(); });
                       WaitingLevelWhileHidden::alphaWithoutControls(f);
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

// The interface the mixer runs on was listed before its volume controls (and maybe its mutes)
// had come. When they come they are claimed as at the start: held at unity, on record with the
// level to give back (a recovered one when a crash left one), given back at a quit.
struct LateControlsCase {
    const char* name;
    float level;                    // the device's channels at the launch
    std::optional<float> recovered; // on record for each channel from a crash
    bool muted;                     // muted, and its mutes come late too
    bool hidden;                    // the window hidden when the controls come
    float restores;
};

void PrintTo(const LateControlsCase& c, std::ostream* os) {
    *os << c.name;
}

class RunningInterfaceControls : public ModelFixture,
                                 public ::testing::WithParamInterface<LateControlsCase> {};

TEST_P(RunningInterfaceControls, ThatComeLateAreClaimedAndGivenBackAtAQuit) {
    const LateControlsCase& c = GetParam();
    world.addLoopback();
    PersistedSettings stored;
    stored.selectedOutputUID = "Studio-uid";
    if (c.recovered)
        for (int ch = 1; ch <= 4; ++ch)
            stored.borrowedVolumes["Studio-uid#" + std::to_string(ch)] = *c.recovered;
    writeSettings(stored);
    TestDevice studioDevice("Studio", 2, 4);
    studioDevice.volumes({c.level, c.level, c.level, c.level});
    if (c.muted) studioDevice.mutes(1);
    const AudioObjectID studio = world.add(studioDevice);
    world.withoutVolumeControls(studio);
    if (c.muted)
        for (AudioCall call : {AudioCall::hasProperty, AudioCall::isPropertySettable,
                               AudioCall::getPropertyDataSize, AudioCall::getPropertyData,
                               AudioCall::setPropertyData, AudioCall::addPropertyListener})
            world->failCall(call, kAudioStatusUnknownProperty, studio, kAudioDevicePropertyMute);
    launch();
    ASSERT_EQ(model->selectedOutputUID(), "Studio-uid");
    ASSERT_EQ(model->readiness(), Readiness::ready());
    ASSERT_EQ(world->outputVolume(studio, 1), c.level) << "nothing to claim yet";

    visible = !c.hidden;
    ::testing::internal::CaptureStderr();
    world->clearFailures(); // the controls come
    scheduler.advance(0.6, [&] { world.drain(); });
    std::map<std::string, float> claimed;
    for (int ch = 1; ch <= 4; ++ch)
        claimed["Studio-uid#" + std::to_string(ch)] = c.restores;
    EXPECT_EQ(borrowedIn(readSettingsJson()), claimed) << "in the file at once";
    scheduler.advance(1.0, [&] { world.drain(); });
    world->setOutputVolume(studio, 2, 0.6f); // the system's keys
    world.drain();
    const std::string log = ::testing::internal::GetCapturedStderr();

    for (std::uint32_t ch = 1; ch <= 4; ++ch) {
        EXPECT_EQ(world->outputVolume(studio, ch), 1.0f) << "channel " << ch << " claimed";
        char line[96];
        std::snprintf(
            line, sizeof line, "channel %d volume %.3f -> 1.000 (claimed, restores to %.3f)",
            static_cast<int>(ch), static_cast<double>(c.level), static_cast<double>(c.restores));
        EXPECT_EQ(count(log, line), 1u) << log;
        if (c.muted) {
            EXPECT_EQ(world->outputMute(studio, ch), 0u) << "channel " << ch;
        }
    }
    EXPECT_EQ(count(log, "given back"), 0u) << "nothing given to the running interface\n" << log;
    EXPECT_EQ(count(log, "channel 2 moved to 0.600, held at unity"), 1u) << log;
    if (c.muted) {
        EXPECT_EQ(count(log, "was muted at the interface; cleared"), 4u) << log;
    }

    model->onTerminate();
    for (std::uint32_t ch = 1; ch <= 4; ++ch) {
        EXPECT_EQ(world->outputVolume(studio, ch), c.restores) << "channel " << ch;
        if (c.muted) {
            EXPECT_EQ(world->outputMute(studio, ch), 1u) << "channel " << ch;
        }
    }
    EXPECT_TRUE(borrowedIn(readSettingsJson()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunningInterfaceControls,
    ::testing::Values(
        // A crash left it at unity with the user's level on record.
        LateControlsCase{"ACrashLeftItsLevelOnRecord", 1.0f, 0.3f, false, false, 0.3f},
        LateControlsCase{"ACrashLeftItsLevelOnRecordWhileHidden", 1.0f, 0.3f, false, true, 0.3f},
        LateControlsCase{"NoLevelOnRecord", 0.5f, std::nullopt, false, false, 0.5f},
        LateControlsCase{"MutedWithItsMutesLateToo", 0.5f, std::nullopt, true, false, 0.5f}),
    [](const auto& info) { return std::string(info.param.name); });

// Interface A (at 0.3) goes away while running and the engine moves to B (at 0.7). A's
// volumes wait on record for A; B's are B's own, given back at a quit, and in the file soon
// enough that a crash before any edit loses neither.
struct MoveCase {
    const char* name;
    bool crash; // else a quit
};

void PrintTo(const MoveCase& c, std::ostream* os) {
    *os << c.name;
}

class InterfaceMovedWhileRunning : public ModelFixture,
                                   public ::testing::WithParamInterface<MoveCase> {
protected:
    static std::map<std::string, float> four(const std::string& uid, float volume) {
        std::map<std::string, float> m;
        for (int ch = 1; ch <= 4; ++ch)
            m[uid + "#" + std::to_string(ch)] = volume;
        return m;
    }
    std::map<std::string, float> savedVolumes() const {
        std::map<std::string, float> volumes;
        const Json file = readSettingsJson();
        for (const auto& [key, value] : file["borrowedVolumes"].items())
            volumes[key] = value.get<float>();
        return volumes;
    }
};

TEST_P(InterfaceMovedWhileRunning, GivesEachInterfaceItsOwnVolumes) {
    world.addLoopback();
    const AudioObjectID alpha =
        world.add(TestDevice("Alpha", 2, 4).volumes({0.3f, 0.3f, 0.3f, 0.3f}));
    const AudioObjectID beta =
        world.add(TestDevice("Beta", 2, 4).volumes({0.7f, 0.7f, 0.7f, 0.7f}));
    launch();
    ASSERT_EQ(model->selectedOutputUID(), "Alpha-uid");
    world->removeDevice(alpha);
    world.drain();
    ASSERT_EQ(model->selectedOutputUID(), "Beta-uid");
    ASSERT_EQ(model->readiness(), Readiness::ready());
    std::map<std::string, float> both = four("Alpha-uid", 0.3f);
    both.merge(four("Beta-uid", 0.7f));

    if (GetParam().crash) {
        scheduler.advance(1.0, [&] { world.drain(); });
        model.reset(); // no quit: the file is what the run left
        EXPECT_EQ(savedVolumes(), both);
        for (std::uint32_t ch = 1; ch <= 4; ++ch)
            world->setOutputVolume(beta, ch, 1.0f); // claimed
        launch();
        ASSERT_EQ(model->readiness(), Readiness::ready());
        ASSERT_EQ(model->selectedOutputUID(), "Beta-uid");
    }
    model->onTerminate();
    for (std::uint32_t ch = 1; ch <= 4; ++ch)
        EXPECT_EQ(world->outputVolume(beta, ch), 0.7f) << "channel " << ch;
    EXPECT_EQ(savedVolumes(), four("Alpha-uid", 0.3f));
}

INSTANTIATE_TEST_SUITE_P(Cases, InterfaceMovedWhileRunning,
                         ::testing::Values(MoveCase{"Quit", false},
                                           MoveCase{"CrashAndRelaunch", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Every start claims the interface's volumes; the file must have them from the claim on, not
// only after the edits' delay, so a crash just after any start gives them back on the next run.
struct ClaimCase {
    const char* name;
    // Leads to a start on Alpha (the user's 0.5) that claims it; Beta is chosen and running.
    std::function<void(ModelFixture&, AudioObjectID& alpha, AudioObjectID beta)> start;
};

void PrintTo(const ClaimCase& c, std::ostream* os) {
    *os << c.name;
}

class CrashAfterAClaim : public ModelFixture, public ::testing::WithParamInterface<ClaimCase> {};

TEST_P(CrashAfterAClaim, LeavesTheInterfacesOwnLevelInTheFile) {
    world.addLoopback();
    AudioObjectID alpha = addInterface("Alpha");
    const AudioObjectID beta = addInterface("Beta");
    AppModel& m = launch();
    m.setSelectedOutputUID(std::string("Beta-uid"));
    advance(1.0);
    ASSERT_EQ(m.readiness(), Readiness::ready());
    ASSERT_EQ(borrowedIn(lastSave()).count("Alpha-uid#1"), 0u) << "Alpha's level given back";

    GetParam().start(*this, alpha, beta);
    ASSERT_EQ(m.selectedOutputUID(), "Alpha-uid");
    ASSERT_EQ(m.readiness(), Readiness::ready());
    ASSERT_EQ(world->outputVolume(alpha, 1), 1.0f) << "claimed";
    scheduler.advance(0.2, [&] { world.drain(); });
    model.reset(); // no quit: the file is what the run left

    std::map<std::string, float> four;
    for (int ch = 1; ch <= 4; ++ch)
        four["Alpha-uid#" + std::to_string(ch)] = 0.5f;
    std::map<std::string, float> saved = borrowedIn(readSettingsJson());
    std::erase_if(saved, [](const auto& entry) { return entry.first.rfind("Alpha-uid#", 0) != 0; });
    EXPECT_EQ(saved, four);

    for (std::uint32_t ch = 1; ch <= 4; ++ch)
        world->setOutputVolume(alpha, ch, 1.0f); // where the crash left it
    launch();
    ASSERT_EQ(model->readiness(), Readiness::ready());
    model->onTerminate();
    for (std::uint32_t ch = 1; ch <= 4; ++ch)
        EXPECT_EQ(world->outputVolume(alpha, ch), 0.5f) << "channel " << ch << " given back";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CrashAfterAClaim,
    ::testing::Values(
        // The chosen one unplugged: the mixer moves to the other at once.
        ClaimCase{"Move",
                  [](ModelFixture& f, AudioObjectID&, AudioObjectID beta) {
                      f.world->removeDevice(beta);
                      f.world.drain();
                  }},
        // A start that failed, and the retry that runs.
        ClaimCase{"Retry",
                  [](ModelFixture& f, AudioObjectID&, AudioObjectID beta) {
                      f.model->setSelectedOutputUID(std::string("Alpha-uid"));
                      f.world.drain();
                      f.world->failCall(AudioCall::startDevice, kAudioStatusUnspecified);
                      f.model->restartEngine();
                      f.world->clearFailures();
                      f.world->removeDevice(beta);
                      f.scheduler.advance(AppModel::kRetryDelay, [&] { f.world.drain(); });
                  }},
        // Every interface gone, the other back, and the card's rescan.
        ClaimCase{"Rescan",
                  [](ModelFixture& f, AudioObjectID& alpha, AudioObjectID beta) {
                      f.world->removeDevice(alpha);
                      f.world->removeDevice(beta);
                      f.world.drain();
                      alpha = f.addInterface("Alpha");
                      f.scheduler.advance(0.5, [&] { f.world.drain(); });
                      f.model->refreshDevices();
                      f.model->restartEngine();
                      f.world.drain();
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

// A start that ends on a card has given volumes back on its way (the stop before it): a crash
// right after must not leave them in the file, or the next launch would restore a level the
// interface no longer has.
struct CardCase {
    const char* name;
    std::function<void(TestWorld&, AudioObjectID loopback, AudioObjectID studio)> change;
    Readiness card;
    std::vector<std::uint32_t> givenBack; // channels; the rest stay on record
};

void PrintTo(const CardCase& c, std::ostream* os) {
    *os << c.name;
}

class StartEndingOnACard : public ModelFixture, public ::testing::WithParamInterface<CardCase> {};

TEST_P(StartEndingOnACard, ACrashRightAfterLeavesNoVolumeItGaveBack) {
    const CardCase& c = GetParam();
    const AudioObjectID loopback = world.addLoopback();
    const AudioObjectID studio = addInterface("Studio");
    AppModel& m = launch();
    ASSERT_EQ(m.readiness(), Readiness::ready());
    ASSERT_EQ(borrowedIn(readSettingsJson()).size(), 4u) << "the start-up save";

    c.change(world, loopback, studio);
    world.drain();
    ASSERT_EQ(m.readiness(), c.card);
    scheduler.advance(1.0, [&] { world.drain(); });
    model.reset(); // no quit: the file is what the run left

    const std::map<std::string, float> saved = borrowedIn(readSettingsJson());
    for (std::uint32_t ch : c.givenBack) {
        ASSERT_EQ(world->outputVolume(studio, ch), 0.5f) << "channel " << ch << " given back";
        EXPECT_EQ(saved.count("Studio-uid#" + std::to_string(ch)), 0u) << "channel " << ch;
    }
    EXPECT_EQ(saved.size(), 4u - c.givenBack.size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartEndingOnACard,
    ::testing::Values(
        // Switched to two outputs: no interface fits; channels 3 and 4 wait on record.
        CardCase{"NoInterface",
                 [](TestWorld& w, AudioObjectID, AudioObjectID studio) {
                     w->setStreams(studio, {2}, {2});
                 },
                 Readiness::noOutputDevice(), {1, 2}},
        CardCase{"NoLoopback",
                 [](TestWorld& w, AudioObjectID loopback, AudioObjectID) {
                     w->removeDevice(loopback);
                 },
                 Readiness::noLoopbackDevice(), {1, 2, 3, 4}}),
    [](const auto& info) { return std::string(info.param.name); });

// A save that could not be written leaves the volumes the start borrowed out of the file; the
// next start writes them once the folder takes files again, so a crash then still has them.
using FailedSave = ModelFixture;

TEST_F(FailedSave, TheVolumesItLeftOutAreWrittenByTheNextStart) {
    world.addLoopback();
    const AudioObjectID studio = addInterface("Studio");
    std::ofstream(folder) << "a file where the folder goes"; // no file inside it, even for root
    ::testing::internal::CaptureStderr();
    AppModel& m = launch();
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(m.readiness(), Readiness::ready());
    ASSERT_EQ(world->outputVolume(studio, 1), 1.0f) << "claimed";
    EXPECT_EQ(count(log, "could not write settings"), 2u)
        << "the claim's record, the launch's save\n"
        << log;

    fs::remove(folder);
    fs::create_directory(folder);
    m.restartEngine(); // a rescan or a retry: the same volumes borrowed again
    scheduler.advance(1.0, [&] { world.drain(); });
    model.reset(); // no quit

    ASSERT_TRUE(settingsFileExists());
    std::map<std::string, float> four;
    for (int ch = 1; ch <= 4; ++ch)
        four["Studio-uid#" + std::to_string(ch)] = 0.5f;
    EXPECT_EQ(borrowedIn(readSettingsJson()), four);
}

// Once shut down, nothing the model queued earlier does anything: no start claims the
// interface again, no save rewrites the file.
struct AfterQuitCase {
    const char* name;
    // Leaves work of the model queued but not yet run.
    std::function<void(ModelFixture&)> queue;
};

void PrintTo(const AfterQuitCase& c, std::ostream* os) { *os << c.name; }

class AfterQuit : public ModelFixture, public ::testing::WithParamInterface<AfterQuitCase> {};

ino_t fileIdentity(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST_P(AfterQuit, QueuedWorkDoesNothing) {
    PersistedSettings left;
    left.borrowedVolumes = {{"Gone-uid#1", 0.25f}}; // an unclean exit's, its device unplugged
    writeSettings(left);
    world.addLoopback();
    const AudioObjectID alpha = addInterface("Alpha");
    const AudioObjectID beta = addInterface("Beta");
    launch();
    GetParam().queue(*this);
    ASSERT_GT(world.queue.pending(), 0u) << "nothing was queued";
    const std::size_t startsBefore = starts();

    model->onTerminate();
    const ino_t written = fileIdentity(settingsFile()); // a save replaces the file
    ASSERT_NE(written, 0u);
    int published = 0;
    auto count = [&published] { ++published; };
    AppModel& m = *model;
    for (auto signal : {&AppModel::readinessChanged, &AppModel::sourcesChanged,
                        &AppModel::outputCandidatesChanged, &AppModel::systemVolumeChanged,
                        &AppModel::systemOutputChanged, &AppModel::isSafetyMutedChanged})
        QObject::connect(&m, signal, count);
    QObject::connect(&m.meterModel(), &MeterModel::outputChanged, count);
    QObject::connect(&m.spectrum(), &SpectrumAnalyzer::bandsChanged, count);
    world.drain();
    scheduler.advance(30.0, [&] { world.drain(); });

    EXPECT_EQ(starts(), startsBefore);
    EXPECT_EQ(published, 0);
    for (AudioObjectID device : {alpha, beta})
        for (std::uint32_t channel = 1; channel <= 4; ++channel) {
            if (auto volume = world->outputVolume(device, channel)) {
                EXPECT_EQ(*volume, 0.5f) << "device " << device << " channel " << channel;
            }
        }
    EXPECT_EQ(fileIdentity(settingsFile()), written);
    // Only volumes of a device that has gone stay on record, to be given back later.
    const auto stored = readSettingsJson()["borrowedVolumes"];
    EXPECT_EQ(stored.value("Gone-uid#1", 0.0f), 0.25f) << stored.dump();
    for (const auto& [key, volume] : stored.items())
        EXPECT_FALSE(AudioDevices::device(key.substr(0, key.find('#')))) << key;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AfterQuit,
    ::testing::Values(
        AfterQuitCase{"EngineRetry",
                      [](ModelFixture& f) {
                          f.world->failCall(AudioCall::startDevice, -1);
                          f.model->restartEngine();
                          f.world->clearFailures();
                          f.scheduler.advance(1.2); // the retry timer posts its task
                      }},
        AfterQuitCase{"DeferredRestartOfARefresh",
                      [](ModelFixture& f) {
                          f.world->removeDevice(AudioDevices::device("Alpha-uid")->id);
                          f.model->refreshDevices(); // the list's listener is still queued
                      }},
        AfterQuitCase{"SaveTimer",
                      [](ModelFixture& f) {
                          f.model->addDevice(FXDeviceKind::delay);
                          f.scheduler.advance(0.75);
                      }},
        AfterQuitCase{"DisplayAndSpectrumTicks", [](ModelFixture& f) { f.scheduler.advance(0.5); }},
        AfterQuitCase{"SystemVolumeListener",
                      [](ModelFixture& f) {
                          f.world->setOutputVolume(f.model->loopback()->id, 0, 0.25f);
                          f.world.queue.runOne(); // the listener, which posts the read
                      }}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace vessik::testing
