/*
 * Checks the equaliser panel: the curve's arithmetic, the knob mappings, the edits that reach the
 * model and the legibility of its smallest captions. The curve and knob tests call plain
 * functions. The panel tests share a fixture that shows a view on a chain holding one EQ, drive
 * its controls and read the stored parameters back. Folding also goes through the model, whose
 * expanded flag and the view's height are checked together. The last test draws single glyphs into
 * small images and compares their coverage pixel by pixel.
 */
#include "App/Support/ModelFixture.hpp"
#include "UI/Controls/ControlGeometry.hpp"
#include "UI/Controls/Knob.hpp"
#include "UI/Foundation/Typography.hpp"
#include "UI/Rack/EQCurveView.hpp"
#include "UI/Rack/EQDeviceView.hpp"
#include "UI/Rack/PanelParts.hpp"
#include "UI/Support/WidgetTesting.hpp"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>

namespace vessik {
namespace {

using namespace vessik::testing;

// Changes one band and leaves the other parameters at their defaults, so a test's curve comes from
// that band alone.
EQParameters withBand(int band, float gainDB, float frequency = 1000) {
    EQParameters p;
    p.band(band).gainDB = gainDB;
    p.band(band).frequency = frequency;
    return p;
}

TEST(EQCurveView, FitsItsRangeToTheCurveWhenAutoScaled) {
    const auto flat = EQCurveView::response(EQParameters{}, 48000);
    ASSERT_EQ(flat.size(), 160u);
    for (float v : flat) EXPECT_NEAR(v, 0, 1e-4);
    // A flat curve still gets a range of 3 dB when auto-scaled, so the scale never shrinks to
    // nothing; without auto-scaling the range is 18.
    EXPECT_EQ(EQCurveView::range(flat, true), 3);
    EXPECT_EQ(EQCurveView::range(flat, false), 18);

    // A +10 dB peak that the 160 points hit at its centre frequency.
    const double peakFrequency = 20 * std::pow(1000.0, 80.0 / 159.0);
    // Point 80 of 0 to 159 lies at about 646 Hz. A peak between two points would be sampled below
    // its 10 dB, and the expected 11.5, which leaves room above the peak, would not hold.
    const auto peak = EQCurveView::response(withBand(2, 10, static_cast<float>(peakFrequency)), 48000);
    EXPECT_NEAR(EQCurveView::range(peak, true), 11.5, 0.05);

    // Asks for more than the full scale, to show that auto-scaling stops at 18.
    EQParameters boost = withBand(2, 18);
    boost.outputDB = 12;
    EXPECT_EQ(EQCurveView::range(EQCurveView::response(boost, 48000), true), 18);
}

TEST(EQCurveView, PlacesFrequenciesOnALogAxisHeldToItsEnds) {
    struct Case {
        float frequency;
        double position;
    };
    // The axis spans three decades from 20 Hz, so 200 Hz is one third along: log 10 / log 1000.
    // Frequencies beyond the ends are held to them, and one that is not a number goes to 0.
    for (const Case& c : std::vector<Case>{{0, 0}, {10, 0}, {20, 0}, {200, 1.0 / 3}, {2000, 2.0 / 3},
                                           {20000, 1}, {40000, 1}, {std::nanf(""), 0}})
        EXPECT_NEAR(EQCurveView::position(c.frequency), c.position, 1e-9) << c.frequency;
}

TEST(EQCurveView, GridLinesAndLabelsFollowTheRange) {
    // The order counts, as whole vectors are compared: the pair at 12 comes before the pair at 6.
    // A line appears only if it fits the range, so 8 keeps the pair at 6 and 5 keeps none.
    EXPECT_EQ(EQCurveView::levelLines(18), (std::vector<double>{-12, 12, -6, 6}));
    EXPECT_TRUE(EQCurveView::levelLines(5).empty());
    EXPECT_EQ(EQCurveView::levelLines(8), (std::vector<double>{-6, 6}));
    EXPECT_EQ(EQCurveView::rangeLabel(18), "+18");
    EXPECT_EQ(EQCurveView::rangeLabel(5), "+5");
    EXPECT_EQ(EQCurveView::gridLabel(100), "100");
    EXPECT_EQ(EQCurveView::gridLabel(1000), "1k");
    EXPECT_EQ(EQCurveView::gridLabel(10000), "10k");
}

TEST(EQKnobs, MappingsAndReadouts) {
    using namespace EQKnobs;
    EXPECT_DOUBLE_EQ(outputValue(-12), 0);
    EXPECT_DOUBLE_EQ(outputValue(12), 1);
    EXPECT_FLOAT_EQ(outputDB(0.5), 0);
    EXPECT_DOUBLE_EQ(frequencyValue(20), 0);
    // Below the lowest frequency the knob rests at the bottom, as 50000 below rests at the top.
    EXPECT_DOUBLE_EQ(frequencyValue(5), 0);
    EXPECT_NEAR(frequencyValue(20000), 1, 1e-6);
    EXPECT_NEAR(frequencyValue(50000), 1, 1e-6);
    EXPECT_FLOAT_EQ(frequency(0), 20);
    EXPECT_FLOAT_EQ(frequency(1), 20000);
    EXPECT_FLOAT_EQ(gainDB(0.5), 0);
    EXPECT_FLOAT_EQ(gainDB(1), 18);
    EXPECT_DOUBLE_EQ(qValue(0.2f), 0);
    EXPECT_NEAR(qValue(8), 1, 1e-6);
    EXPECT_FLOAT_EQ(q(0), 0.2f);
    EXPECT_FLOAT_EQ(q(1), 8);

    struct Text {
        QString shown, expected;
    };
    // Both 0.05 and 0.06 round to 0.1 but only the second has a plus, so the sign is chosen from
    // the value before rounding. Frequencies switch to "k" at 1000. Bands 0 and 4 are shelves and
    // show a dash whatever Q is passed.
    for (const Text& t : std::vector<Text>{
             {gainText(0.05f), "0.1"}, {gainText(0.06f), "+0.1"}, {gainText(0), "0.0"},
             {gainText(-3), "-3.0"}, {frequencyText(999.4f), "999"}, {frequencyText(1000), "1.0k"},
             {frequencyText(12500), "12.5k"}, {qText(0, 0.9f), "\u2014"}, {qText(4, 0.9f), "\u2014"},
             {qText(2, 0.9f), "0.90"}})
        EXPECT_EQ(t.shown, t.expected);
}

class EQPanelTest : public ModelFixture {
protected:
    void SetUp() override {
        makeModel();
        model->setFxChain({FXDeviceSettings(FXDeviceKind::eq)});
        view = std::make_unique<EQDeviceView>(*model, 0);
        // Only the width is chosen here; the height is the view's own, as it depends on whether
        // the panel is folded.
        view->resize(800, view->height());
        view->show();
    }
    const EQParameters& stored() const { return model->fxChain()[0].eq; }
    std::unique_ptr<EQDeviceView> view;
};

TEST_F(EQPanelTest, ABandEditWritesTheBandAndSwitchesThePresetToCustom) {
    ASSERT_EQ(stored().preset, EQPreset::flat);
    // Seven presets are offered while one of them is in force. "Custom" joins as an eighth entry,
    // at index 7, only after an edit.
    EXPECT_EQ(view->presetPicker()->entries().size(), 7u);
    int writes = 0;
    QObject::connect(model.get(), &AppModel::fxChainChanged, [&] { ++writes; });

    Knob* gain = view->bandKnob(2, 1)->knob();
    // 400 points upwards is far more than the knob's travel, so the gain ends at its limit of 18
    // dB. In bandKnob the first index is the band and the second the knob: 0 frequency, 1 gain, 2
    // Q.
    drag(gain, gain->rect().center(), gain->rect().center() - QPoint(0, 400));
    EXPECT_EQ(stored().band2.gainDB, 18.0f);
    EXPECT_EQ(stored().preset, EQPreset::custom);
    EXPECT_EQ(view->presetPicker()->selectedLabel(), "Custom");
    const auto entries = view->presetPicker()->entries();
    ASSERT_EQ(entries.size(), 8u);
    EXPECT_TRUE(entries[7].separatorBefore);
    EXPECT_EQ(entries[7].label, "Custom");
    EXPECT_GE(writes, 2); // the band, then the preset

    view->presetPicker()->choose(7); // "Custom" changes nothing
    EXPECT_EQ(stored().band2.gainDB, 18.0f);

    doubleClick(gain, gain->rect().center());
    EXPECT_EQ(stored().band2.gainDB, 0.0f);

    // The chip switches the band off, which also makes its knobs inactive but leaves band 1 alone.
    click(view->bandChip(0));
    EXPECT_FALSE(stored().band0.enabled);
    EXPECT_FALSE(view->bandKnob(0, 0)->isActive());
    EXPECT_TRUE(view->bandKnob(1, 2)->isActive());
    EXPECT_FALSE(view->bandKnob(0, 2)->isActive()); // shelves never have an active Q
    EXPECT_EQ(view->bandKnob(4, 2)->readoutText(), "\u2014");
}

TEST_F(EQPanelTest, PresetsRewriteTheBandsAndResetGoesBackToFlat) {
    view->presetPicker()->choose(3); // Warm
    EXPECT_EQ(stored().preset, EQPreset::warm);
    // Compares the whole record with the preset applied to defaults, so a band the preset failed
    // to write would show.
    EXPECT_EQ(stored(), applied(EQPreset::warm, EQParameters{}));
    EXPECT_EQ(view->presetPicker()->selectedLabel(), "Warm");

    click(view->resetButton());
    EXPECT_EQ(stored().preset, EQPreset::flat);
    EXPECT_EQ(view->presetPicker()->selectedLabel(), "Flat");
}

TEST_F(EQPanelTest, OutHasNoResetAndFoldingKeepsTheParameters) {
    Knob* out = view->outputKnob()->knob();
    // A short drag, enough to leave some gain above zero that a reset would visibly undo.
    drag(out, out->rect().center(), out->rect().center() - QPoint(0, 40));
    const float turned = stored().outputDB;
    EXPECT_GT(turned, 0);
    doubleClick(out, out->rect().center());
    EXPECT_EQ(stored().outputDB, turned);
    EXPECT_EQ(view->outputKnob()->readoutText(), PanelParts::signedOneDecimal(turned));

    // Open, the panel is three units of 80 tall; folded, it is one. The small curve is shown only
    // in the folded state, and the lower panel is hidden there.
    EXPECT_EQ(view->height(), 240);
    EXPECT_TRUE(view->smallCurve()->isHidden());
    click(view->foldChip());
    EXPECT_FALSE(model->fxChain()[0].expanded);
    EXPECT_EQ(view->height(), 80);
    EXPECT_FALSE(view->smallCurve()->isHidden());
    EXPECT_TRUE(view->lowerPanel()->isHidden());
    EXPECT_EQ(view->foldChip()->helpText(), "Open the EQ");
    EXPECT_EQ(stored().outputDB, turned);
    click(view->foldChip());
    EXPECT_EQ(view->height(), 240);
    EXPECT_EQ(view->foldChip()->helpText(), "Fold the EQ to 1U");
}

TEST_F(EQPanelTest, DrawsForFortyEightKilohertzUntilARateIsKnown) {
    // A rate of 0 means none is known yet. The curve needs a real rate to be computed, so the view
    // falls back to 48000.
    EXPECT_EQ(model->sampleRate(), 0);
    EXPECT_EQ(view->curveSampleRate(), 48000.0f);
}

TEST_F(EQPanelTest, TheBandColumnsAreCentredInTheLowerPanel) {
    const double panel = view->lowerPanel()->height();
    for (int b = 0; b < EQParameters::kBandCount; ++b) {
        const double top = view->bandChip(b)->geometry().top();
        LabelledKnob* q = view->bandKnob(b, 2);
        // Maps the Q knob's corner into the panel, then adds the content's offset inside the
        // widget and its height rounded up. Using the widget's own bottom edge would count the
        // margin around the content as part of the column.
        const double bottom = q->mapTo(view->lowerPanel(), QPoint()).y() +
                              ControlGeometry::contentRect(q).top() + std::ceil(q->contentHeight());
        // The space above the chip must equal the space below the knob; one pixel is allowed
        // because a leftover odd pixel cannot be split.
        EXPECT_NEAR(top, panel - bottom, 1) << "band " << b;
    }
}

// The picture of one short text drawn in white on clear at a scale.
QImage picture(const QString& text, const TextStyle& style, int scale) {
    QImage image(QSize(24, 12) * scale, QImage::Format_ARGB32_Premultiplied);
    // With the ratio set before painting, the painter works in points, so the same 24 by 12
    // rectangle fills the image at both scales.
    image.setDevicePixelRatio(scale);
    // A new QImage holds undefined pixels, so it must be cleared before alpha can be read as
    // coverage.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    Typography::draw(painter, QRectF(0, 0, 24, 12), Qt::AlignCenter, text, style, Qt::white);
    return image;
}

// The largest difference of coverage between two pictures, 0 to 255.
int largestDifference(const QImage& a, const QImage& b) {
    // Loops over the size of the first picture, so both must have been made at the same scale.
    int largest = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            largest = std::max(largest, std::abs(qAlpha(a.pixel(x, y)) - qAlpha(b.pixel(x, y))));
    return largest;
}

// How many pixels wide the solidly lit part of a picture is.
int litWidth(const QImage& image) {
    // Starts with the edges crossed, so a picture with no lit pixel returns 0. Otherwise it
    // measures from the outermost lit columns, gaps included: columns 5 to 9 give 5.
    int left = image.width(), right = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 128) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
    return right < left ? 0 : right - left + 1;
}

// The 6-point Q caption must not be the picture of an O, and a shelf's em dash must not be
// that of a hyphen, at 1x as at 2x.
TEST_F(EQPanelTest, TheBandCaptionsAndTheShelfDashAreLegibleAtEveryScale) {
    // Each caption's letter that a small rounded face closes into an O.
    struct Caption {
        int knob;
        const char* text;
        const char* letter;
    };
    const Caption captions[] = {{0, "FREQ", "Q"}, {1, "GAIN", "G"}, {2, "Q", "Q"}};
    // Pins each knob's caption first, so the letters compared below are really ones the panel
    // shows.
    for (const Caption& c : captions)
        ASSERT_EQ(view->bandKnob(2, c.knob)->label(), c.text);
    for (int band : {0, 4})
        ASSERT_EQ(view->bandKnob(band, 2)->readoutText(), "\u2014");
    const std::optional<TextStyle> dash = view->bandKnob(0, 2)->look().readout;
    ASSERT_TRUE(dash);
    // Both shelves share one dash style, so checking the picture of one covers the other.
    EXPECT_EQ(view->bandKnob(4, 2)->look().readout, dash);
    for (int scale : {1, 2}) {
        // A tail or spur that shows: at least one pixel lit a quarter more than in the O.
        for (const Caption& c : captions) {
            const TextStyle style = view->bandKnob(2, c.knob)->look().label;
            EXPECT_GE(largestDifference(picture(c.letter, style, scale), picture("O", style, scale)),
                      64)
                << c.letter << " of " << c.text << " at " << scale << "x";
        }
        // An em dash: solidly lit over at least twice a hyphen's width.
        EXPECT_GE(litWidth(picture("\u2014", *dash, scale)),
                  std::max(1, 2 * litWidth(picture("-", *dash, scale))))
            << "at " << scale << "x";
    }
}

} // namespace
} // namespace vessik
