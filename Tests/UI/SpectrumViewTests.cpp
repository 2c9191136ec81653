/*
 * Works the spectrum settings and the analyser panel through clicks, drags and steps of time, then
 * checks the record they wrote and what they show. The settings view is tested on a HeldSettings,
 * whose binding reads and replaces the whole record and counts the writes. The panel is tested on
 * a launched model: SpectrumPanel sets up the devices, launches, and only then builds the view,
 * and the tests move time with advance(). Sound is put straight into the engine's spectrum buffer,
 * so no routing is needed for the analyser to see it.
 */
#include "App/Support/ModelFixture.hpp"
#include "UI/Controls/MiniControls.hpp"
#include "UI/Foundation/BindingSupport.hpp"
#include "UI/Foundation/Icons.hpp"
#include "UI/Foundation/ToggleChip.hpp"
#include "UI/Spectrum/SpectrumCanvas.hpp"
#include "UI/Spectrum/SpectrumSettingsView.hpp"
#include "UI/Spectrum/SpectrumView.hpp"
#include "UI/Support/WidgetTesting.hpp"

#include <QApplication>
#include <QMenu>
#include <QTest>
#include <cmath>
#include <gtest/gtest.h>
#include <numbers>
#include <vector>

namespace vessik::testing {
namespace {

// A settings record the test owns, with a count of the writes the view makes.
struct HeldSettings {
    SpectrumSettings value;
    int writes = 0;
    Binding<SpectrumSettings> binding() {
        // Both functions hold `this`, so the record must stay where it is and outlive the view
        // that got the binding; the tests declare it before the view.
        return {[this] { return value; }, [this](const SpectrumSettings& s) {
                    value = s;
                    ++writes;
                }};
    }
};

// Drags a slider to the point where it stands at `v`.
void slideTo(MiniSlider* slider, double v) {
    // The position is rounded to a whole pixel, so a value inside the range is met only roughly.
    // The tests that use this ask for exact values just at the ends of a slider.
    const int x = static_cast<int>(std::lround(slider->positionOf(v)));
    press(slider, QPoint(x, slider->height() / 2));
    release(slider, QPoint(x, slider->height() / 2));
}

TEST(SpectrumSettingsView, ValueTexts) {
    EXPECT_EQ(SpectrumSettingsView::percent(0.22f), "21%"); // the default, just below 0.22
    // 0.7f holds slightly less than 0.7, and the percentage is cut off rather than rounded, so
    // 69.99 reads as 69. 0.5f is held exactly and reads as 50.
    EXPECT_EQ(SpectrumSettingsView::percent(0.7f), "69%");
    EXPECT_EQ(SpectrumSettingsView::percent(0.5f), "50%");
    EXPECT_EQ(SpectrumSettingsView::wholeNumber(-78, " dB"), "-78 dB");
    // The cut goes towards zero: -77.5 becomes -77, where rounding down would give -78.
    EXPECT_EQ(SpectrumSettingsView::wholeNumber(-77.5, " dB"), "-77 dB");
    EXPECT_EQ(SpectrumSettingsView::wholeNumber(128.9, " px"), "128 px");
    EXPECT_EQ(SpectrumSettingsView::bandSmoothing(0), "off");
    EXPECT_EQ(SpectrumSettingsView::bandSmoothing(0.49), "off");
    EXPECT_EQ(SpectrumSettingsView::bandSmoothing(1), "\u00b11");
    EXPECT_EQ(SpectrumSettingsView::bandSmoothing(4), "\u00b14");
    EXPECT_EQ(SpectrumSettingsView::topFrequency(20000), "20k Hz");
    EXPECT_EQ(SpectrumSettingsView::topFrequency(2000), "2.0k Hz");
}

TEST(SpectrumSettingsView, ShowsTheSettingsWithoutWritingThem) {
    HeldSettings held;
    SpectrumSettingsView view(held.binding());
    view.show();
    view.refresh();
    // The count covers construction, show() and refresh(), so it also catches a control that
    // writes back the very value it was just given, which a comparison of the records would miss.
    EXPECT_EQ(held.writes, 0);
    EXPECT_EQ(view.sectionTitles(), QStringList({"LOOK", "ANALYSIS", "TIMING", "SCALE"}));
    const std::pair<const char*, const char*> texts[] = {
        {"Glow", "50%"},       {"Bar gap", "21%"},         {"Height", "128 px"},
        {"Bands", "72"},       {"Band smoothing", "\u00b11"}, {"Tilt", "3.0 dB/oct"},
        {"Top", "20k Hz"},     {"Bottom", "20 Hz"},        {"Attack", "25 ms"},
        {"Release", "300 ms"}, {"Hold", "1.1 s"},          {"Peak fall", "20 dB/s"},
        {"Floor", "-78 dB"},   {"Ceiling", "3 dB"},
    };
    for (const auto& [title, text] : texts) EXPECT_EQ(view.valueText(title), text) << title;
    EXPECT_EQ(view.picker("Style")->currentTitle(), "Bars");
    EXPECT_EQ(view.picker("Colour")->currentTitle(), "Aurora");
    EXPECT_EQ(view.segmented("Resolution")->titles(), (std::vector<QString>{"1024", "2048", "4096", "8192"}));
    // Selections are indices from 0: 2 stands for "4096" here and for "60 Hz" below.
    EXPECT_EQ(view.segmented("Resolution")->selected(), 2);
    EXPECT_EQ(view.segmented("Refresh")->titles(), (std::vector<QString>{"15 Hz", "30 Hz", "60 Hz"}));
    EXPECT_EQ(view.segmented("Refresh")->selected(), 2);
    EXPECT_EQ(view.resetButton()->text(), "Reset analyser");

    std::vector<QString> styles, palettes;
    for (const auto& e : view.picker("Style")->entries()) styles.push_back(e.title);
    for (const auto& e : view.picker("Colour")->entries()) palettes.push_back(e.title);
    EXPECT_EQ(styles, (std::vector<QString>{"Bars", "LED columns", "Filled curve", "Curve", "Mirrored"}));
    EXPECT_EQ(palettes, (std::vector<QString>{"Aurora", "Ember", "Meter", "Ice", "Mono", "Sunset"}));
}

TEST(SpectrumSettingsView, SlidersWriteTheirRoundedValues) {
    HeldSettings held;
    SpectrumSettingsView view(held.binding());
    view.resize(260, 900);
    view.show();

    struct Case {
        double v;
        int bands;
    };
    // Band counts go to the nearest multiple of 4, halves upwards: 9.9 / 4 = 2.475 gives 2 * 4 =
    // 8, while 10 / 4 = 2.5 gives 3 * 4 = 12, and 73.9 / 4 = 18.475 gives 72.
    for (const Case c : {Case{9.9, 8}, Case{10, 12}, Case{160, 160}, Case{8, 8}, Case{73.9, 72}}) {
        SpectrumSettingsView::bandBinding(held.binding()).set(c.v);
        EXPECT_EQ(held.value.bandCount, c.bands) << c.v;
    }
    // Halves go up here too: 0.5 gives 1 and 2.5 gives 3. Rounding halves to the even number would
    // give 0 and 2.
    for (const auto& [v, r] : {std::pair{0.4, 0}, {0.5, 1}, {2.5, 3}, {4.0, 4}}) {
        SpectrumSettingsView::smoothingBinding(held.binding()).set(v);
        EXPECT_EQ(held.value.neighbourSmoothing, r) << v;
    }

    // A drag writes the continuous value, the ends exactly, and the text shows what is stored.
    held.value = {};
    // The record was replaced behind the view's back, so the controls have to be told to read it
    // again before they are dragged.
    view.refresh();
    MiniSlider* floor = view.slider("Floor");
    slideTo(floor, -30);
    EXPECT_EQ(held.value.floorDB, -30.0f);
    slideTo(floor, -120);
    EXPECT_EQ(held.value.floorDB, -120.0f);
    MiniSlider* ceiling = view.slider("Ceiling");
    // Pressing alone already writes, so the value is checked before the release. The middle of the
    // slider stands for 0 dB, and the tolerance is what one pixel is worth: 24 dB spread over the
    // width less the thumb.
    press(ceiling, QPoint(ceiling->width() / 2, 5));
    EXPECT_NEAR(held.value.ceilingDB, 0, 24.0 / (ceiling->width() - MiniSlider::kThumb));
    release(ceiling, QPoint(ceiling->width() / 2, 5));
    MiniSlider* bands = view.slider("Bands");
    slideTo(bands, 100);
    // Wherever the pixel for 100 falls, the stored count must be a multiple of 4, and the text
    // must show that count and not the slider's raw value.
    EXPECT_EQ(held.value.bandCount % 4, 0);
    EXPECT_EQ(view.valueText("Bands"), QString::number(held.value.bandCount));
    slideTo(view.slider("Glow"), 1);
    EXPECT_EQ(held.value.glow, 1.0f);
    EXPECT_EQ(view.valueText("Glow"), "100%");
    EXPECT_EQ(held.value.fftSize, 4096) << "a slider changed only its own field";
}

TEST(SpectrumSettingsView, RowsFollowTheStyleAndPeakHold) {
    HeldSettings held;
    SpectrumSettingsView view(held.binding());
    view.show();
    struct Case {
        int style;
        bool barGap;
    };
    // The numbers are places in the picker's list: 2 and 3 are the filled curve and the curve,
    // which have no bars and so no gap to set. With these two first, the row is seen to go and
    // then to come back.
    for (const Case c : {Case{2, false}, Case{3, false}, Case{0, true}, Case{1, true}, Case{4, true}}) {
        view.picker("Style")->choose(c.style);
        EXPECT_EQ(held.value.style, kAllSpectrumStyles[static_cast<std::size_t>(c.style)]);
        EXPECT_EQ(view.isRowShown("Bar gap"), c.barGap) << c.style;
    }
    EXPECT_TRUE(view.isRowShown("Hold"));
    // Peak hold is on by default, so the first click turns it off and hides both rows that depend
    // on it; the second brings them back.
    view.toggle("Peak hold")->click();
    EXPECT_FALSE(held.value.showPeaks);
    EXPECT_FALSE(view.isRowShown("Hold"));
    EXPECT_FALSE(view.isRowShown("Peak fall"));
    view.toggle("Peak hold")->click();
    EXPECT_TRUE(view.isRowShown("Peak fall"));

    view.picker("Colour")->choose(4);
    EXPECT_EQ(held.value.palette, SpectrumPalette::mono);
    QTest::mouseClick(view.segmented("Resolution"), Qt::LeftButton, {},
                      view.segmented("Resolution")->segmentRect(0).center().toPoint());
    EXPECT_EQ(held.value.fftSize, 1024);
}

TEST(SpectrumSettingsView, ResetRestoresEveryDefaultButVisibility) {
    HeldSettings held;
    held.value.isVisible = false;
    held.value.isCollapsed = true;
    held.value.glow = 0.9f;
    held.value.bandCount = 160;
    // A curve hides the "Bar gap" row, so the last check shows that the reset also updates the
    // rows and not just the record.
    held.value.style = SpectrumStyle::line;
    SpectrumSettingsView view(held.binding());
    view.show();
    view.resetButton()->click();
    // All fields go back to their defaults, the fold included, except isVisible, which keeps the
    // value it had before the reset.
    SpectrumSettings expected;
    expected.isVisible = false;
    EXPECT_EQ(held.value, expected);
    EXPECT_TRUE(view.isRowShown("Bar gap"));
}

// The panel on a model of a small world with an interface and a loopback device.
class SpectrumPanel : public ModelFixture {
protected:
    // SetUp asks this, and not the constructor, because a virtual call during construction would
    // not reach the override in a derived fixture.
    virtual bool hasLoopback() const { return true; }
    // The order matters: the devices are in the world before launch(), so the model starts with
    // them, and the view comes last because it is built on the launched model.
    void SetUp() override {
        world.add(TestDevice("Speakers", 0, 2));
        if (hasLoopback()) world.addLoopback();
        addInterface("Studio");
        launch();
        view = std::make_unique<SpectrumView>(*model);
        view->resize(800, view->sizeHint().height());
        view->show();
    }
    // The view was built on the model, so it goes first, while the model still exists.
    void TearDown() override { view.reset(); }

    // This hands out a reference, so a test that wants to compare with an earlier state has to
    // take a copy before it changes anything.
    const SpectrumSettings& settings() { return model->spectrumSettings(); }
    void setPairs(bool first, bool second) {
        // The whole list is copied, changed and put back, so the pairs' other settings stay as
        // they were.
        auto pairs = model->pairSettings();
        pairs[0].toSpectrum = first;
        pairs[1].toSpectrum = second;
        model->setPairSettings(pairs);
    }
    int spectrumTicksDuring(double seconds) {
        int ticks = 0;
        auto c = QObject::connect(&model->spectrum(), &SpectrumAnalyzer::bandsChanged, [&] { ++ticks; });
        advance(seconds);
        // The slot counts in a local variable, so the connection has to end before this function
        // returns.
        QObject::disconnect(c);
        return ticks;
    }
    void feedTone() {
        // 16384 samples are 0.34 s at 48000 a second, four times the default FFT size of 4096, so
        // the analyser's window can be filled with tone alone.
        std::vector<float> tone(16384);
        for (std::size_t n = 0; n < tone.size(); ++n)
            tone[n] = 0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 1000.0 * n / 48000.0));
        model->engine().shared.spectrum.write(tone.data(), static_cast<int>(tone.size()));
    }

    std::unique_ptr<SpectrumView> view;
};

TEST_F(SpectrumPanel, ChipsRouteThePairsAndWarnWhenNothingIs) {
    setPairs(false, false);
    EXPECT_FALSE(view->warningRect().isEmpty());
    EXPECT_EQ(view->pairChip(0)->label().text, "MAIN OUT");
    EXPECT_EQ(view->pairChip(1)->label().text, "LINE OUT");
    QTest::mouseClick(view->pairChip(1), Qt::LeftButton, {}, view->pairChip(1)->rect().center());
    EXPECT_TRUE(model->pairSettings()[1].toSpectrum);
    EXPECT_FALSE(model->pairSettings()[0].toSpectrum);
    // The click has to reach the flag in the engine's shared state as well as the stored settings.
    EXPECT_TRUE(model->engine().shared.pairToSpectrum[1].value());
    EXPECT_TRUE(view->warningRect().isEmpty());
    QTest::mouseClick(view->pairChip(1), Qt::LeftButton, {}, view->pairChip(1)->rect().center());
    EXPECT_FALSE(model->pairSettings()[1].toSpectrum);
    EXPECT_FALSE(view->warningRect().isEmpty());
}

TEST_F(SpectrumPanel, FoldsByButtonAndByDoubleClicksInTheHeader) {
    const double open = view->contentHeight();
    EXPECT_TRUE(view->canvas()->isVisible());
    EXPECT_FALSE(view->spark()->isVisible());
    EXPECT_EQ(view->foldButton()->toolTip(), "Fold the trace away");
    EXPECT_EQ(view->helpAt(view->titleRect().center()), "Double-click to fold the analyser away");
    EXPECT_EQ(view->foldButton()->symbol(), Symbol::chevronUp);
    // Open, the panel stacks a margin of 9, the header, a gap of 6, the trace at its default
    // height of 128 and another margin of 9.
    EXPECT_NEAR(open, 9 + view->headerRect().height() + 6 + 128 + 9, 1e-9);

    view->foldButton()->click();
    EXPECT_TRUE(settings().isCollapsed);
    EXPECT_TRUE(settings().isVisible);
    EXPECT_FALSE(view->canvas()->isVisible());
    EXPECT_TRUE(view->spark()->isVisible());
    EXPECT_EQ(view->spark()->height(), 22);
    EXPECT_EQ(view->foldButton()->toolTip(), "Show the trace");
    EXPECT_EQ(view->foldButton()->symbol(), Symbol::chevronDown);
    // Folded, one row of 22 between the two margins is left, 40 in all.
    EXPECT_NEAR(view->contentHeight(), 9 + 22 + 9, 1e-9);

    // The title, and the empty space between the chips and the readout.
    const QPoint title = view->titleRect().center().toPoint();
    doubleClick(view.get(), title);
    EXPECT_FALSE(settings().isCollapsed);
    const QPoint gap((view->pairChip(1)->geometry().right() + view->readout()->geometry().left()) / 2,
                     static_cast<int>(view->headerRect().center().y()));
    // One routed pair is enough to take the warning away, so it cannot be in the way of the clicks
    // in the gap.
    setPairs(true, false);
    doubleClick(view.get(), gap);
    EXPECT_TRUE(settings().isCollapsed);
    doubleClick(view.get(), gap);
    EXPECT_FALSE(settings().isCollapsed);
    // Below the header the canvas takes no double click.
    doubleClick(view.get(), view->canvas()->geometry().center());
    // The panel was unfolded just before, so a double click wrongly taken as a fold would show
    // here as a collapsed panel.
    EXPECT_FALSE(settings().isCollapsed);
}

TEST_F(SpectrumPanel, TheFoldedTraceIsABareCurveWithItsGlowCapped) {
    SpectrumSettings s;
    s.glow = 0.8f;
    s.style = SpectrumStyle::mirror;
    s.barGap = 0.5f;
    const SpectrumSettings spark = SpectrumView::sparkSettings(s);
    EXPECT_EQ(spark.style, SpectrumStyle::line);
    EXPECT_FALSE(spark.showPeaks || spark.showGrid || spark.showLabels);
    EXPECT_EQ(spark.glow, 0.4f);
    EXPECT_EQ(spark.barGap, 0.5f);
    // 0.8 turning into 0.4 could also be a halving; 0.3 coming through unchanged shows that 0.4 is
    // an upper limit.
    s.glow = 0.3f;
    EXPECT_EQ(SpectrumView::sparkSettings(s).glow, 0.3f);
    view->foldButton()->click();
    EXPECT_EQ(view->spark()->settings(), SpectrumView::sparkSettings(settings()));
}

TEST_F(SpectrumPanel, HidingWritesOnlyVisibility) {
    // This must be a copy: settings() returns a reference, and comparing that with itself after
    // the click would prove nothing.
    SpectrumSettings before = settings();
    EXPECT_EQ(view->hideButton()->toolTip(), "Hide the analyser");
    view->hideButton()->click();
    EXPECT_FALSE(settings().isVisible);
    before.isVisible = false;
    EXPECT_EQ(settings(), before);
    EXPECT_FALSE(model->hasSpectrumTimer()) << "no SA1 device in the rack";
}

TEST_F(SpectrumPanel, FullyOpaqueWhileReady) {
    ASSERT_EQ(model->readiness().kind, AppModel::Readiness::Kind::ready);
    EXPECT_EQ(view->panelOpacity(), 1);
}

// The same panel in a world with no loopback device, which keeps the engine from becoming ready.
// The test asserts that state first, since the dimming depends on it.
class SpectrumPanelWithoutLoopback : public SpectrumPanel {
protected:
    bool hasLoopback() const override { return false; }
};

TEST_F(SpectrumPanelWithoutLoopback, DimmedWhileTheEngineIsNotReadyWithEveryControlWorking) {
    ASSERT_NE(model->readiness().kind, AppModel::Readiness::Kind::ready);
    EXPECT_EQ(view->panelOpacity(), 0.5);

    // The check is that the click changes the flag, whichever way the pair was routed at the
    // start.
    const bool routed = model->pairSettings()[0].toSpectrum;
    QTest::mouseClick(view->pairChip(0), Qt::LeftButton, {}, view->pairChip(0)->rect().center());
    EXPECT_NE(model->pairSettings()[0].toSpectrum, routed);
    view->foldButton()->click();
    EXPECT_TRUE(settings().isCollapsed);
    view->settingsButton()->click();
    EXPECT_TRUE(view->showingSettings());
    view->popover()->close();
    view->hideButton()->click();
    EXPECT_FALSE(settings().isVisible);
}

TEST_F(SpectrumPanel, ReadoutShowsTheLoudestBandWhileLive) {
    EXPECT_EQ(view->readout()->frequencyText(), "\u2014");
    EXPECT_EQ(view->readout()->levelText(), "");
    feedTone();
    advance(0.2);
    ASSERT_TRUE(model->spectrum().isLive());
    // The expected text comes from the analyser's own peak, so this checks that the readout
    // follows it. The last check ties that peak to the 1000 Hz tone: either it is written in k, or
    // it is a plain number above 900.
    const QString expected = SpectrumCanvas::frequencyLabel(model->spectrum().peakFrequency());
    EXPECT_EQ(view->readout()->frequencyText(), expected);
    EXPECT_EQ(view->readout()->levelText(),
              QString::asprintf("%.1f dB", static_cast<double>(model->spectrum().peakLevelDB())));
    EXPECT_TRUE(expected.endsWith('k') || expected.toInt() > 900) << expected.toStdString();
}

TEST_F(SpectrumPanel, ReadoutReadsADashThenTheLoudestBandsFrequencyAndLevel) {
    // No tilt and no smoothing, so a tone that falls on one FFT bin reads at its own level;
    // 64 bands, so that one is centred at 1028 Hz.
    SpectrumSettings s = settings();
    s.slopeDBPerOctave = 0;
    s.neighbourSmoothing = 0;
    s.bandCount = 64;
    model->setSpectrumSettings(s);
    advance(0.1); // the analyser takes its shape
    SpectrumAnalyzer& analyzer = model->spectrum();
    const auto& centres = analyzer.centres();
    const auto band =
        std::find_if(centres.begin(), centres.end(), [](float c) { return c >= 1000 && c < 1050; });
    ASSERT_NE(band, centres.end());
    // A bin of that band's that no other band reads.
    const auto& ranges = analyzer.binRanges();
    const auto own = static_cast<std::size_t>(band - centres.begin());
    int bin = -1;
    // Both ends of a range belong to it, and the ranges of neighbouring bands can overlap. A tone
    // on a shared bin would give two bands the same level, and the loudest would no longer be
    // certain. The search takes the first bin that this band has to itself; -1 means it has none,
    // and the test stops.
    for (int k = ranges[own].lower; k <= ranges[own].upper && bin < 0; ++k)
        if (std::none_of(ranges.begin(), ranges.end(), [&](const auto& r) {
                return &r != &ranges[own] && r.lower <= k && k <= r.upper;
            }))
            bin = k;
    ASSERT_GE(bin, 0);
    // With this frequency the window holds a whole number of cycles, for example 88 of them in
    // 4096 samples for bin 88, so the tone sits in the middle of its bin and is not measured too
    // low.
    const double cycles = static_cast<double>(bin) / s.fftSize; // per sample

    const auto play = [&](double amplitude) {
        // Each call writes one full window, so the newest samples all come from it; play(0)
        // therefore leaves nothing of the earlier tone to measure.
        std::vector<float> tone(static_cast<std::size_t>(s.fftSize));
        for (std::size_t n = 0; n < tone.size(); ++n)
            tone[n] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * cycles * n));
        model->engine().shared.spectrum.write(tone.data(), static_cast<int>(tone.size()));
        advance(0.1);
    };
    const auto shown = [&] {
        return (view->readout()->frequencyText() + " | " + view->readout()->levelText()).toStdString();
    };
    EXPECT_EQ(shown(), "\u2014 | ");
    // -12.3 dB is an amplitude of about 0.243, and it must read back as the same figure: a sine of
    // amplitude 1 counts as 0 dB.
    play(std::pow(10.0, -12.3 / 20));
    EXPECT_EQ(shown(), "1.0k | -12.3 dB");
    play(0);
    EXPECT_EQ(shown(), "\u2014 | ");
}

TEST_F(SpectrumPanel, OnlyRefreshRestartsTheSpectrumTimer) {
    feedTone();
    int writes = 0;
    auto counting = QObject::connect(model.get(), &AppModel::spectrumSettingsChanged, [&] { ++writes; });
    view->toggleSettings();
    SpectrumSettingsView* settingsView = view->popover()->view();
    EXPECT_EQ(writes, 0) << "opening the popover writes nothing";
    QObject::disconnect(counting);

    // Running at 60 Hz: a tick falls due 1/60 s after the last one.
    advance(1.0 / 60);
    // The changes that follow are made 10 ms after a tick, well inside the 16.7 ms between two
    // ticks.
    advance(0.01);
    slideTo(settingsView->slider("Glow"), 0.8);
    settingsView->picker("Colour")->choose(1);
    settingsView->toggle("Grid")->click();
    // The next tick is due 6.7 ms from here and falls within these 7.5. Had one of the three
    // changes restarted the timer, it would need the full 16.7 ms and the count would be 0.
    EXPECT_EQ(spectrumTicksDuring(0.0075), 1) << "the running timer kept its phase";

    advance(0.005);
    SegmentedControl* refresh = settingsView->segmented("Refresh");
    QTest::mouseClick(refresh, Qt::LeftButton, {}, refresh->segmentRect(1).center().toPoint());
    EXPECT_EQ(settings().refreshHz, 30);
    // The old timer would have ticked about 11 ms after the click. None for 32.3 ms, then one in
    // the next 2, shows a new interval of 33.3 ms counted from the click itself.
    EXPECT_EQ(spectrumTicksDuring(1.0 / 30 - 0.001), 0);
    EXPECT_EQ(spectrumTicksDuring(0.002), 1);
}

TEST_F(SpectrumPanel, ResetFromThePopoverKeepsThePanelVisible) {
    SpectrumSettings s = settings();
    s.isCollapsed = true;
    s.glow = 0.1f;
    model->setSpectrumSettings(s);
    view->toggleSettings();
    view->popover()->view()->resetButton()->click();
    // The record equals the defaults in full because the panel was visible to begin with and the
    // reset leaves that alone.
    EXPECT_EQ(settings(), SpectrumSettings{});
    EXPECT_TRUE(view->canvas()->isVisible());
}

TEST_F(SpectrumPanel, TheSettingsButtonOpensThePopoverAndAClickOnItOnlyClosesIt) {
    EXPECT_FALSE(view->showingSettings());
    view->settingsButton()->click();
    ASSERT_TRUE(view->showingSettings());
    SpectrumSettingsPopover* popover = view->popover();
    ASSERT_TRUE(popover->isVisible());
    EXPECT_EQ(popover->size(), QSize(288, 470));
    EXPECT_EQ(QApplication::activePopupWidget(), popover);

    // A press on the button while the panel is open reaches the panel first (it grabs the
    // mouse); it closes the panel and is not replayed to the button.
    const QPoint onButton = popover->mapFromGlobal(
        view->settingsButton()->mapToGlobal(view->settingsButton()->rect().center()));
    QTest::mousePress(popover, Qt::LeftButton, {}, onButton);
    EXPECT_TRUE(popover->testAttribute(Qt::WA_NoMouseReplay));
    EXPECT_FALSE(popover->isVisible());
    EXPECT_FALSE(view->showingSettings());
    // The button gets a release without a press before it, which must not count as a click and
    // open the popover again.
    QTest::mouseRelease(view->settingsButton(), Qt::LeftButton, {}, view->settingsButton()->rect().center());
    EXPECT_FALSE(view->showingSettings());

    // Any other way of closing it is noticed too.
    view->settingsButton()->click();
    ASSERT_TRUE(view->showingSettings());
    // This is the pointer from the first opening, so the popover has to survive being closed and
    // be the one that is shown again.
    popover->close();
    EXPECT_FALSE(view->showingSettings());
}

} // namespace
} // namespace vessik::testing
