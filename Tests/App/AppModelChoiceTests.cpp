#include "App/Support/ModelFixture.hpp"

#include <gtest/gtest.h>
#include <ostream>
#include <string>

namespace vessik::testing {
namespace {

using Readiness = AppModel::Readiness;

// Who may change the chosen interface: each cause crossed with what is listed when it acts.
// Alpha is the rule's pick (listed first); Beta is the user's choice; Gamma, listed last, is
// the third interface of a hub.
enum class Cause {
    launch,
    deviceCheck,
    rescan,
    pick,
    engineLost,
    retry,
    serverAnswer,
    secondMove,          // Beta goes, then Alpha 0.1 s after the move to it
    pickAfterAMove,      // Beta goes, and 0.3 s after the move the user picks Gamma
    serverLossAfterAMove, // Beta goes, and 0.3 s after the move the server is away for 2 s
    lossHeardTwice        // Beta goes with a second list change heard before the restart;
                          // the hub goes 0.3 s after the move
};
// theChosenOneBriefly: the chosen one listed with the other 0.5 s after the cause, and
// unplugged a second later, with no refresh in between.
enum class Listed { nothing, theChosenOne, onlyTheOther, theChosenOneBriefly };

struct ChoiceCase {
    Cause cause;
    Listed listed;
    const char* choice; // after it
    bool runs;
};

std::string nameOf(const ChoiceCase& c) {
    static const char* const causes[] = {"Launch",     "DeviceCheck",    "Rescan",
                                         "Pick",       "EngineLost",     "Retry",
                                         "ServerAnswer", "SecondMove", "PickAfterAMove",
                                         "ServerLossAfterAMove", "LossHeardTwice"};
    static const char* const listings[] = {"Nothing", "TheChosenOne", "OnlyTheOther",
                                           "TheChosenOneBriefly"};
    return std::string(causes[static_cast<int>(c.cause)]) + "With" +
           listings[static_cast<int>(c.listed)];
}

void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << nameOf(c); }

class ChoiceRule : public ModelFixture {
protected:
    AudioObjectID loop = world.addLoopback();
    AudioObjectID alpha = kAudioObjectUnknown;
    AudioObjectID beta = kAudioObjectUnknown;
    AudioObjectID gamma = kAudioObjectUnknown;

    void storeBeta() {
        PersistedSettings stored;
        stored.selectedOutputUID = "Beta-uid";
        writeSettings(stored);
    }
    // The world lists what is asked (the chosen one comes with the other), without draining.
    void list(Listed listed) {
        if (listed != Listed::nothing && !alpha) alpha = addInterface("Alpha");
        if (listed == Listed::theChosenOne && !beta) beta = addInterface("Beta");
    }
    void removeAll() {
        for (AudioObjectID* d : {&alpha, &beta, &gamma}) {
            if (*d) world->removeDevice(*d);
            *d = kAudioObjectUnknown;
        }
    }
    void remove(AudioObjectID& device) {
        world->removeDevice(device);
        device = kAudioObjectUnknown;
        world.drain();
    }
    // Runs on Beta with the hub's three interfaces listed; Beta goes and the mixer moves to
    // Alpha.
    AppModel& movedFromBetaOnAHub() {
        storeBeta();
        list(Listed::theChosenOne);
        gamma = addInterface("Gamma");
        AppModel& m = launch();
        EXPECT_EQ(m.readiness(), Readiness::ready());
        remove(beta);
        EXPECT_EQ(m.selectedOutputUID(), "Alpha-uid");
        return m;
    }
    // Every interface back, a device check, and the user's rescan.
    void allBackThenRescan(AppModel& m) {
        removeAll();
        list(Listed::theChosenOne);
        gamma = addInterface("Gamma");
        advance(0.5);
        rescan(m);
    }
    AppModel& runOnBeta() {
        storeBeta();
        list(Listed::theChosenOne);
        AppModel& m = launch();
        EXPECT_EQ(m.selectedOutputUID(), "Beta-uid");
        EXPECT_EQ(m.readiness(), Readiness::ready());
        return m;
    }
    // Every interface goes at once (the session manager restarts, a hub is unplugged): the
    // engine stops and the card shows; then the world lists `listed`.
    AppModel& everyInterfaceGoneThen(Listed listed) {
        AppModel& m = runOnBeta();
        removeAll();
        world.drain();
        EXPECT_EQ(m.readiness(), Readiness::noOutputDevice());
        list(listed);
        advance(0.5); // a device check
        return m;
    }
    void rescan(AppModel& m) {
        m.refreshDevices();
        m.restartEngine();
        world.drain();
    }
};

class ChoiceRuleTable : public ChoiceRule, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(ChoiceRuleTable, GivesTheChoiceAfterEachCause) {
    const ChoiceCase& c = GetParam();
    AppModel* m = nullptr;
    switch (c.cause) {
    case Cause::launch:
        storeBeta();
        list(c.listed);
        m = &launch();
        break;
    case Cause::deviceCheck:
        m = &everyInterfaceGoneThen(c.listed);
        advance(AppModel::kChoiceHold); // many more checks
        break;
    case Cause::rescan:
        m = &everyInterfaceGoneThen(c.listed);
        rescan(*m);
        break;
    case Cause::pick:
        m = &everyInterfaceGoneThen(c.listed);
        m->setSelectedOutputUID(std::string("Alpha-uid"));
        world.drain();
        break;
    case Cause::engineLost:
        m = &runOnBeta();
        if (c.listed != Listed::onlyTheOther) world->removeDevice(alpha);
        world->removeDevice(beta);
        if (c.listed == Listed::theChosenOne) beta = addInterface("Beta"); // back under a new id
        world.drain();
        break;
    case Cause::retry: {
        m = &runOnBeta();
        world->failCall(AudioCall::startDevice, kAudioStatusUnspecified);
        m->restartEngine();
        ASSERT_EQ(m->readiness().kind, Readiness::Kind::engineFailed);
        world->clearFailures();
        removeAll();
        list(c.listed);
        advance(AppModel::kRetryDelay);
        break;
    }
    case Cause::serverAnswer:
        m = &runOnBeta();
        removeAll();
        world->setServerAway(true);
        world.drain();
        if (c.listed == Listed::theChosenOneBriefly) {
            list(Listed::onlyTheOther);
            world->setServerAway(false);
            advance(0.5); // the device check lists the other
            list(Listed::theChosenOne);
            advance(1.0);
            remove(beta);
            advance(1.0);
        } else {
            list(c.listed);
            world->setServerAway(false);
            world.drain();
        }
        rescan(*m); // at once, as a user who sees the card come back would
        break;
    case Cause::secondMove:
        m = &movedFromBetaOnAHub();
        advance(0.1);
        remove(alpha);
        EXPECT_EQ(m->selectedOutputUID(), "Gamma-uid");
        advance(0.1);
        remove(gamma); // the hub's last one
        if (c.listed == Listed::theChosenOne) allBackThenRescan(*m);
        break;
    case Cause::pickAfterAMove:
        m = &movedFromBetaOnAHub();
        advance(0.3);
        m->setSelectedOutputUID(std::string("Gamma-uid"));
        world.drain();
        advance(0.3);
        removeAll(); // the hub goes
        world.drain();
        if (c.listed == Listed::theChosenOne) allBackThenRescan(*m);
        break;
    case Cause::serverLossAfterAMove:
        m = &movedFromBetaOnAHub();
        advance(0.3);
        removeAll();
        world->setServerAway(true);
        world.drain();
        advance(2.0);
        list(c.listed);
        world->setServerAway(false);
        world.drain();
        rescan(*m);
        break;
    case Cause::lossHeardTwice:
        storeBeta();
        list(Listed::theChosenOne);
        gamma = addInterface("Gamma");
        m = &launch();
        world->removeDevice(beta);
        beta = kAudioObjectUnknown;
        world.add(TestDevice("Speakers", 0, 2)); // no interface: the move stays Alpha
        world.drain();
        EXPECT_EQ(m->selectedOutputUID(), "Alpha-uid");
        advance(0.3);
        removeAll(); // the hub goes
        world.drain();
        if (c.listed == Listed::theChosenOne) allBackThenRescan(*m);
        break;
    }
    EXPECT_EQ(m->selectedOutputUID(), c.choice);
    EXPECT_EQ(m->readiness(), c.runs ? Readiness::ready() : Readiness::noOutputDevice());
    if (c.runs) {
        ASSERT_TRUE(m->selectedOutput());
        const std::optional<AudioObjectID> aggregate = world->deviceWithUID(AudioDevices::ownAggregateUID());
        ASSERT_TRUE(aggregate);
        EXPECT_EQ(world->subDevices(*aggregate)[0], m->selectedOutput()->id);
    }
    advance(1.0);
    takeSave();
    EXPECT_EQ(lastSave()["selectedOutputUID"], c.choice) << "the file names the choice";
}

constexpr const char* kBeta = "Beta-uid";
constexpr const char* kAlpha = "Alpha-uid";
constexpr const char* kGamma = "Gamma-uid";

INSTANTIATE_TEST_SUITE_P(
    , ChoiceRuleTable,
    ::testing::Values(
        // A launch whose stored interface is gone while another is listed gives it up at once.
        ChoiceCase{Cause::launch, Listed::nothing, kBeta, false},
        ChoiceCase{Cause::launch, Listed::theChosenOne, kBeta, true},
        ChoiceCase{Cause::launch, Listed::onlyTheOther, kAlpha, true},
        // The device checks wait for a device; they never replace a choice, nor start anything.
        ChoiceCase{Cause::deviceCheck, Listed::nothing, kBeta, false},
        ChoiceCase{Cause::deviceCheck, Listed::theChosenOne, kBeta, false},
        ChoiceCase{Cause::deviceCheck, Listed::onlyTheOther, kBeta, false},
        // The user's rescan after every interface went runs on what is there.
        ChoiceCase{Cause::rescan, Listed::nothing, kBeta, false},
        ChoiceCase{Cause::rescan, Listed::theChosenOne, kBeta, true},
        ChoiceCase{Cause::rescan, Listed::onlyTheOther, kAlpha, true},
        // A pick always stands.
        ChoiceCase{Cause::pick, Listed::nothing, kAlpha, false},
        ChoiceCase{Cause::pick, Listed::theChosenOne, kAlpha, true},
        ChoiceCase{Cause::pick, Listed::onlyTheOther, kAlpha, true},
        // The running interface unplugged while another stays listed: the mixer moves at once.
        ChoiceCase{Cause::engineLost, Listed::nothing, kBeta, false},
        ChoiceCase{Cause::engineLost, Listed::theChosenOne, kBeta, true},
        ChoiceCase{Cause::engineLost, Listed::onlyTheOther, kAlpha, true},
        // A retry is not the user's act: it runs on the chosen one or waits for it.
        ChoiceCase{Cause::retry, Listed::nothing, kBeta, false},
        ChoiceCase{Cause::retry, Listed::theChosenOne, kBeta, true},
        ChoiceCase{Cause::retry, Listed::onlyTheOther, kBeta, false},
        // Just after the server answers, even the user's rescan waits for the chosen one.
        ChoiceCase{Cause::serverAnswer, Listed::nothing, kBeta, false},
        ChoiceCase{Cause::serverAnswer, Listed::theChosenOne, kBeta, true},
        ChoiceCase{Cause::serverAnswer, Listed::onlyTheOther, kBeta, false},
        // The hold ends once a device-list change shows the chosen one, refresh or not.
        ChoiceCase{Cause::serverAnswer, Listed::theChosenOneBriefly, kAlpha, true},
        // A hub's interfaces going one after another: the take-back restores the choice that
        // stood before the first move.
        ChoiceCase{Cause::secondMove, Listed::nothing, kBeta, false},
        ChoiceCase{Cause::secondMove, Listed::theChosenOne, kBeta, true},
        // A pick ends every take-back.
        ChoiceCase{Cause::pickAfterAMove, Listed::nothing, kGamma, false},
        ChoiceCase{Cause::pickAfterAMove, Listed::theChosenOne, kGamma, true},
        // The server gone right after a move: every interface went with it.
        ChoiceCase{Cause::serverLossAfterAMove, Listed::nothing, kBeta, false},
        ChoiceCase{Cause::serverLossAfterAMove, Listed::theChosenOne, kBeta, true},
        ChoiceCase{Cause::serverLossAfterAMove, Listed::onlyTheOther, kBeta, false},
        // The loss heard twice before the restart is one move: it can still be taken back.
        ChoiceCase{Cause::lossHeardTwice, Listed::nothing, kBeta, false},
        ChoiceCase{Cause::lossHeardTwice, Listed::theChosenOne, kBeta, true}),
    [](const auto& info) { return nameOf(info.param); });

// The hold starts when the server answers, however long it was away, and gives way to the
// user's rescan once it has passed.
TEST_F(ChoiceRule, TheHoldCountsFromTheServersAnswer) {
    AppModel& m = runOnBeta();
    removeAll();
    world->setServerAway(true);
    world.drain();
    advance(AppModel::kChoiceHold + 1.0); // away longer than the hold
    list(Listed::onlyTheOther);
    world->setServerAway(false);
    world.drain();
    advance(AppModel::kChoiceHold - 1.0);
    rescan(m);
    EXPECT_EQ(m.selectedOutputUID(), kBeta) << "held";
    EXPECT_EQ(m.readiness(), Readiness::noOutputDevice());

    advance(1.5);
    rescan(m);
    EXPECT_EQ(m.selectedOutputUID(), kAlpha);
    EXPECT_EQ(m.readiness(), Readiness::ready());
}

// Once the chosen one is listed again there is nothing left to wait for: unplugged within what
// would have been the hold, it gives way to the other at once.
TEST_F(ChoiceRule, TheHoldEndsOnceTheChosenOneIsListed) {
    AppModel& m = runOnBeta();
    removeAll();
    world->setServerAway(true);
    world.drain();
    list(Listed::theChosenOne);
    world->setServerAway(false);
    world.drain();
    rescan(m);
    ASSERT_EQ(m.readiness(), Readiness::ready());

    advance(2.0);
    world->removeDevice(beta);
    world.drain();
    EXPECT_EQ(m.selectedOutputUID(), kAlpha);
    EXPECT_EQ(m.readiness(), Readiness::ready());
}

// The running interface goes and the mixer moves to the other; when the other goes too right
// after, that was every interface going one after another (a hub unplugged, the session
// manager restarting), and the move is taken back, whether or not the mixer could start on
// the other as it went. Later, the move stands.
struct TakeBackCase {
    const char* name;
    double otherGoesAfter;
    const char* choice;
    bool startOnTheOtherFails = false;
};

void PrintTo(const TakeBackCase& c, std::ostream* os) { *os << c.name; }

class MoveThenEveryInterfaceGone : public ChoiceRule,
                                   public ::testing::WithParamInterface<TakeBackCase> {};

TEST_P(MoveThenEveryInterfaceGone, TakesTheMoveBackOnlyRightAfterIt) {
    const TakeBackCase& c = GetParam();
    AppModel& m = runOnBeta();
    if (c.startOnTheOtherFails) world->failCall(AudioCall::startDevice, kAudioStatusUnspecified);
    world->removeDevice(beta);
    beta = kAudioObjectUnknown;
    world.drain();
    ASSERT_EQ(m.selectedOutputUID(), kAlpha);
    ASSERT_EQ(m.readiness().kind == Readiness::Kind::engineFailed, c.startOnTheOtherFails);

    advance(c.otherGoesAfter);
    removeAll();
    world.drain();
    world->clearFailures();
    EXPECT_EQ(m.selectedOutputUID(), c.choice);
    EXPECT_EQ(m.readiness(), Readiness::noOutputDevice()) << "at once, not at the retry";
    takeSave();
    EXPECT_EQ(lastSave()["selectedOutputUID"], c.choice) << "in the file at once";

    list(Listed::theChosenOne);
    advance(0.5);
    rescan(m);
    EXPECT_EQ(m.selectedOutputUID(), c.choice);
    EXPECT_EQ(m.readiness(), Readiness::ready());
}

INSTANTIATE_TEST_SUITE_P(
    , MoveThenEveryInterfaceGone,
    ::testing::Values(TakeBackCase{"RightAfter", 0.1, kBeta},
                      TakeBackCase{"RightAfterAStartThatFailed", 0.1, kBeta, true},
                      TakeBackCase{"Later", AppModel::kMoveTakeBack + 0.5, kAlpha}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace vessik::testing
