/*
 * Runs an AppModel against a simulated device world and a clock the test moves by hand, from
 * construction through launch, retries, device loss and quit. A test lists devices, optionally
 * writes a settings file, launches, then changes the world or the model and reads back readiness,
 * the number of engine starts, the output volumes and the saved JSON. Time passes through advance,
 * whose result is the number of saves made meanwhile, so a start-up save is taken off with
 * takeSave before saves are counted. Device changes reach the model once the world's queue is
 * drained or a device check comes round. Parameterized suites cover the choice of interface,
 * unplugging, the default output after quit and the hold on a saved choice.
 */
#include "App/Support/ModelFixture.hpp"

#include <QObject>
#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace vessik::testing {
namespace {

using Readiness = AppModel::Readiness;
namespace fs = std::filesystem;

// Kept by hand: a call added to AudioCall has to be added here too, or the construction test would
// pass without looking at it.
constexpr AudioCall kEveryCall[] = {
    AudioCall::hasProperty,
    AudioCall::isPropertySettable,
    AudioCall::getPropertyDataSize,
    AudioCall::getPropertyData,
    AudioCall::setPropertyData,
    AudioCall::addPropertyListener,
    AudioCall::removePropertyListener,
    AudioCall::createAggregateDevice,
    AudioCall::destroyAggregateDevice,
    AudioCall::createIOProcID,
    AudioCall::startDevice,
    AudioCall::stopDevice,
    AudioCall::destroyIOProcID,
};

using ModelLifecycle = ModelFixture;

// Constructing the model must stay free of side effects apart from the settings folder; device
// work and loading belong to onLaunch. The devices are listed first so that a model reading them
// too early would have something to find.
TEST_F(ModelLifecycle, ConstructionReadsNoDeviceStartsNothingAndOnlyMakesTheFolder) {
    world.addLoopback();
    addInterface("Studio");
    ASSERT_FALSE(fs::exists(folder));

    AppModel& m = makeModel();

    // Checked call by call, so a failure names the one that was made; even a harmless property
    // read counts.
    for (AudioCall call : kEveryCall)
        EXPECT_EQ(world->callCount(call), 0u) << "call " << static_cast<int>(call);
    EXPECT_EQ(scheduler.activeTimers(), 0u);
    EXPECT_EQ(world.queue.pending(), 0u);
    // An interface is listed, yet the model still says there is none, because nothing has looked
    // for it.
    EXPECT_EQ(m.readiness(), Readiness::noOutputDevice());
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(ModelLifecycle, StartUpLoadsThenRefreshesLinksStartsAndSavesLast) {
    PersistedSettings stored; // a stored choice must not start anything while loading
    stored.selectedOutputUID = "Studio-uid";
    writeSettings(stored);
    // Backdating the file by a day makes a write visible in its timestamp even when it comes right
    // after writeSettings, where two fresh times could be equal.
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24);
    fs::last_write_time(settingsFile(), old);
    const AudioObjectID speakers = world.add(TestDevice("Speakers", 0, 2));
    world.addLoopback();
    addInterface("Studio");
    AppModel& m = makeModel();

    std::vector<std::string> order;
    // Before readiness only the claim's record may be written, and it holds what the claim took.
    std::size_t recordedBeforeReady = 0;
    bool savedBeforeReady = true;
    // Each handler only appends its name, so order becomes the sequence of signals. The
    // connections are made before onLaunch, or the first signals would be missed.
    auto record = [&](const char* name) { return [&order, name] { order.push_back(name); }; };
    QObject::connect(&m, &AppModel::pairSettingsChanged, record("pairs"));
    QObject::connect(&m, &AppModel::outputCandidatesChanged, record("candidates"));
    QObject::connect(&m, &AppModel::systemVolumeIsLinkedChanged, record("link"));
    QObject::connect(&m, &AppModel::readinessChanged, [&] {
        order.push_back("readiness");
        savedBeforeReady = fs::last_write_time(settingsFile()) != old;
        if (savedBeforeReady) recordedBeforeReady = readSettingsJson()["borrowedVolumes"].size();
    });

    m.onLaunch();

    // Gives the position of the first signal with that name, or order.size() when it was not sent,
    // so a missing signal fails the comparisons below instead of slipping through.
    auto first = [&](const std::string& name) {
        return std::find(order.begin(), order.end(), name) - order.begin();
    };
    // Holds only if readiness was signalled exactly once and as the last signal: a second one
    // would put the first before the end, and none at all would give order.size(). It also proves
    // that the handler replaced the initial value of savedBeforeReady.
    ASSERT_EQ(first("readiness"), static_cast<long>(order.size()) - 1);
    EXPECT_LT(first("pairs"), first("candidates"));
    EXPECT_LT(first("candidates"), first("link"));
    EXPECT_LT(first("link"), first("readiness"));
    EXPECT_EQ(m.readiness(), Readiness::ready());
    EXPECT_TRUE(savedBeforeReady) << "the claim's record";
    // One entry for each of Studio's four output channels.
    EXPECT_EQ(recordedBeforeReady, 4u);
    EXPECT_NE(fs::last_write_time(settingsFile()), old);
    EXPECT_TRUE(m.hasDisplayTimer());
    EXPECT_TRUE(m.hasSpectrumTimer());
    // The output in use before the model took over is remembered at launch, for the quit to give
    // back.
    EXPECT_EQ(m.previousSystemOutputUID(), world.info(speakers).uid);
    EXPECT_TRUE(m.systemVolumeIsLinked());
}

struct ChoiceCase {
    std::vector<std::string> candidates;
    // Empty when no interface is listed and nothing can be chosen; otherwise the expected UID is
    // this name with "-uid" added.
    std::optional<std::string> chosen; // a name
};

class FirstLaunchChoice : public ModelFixture, public ::testing::WithParamInterface<ChoiceCase> {};

// No settings file is written, so the choice comes from the rule alone. It has to reach the file
// too, or the next launch would have to choose again.
TEST_P(FirstLaunchChoice, PrefersAZqNameInAnyCaseElseTheFirst) {
    world.addLoopback();
    for (const std::string& name : GetParam().candidates)
        addInterface(name);

    AppModel& m = launch();

    if (GetParam().chosen) {
        EXPECT_EQ(m.selectedOutputUID(), *GetParam().chosen + "-uid");
        EXPECT_EQ(m.readiness(), Readiness::ready());
        EXPECT_EQ(readSettingsJson().value("selectedOutputUID", std::string()),
                  *GetParam().chosen + "-uid");
    } else {
        EXPECT_EQ(m.selectedOutputUID(), std::nullopt);
        EXPECT_EQ(m.readiness(), Readiness::noOutputDevice());
    }
}

// The letters may stand anywhere in the name ("MiniZq") but must be adjacent: "Bz q" does not
// match, so Alpha wins as the first in the list. With two matches, "ZQ-8" and "zq two", the
// earlier one is taken.
INSTANTIATE_TEST_SUITE_P(Cases, FirstLaunchChoice,
                         ::testing::Values(ChoiceCase{{"Alpha", "Beta"}, "Alpha"},
                                           ChoiceCase{{"Alpha", "ZQ-8", "zq two"}, "ZQ-8"},
                                           ChoiceCase{{"Alpha", "MiniZq"}, "MiniZq"},
                                           ChoiceCase{{"Alpha", "Bz q"}, "Alpha"},
                                           ChoiceCase{{}, std::nullopt}));

TEST_F(ModelLifecycle, AStoredInterfaceThatIsGoneGivesWayToTheRuleAndTheFileFollows) {
    PersistedSettings stored;
    stored.selectedOutputUID = "Gone-uid";
    writeSettings(stored);
    world.addLoopback();
    addInterface("Alpha");
    // Listed after Alpha, so picking it shows that the naming rule ran and not merely a fallback
    // to the first interface.
    const AudioObjectID zq = addInterface("Zq Box");

    AppModel& m = launch();

    EXPECT_EQ(m.selectedOutputUID(), "Zq Box-uid");
    EXPECT_EQ(m.readiness(), Readiness::ready());
    ASSERT_TRUE(m.selectedOutput());
    EXPECT_EQ(m.selectedOutput()->id, zq);
    // The file must follow the replacement, or it would go on naming an interface that was not
    // there.
    EXPECT_EQ(readSettings().selectedOutputUID, "Zq Box-uid");
}

TEST_F(ModelLifecycle, AStoredInterfaceThatIsPresentIsKeptOverTheRule) {
    PersistedSettings stored;
    stored.selectedOutputUID = "Alpha-uid";
    writeSettings(stored);
    world.addLoopback();
    // Both rules would pass over a wrong result here if Alpha were alone; with Zq Box listed as
    // well, only the stored choice can explain Alpha.
    addInterface("Alpha");
    addInterface("Zq Box");

    EXPECT_EQ(launch().selectedOutputUID(), "Alpha-uid");
}

TEST_F(ModelLifecycle, NineFailingStartsAreOneStartAndEightRetriesThenNone) {
    world.addLoopback();
    addInterface("Studio");
    // The failure stays in force until clearFailures, so the first start and the retries after it
    // fail alike.
    world->failCall(AudioCall::startDevice, -1);

    AppModel& m = launch();
    ASSERT_EQ(starts(), 1u);
    const Readiness failed =
        Readiness::engineFailed("Could not start the audio device (OSStatus -1).");
    EXPECT_EQ(m.readiness(), failed);

    // Before round n there have been n starts. At 1.19 s the count must still be n, and the last
    // 0.01 s brings start n + 1, which pins the delay to 1.2 s for each of the eight retries.
    for (std::size_t retry = 1; retry <= 8; ++retry) {
        advance(1.19);
        EXPECT_EQ(starts(), retry) << "retry " << retry << " came early";
        advance(0.01);
        EXPECT_EQ(starts(), retry + 1) << "retry " << retry;
    }
    // Thirty seconds would hold 25 more delays, so a ninth retry could not go unnoticed.
    advance(30.0);
    EXPECT_EQ(starts(), 9u);
    EXPECT_EQ(m.readiness(), failed);
    EXPECT_EQ(m.engineRetryCount(), 8);
}

TEST_F(ModelLifecycle, ASuccessfulStartResetsTheRetryCount) {
    world.addLoopback();
    addInterface("Studio");
    world->failCall(AudioCall::startDevice, -1);
    AppModel& m = launch();
    advance(2.4); // two retries fail
    ASSERT_EQ(starts(), 3u);

    world->clearFailures();
    // The third retry is the fourth start and the first to succeed.
    advance(1.2);
    ASSERT_EQ(m.readiness(), Readiness::ready());
    EXPECT_EQ(m.engineRetryCount(), 0);

    world->failCall(AudioCall::startDevice, -1);
    m.restartEngine();
    advance(60.0);
    // Four starts so far, one from restartEngine, then a full set of eight retries, 13 in all. Had
    // the retries already spent still counted against the limit, fewer than eight would follow.
    EXPECT_EQ(starts(), 4u + 1u + 8u);
}

TEST_F(ModelLifecycle, AReadyEngineIsNotRetried) {
    world.addLoopback();
    addInterface("Studio");
    launch();
    // Longer than eight retry delays (9.6 s), so a retry left scheduled after a good start would
    // show as a second start.
    advance(10.0);
    EXPECT_EQ(starts(), 1u);
}

// A missing device is not a failed start: the model stops before it creates the aggregate, and
// spends no retry on something that waiting alone does not solve.
TEST_F(ModelLifecycle, NoInterfaceOrNoLoopbackSchedulesNoRetry) {
    addInterface("Studio");
    AppModel& m = launch();
    EXPECT_EQ(m.readiness(), Readiness::noLoopbackDevice());
    advance(10.0);
    EXPECT_EQ(world->callCount(AudioCall::createAggregateDevice), 0u);
    EXPECT_EQ(m.engineRetryCount(), 0);
}

TEST_F(ModelLifecycle, TenChangesWriteTheFileOnceThreeQuartersOfASecondAfterTheLast) {
    world.addLoopback();
    addInterface("Studio");
    AppModel& m = launch();
    ASSERT_TRUE(takeSave()); // the start-up save

    // Each edit has to restart the delay. The first nine are 0.05 s apart, so a delay counted from
    // the first edit would end 0.30 s after the last one and write during the 0.74 s below.
    for (int i = 1; i <= 10; ++i) {
        PairSettings pair = m.pairBinding(0)();
        pair.gainDB = -static_cast<float>(i);
        m.pairBinding(0).set(pair);
        if (i < 10) {
            EXPECT_EQ(advance(0.05), 0);
        }
    }
    EXPECT_EQ(advance(0.74), 0);
    EXPECT_EQ(advance(0.01), 1);
    // The single write holds the last value, not the one that first asked for a save.
    EXPECT_EQ(lastSave()["pairs"][0]["gainDB"], -10.0);
    EXPECT_EQ(advance(5.0), 0);
}

// Until the file is loaded the model holds defaults, and saving them would overwrite what the user
// had stored. Both edits would normally ask for a save, and two seconds is well past the 0.75 s
// delay.
TEST_F(ModelLifecycle, NothingIsSavedBeforeTheFileWasLoaded) {
    world.addLoopback();
    addInterface("Studio");
    AppModel& m = makeModel();
    m.addDevice(FXDeviceKind::delay);
    m.setSafetyMuteEnabled(false);
    EXPECT_EQ(advance(2.0), 0);
}

// Starts each test on Alpha with the engine running and the start-up save already taken. The input
// counts differ on purpose: Alpha gives three sources with System, Beta five, so a list left over
// from the other interface has the wrong size.
class SelectionObserver : public ModelFixture {
protected:
    void SetUp() override {
        world.addLoopback();
        addInterface("Alpha", 2);
        addInterface("Beta", 4);
        launch();
        ASSERT_EQ(model->selectedOutputUID(), "Alpha-uid");
        ASSERT_TRUE(takeSave());
    }
};

// Setting the current choice again must not interrupt the sound: no restart, the same source list
// and no save.
TEST_F(SelectionObserver, TheSameInterfaceAgainDoesNothing) {
    const auto sourcesBefore = model->sources();
    model->setSelectedOutputUID("Alpha-uid");
    world.drain();
    EXPECT_EQ(starts(), 1u);
    EXPECT_EQ(model->sources(), sourcesBefore);
    EXPECT_EQ(advance(2.0), 0);
}

TEST_F(SelectionObserver, AnotherInterfaceRestartsAtOnceOnItsOwnInputsAndSavesLater) {
    model->setSelectedOutputUID("Beta-uid");

    // Nothing was drained or advanced, so the restart happens inside the setter itself.
    EXPECT_EQ(starts(), 2u);
    EXPECT_EQ(model->readiness(), Readiness::ready());
    ASSERT_EQ(model->sources().size(), 5u); // System and Beta's four inputs
    // Source ids count an interface's inputs from 0, while the borrowed volume keys below count
    // its output channels from 1.
    EXPECT_EQ(model->sources()[1].id, "Beta-uid#0");
    // The engine started on the rebuilt list, not Alpha's three sources.
    EXPECT_EQ(model->engine().routes().size(), 5u);
    // Beta's claimed volumes are written at once, and with them the choice; the pick's own
    // save still comes after the edits' delay.
    ASSERT_TRUE(takeSave());
    EXPECT_EQ(lastSave()["selectedOutputUID"], "Beta-uid");
    EXPECT_EQ(lastSave()["borrowedVolumes"],
              Json::parse(R"({"Beta-uid#1":0.5,"Beta-uid#2":0.5,"Beta-uid#3":0.5,"Beta-uid#4":0.5})"));
    EXPECT_EQ(advance(0.74), 0);
    EXPECT_EQ(advance(0.01), 1);
    EXPECT_EQ(lastSave()["selectedOutputUID"], "Beta-uid");
}

// Mixes belong to an interface's inputs, so they are stored and brought back with it. An input
// without a stored mix starts muted at -80 dB, so that a newly picked interface is not heard until
// the user opens it.
TEST_F(SelectionObserver, NewInputsStartMutedAtTheFloorAndStoredMixesComeBack) {
    SourceSettings alphaIn = model->sourceBinding(1)();
    alphaIn.gainDB = -6.0f;
    alphaIn.muted = false;
    model->sourceBinding(1).set(alphaIn);
    model->sourceBinding(0).set({-3.0f, 0.0f, false, {true, false}, 0.25f});
    advance(1.0); // saved, so Alpha's mix is stored

    model->setSelectedOutputUID("Beta-uid");
    EXPECT_EQ(model->sourceSettings()[0].gainDB, -3.0f); // System keeps its live mix
    for (std::size_t i = 1; i < 5; ++i) {
        EXPECT_EQ(model->sourceSettings()[i], AppModel::defaultSourceSettings(model->sources()[i]));
        EXPECT_TRUE(model->sourceSettings()[i].muted);
        EXPECT_EQ(model->sourceSettings()[i].gainDB, -80.0f);
    }

    // Alpha's input returns with the -6 dB and the open mute set above, read from what was stored,
    // since Beta's sources replaced it in the live list.
    model->setSelectedOutputUID("Alpha-uid");
    EXPECT_EQ(model->sourceSettings()[1], alphaIn);
}

struct GiveBackCase {
    const char* name;
    // What the user does while the model runs, and the default output expected after quit.
    std::function<void(ModelFixture&, AudioObjectID speakers, AudioObjectID phones,
                       AudioObjectID loopback)>
        act;
    // Index into the array of device ids at the end of the test; the ids do not exist yet when the
    // cases are written.
    int expected; // 0 speakers, 1 phones, 2 loopback
    // Makes the loopback the default output before launch, so that it is what the model finds and
    // remembers.
    bool loopbackAtStart = false;
};

class QuitGivesBack : public ModelFixture, public ::testing::WithParamInterface<GiveBackCase> {};

// On quit the default output goes back to the remembered device, except when that is the loopback,
// which would leave the user without sound, or when it is no longer listed.
TEST_P(QuitGivesBack, TheRememberedOutputUnlessLoopbackOrGone) {
    const AudioObjectID speakers = world.add(TestDevice("Speakers", 0, 2));
    const AudioObjectID phones = world.add(TestDevice("Phones", 0, 2));
    const AudioObjectID loop = world.addLoopback();
    addInterface("Studio");
    // Has to come before launch, which is when the current default output is remembered.
    if (GetParam().loopbackAtStart) world->setDefaultOutputDevice(loop);
    launch();

    GetParam().act(*this, speakers, phones, loop);
    model->onTerminate();

    const AudioObjectID expected[] = {speakers, phones, loop};
    EXPECT_EQ(world->defaultOutputDevice(), expected[GetParam().expected]);
}

// RouteHere moves the default to the loopback and the quit undoes it. A choice made in the menu
// replaces the remembered output, so Phones stays. With the loopback remembered, the quit leaves
// the Speakers set since then alone. With the Speakers removed there is nothing to go back to, and
// the loopback remains.
INSTANTIATE_TEST_SUITE_P(
    Cases, QuitGivesBack,
    ::testing::Values(
        GiveBackCase{"RouteHere",
                     [](ModelFixture& f, AudioObjectID, AudioObjectID, AudioObjectID) {
                         f.model->routeSystemAudioToLoopback();
                     },
                     0},
        GiveBackCase{"PhonesChosenInTheMenu",
                     [](ModelFixture& f, AudioObjectID, AudioObjectID phones, AudioObjectID) {
                         f.model->setSystemOutput(f.world.info(phones));
                     },
                     1},
        GiveBackCase{"LoopbackRemembered",
                     [](ModelFixture& f, AudioObjectID speakers, AudioObjectID, AudioObjectID) {
                         f.world->setDefaultOutputDevice(speakers);
                     },
                     0, true},
        GiveBackCase{"RememberedOutputGone",
                     [](ModelFixture& f, AudioObjectID speakers, AudioObjectID, AudioObjectID) {
                         f.model->routeSystemAudioToLoopback();
                         f.world->removeDevice(speakers);
                     },
                     2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModelLifecycle, QuittingWhileRunningStoresNoBorrowedVolumesAndGivesThemBack) {
    const AudioObjectID loop = world.addLoopback();
    const AudioObjectID studio = addInterface("Studio");
    AppModel& m = launch();
    ASSERT_EQ(m.readiness(), Readiness::ready());
    ASSERT_TRUE(takeSave());
    EXPECT_EQ(lastSave()["borrowedVolumes"].size(), 4u); // claimed while running
    // The claim raises the channel from the user's 0.5 to unity while the engine runs; the record
    // in the file is what allows the 0.5 to be restored after a crash.
    EXPECT_EQ(world->outputVolume(studio, 1), 1.0f);

    m.onTerminate();

    const Json file = readSettingsJson();
    // The key must be there and hold an empty object; emptiness alone would also be true of a null
    // value.
    ASSERT_TRUE(file.contains("borrowedVolumes"));
    EXPECT_TRUE(file["borrowedVolumes"].is_object());
    EXPECT_TRUE(file["borrowedVolumes"].empty());
    for (std::uint32_t channel = 1; channel <= 4; ++channel)
        EXPECT_EQ(world->outputVolume(studio, channel), 0.5f) << "channel " << channel;
    // The quit must leave no timer and no volume listener behind, as either could still call into
    // a model that has finished.
    EXPECT_EQ(scheduler.activeTimers(), 0u);
    EXPECT_EQ(world->listenerCount(loop, AudioDevices::volumeAddress(0)), 0u);
    ASSERT_TRUE(takeSave());
    EXPECT_EQ(advance(5.0), 0); // nothing pending writes again
}

// The file looks like one left by a crash: it still has borrowed volumes, one of them for a device
// that is no longer listed, and a stored source of an absent interface.
TEST_F(ModelLifecycle, LoadingLogsTheFileAndTheRecoveryAndHandsTheRackToTheEngine) {
    PersistedSettings stored;
    stored.pairs[0].gainDB = -3.5f;
    stored.pairs[0].muted = true;
    stored.sources["system"] = {};
    stored.sources["Elsewhere-uid#0"] = {};
    stored.borrowedVolumes = {{"Studio-uid#1", 0.3f}, {"Studio-uid#2", 0.4f}, {"Gone-uid#1", 1.0f}};
    stored.fxChain = {FXDeviceSettings(FXDeviceKind::delay), FXDeviceSettings(FXDeviceKind::eq)};
    writeSettings(stored);
    world.addLoopback();
    const AudioObjectID studio = addInterface("Studio");

    ::testing::internal::CaptureStderr();
    AppModel& m = launch();
    const std::string log = ::testing::internal::GetCapturedStderr();

    // Three counts the stored entries, including the one for the absent Gone-uid, and not just
    // those that can be restored now.
    EXPECT_NE(log.find("[vessik] recovering 3 output volume(s) from an unclean exit\n"),
              std::string::npos)
        << log;
    // Both stored sources count, though Elsewhere-uid is not connected. A pair is shown as its
    // gain with an M when muted, so -3.5 dB muted reads "-3.5M".
    EXPECT_NE(log.find("[vessik] settings loaded from " + settingsFile().string() +
                       ": 2 stored sources, pairs [\"-3.5M\", \"0.0\"]\n"),
              std::string::npos)
        << log;
    // The rack must reach the engine in its stored order, delay before eq.
    const FXChainSnapshot& snapshot = m.engine().fx.snapshot();
    ASSERT_EQ(snapshot.count, 2);
    EXPECT_EQ(snapshot.slots[0].kind, FXDeviceKind::delay);
    EXPECT_EQ(snapshot.slots[1].kind, FXDeviceKind::eq);
    EXPECT_TRUE(m.engine().shared.pairMuted[0].value());

    // The recovered volumes are what the claimed channels give back, not what they held.
    m.onTerminate();
    // Channels 1 and 2 held 0.5 at launch but get the recorded 0.3 and 0.4; channel 3 has no
    // record, so it gets back the 0.5 it held. Borrowing the held level over the record would lose
    // the user's own setting after a crash.
    EXPECT_EQ(world->outputVolume(studio, 1), 0.3f);
    EXPECT_EQ(world->outputVolume(studio, 2), 0.4f);
    EXPECT_EQ(world->outputVolume(studio, 3), 0.5f);
}

struct LossCase {
    const char* name;
    bool heardTwice; // a second list change comes before the restart the first one queued
};

// GoogleTest uses this to print the case in a failure message; without it the struct would appear
// as raw bytes.
void PrintTo(const LossCase& c, std::ostream* os) { *os << c.name; }

class InterfaceGoneWhileRunning : public ModelFixture, public ::testing::WithParamInterface<LossCase> {};

// One restart on the next candidate, however often the loss is heard: a second would only
// break the sound again on the interface just moved to.
TEST_P(InterfaceGoneWhileRunning, RestartsOnceOnTheNextCandidate) {
    world.addLoopback();
    const AudioObjectID alpha = addInterface("Alpha");
    addInterface("Beta");
    AppModel& m = launch();
    ASSERT_EQ(m.selectedOutputUID(), "Alpha-uid");
    const std::size_t before = starts();

    world->removeDevice(alpha);
    // Added before the drain, so the second change is already queued when the first is handled.
    if (GetParam().heardTwice) world.add(TestDevice("Speakers", 0, 2));
    world.drain();

    EXPECT_EQ(m.selectedOutputUID(), "Beta-uid");
    EXPECT_EQ(starts(), before + 1);
    EXPECT_EQ(m.readiness(), AppModel::Readiness::ready());
    ASSERT_TRUE(m.selectedOutput());
    EXPECT_EQ(m.selectedOutput()->name, "Beta");
    // The model's selection alone does not show what the engine runs on, so the aggregate is
    // looked up and its first member must be Beta.
    const std::optional<AudioObjectID> aggregate = world->deviceWithUID(AudioDevices::ownAggregateUID());
    ASSERT_TRUE(aggregate);
    EXPECT_EQ(world->subDevices(*aggregate)[0], m.selectedOutput()->id);
}

INSTANTIATE_TEST_SUITE_P(Cases, InterfaceGoneWhileRunning,
                         ::testing::Values(LossCase{"HeardOnce", false}, LossCase{"HeardTwice", true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct UnplugCase {
    const char* name;
    // Selects which of the two devices is pulled and put back in each round; the other stays
    // connected.
    bool loopback; // else the interface
    AppModel::Readiness card;
};

void PrintTo(const UnplugCase& c, std::ostream* os) { *os << c.name; }

class UnplugWhileRunning : public ModelFixture, public ::testing::WithParamInterface<UnplugCase> {};

// The card shows as soon as the device goes; a replug under the same UID is found by the
// device check and the card's rescan starts the engine on it.
TEST_P(UnplugWhileRunning, ShowsTheCardAtOnceAndTheRescanRunsOnTheReplug) {
    // Not const: each replug gives the device a new id under the same UID, and the next round must
    // remove the new one.
    AudioObjectID loop = world.addLoopback();
    AudioObjectID studio = addInterface("Studio");
    AppModel& m = launch();
    ASSERT_EQ(m.readiness(), AppModel::Readiness::ready());

    // Repeated so that anything left over from one unplug, such as a stale id or a queued restart,
    // shows in a later round.
    for (int replug = 1; replug <= 3; ++replug) {
        SCOPED_TRACE("replug " + std::to_string(replug));
        const std::size_t before = starts();
        world->removeDevice(GetParam().loopback ? loop : studio);
        world.drain();
        EXPECT_EQ(m.readiness(), GetParam().card);
        EXPECT_FALSE(m.engine().state.isRunning());
        EXPECT_EQ(m.selectedOutputUID(), "Studio-uid") << "a list without interfaces keeps the choice";

        (GetParam().loopback ? loop : studio) =
            GetParam().loopback ? world.addLoopback() : addInterface("Studio");
        advance(0.5); // a device check
        EXPECT_EQ(m.readiness(), GetParam().card) << "nothing restarts by itself";
        EXPECT_EQ(m.selectedOutputUID(), "Studio-uid");

        m.refreshDevices(); // the card's rescan
        m.restartEngine();
        world.drain();
        ASSERT_EQ(m.readiness(), AppModel::Readiness::ready());
        // Refresh and restart together cost one start; the refresh must not start the engine on
        // its own as well.
        EXPECT_EQ(starts(), before + 1);
        const auto subs = world->subDevices(*world->deviceWithUID(AudioDevices::ownAggregateUID()));
        // The aggregate must hold the ids from the replug, the interface first and the loopback
        // second.
        EXPECT_EQ(subs, (std::vector<AudioObjectID>{studio, loop}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnplugWhileRunning,
    ::testing::Values(UnplugCase{"Interface", false, AppModel::Readiness::noOutputDevice()},
                      UnplugCase{"Loopback", true, AppModel::Readiness::noLoopbackDevice()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModelLifecycle, AVolumeThatCouldNotBeGivenBackStaysOnRecordUntilItsDeviceIsBack) {
    world.addLoopback();
    const AudioObjectID studio = addInterface("Studio"); // the user's 0.5 on every channel
    AppModel& m = launch();
    ASSERT_EQ(m.readiness(), AppModel::Readiness::ready());
    const std::map<std::string, float> halves = {
        {"Studio-uid#1", 0.5f}, {"Studio-uid#2", 0.5f}, {"Studio-uid#3", 0.5f}, {"Studio-uid#4", 0.5f}};

    world->removeDevice(studio); // the engine stops with nothing to give the volumes back to
    world.drain();
    ASSERT_EQ(m.readiness(), AppModel::Readiness::noOutputDevice());
    // The engine has stopped but keeps the record: dropping it here would lose the only note of
    // the user's 0.5, and the device would come back at unity.
    EXPECT_EQ(m.engine().borrowedVolumeRecord(), halves);
    m.pairBinding(0).set(m.pairBinding(0)());
    advance(1.0);
    EXPECT_EQ(lastSave()["borrowedVolumes"].size(), 4u);

    // Back at unity, where the claim left it; the quit gives the user's level back.
    const AudioObjectID back = world.add(TestDevice("Studio", 2, 4).volumes({1.0f, 1.0f, 1.0f, 1.0f}));
    m.onTerminate();
    for (std::uint32_t channel = 1; channel <= 4; ++channel)
        EXPECT_EQ(world->outputVolume(back, channel), 0.5f) << "channel " << channel;
    // Once the volumes are given back the record must be gone, or the next launch would restore
    // them again over whatever the user has set since.
    EXPECT_TRUE(readSettingsJson()["borrowedVolumes"].empty());
}

// The list changes twice, but neither change touches the interface or the loopback in use, so the
// sound must not be interrupted.
TEST_F(ModelLifecycle, ADeviceTheEngineDoesNotUseComesAndGoesWithoutARestart) {
    world.addLoopback();
    addInterface("Studio");
    AppModel& m = launch();
    const AudioObjectID spare = addInterface("Spare");
    world.drain();
    world->removeDevice(spare);
    world.drain();
    EXPECT_EQ(starts(), 1u);
    EXPECT_EQ(m.readiness(), AppModel::Readiness::ready());
}

// A device check may update the selection but must not start the engine; starting is left to an
// explicit restart, which takes effect at once, without a drain.
TEST_F(ModelLifecycle, AnInterfaceConnectedLaterIsSelectedButStartsOnlyOnARestart) {
    world.addLoopback();
    AppModel& m = launch();
    ASSERT_EQ(m.readiness(), AppModel::Readiness::noOutputDevice());
    addInterface("Studio");
    advance(0.5); // one device check
    EXPECT_EQ(m.selectedOutputUID(), "Studio-uid");
    EXPECT_EQ(m.readiness(), AppModel::Readiness::noOutputDevice());
    EXPECT_EQ(starts(), 0u);

    m.restartEngine();
    EXPECT_EQ(m.readiness(), AppModel::Readiness::ready());
}

// A launch before any interface is listed (at login, before the session manager has made the
// cards) keeps the saved choice however late the cards come; the card's rescan gives it up for
// another listed interface only once the few seconds of the hold have passed, and only the
// rescan runs on what it chose.
struct LaunchHoldCase {
    const char* name;
    double otherAfter;  // seconds after the launch another interface is listed
    bool chosenComes;   // and the saved one half a second later
    // Must be at least otherAfter + 0.5, because the test advances by what remains after the
    // device check; in the first case that is 2.0 - 1.0 - 0.5 = 0.5 s.
    double rescanAfter; // seconds after the launch the card's rescan is pressed
    const char* endsOn;
    bool runs;
};

void PrintTo(const LaunchHoldCase& c, std::ostream* os) { *os << c.name; }

class LaunchBeforeTheInterfaces : public ModelFixture,
                                  public ::testing::WithParamInterface<LaunchHoldCase> {};

TEST_P(LaunchBeforeTheInterfaces, KeepsTheSavedChoiceUntilTheUserActs) {
    const LaunchHoldCase& c = GetParam();
    PersistedSettings stored;
    stored.selectedOutputUID = "Beta-uid";
    writeSettings(stored);
    world.addLoopback();
    AppModel& m = launch();
    ASSERT_EQ(m.readiness(), Readiness::noOutputDevice());
    // The launch itself must not write the missing choice away; with nothing listed there is no
    // better one.
    EXPECT_EQ(readSettings().selectedOutputUID, "Beta-uid");

    advance(c.otherAfter);
    addInterface("Alpha"); // the rule's pick
    advance(0.5);          // a device check
    if (c.chosenComes) addInterface("Beta");
    advance(c.rescanAfter - c.otherAfter - 0.5);
    EXPECT_EQ(m.readiness(), Readiness::noOutputDevice()) << "nothing restarts by itself";
    EXPECT_EQ(m.selectedOutputUID(), "Beta-uid") << "the device checks keep the choice";

    // The refresh settles which interface is chosen, and the restart then tries to run on it, so
    // the order matters.
    m.refreshDevices(); // the card's rescan
    m.restartEngine();
    world.drain();
    EXPECT_EQ(m.selectedOutputUID(), c.endsOn);
    EXPECT_EQ(m.readiness(), c.runs ? Readiness::ready() : Readiness::noOutputDevice());
    // Longer than the 0.75 s save delay, so a changed choice has reached the file by now.
    advance(1.0);
    EXPECT_EQ(lastSave()["selectedOutputUID"], c.endsOn);
}

// With only Alpha listed, a rescan within the hold keeps Beta and the engine cannot run; after the
// hold it moves to Alpha. With Beta listed too, it wins however late the rescan comes. The first
// two cases need kChoiceHold to stay above their rescan at 2.0 s.
INSTANTIATE_TEST_SUITE_P(
    Cases, LaunchBeforeTheInterfaces,
    ::testing::Values(
        LaunchHoldCase{"BothWithinTheHold", 1.0, true, 2.0, "Beta-uid", true},
        LaunchHoldCase{"OnlyTheOtherWithinTheHold", 1.0, false, 2.0, "Beta-uid", false},
        LaunchHoldCase{"OnlyTheOtherAfterTheHold", 1.0, false, AppModel::kChoiceHold + 0.5, "Alpha-uid", true},
        LaunchHoldCase{"BothLongAfterTheHold", AppModel::kChoiceHold + 5.0, true, AppModel::kChoiceHold + 6.0,
                       "Beta-uid", true}),
    [](const auto& info) { return std::string(info.param.name); });

// A launch begins with the outputs held silent. Opening them must clear both the engine's shared
// flag and the model's own state at once, without waiting for the clock.
TEST_F(ModelLifecycle, OpeningOutputsNowClearsTheHeldSilence) {
    world.addLoopback();
    addInterface("Studio");
    AppModel& m = launch();
    ASSERT_TRUE(m.isSafetyMuted());
    ASSERT_TRUE(m.engine().shared.safetyMuted.value());

    m.openOutputsNow();

    EXPECT_FALSE(m.engine().shared.safetyMuted.value());
    EXPECT_FALSE(m.isSafetyMuted());
}

} // namespace
} // namespace vessik::testing
