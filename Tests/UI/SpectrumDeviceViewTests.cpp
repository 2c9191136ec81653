/*
 * Checks the rack's spectrum analyser panel, the mappings between its knobs and settings, and the
 * saving of rack values. Most panel controls write to one spectrum settings object in the model,
 * while folding is stored on the device in the chain. The panel shows the analyser belonging to
 * its index and must be given the new index after a move. The last test turns knob positions into
 * settings, writes them to the file and requires equal values when they are read back.
 */
#include "App/Support/ModelFixture.hpp"
#include "UI/Controls/Knob.hpp"
#include "UI/Rack/DelayDeviceView.hpp"
#include "UI/Rack/EQDeviceView.hpp"
#include "UI/Rack/PanelParts.hpp"
#include "UI/Rack/SpectrumDeviceView.hpp"
#include "UI/Spectrum/SpectrumCanvas.hpp"
#include "UI/Support/WidgetTesting.hpp"

#include <gtest/gtest.h>
#include <memory>

namespace vessik {
namespace {

using namespace vessik::testing;

// Knob positions run from 0 to 1, and the functions ending in Value go the other way. The floor
// covers -120 to -30 dB, so -75 is 45 of 90 and shows at 0.5. Bands cover 12 to 120, with 66 in
// the middle.
TEST(AnalyserKnobs, MapTheirKnobsOverTheRangesTheSettingsKeep) {
    using namespace AnalyserKnobs;
    struct Case {
        const char* what;
        double written;
        double expected;
    };
    const std::vector<Case> cases{
        {"floor fully down", floorDB(0), -120},
        {"floor fully up stays where the file keeps floors", floorDB(1), -30},
        {"floor shown", floorValue(-75), 0.5},
        {"slope", slope(1), 6},
        {"slope shown", slopeValue(3), 0.5},
        {"attack never below 1 ms", attackMS(0), 1},
        {"attack", attackMS(1), 200},
        {"release never below 20 ms", releaseMS(0), 20},
        {"release", releaseMS(1), 2000},
        {"bands at the middle", static_cast<double>(bandCount(0.5)), 66},
        {"bands fully down", static_cast<double>(bandCount(0)), 12},
        {"bands fully up", static_cast<double>(bandCount(1)), 120},
        {"bands shown", bandsValue(66), 0.5},
    };
    for (const auto& c : cases) EXPECT_NEAR(c.written, c.expected, 1e-6) << c.what;
}

// Frequencies are shown in kilohertz with two decimals and held at zero; levels are rounded to
// whole dB and held at the floor. An analyser that has had no input therefore reads zero and the
// floor.
TEST(SpectrumPeakReadout, ShowsThePeakAndNeverGoesBelowTheFloor) {
    EXPECT_EQ(SpectrumPeakReadout::frequencyText(1234.5f), "1.23");
    EXPECT_EQ(SpectrumPeakReadout::levelText(-17.6f, -78), "-18");
    EXPECT_EQ(SpectrumPeakReadout::levelText(-200, -78), "-78");
    EXPECT_EQ(SpectrumPeakReadout::frequencyText(-5), "0.00");
    SpectrumAnalyzer idle;
    SpectrumPeakReadout readout(idle, [] { return -78.0f; });
    EXPECT_EQ(readout.text(), "0.00 k -78 dB");
}

TEST(SpectrumDeviceView, AnIndexOutsideTheAnalysersShowsTheFirst) {
    struct Case {
        int index, slot;
    };
    // An index past the end goes back to slot 0 and is not held at the last slot: with four
    // analysers, 4 gives 0, not 3. Negative values do the same.
    for (const Case c : std::vector<Case>{{0, 0}, {3, 3}, {4, 0}, {99, 0}, {-1, 0}, {-7, 0}})
        EXPECT_EQ(SpectrumDeviceView::analyserSlot(c.index, 4), c.slot) << c.index;
}

class AnalyserPanelTest : public ModelFixture {
protected:
    void SetUp() override {
        makeModel();
        // The analyser is second in the chain so that its slot, 1, differs from slot 0, which any
        // invalid index would also give.
        model->setFxChain({FXDeviceSettings(FXDeviceKind::delay), FXDeviceSettings(FXDeviceKind::analyzer)});
        view = std::make_unique<SpectrumDeviceView>(*model, 1);
        view->resize(900, view->height());
        view->show();
    }
    std::unique_ptr<SpectrumDeviceView> view;
};

// The settings belong to the model as a whole, so each control is checked there and not on the
// device.
TEST_F(AnalyserPanelTest, ControlsWriteTheSharedSettings) {
    Knob* bands = view->knob(4)->knob();
    drag(bands, bands->rect().center(), bands->rect().center() - QPoint(0, 400));
    EXPECT_EQ(model->spectrumSettings().bandCount, 120);

    const bool grid = model->spectrumSettings().showGrid;
    click(view->chip(0));
    EXPECT_EQ(model->spectrumSettings().showGrid, !grid);
    // Peaks are on by default, so a single click must turn them off.
    click(view->chip(2));
    EXPECT_FALSE(model->spectrumSettings().showPeaks);

    view->stylePicker()->choose(3);
    EXPECT_EQ(model->spectrumSettings().style, SpectrumStyle::line);
    view->palettePicker()->choose(1);
    EXPECT_EQ(model->spectrumSettings().palette, SpectrumPalette::ember);
    EXPECT_EQ(view->palettePicker()->entries().size(), 6u);
}

TEST_F(AnalyserPanelTest, ShowsItsOwnSlotAndFollowsItWhenTheDeviceMoves) {
    EXPECT_EQ(view->shownSlot(), 1);
    // Addresses are compared, since the display has to use the model's own analyser for that slot.
    EXPECT_EQ(&view->display()->analyzer(), &model->rackSpectrum(1));
    model->moveDevice(1, -1);
    // There is no rack in this fixture, so the test passes on the new index itself. Both the
    // display and the folded trace must then switch analyser.
    view->setIndex(0); // what the rack does after a move
    EXPECT_EQ(view->shownSlot(), 0);
    EXPECT_EQ(&view->display()->analyzer(), &model->rackSpectrum(0));
    EXPECT_EQ(&view->trace()->analyzer(), &model->rackSpectrum(0));
}

// Folding takes the panel from 240 to 80 in height, three rack units to one. The model's expanded
// flag, the height and the visible parts must all change with the one click.
TEST_F(AnalyserPanelTest, FoldingSwapsTheDisplayForTheTraceAndKeepsTheReadout) {
    EXPECT_EQ(view->height(), 240);
    EXPECT_TRUE(view->trace()->isHidden());
    EXPECT_FALSE(view->lowerPanel()->isHidden());
    click(view->foldChip());
    EXPECT_FALSE(model->fxChain()[1].expanded);
    EXPECT_EQ(view->height(), 80);
    EXPECT_FALSE(view->trace()->isHidden());
    EXPECT_TRUE(view->lowerPanel()->isHidden());
    EXPECT_FALSE(view->readout()->isHidden());
    EXPECT_EQ(view->foldChip()->helpText(), "Open the analyser");
    // The trace uses its own reduced settings: a plain line, whatever style the shared settings
    // hold.
    const SpectrumSettings spark = view->trace()->settings();
    EXPECT_EQ(spark.style, SpectrumStyle::line);
    EXPECT_FALSE(spark.showPeaks || spark.showGrid || spark.showLabels);
    EXPECT_EQ(spark.glow, 0);
}

// Whatever a rack control writes must come back unchanged from the settings file.
class RackRoundTripTest : public ModelFixture {};

TEST_F(RackRoundTripTest, EveryRackControlsValueSurvivesASaveAndALoad) {
    makeModel();
    // Both ends are included because a range kept by the file that is narrower than the knob's
    // would alter them. The value 0.37 gives results that are not round, which shows any loss of
    // digits.
    for (double v : {0.0, 0.37, 0.5, 1.0}) {
        SpectrumSettings s;
        s.floorDB = AnalyserKnobs::floorDB(v);
        s.slopeDBPerOctave = AnalyserKnobs::slope(v);
        s.attackMS = AnalyserKnobs::attackMS(v);
        s.releaseMS = AnalyserKnobs::releaseMS(v);
        s.bandCount = AnalyserKnobs::bandCount(v);

        FXDeviceSettings delay(FXDeviceKind::delay);
        delay.delay = {DelayKnobs::timeMs(v), DelayKnobs::feedback(v), true,
                       DelayKnobs::dampHz(v), DelayKnobs::level(v), DelayKnobs::pan(v)};
        FXDeviceSettings eq(FXDeviceKind::eq);
        eq.eq.outputDB = EQKnobs::outputDB(v);
        for (int b = 0; b < EQParameters::kBandCount; ++b)
            eq.eq.band(b) = {true, EQKnobs::frequency(v), EQKnobs::gainDB(v), EQKnobs::q(v)};
        eq.eq.preset = EQPreset::custom;

        PersistedSettings written;
        written.spectrum = s;
        written.fxChain = {delay, eq};
        writeSettings(written);
        const PersistedSettings read = readSettings();
        // Whole structures are compared for equality without a tolerance, so the fields left at
        // their defaults must survive as well.
        EXPECT_EQ(read.spectrum, s) << "at " << v;
        ASSERT_EQ(read.fxChain.size(), 2u);
        EXPECT_EQ(read.fxChain[0].delay, delay.delay) << "at " << v;
        EXPECT_EQ(read.fxChain[1].eq, eq.eq) << "at " << v;
    }
}

} // namespace
} // namespace vessik
