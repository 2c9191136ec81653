/*
 * Tests the reverb rack device from three sides: the pure functions behind its graph, its panel
 * over a plain settings record, and the full rack view over the application model. In the panel
 * tests an action goes through a button or knob into the fixture's own record, which the test then
 * compares. In the rack tests the same controls write to the second device of the model's chain,
 * and the view also has to follow changes made to the model directly. Buttons are found by their
 * text, knobs by an object name prefixed main:, left: or right:.
 */
#include "App/MeterModel.hpp"
#include "App/Support/ModelFixture.hpp"
#include "Audio/FXDeviceSettings.hpp"
#include "UI/Controls/Knob.hpp"
#include "UI/Foundation/BindingSupport.hpp"
#include "UI/Rack/FXGraph.hpp"
#include "UI/Rack/RV4MainRow.hpp"
#include "UI/Rack/RV4Panel.hpp"
#include "UI/Rack/RV4Programmer.hpp"
#include "UI/Rack/RV4View.hpp"
#include "UI/Support/WidgetTesting.hpp"

#include <QAbstractButton>
#include <QAccessibleActionInterface>
#include <QGraphicsOpacityEffect>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>

namespace vessik {
namespace {

using namespace vessik::testing;

FXParameters echoing(ReverbAlgorithm algorithm, float timeMs, float feedback, int taps = 6) {
    FXParameters p;
    p.algorithm = algorithm;
    p.echoTimeMs = timeMs;
    p.echoFeedback = feedback;
    p.tapCount = taps;
    return p;
}

TEST(FXGraph, TapsStopAtFiveSecondsAtOnePercentOrAtTheirLimit) {
    struct Case {
        FXParameters p;
        std::vector<FXGraph::Tap> taps;
    };
    // Tap n falls at n times the echo time with a level of feedback to the power n - 1. At 2000 ms
    // the third tap would fall at 6 s and is cut; with no feedback the second has level 0; at 5001
    // ms even the first is too late.
    const Case cases[] = {
        // The eighth tap (1/128) is below 0.01 and ends the row.
        {echoing(ReverbAlgorithm::echo, 500, 0.5f),
         {{0.5f, 1},
          {1, 0.5f},
          {1.5f, 0.25f},
          {2, 0.125f},
          {2.5f, 0.0625f},
          {3, 0.03125f},
          {3.5f, 0.015625f}}},
        {echoing(ReverbAlgorithm::echo, 2000, 0.3f), {{2, 1}, {4, 0.3f}}},
        {echoing(ReverbAlgorithm::echo, 800, 0), {{0.8f, 1}}},
        {echoing(ReverbAlgorithm::multiTap, 100, 0.9f, 3),
         {{0.1f, 1}, {0.2f, 0.9f}, {0.3f, 0.81f}}},
        {echoing(ReverbAlgorithm::echo, 5001, 0.5f), {}},
    };
    for (const Case& c : cases) {
        const auto taps = FXGraph::taps(c.p);
        ASSERT_EQ(taps.size(), c.taps.size()) << c.p.echoTimeMs << " " << c.p.echoFeedback;
        for (std::size_t i = 0; i < taps.size(); ++i) {
            EXPECT_FLOAT_EQ(taps[i].time, c.taps[i].time) << i;
            EXPECT_FLOAT_EQ(taps[i].level, c.taps[i].level) << i;
        }
    }
    // An echo draws at most 32 taps, a multi tap at most its count.
    EXPECT_EQ(FXGraph::taps(echoing(ReverbAlgorithm::echo, 10, 0.95f)).size(), 32u);
    // At 10 ms and 0.95 neither other limit is near: the 32nd tap falls at 0.32 s with a level of
    // about 0.2. The echo above also ignores its tap count of 6.
    EXPECT_EQ(FXGraph::taps(echoing(ReverbAlgorithm::multiTap, 10, 0.95f, 16)).size(), 16u);
}

TEST(FXGraph, EachAlgorithmPlotsItsFamily) {
    using F = FXGraph::Family;
    // Matched by position with allReverbAlgorithms, so an algorithm added there needs an entry
    // here or the loop reads past the table.
    const F families[] = {F::decay, F::decay, F::decay, F::decay,  F::decay,
                          F::decay, F::taps,  F::taps,  F::reverse};
    for (std::size_t i = 0; i < allReverbAlgorithms.size(); ++i)
        EXPECT_EQ(FXGraph::family(allReverbAlgorithms[i]), families[i]) << i;
}

TEST(FXGraph, DecayAndReverseCurves) {
    // A decay curve is exp(-3 * t / decay) sampled at 121 points, 5 / 120 s apart over 5 s. At 60
    // s of decay the last point is exp(-3 * 5 / 60), or about 0.78.
    FXParameters p;
    p.decaySeconds = 60;
    auto points = FXGraph::curve(p);
    ASSERT_EQ(points.size(), 121u);
    EXPECT_EQ(points.front(), QPointF(0, 1)); // the top-left corner
    EXPECT_DOUBLE_EQ(points.back().x(), 5);
    EXPECT_NEAR(points.back().y(), std::exp(-0.25), 1e-6);

    // Decays of 0.05 s or less plot as 0.05 s.
    p.decaySeconds = 0.01f;
    const auto shortest = FXGraph::curve(p);
    p.decaySeconds = 0.05f;
    EXPECT_EQ(FXGraph::curve(p), shortest);
    // Point 1 is at 0.0417 s, so the level is exp(-2.5), about 0.08.
    EXPECT_NEAR(shortest[1].y(), std::exp(-3 * (5.0 / 120) / 0.05), 1e-6);

    // Reverse: a sawtooth rising through each period under a falling envelope.
    p = echoing(ReverbAlgorithm::reverse, 1000, 0.45f);
    p.decaySeconds = 2;
    points = FXGraph::curve(p);
    EXPECT_EQ(points.front(), QPointF(0, 0)); // the bottom-left corner
    const double t = 5.0 * 30 / 120;          // 1.25 s, a quarter into the second period
    // The phase within the 1 s period is 0.25, scaled by exp(-1.2 * 1.25 / 2), about 0.47, which
    // gives 0.118.
    EXPECT_NEAR(points[30].y(), 0.25 * std::exp(-1.2 * t / 2), 1e-6);
    EXPECT_NEAR(points[24].y(), 0, 1e-6); // 1 s: a new period starts
    // With no period there is no phase to compute, so the curve must lie flat at 0 and not turn
    // into NaN.
    p.echoTimeMs = 0;
    for (const QPointF& point : FXGraph::curve(p))
        EXPECT_EQ(point.y(), 0);
}

TEST(FXGraph, PredelayMarkerAndPlotGeometry) {
    FXParameters p;
    p.predelayMs = 1;
    EXPECT_FALSE(FXGraph::predelayMarker(p));
    p.predelayMs = 250;
    ASSERT_TRUE(FXGraph::predelayMarker(p));
    const QRectF plot = FXGraph::plotRect(QSizeF(404, 128));
    // The plot keeps 2 points free at the left, right and top and 12 at the bottom, where the time
    // labels go.
    EXPECT_EQ(plot, QRectF(2, 2, 400, 114));
    // The marker is a time in seconds: 0.25 of the 5 s axis is a twentieth of its 400 points, so x
    // is 2 + 20 = 22.
    EXPECT_DOUBLE_EQ(FXGraph::xOf(plot, *FXGraph::predelayMarker(p)), 2 + 400.0 / 20);
}

// Labels sit 7 points right of their ticks, but the last would end 5 points past the canvas:
// it ends on its tick instead, and every label stays inside the plot.
TEST(FXGraph, EveryTimeLabelStaysInsideThePlot) {
    for (const QSizeF size : {QSizeF(300, 128), QSizeF(120, 80)}) {
        const QRectF plot = FXGraph::plotRect(size);
        for (int i = 0; i <= 5; ++i) {
            const QRectF label = FXGraph::labelRect(plot, i);
            EXPECT_GE(label.left(), plot.left()) << i;
            EXPECT_LE(label.right(), plot.right() + 1e-9) << i;
            EXPECT_DOUBLE_EQ(label.center().y(), plot.bottom() + 6) << i;
            EXPECT_LE(label.bottom(), size.height()) << i;
            if (i < 5) {
                EXPECT_NEAR(label.center().x(), FXGraph::xOf(plot, i) + 7, 1e-9) << i;
            }
        }
        EXPECT_DOUBLE_EQ(FXGraph::labelRect(plot, 5).right(), FXGraph::xOf(plot, 5));
    }
}

// A panel's body over a record the test owns.
class RV4 : public ::testing::Test {
protected:
    // Fields a test sets in settings before this call are what the panel starts from. Calling it
    // again replaces the panel but keeps the record. The height is 80 points per rack unit.
    void build(bool expanded = true) {
        settings.expanded = expanded;
        view = std::make_unique<RV4Panel>(referenceBinding(settings), meters);
        view->resize(720, view->units() * 80);
    }
    // Compares the whole text, so Gate does not match Gate Enable. On a miss it records a failure
    // and returns null, which the caller has to check.
    QAbstractButton* button(const QString& text) const {
        for (auto* b : view->findChildren<QAbstractButton*>())
            if (b->text() == text) return b;
        ADD_FAILURE() << "no button " << text.toStdString();
        return nullptr;
    }
    Knob* knob(const QString& name) const {
        auto* k = view->findChild<Knob*>(name);
        EXPECT_NE(k, nullptr) << name.toStdString();
        return k;
    }
    // Presses inside the button's look, as the pointer would.
    void pressButton(const QString& text) {
        QAbstractButton* b = button(text);
        // Ends this helper only; the calling test carries on after the failure.
        ASSERT_NE(b, nullptr);
        const QPoint centre = contentPoint(b, {2, 2});
        press(b, centre);
        release(b, centre);
    }

    // The panel holds a binding to this record, so it is declared before view and outlives it.
    FXDeviceSettings settings{FXDeviceKind::reverb};
    MeterModel meters;
    std::unique_ptr<RV4Panel> view;
};

TEST_F(RV4, TheStepperWalksThroughEveryAlgorithmAndStopsAtTheEnds) {
    settings.reverb.algorithm = ReverbAlgorithm::smallSpace;
    build(false);
    const char* lcd[] = {"SMALL SPACE", "ROOM", "HALL",      "ARENA",  "PLATE",
                         "SPRING",      "ECHO", "MULTI TAP", "REVERSE"};
    // The ninth press comes when the algorithm is already the last, and must leave it there. The
    // table also fixes the order in which the stepper walks.
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(RV4MainRow::algorithmText(settings.reverb.algorithm), lcd[i]);
        pressButton("Next algorithm");
    }
    EXPECT_EQ(settings.reverb.algorithm, ReverbAlgorithm::reverse);
    for (int i = 8; i > 0; --i) {
        EXPECT_EQ(rawValue(settings.reverb.algorithm), i);
        pressButton("Previous algorithm");
    }
    EXPECT_EQ(settings.reverb.algorithm, ReverbAlgorithm::smallSpace);
    pressButton("Previous algorithm");
    EXPECT_EQ(settings.reverb.algorithm, ReverbAlgorithm::smallSpace);
}

TEST_F(RV4, PowerLEDsSwitchTheReverbRecordsOwnFlag) {
    build();
    const FXDeviceSettings before = settings;
    struct Case {
        const char* text;
        bool enabled;
    };
    // Off and Bypass clear the same flag. The sequence ends with On, so the whole record has to
    // match its starting state below, which shows that no other field was left changed.
    for (const Case c :
         {Case{"Off", false}, Case{"On", true}, Case{"Bypass", false}, Case{"On", true}}) {
        pressButton(c.text);
        EXPECT_EQ(settings.reverb.enabled, c.enabled) << c.text;
        EXPECT_TRUE(settings.enabled) << "the rack bypass is the frame's";
    }
    FXDeviceSettings expected = before;
    EXPECT_EQ(settings, expected);
}

TEST_F(RV4, EnableSwitchesToggleTheirFlagAndWakeTheProgrammersItems) {
    // Knobs exist only for the page being shown, so the page is chosen before the panel is built.
    settings.editPage = FXEditPage::eq;
    build();
    EXPECT_FALSE(knob("left:lowfreq")->isActive());
    EXPECT_TRUE(knob("left:hieq")->isActive());
    pressButton("EQ Enable");
    EXPECT_TRUE(settings.reverb.eqEnabled);
    EXPECT_TRUE(knob("left:lowfreq")->isActive());
    EXPECT_TRUE(knob("main:hieq")->isActive());
    pressButton("EQ Enable");
    EXPECT_FALSE(settings.reverb.eqEnabled);
    EXPECT_TRUE(knob("main:hieq")->isActive()) << "Hi EQ works with the EQ off";
    pressButton("Gate Enable");
    EXPECT_TRUE(settings.reverb.gateEnabled);
    EXPECT_FALSE(settings.reverb.eqEnabled);
}

TEST_F(RV4, DoubleClicksResetOnlyTheItemsThatHaveAReset) {
    // Hi EQ and dry/wet start away from their reset values of 0 and 1, so a reset shows. Decay and
    // HF damp have no reset: a double click must leave their 5 and 0.8 exactly as they were.
    settings.reverb.hiEQDB = 7;
    settings.reverb.dryWet = 0.3f;
    settings.reverb.decaySeconds = 5;
    settings.reverb.hfDamp = 0.8f;
    build(false);
    for (const char* name : {"main:decay", "main:hfdamp", "main:hieq", "main:drywet"}) {
        Knob* k = knob(name);
        doubleClick(k, contentPoint(k, {14, 14}));
    }
    EXPECT_EQ(settings.reverb.hiEQDB, 0);
    EXPECT_EQ(settings.reverb.dryWet, 1);
    EXPECT_EQ(settings.reverb.decaySeconds, 5);
    EXPECT_EQ(settings.reverb.hfDamp, 0.8f);
}

TEST_F(RV4, PagesAreChosenByTheirLEDsAndSteppedByEditMode) {
    build();
    EXPECT_NE(view->findChild<Knob*>("left:algorithm"), nullptr);
    const FXEditPage cycle[] = {FXEditPage::eq, FXEditPage::gate, FXEditPage::reverb};
    for (FXEditPage page : cycle) {
        pressButton("Edit Mode");
        EXPECT_EQ(settings.editPage, page);
    }
    pressButton("Gate");
    EXPECT_EQ(settings.editPage, FXEditPage::gate);
    // The knobs are the page's items, left column then right.
    for (const char* name : {"left:gateenable", "left:threshold", "left:hold", "left:gatedecay",
                             "right:hfdamp", "right:predelay", "right:decay", "right:drywet"})
        EXPECT_NE(view->findChild<Knob*>(name), nullptr) << name;
    EXPECT_EQ(view->findChild<Knob*>("left:algorithm"), nullptr);
    // A page LED selects and does not toggle: pressing the lit one again keeps its page.
    pressButton("Gate");
    EXPECT_EQ(settings.editPage, FXEditPage::gate);
    pressButton("Eq");
    EXPECT_EQ(settings.editPage, FXEditPage::eq);
    pressButton("Reverb");
    EXPECT_EQ(settings.editPage, FXEditPage::reverb);
}

TEST_F(RV4, AProgrammerKnobWritesItsFieldIntoTheWholeRecord) {
    build();
    const FXDeviceSettings before = settings;
    Knob* predelay = knob("left:predelay");
    accessibleAction(predelay, QAccessibleActionInterface::increaseAction());
    FXDeviceSettings expected = before;
    expected.reverb.predelayMs = 25; // 0.08 + 0.02 of 250 ms
    EXPECT_NEAR(settings.reverb.predelayMs, 25, 1e-3);
    // The knob's result may be off by rounding, so it is set to exactly 25 after the near check;
    // the comparison of whole records then covers the other fields.
    settings.reverb.predelayMs = 25;
    EXPECT_EQ(settings, expected);
    EXPECT_EQ(accessibleName(predelay), "Pre Delay");
    EXPECT_NEAR(view->programmer()->graph()->parameters().predelayMs, 25, 1e-3);
}

TEST_F(RV4, LCDRowsDimWhatTheAlgorithmDoesNotUse) {
    struct Case {
        ReverbAlgorithm algorithm;
        std::vector<const char*> dim;
    };
    // Reverse keeps its echo time lit because that is the period of its sawtooth. Echo keeps time
    // and feedback but dims the tap count, which its graph does not read either.
    const Case cases[] = {
        {ReverbAlgorithm::hall, {"right:echotime", "right:feedback", "right:taps"}},
        {ReverbAlgorithm::echo, {"left:diffusion", "left:lfdamp", "right:taps"}},
        {ReverbAlgorithm::reverse, {"right:feedback", "right:taps"}},
    };
    for (const Case& c : cases) {
        settings.reverb.algorithm = c.algorithm;
        // The algorithm was written straight into the record, so a new panel is built to pick it
        // up.
        build();
        std::vector<std::string> dim;
        for (Knob* k : view->programmer()->findChildren<Knob*>())
            if (!k->isActive()) dim.push_back(k->objectName().toStdString());
        std::sort(dim.begin(), dim.end());
        std::vector<std::string> expected(c.dim.begin(), c.dim.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(dim, expected) << title(c.algorithm);

        const auto rows = RV4Programmer::rows(FXPages::right(FXEditPage::reverb), settings.reverb);
        EXPECT_EQ(rows[3], (RV4Programmer::LCDRow{"Dry - Wet", "127", true}));
    }
}

// The panel in its rack frame, on the model.
class RV4InTheRack : public ModelFixture {
protected:
    // The reverb sits second, behind a delay, so that a write to the wrong index would show. It
    // starts folded, at 1U.
    void SetUp() override {
        makeModel();
        FXDeviceSettings reverb(FXDeviceKind::reverb);
        reverb.expanded = false;
        model->setFxChain({FXDeviceSettings(FXDeviceKind::delay), reverb});
        view = std::make_unique<RV4View>(*model, 1);
        view->resize(760, view->height());
        view->show();
    }
    // A fresh copy from the model on each call, so it is called again after an action; a copy kept
    // from before would be stale.
    FXDeviceSettings device() const { return model->fxChain()[1]; }
    void pressButton(const QString& text) {
        for (auto* b : view->findChildren<QAbstractButton*>()) {
            if (b->text() != text) continue;
            const QPoint at = contentPoint(b, {2, 2});
            press(b, at);
            release(b, at);
            return;
        }
        ADD_FAILURE() << "no button " << text.toStdString();
    }

    std::unique_ptr<RV4View> view;
};

TEST_F(RV4InTheRack, TheChipOpensAndFoldsTheProgrammer) {
    RV4Panel* panel = view->panel();
    QAbstractButton* chip = nullptr;
    for (auto* b : view->findChildren<QAbstractButton*>())
        if (b->text() == "Remote Programmer") chip = b;
    ASSERT_NE(chip, nullptr);
    EXPECT_EQ(view->height(), 80);
    EXPECT_EQ(view->units(), 1);
    EXPECT_FALSE(panel->programmer()->isVisibleTo(view.get()));
    EXPECT_EQ(chip->toolTip(), "Open the programmer");

    pressButton("Remote Programmer");
    EXPECT_TRUE(device().expanded);
    EXPECT_EQ(view->height(), 240);
    EXPECT_EQ(view->units(), 3);
    EXPECT_TRUE(panel->programmer()->isVisibleTo(view.get()));
    EXPECT_EQ(chip->toolTip(), "Close the programmer and fold the device to 1U");

    pressButton("Remote Programmer");
    EXPECT_FALSE(device().expanded);
    EXPECT_EQ(view->height(), 80);
    EXPECT_FALSE(panel->programmer()->isVisibleTo(view.get()));
    EXPECT_EQ(model->fxChain()[0].kind, FXDeviceKind::delay) << "only its own device changes";
}

TEST_F(RV4InTheRack, ABypassedDeviceIsDimmedAndStillEdits) {
    EXPECT_FALSE(RackEars::isBypassedLook(view->panel()));
    // enabled() is the rack bypass in the device record. Dimming is an opacity effect on the panel
    // and does not disable its input, as the presses below show.
    view->enabled().set(false);
    EXPECT_TRUE(RackEars::isBypassedLook(view->panel()));
    auto* dimming = qobject_cast<QGraphicsOpacityEffect*>(view->panel()->graphicsEffect());
    ASSERT_NE(dimming, nullptr);
    EXPECT_DOUBLE_EQ(dimming->opacity(), 0.45);

    pressButton("Next algorithm");
    EXPECT_EQ(device().reverb.algorithm, ReverbAlgorithm::arena);
    pressButton("Off");
    EXPECT_FALSE(device().reverb.enabled);
    EXPECT_FALSE(device().enabled) << "the reverb's own switch is not the rack bypass";

    view->enabled().set(true);
    EXPECT_FALSE(RackEars::isBypassedLook(view->panel()));
}

TEST_F(RV4InTheRack, FollowsTheModelWhenTheRecordChangesElsewhere) {
    std::vector<FXDeviceSettings> chain = model->fxChain();
    // This is a copy of the chain; nothing reaches the view until setFxChain. One call carries
    // three changes, and the existing view has to take up all of them: height, page and graph.
    chain[1].expanded = true;
    chain[1].editPage = FXEditPage::gate;
    chain[1].reverb.algorithm = ReverbAlgorithm::echo;
    model->setFxChain(chain);
    EXPECT_EQ(view->height(), 240);
    EXPECT_NE(view->findChild<Knob*>("left:threshold"), nullptr);
    EXPECT_EQ(view->panel()->programmer()->graph()->parameters().algorithm, ReverbAlgorithm::echo);
}

} // namespace
} // namespace vessik
