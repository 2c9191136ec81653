/*
 * Checks the delay panel from its number mappings up to its drawn screen. The plain tests convert
 * between stored parameters and knob positions without a widget. The fixture puts one delay in a
 * model's effect chain and shows a view on it; the tests then click and drag, and read the result
 * from the model instead of from the view. Edits travel from control to model, while bypass goes
 * the other way, set on the chain and looked for in the panel's drawing.
 */
#include "App/Support/ModelFixture.hpp"
#include "UI/Controls/Knob.hpp"
#include "UI/Foundation/Typography.hpp"
#include "UI/Rack/DelayDeviceView.hpp"
#include "UI/Rack/PanelParts.hpp"
#include "UI/Support/WidgetTesting.hpp"

#include <QAbstractButton>
#include <gtest/gtest.h>
#include <memory>

namespace vessik {
namespace {

using namespace vessik::testing;

TEST(DelayKnobs, ReadTheStoredParametersAndWriteThemBackWithinTheirRanges) {
    using namespace DelayKnobs;
    struct Read {
        const char* what;
        double shown;
        double expected;
    };
    // Time runs on a log scale from 5 to 2000 ms, so 100 ms gives log 20 / log 400, which is the
    // exact middle, 0.5. Values outside a range, and a time that is not a number, read as an end
    // of the travel.
    const std::vector<Read> reads{
        {"time at 5 ms", timeValue(5), 0},
        {"time below 5 ms", timeValue(1), 0},
        {"time not a number", timeValue(std::nanf("")), 0},
        {"time at 2000 ms", timeValue(2000), 1},
        {"time above 2000 ms", timeValue(9000), 1},
        {"time at 100 ms", timeValue(100), std::log(20.0) / std::log(400.0)},
        {"feedback at 0.95", feedbackValue(0.95f), 1},
        {"damp at 200 Hz", dampValue(200), 0},
        {"damp below 200 Hz", dampValue(50), 0},
        {"damp at 18 kHz", dampValue(18000), 1},
        {"damp above 18 kHz", dampValue(30000), 1},
        {"pan centred", panValue(0), 0.5},
        {"pan left", panValue(-1), 0},
        {"level", levelValue(0.8f), 0.8},
    };
    for (const auto& r : reads) EXPECT_NEAR(r.shown, r.expected, 1e-6) << r.what;

    struct Write {
        const char* what;
        float written;
        float expected;
    };
    const std::vector<Write> writes{
        {"time fully down", timeMs(0), 5.0f},
        {"time fully up", timeMs(1), 2000.0f},
        {"time past the end", timeMs(1.5), 2000.0f},
        {"feedback at the end", feedback(1), 0.95f},
        {"damp fully down", dampHz(0), 200.0f},
        {"damp fully up", dampHz(1), 18000.0f},
        {"pan at the middle", pan(0.5), 0.0f},
        {"pan fully left", pan(0), -1.0f},
        {"level", level(0.25), 0.25f},
    };
    for (const auto& w : writes) EXPECT_FLOAT_EQ(w.written, w.expected) << w.what;
    // The ends are compared again exactly, because EXPECT_FLOAT_EQ lets the last few bits differ
    // and would accept a value slightly past the limit.
    EXPECT_EQ(timeMs(1), 2000.0f);
    EXPECT_EQ(timeMs(0), 5.0f);
    EXPECT_EQ(feedback(1), 0.95f);
}

TEST(DelayKnobs, TheScreenShowsWholeMilliseconds) {
    // Rounded to the nearest, not cut off: 374.6 would otherwise read 374.
    EXPECT_EQ(DelayKnobs::timeText(374.6f), "375 ms");
    EXPECT_EQ(DelayKnobs::timeText(5), "5 ms");
    EXPECT_EQ(DelayKnobs::timeText(2000), "2000 ms");
}

class DelayPanelTest : public ModelFixture {
protected:
    void SetUp() override {
        makeModel();
        model->setFxChain({FXDeviceSettings(FXDeviceKind::delay)});
        view = std::make_unique<DelayDeviceView>(*model, 0);
        view->resize(760, 80);
        view->show();
    }
    // Looks the device up in the model on each call, so an expectation after a click sees what was
    // written.
    const DelayParameters& stored() const { return model->fxChain()[0].delay; }
    std::unique_ptr<DelayDeviceView> view;
};

TEST_F(DelayPanelTest, TheDefaultDelayShowsItsLedLitAndPanCentred) {
    EXPECT_EQ(view->screenText(), "375 ms");
    EXPECT_TRUE(stored().pingPong);
    EXPECT_EQ(view->knob(3)->knob()->accessibleValueText(), "50 percent");
    EXPECT_EQ(view->height(), 80);
    EXPECT_EQ(view->units(), 1);
}

TEST_F(DelayPanelTest, OnlyPanResetsOnADoubleClick) {
    FXDeviceSettings d = model->fxChain()[0];
    // Level comes before pan here, while the knobs run pan (3) then level (4). Pan starts at 0.7,
    // so its reset to 0 shows.
    d.delay = {100, 0.5f, false, 1000, 0.3f, 0.7f};
    model->setFxChain({d});
    for (int i = 0; i < 5; ++i) {
        Knob* knob = view->knob(i)->knob();
        doubleClick(knob, knob->rect().center());
    }
    EXPECT_EQ(stored().timeMs, 100.0f);
    EXPECT_EQ(stored().feedback, 0.5f);
    EXPECT_EQ(stored().dampHz, 1000.0f);
    EXPECT_EQ(stored().level, 0.3f);
    EXPECT_EQ(stored().pan, 0.0f);
}

TEST_F(DelayPanelTest, TheSwitchTogglesPingPongAndABypassedPanelStaysUsable) {
    QAbstractButton* sw = view->pingPongSwitch();
    click(sw);
    EXPECT_FALSE(stored().pingPong);

    FXDeviceSettings d = model->fxChain()[0];
    d.enabled = false;
    model->setFxChain({d});
    EXPECT_TRUE(RackEars::isBypassedLook(view->body()));
    // Bypass changes the look only: the switch still turns ping-pong back on, and the level knob
    // below still drags down to 0.
    click(sw);
    EXPECT_TRUE(stored().pingPong);
    Knob* level = view->knob(4)->knob();
    drag(level, level->rect().center(), level->rect().center() + QPoint(0, 400));
    EXPECT_EQ(stored().level, 0.0f);

    // Copied afresh: the earlier copy has ping-pong off and the old level, and storing it would
    // undo the two edits made while bypassed.
    d = model->fxChain()[0];
    d.enabled = true;
    model->setFxChain({d});
    EXPECT_FALSE(RackEars::isBypassedLook(view->body()));
}

// The screen's glow is the letters' own: the gap between the figures and the unit stays
// nearly as dark as the bare screen (a glowing box behind the text lit it to half the ink).
TEST_F(DelayPanelTest, TheScreenGlowsOnlyAroundItsLetters) {
    const QRectF screen = DelayDeviceView::screenRect();
    const TextStyle style = PanelParts::monospaced(11, FontWeight::bold);
    // The text is centred on the screen, so its left edge lies half its width from the middle; the
    // gap sampled is half a space beyond "375".
    const double textLeft = screen.center().x() - Typography::width(style, "375 ms") / 2;
    const double gap =
        textLeft + Typography::width(style, "375") + Typography::width(style, " ") / 2;
    for (int scale : {1, 2}) {
        const QImage image = render(view->body(), scale);
        // Samples the red channel at the screen's mid-height, turning points into pixels by the
        // scale.
        auto red = [&](double x) {
            return qRed(image.pixel(static_cast<int>(x * scale),
                                    static_cast<int>(screen.center().y() * scale)));
        };
        // Two points inside the screen's left edge, clear of the text, as the brightness to
        // compare the gap with.
        const int bare = red(screen.left() + 2);
        EXPECT_LT(red(gap) - bare, 24) << "at " << scale << "x";
    }
}

} // namespace
} // namespace vessik
