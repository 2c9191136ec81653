#include "PipeWire/Support/PipeWireModelFixture.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <thread>

using namespace vessik;
using namespace vessik::testing;
using namespace std::chrono_literals;

namespace {

using Readiness = AppModel::Readiness;
using Clock = std::chrono::steady_clock;

// The first-launch rule's pick, and the one the user chose.
constexpr const char* kZqUID = "vessik-desktop-zq";
constexpr const char* kChosenUID = "vessik-desktop-chosen";

// Makes the two interfaces on a thread of its own, `after` the moment given (the session
// manager ready again, or a launch): the first-launch rule's pick first, the chosen one
// `chosenAfter` later (absent: never).
class CardMaker {
public:
    CardMaker(Clock::time_point from, std::chrono::milliseconds after,
              std::optional<std::chrono::milliseconds> chosenAfter = 50ms)
        : thread_([=, this] {
              std::this_thread::sleep_until(from + after);
              made_ = addInterface(kZqUID, "ZQ Interface");
              if (!chosenAfter) return;
              std::this_thread::sleep_until(from + after + *chosenAfter);
              made_ = addInterface(kChosenUID, "Chosen Interface") && made_;
          }) {}
    ~CardMaker() { join(); }
    bool join() {
        if (thread_.joinable()) thread_.join();
        return made_;
    }

private:
    bool made_ = false;
    std::thread thread_;
};

class PipeWireDesktop : public PipeWireModelTest {
protected:
    // A desktop's server (scripts/with-pipewire --desktop): the daemon holds only the
    // loopback; the sound cards come later, one after another, their ports from the session
    // manager.
    void SetUp() override {
        // What an earlier test's kills left may not serve this one.
        ASSERT_TRUE(renewServerIfSpoilt()) << "no fresh server: " << serverFault().value_or("");
        PipeWireModelTest::SetUp();
        ASSERT_TRUE(drainUntil(queue, [] { return AudioDevices::loopbackDevice().has_value(); }));
        ASSERT_TRUE(AudioDevices::multiOutputCandidates().empty())
            << "the daemon holds an interface of its own: run with scripts/with-pipewire --desktop";
    }
    void TearDown() override {
        PipeWireModelTest::TearDown();
        destroyNode(kZqUID);
        destroyNode(kChosenUID);
    }

    // A failure's note on what the server did wrong by itself, if anything.
    static std::string serverSays() {
        const auto fault = serverFault();
        return fault ? "; " + *fault : "";
    }
    // Drains the queue and moves the model's clock with the real one, so its display tick and
    // device checks run as in the application, until `done` holds or the deadline passes.
    bool liveUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 15s,
                   std::chrono::microseconds every = 1ms) {
        const auto deadline = Clock::now() + timeout;
        auto last = Clock::now();
        for (;;) {
            queue.drain();
            const auto now = Clock::now();
            scheduler.advance(std::chrono::duration<double>(now - last).count(),
                              [&] { queue.drain(); });
            last = now;
            if (done()) return true;
            if (now > deadline) return false;
            std::this_thread::sleep_for(every);
        }
    }
    void live(std::chrono::milliseconds span) { liveUntil([] { return false; }, span); }
    // Runs `job` on a thread while the model lives, `watch` looking on; the moment it ended,
    // absent when it failed.
    std::optional<Clock::time_point> liveWhile(const std::function<bool()>& job,
                                               const std::function<void()>& watch = [] {}) {
        std::atomic<bool> finished{false};
        bool succeeded = false;
        std::thread worker([&] {
            succeeded = job();
            finished = true;
        });
        const bool ended = liveUntil(
            [&] {
                watch();
                return finished.load();
            },
            30s, 200us);
        worker.join();
        if (!ended || !succeeded) return std::nullopt;
        return Clock::now();
    }
    // A server back: when a refresh first found it there, and when its session manager was
    // ready too, from which the cards' delays count however slowly it starts.
    struct Back {
        Clock::time_point answered;
        Clock::time_point managed;
    };
    // Kills the server as a crash does, keeps it away `away`, and starts it again; absent when
    // it did not come back.
    std::optional<Back> restartServer(std::chrono::milliseconds away = 0ms) {
        if (!killServer()) return std::nullopt;
        if (!liveUntil([] { return AudioDevices::serverIsAway(); })) return std::nullopt;
        live(away);
        std::optional<Clock::time_point> answered;
        const auto answers = [&] {
            if (!answered && !AudioDevices::serverIsAway()) answered = Clock::now();
            return answered.has_value();
        };
        const auto managed = liveWhile(startServer, answers);
        // After a long absence the world's next try to reconnect can come after that.
        if (!managed || !(answers() || liveUntil(answers, 5s, 200us))) return std::nullopt;
        return Back{*answered, std::max(*answered, *managed)};
    }
    double secondsSince(Clock::time_point from) {
        return std::chrono::duration<double>(Clock::now() - from).count();
    }
    bool bothListed() {
        return liveUntil([] { return listed(kZqUID) && listed(kChosenUID); });
    }
    bool runsOnTheChosenOne() {
        return model->selectedOutputUID() == std::optional<std::string>(kChosenUID) &&
               model->readiness() == Readiness::ready() && model->engine().state.isRunning();
    }
    // The file as the model last wrote it, once pending saves have landed.
    std::optional<std::string> savedChoice() {
        advance(1.0);
        return SettingsStore::inFolder(folder / "config").load().selectedOutputUID;
    }
    // A trial's end: running on the chosen one, the file naming it. One that lost it picks it
    // again, so that the next trial is one of its own.
    bool keptTheChoice() {
        const bool kept = runsOnTheChosenOne() && savedChoice() == kChosenUID;
        EXPECT_TRUE(kept) << "on " << model->selectedOutputUID().value_or("nothing")
                          << serverSays();
        if (!kept) {
            model->setSelectedOutputUID(std::string(kChosenUID));
            queue.drain();
        }
        return kept;
    }
    AppModel& launchOnTheChosenOne() {
        EXPECT_TRUE(addInterface(kZqUID, "ZQ Interface") &&
                    addInterface(kChosenUID, "Chosen Interface"));
        EXPECT_TRUE(bothListed());
        AppModel& m = launch();
        m.setSelectedOutputUID(std::string(kChosenUID));
        queue.drain();
        EXPECT_TRUE(runsOnTheChosenOne());
        return m;
    }
};

// Restart after restart, the interfaces come 0.1, 0.5 or 1.5 s after the session manager is
// ready, the rule's pick 50 ms before the chosen one; the display tick runs throughout, the
// user presses Rescan once the server is back and again once both are listed.
TEST_F(PipeWireDesktop, AServerRestartKeepsTheChosenInterfaceMadeAfterTheAnswer) {
    launchOnTheChosenOne();
    constexpr int kRestarts = 20;
    constexpr std::chrono::milliseconds kDelays[] = {100ms, 500ms, 1500ms};
    int kept = 0;
    for (int restart = 0; restart < kRestarts; ++restart) {
        const auto delay = kDelays[restart % 3];
        SCOPED_TRACE("restart " + std::to_string(restart + 1) + ", interfaces " +
                     std::to_string(delay.count()) + " ms after the session manager");
        const auto back = restartServer();
        ASSERT_TRUE(back) << "the server did not come back";
        CardMaker cards(back->managed, delay);
        rescan();
        ASSERT_TRUE(bothListed()) << "the interfaces never came"
                                  << (cards.join() ? "" : ": making them failed") << serverSays();
        ASSERT_TRUE(cards.join());
        rescan();
        kept += keptTheChoice();
    }
    std::printf("%d restarts with the interfaces made after the answer: the choice kept %d times\n",
                kRestarts, kept);
    EXPECT_EQ(kept, kRestarts);
}

// Kills the session manager, so it gets a server of its own.
class PipeWireDesktopSessionManager : public PipeWireDesktop {
protected:
    // Kills the session manager as a crash does, the server staying, and starts it again. The
    // cards it made go with it, one just after the other, the running one first or last. The
    // moment it is ready, absent when it never was.
    std::optional<Clock::time_point> restartSessionManager(bool chosenFirst) {
        const auto order = chosenFirst ? std::array{kChosenUID, kZqUID}
                                       : std::array{kZqUID, kChosenUID};
        // 0.3 s apart, so the mixer has moved to the other by then, and well inside its
        // take-back window (a second going later than that is the user's interface alone
        // going): timed here, for a tool per destroy took up to a second and more to start on
        // a loaded machine.
        std::optional<std::string> destroyFault;
        const auto killed = liveWhile([&] {
            if (!killSessionManager()) return false;
            destroyFault = destroyNodes({order[0], order[1]}, 300ms);
            return !destroyFault;
        });
        if (!killed) {
            ADD_FAILURE() << (destroyFault ? *destroyFault : "the session manager was not there")
                          << serverSays();
            return std::nullopt;
        }
        // Now and then (the mixer starting on the other one as it goes) a card is still in the
        // graph after its destroy: it is destroyed again, soon, for the two go together.
        auto again = Clock::now() + 250ms;
        if (!liveUntil([&] {
                const bool gone = !AudioDevices::device(kZqUID) && !AudioDevices::device(kChosenUID);
                if (!gone && Clock::now() > again) {
                    for (const char* uid : order)
                        if (AudioDevices::device(uid)) {
                            std::printf("%s still listed after its destroy: destroyed again\n", uid);
                            destroyNode(uid);
                        }
                    again = Clock::now() + 250ms;
                }
                return gone;
            })) {
            for (const char* uid : order)
                if (AudioDevices::device(uid))
                    ADD_FAILURE() << uid << " did not go"
                                  << (nodeIDByName(uid) ? ", and is still in the graph" : "");
            return std::nullopt;
        }
        return liveWhile(startSessionManager);
    }
};

// The session manager crashes while the mixer runs and is started again, the server staying:
// its cards go (the running one first in every other trial, so the mixer moves to the other
// just before that goes too) and come back one after another, 0.5 s after it is ready, the
// rule's pick first. Whatever the display tick sees in between, the card's Rescan, pressed
// 1.5 s after both are listed, runs on the chosen one.
TEST_F(PipeWireDesktopSessionManager, ARestartKeepsTheChosenInterface) {
    launchOnTheChosenOne();
    constexpr int kTrials = 10;
    for (const auto apart : {150ms, 400ms}) {
        int kept = 0;
        for (int trial = 0; trial < kTrials; ++trial) {
            const bool chosenFirst = trial % 2 == 1;
            SCOPED_TRACE("interfaces " + std::to_string(apart.count()) + " ms apart, trial " +
                         std::to_string(trial + 1) +
                         (chosenFirst ? ", the chosen one gone first" : ", the other gone first"));
            if (const auto fault = serverFault()) FAIL() << *fault;
            ASSERT_TRUE(runsOnTheChosenOne()) << "the trial starts elsewhere";
            const auto managed = restartSessionManager(chosenFirst);
            ASSERT_TRUE(managed) << "the session manager did not come back" << serverSays();
            EXPECT_EQ(model->readiness(), Readiness::noOutputDevice());
            CardMaker cards(*managed, 500ms, apart);
            ASSERT_TRUE(bothListed()) << "the interfaces never came"
                                      << (cards.join() ? "" : ": making them failed") << serverSays();
            ASSERT_TRUE(cards.join());
            live(1500ms);
            rescan();
            kept += keptTheChoice();
        }
        std::printf("%d session manager restarts with the interfaces %d ms apart: the choice "
                    "kept %d times\n",
                    kTrials, static_cast<int>(apart.count()), kept);
        EXPECT_EQ(kept, kTrials);
    }
}

// A crash between the answer and the interfaces being listed (an edit saved meanwhile, so the
// file is written in the gap) leaves the chosen interface in the file. The gap is counted from
// the session manager, however slowly it starts: the first interface 1.5 s after it, twice the
// edit's delay, the chosen one a second later.
TEST_F(PipeWireDesktop, ACrashBeforeTheInterfacesAreListedLeavesTheChoiceInTheFile) {
    AppModel& m = launchOnTheChosenOne();
    const auto back = restartServer();
    ASSERT_TRUE(back) << "the server did not come back";
    CardMaker cards(back->managed, 1500ms, 1000ms);
    rescan();
    PairSettings main = m.pairBinding(0)();
    main.gainDB = -3.0f;
    m.pairBinding(0).set(main); // saved 0.75 s later, before the interfaces come
    ASSERT_TRUE(liveUntil([] { return listed(kZqUID); })) << "the first interface never came";
    EXPECT_FALSE(listed(kChosenUID)) << "the gap is gone";
    model.reset(); // no quit: the file is what the run left
    cards.join();
    const PersistedSettings saved = SettingsStore::inFolder(folder / "config").load();
    ASSERT_EQ(saved.pairs.at(0).gainDB, -3.0f) << "no save in the gap";
    EXPECT_EQ(saved.selectedOutputUID, kChosenUID);
}

// When the chosen interface does not come back, the hold ends and the card's button runs on
// the other one.
TEST_F(PipeWireDesktop, AChosenInterfaceThatDoesNotComeBackGivesWayOnceTheHoldHasPassed) {
    AppModel& m = launchOnTheChosenOne();
    const auto back = restartServer();
    ASSERT_TRUE(back) << "the server did not come back";
    CardMaker cards(back->managed, 100ms, std::nullopt);
    rescan();
    ASSERT_TRUE(liveUntil([] { return listed(kZqUID); })) << "the other interface never came";
    ASSERT_TRUE(cards.join());
    rescan();
    EXPECT_EQ(m.selectedOutputUID(), kChosenUID) << "held";
    EXPECT_EQ(m.readiness(), Readiness::noOutputDevice());

    advance(AppModel::kChoiceHold);
    rescan();
    EXPECT_EQ(m.selectedOutputUID(), kZqUID);
    EXPECT_EQ(m.readiness(), Readiness::ready());
    EXPECT_EQ(savedChoice(), kZqUID);
}

// The hold counts from the server's answer, not its loss: a server away longer than the hold
// still holds the choice against a Rescan that lists only the other interface, and once the
// chosen one is listed the card's Rescan runs on it.
TEST_F(PipeWireDesktop, AServerAwayLongerThanTheHoldHoldsTheChoiceFromItsAnswer) {
    AppModel& m = launchOnTheChosenOne();
    const auto away = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::duration<double>(AppModel::kChoiceHold + 0.75));
    const auto back = restartServer(away);
    ASSERT_TRUE(back) << "the server did not come back";
    ASSERT_TRUE(addInterface(kZqUID, "ZQ Interface"));
    ASSERT_TRUE(liveUntil([] { return listed(kZqUID); })) << "the other interface never came";
    rescan();
    ASSERT_LT(secondsSince(back->answered), AppModel::kChoiceHold) << "the Rescan came too late";
    EXPECT_EQ(m.selectedOutputUID(), kChosenUID) << "held";
    EXPECT_EQ(m.readiness(), Readiness::noOutputDevice());

    ASSERT_TRUE(addInterface(kChosenUID, "Chosen Interface"));
    ASSERT_TRUE(liveUntil([] { return listed(kChosenUID); })) << "the chosen interface never came";
    rescan();
    EXPECT_TRUE(runsOnTheChosenOne());
    EXPECT_EQ(savedChoice(), kChosenUID);
}

// The hold ends once the chosen interface is listed: unplugged 2 s after the answer, well
// within the hold, with the other listed, the mixer moves to the other at once.
TEST_F(PipeWireDesktop, TheChosenInterfaceUnpluggedOnceItIsBackGivesWayAtOnce) {
    AppModel& m = launchOnTheChosenOne();
    const auto back = restartServer();
    ASSERT_TRUE(back) << "the server did not come back";
    CardMaker cards(back->managed, 100ms);
    ASSERT_TRUE(bothListed()) << "the interfaces never came";
    ASSERT_TRUE(cards.join());
    rescan();
    ASSERT_TRUE(runsOnTheChosenOne());

    liveUntil([&] { return Clock::now() >= back->answered + 2s; });
    destroyNode(kChosenUID);
    EXPECT_TRUE(liveUntil(
        [&] {
            return m.selectedOutputUID() == std::optional<std::string>(kZqUID) &&
                   m.readiness() == Readiness::ready() && m.engine().state.isRunning();
        },
        2s))
        << "on " << m.selectedOutputUID().value_or("nothing") << ", no move";
    EXPECT_LT(secondsSince(back->answered), AppModel::kChoiceHold) << "the move came too late";
    EXPECT_EQ(savedChoice(), kZqUID);
}

// The running interface goes and the mixer moves to the other, which goes too the moment the
// mixer turns to it (a hub's two interfaces, a session manager's cards), so its start fails or
// finds it gone: the move is taken back, and once both are back the card's Rescan runs on the
// chosen one.
TEST_F(PipeWireDesktop, TheOtherGoingAsTheMixerMovesToItTakesTheMoveBack) {
    AppModel& m = launchOnTheChosenOne();
    bool moved = false;
    bool armed = false;
    QObject::connect(&m, &AppModel::selectedOutputUIDChanged, [&] {
        if (!armed || m.selectedOutputUID() != std::optional<std::string>(kZqUID)) return;
        armed = false;
        moved = true;
        destroyNode(kZqUID); // before the restart the move has queued
    });
    constexpr int kTrials = 10;
    for (int trial = 0; trial < kTrials; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial + 1));
        ASSERT_TRUE(runsOnTheChosenOne()) << "the trial starts elsewhere";
        moved = false;
        armed = true;
        destroyNode(kChosenUID);
        ASSERT_TRUE(liveUntil([&] { return moved; })) << "no move";
        EXPECT_TRUE(liveUntil(
            [&] {
                return m.selectedOutputUID() == std::optional<std::string>(kChosenUID) &&
                       m.readiness() == Readiness::noOutputDevice();
            },
            3s))
            << "the move stands: on " << m.selectedOutputUID().value_or("nothing");
        ASSERT_TRUE(liveUntil([] { return !listed(kZqUID) && !listed(kChosenUID); }));
        ASSERT_TRUE(addInterface(kZqUID, "ZQ Interface") &&
                    addInterface(kChosenUID, "Chosen Interface"));
        ASSERT_TRUE(bothListed()) << "the interfaces never came";
        rescan();
        keptTheChoice();
    }
}

// A mixer launched at login, before the session manager has made the cards: the saved choice
// waits for them, and once it is listed the card's Rescan runs on it. Nothing starts by itself.
TEST_F(PipeWireDesktop, ALaunchBeforeTheInterfacesAreMadeKeepsTheSavedChoice) {
    PersistedSettings stored;
    stored.selectedOutputUID = kChosenUID;
    ASSERT_TRUE(SettingsStore::inFolder(folder / "config").save(stored));
    AppModel& m = launch();
    CardMaker cards(Clock::now(), 1000ms);
    EXPECT_EQ(m.readiness(), Readiness::noOutputDevice());
    ASSERT_TRUE(bothListed()) << "the interfaces never came";
    ASSERT_TRUE(cards.join());
    EXPECT_EQ(m.selectedOutputUID(), kChosenUID);
    EXPECT_EQ(m.readiness(), Readiness::noOutputDevice()) << "nothing restarts by itself";
    EXPECT_EQ(savedChoice(), kChosenUID);

    rescan();
    EXPECT_TRUE(runsOnTheChosenOne());
}

} // namespace
