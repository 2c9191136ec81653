#include "PipeWire/Support/PipeWireModelFixture.hpp"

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

// Makes the two interfaces on a thread of its own, `after` the moment given (the server's
// answer, or a launch): the first-launch rule's pick first, the chosen one 50 ms later.
class CardMaker {
public:
    CardMaker(Clock::time_point from, std::chrono::milliseconds after, bool chosenToo = true)
        : thread_([=, this] {
              std::this_thread::sleep_until(from + after);
              made_ = addInterface(kZqUID, "ZQ Interface");
              if (!chosenToo) return;
              std::this_thread::sleep_until(from + after + 50ms);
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
    // Kills the server as a crash does and starts it again on a thread; returns when the world
    // reads alive, the moment a refresh first finds the server there (absent: it never did).
    std::optional<Clock::time_point> restartServer() {
        if (!killServer()) return std::nullopt;
        if (!drainUntil(queue, [] { return AudioDevices::serverIsAway(); })) return std::nullopt;
        std::atomic<bool> started{false};
        std::thread starter([&] { started = startServer(); });
        const bool answered =
            liveUntil([] { return !AudioDevices::serverIsAway(); }, 20s, 200us);
        const auto at = Clock::now();
        starter.join();
        if (!answered || !started) return std::nullopt;
        return at;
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

// Restart after restart, the interfaces come 0.1, 0.5 or 1.5 s after the server answers, the
// rule's pick 50 ms before the chosen one; the display tick runs throughout, the user presses
// Rescan at the answer and again once both are listed.
TEST_F(PipeWireDesktop, AServerRestartKeepsTheChosenInterfaceMadeAfterTheAnswer) {
    launchOnTheChosenOne();
    constexpr int kRestarts = 20;
    constexpr std::chrono::milliseconds kDelays[] = {100ms, 500ms, 1500ms};
    int kept = 0;
    for (int restart = 0; restart < kRestarts; ++restart) {
        const auto delay = kDelays[restart % 3];
        SCOPED_TRACE("restart " + std::to_string(restart + 1) + ", interfaces " +
                     std::to_string(delay.count()) + " ms after the answer");
        const auto answered = restartServer();
        ASSERT_TRUE(answered) << "the server did not come back";
        CardMaker cards(*answered, delay);
        rescan();
        ASSERT_TRUE(bothListed()) << "the interfaces never came";
        ASSERT_TRUE(cards.join());
        rescan();
        const bool ok = runsOnTheChosenOne() && savedChoice() == kChosenUID;
        EXPECT_TRUE(ok) << "on " << model->selectedOutputUID().value_or("nothing");
        if (ok) {
            ++kept;
        } else {
            model->setSelectedOutputUID(std::string(kChosenUID)); // each restart a trial of its own
            queue.drain();
        }
    }
    std::printf("%d restarts with the interfaces made after the answer: the choice kept %d times\n",
                kRestarts, kept);
    EXPECT_EQ(kept, kRestarts);
}

// A crash between the answer and the interfaces being listed (an edit saved meanwhile, so the
// file is written in the gap) leaves the chosen interface in the file.
TEST_F(PipeWireDesktop, ACrashBeforeTheInterfacesAreListedLeavesTheChoiceInTheFile) {
    AppModel& m = launchOnTheChosenOne();
    const auto answered = restartServer();
    ASSERT_TRUE(answered) << "the server did not come back";
    CardMaker cards(*answered, 1500ms);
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
    const auto answered = restartServer();
    ASSERT_TRUE(answered) << "the server did not come back";
    CardMaker cards(*answered, 100ms, false);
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
