/*
 * Checks the spectrum display from colours through geometry to painted pixels. Palette and
 * geometry functions are tested with plain numbers: settings, a plot rectangle and band levels go
 * in, rectangles, points and colours come out. The canvas tests then feed samples to a tap, let an
 * analyser read it and render the canvas, which fetches its settings through a callback. The last
 * test counts paint events to tell when a new frame must also repaint the panel beneath the
 * canvas.
 */
#include "App/Spectrum.hpp"
#include "Audio/SharedState.hpp"
#include "UI/Foundation/Theme.hpp"
#include "UI/Spectrum/SpectrumCanvas.hpp"
#include "UI/Spectrum/SpectrumPaletteColors.hpp"
#include "UI/Support/WidgetTesting.hpp"

#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QTest>
#include <map>
#include <algorithm>
#include <cstdlib>
#include <cmath>
#include <gtest/gtest.h>
#include <numbers>
#include <vector>

namespace vessik {
namespace {

using namespace vessik::testing;
using namespace vessik::SpectrumGeometry;

// The colour channels have a tolerance but alpha must be exactly 1, so every use of this also
// checks that the result is opaque.
void expectColour(const RGBA& c, float r, float g, float b, float tolerance = 1e-4f) {
    EXPECT_NEAR(c.r, r, tolerance);
    EXPECT_NEAR(c.g, g, tolerance);
    EXPECT_NEAR(c.b, b, tolerance);
    EXPECT_EQ(c.a, 1.0f);
}

// Positions run from 0 to 1 and are held at the ends. Between stops the colour is interpolated:
// mono goes from 0.6 to 0.92, so 0.5 gives 0.76. NaN has to give a definite colour too.
TEST(SpectrumPaletteColors, PositionsOutsideTheAxisTakeTheEndStops) {
    struct Case {
        SpectrumPalette palette;
        double position;
        RGBA expected;
    };
    const Case cases[] = {
        {SpectrumPalette::aurora, -0.5, {0.2f, 0.95f, 0.75f}},
        {SpectrumPalette::aurora, 0.5, {0.29f, 0.75f, 1.0f}}, // the middle of three stops
        {SpectrumPalette::aurora, 7.0, {0.62f, 0.45f, 1.0f}},
        {SpectrumPalette::ember, 1.0, {0.94f, 0.24f, 0.3f}},
        {SpectrumPalette::ice, std::nan(""), {0.88f, 0.96f, 1.0f}},
        {SpectrumPalette::sunset, 0.25, {0.99f, 0.52f, 0.485f}},
        {SpectrumPalette::meter, 0.0, {0.239f, 0.863f, 0.518f}},
        {SpectrumPalette::meter, 1.0 / 3, {0.659f, 0.878f, 0.373f}},
        {SpectrumPalette::meter, 1.0, {1.0f, 0.302f, 0.302f}},
        {SpectrumPalette::mono, -1.0, {0.6f, 0.6f, 0.6f}},
        {SpectrumPalette::mono, 0.5, {0.76f, 0.76f, 0.76f}},
        {SpectrumPalette::mono, 2.0, {0.92f, 0.92f, 0.92f}},
    };
    for (const auto& c : cases) {
        // Names the palette and position in any failure, since expectColour reports only its own
        // lines.
        SCOPED_TRACE(std::string(name(c.palette)) + " at " + std::to_string(c.position));
        expectColour(color(c.palette, c.position), c.expected.r, c.expected.g, c.expected.b, 2e-4f);
    }
}

// The amount is held to 0 to 1, so -3 gives the first colour and 4 the second. A quarter of the
// way from red to blue gives 0.75 red and 0.25 blue. The sources' alpha of 0.5 and 0.25 does not
// carry over to the result.
TEST(SpectrumPaletteColors, MixingIsLinearClampedAndOpaque) {
    const RGBA red{1, 0, 0, 1}, blue{0, 0, 1, 1};
    expectColour(red.mixed(blue, 0.25), 0.75f, 0, 0.25f);
    expectColour(red.mixed(blue, -3), 1, 0, 0);
    expectColour(red.mixed(blue, 4), 0, 0, 1);
    expectColour(RGBA{1, 0, 0, 0.5f}.mixed(RGBA{0, 0, 1, 0.25f}, 0.5), 0.5f, 0, 0.5f);
    // A colour with no sRGB reading counts as white.
    expectColour(toRGBA(QColor()), 1, 1, 1);
}

TEST(SpectrumPaletteColors, GradientStopsAreThePaletteAtEighths) {
    for (const SpectrumPalette palette : kAllSpectrumPalettes) {
        const auto& stops = gradientStops(palette);
        // Exact equality is possible because multiples of 0.125 have no rounding error in binary.
        // Stop 4 is the middle of the axis and stop 8 its end.
        for (int k = 0; k < 9; ++k) EXPECT_EQ(stops[k], color(palette, k * 0.125));
    }
    expectColour(gradientStops(SpectrumPalette::ember)[4], 1.0f, 0.56f, 0.2f);
    expectColour(gradientStops(SpectrumPalette::mono)[8], 0.92f, 0.92f, 0.92f);
}

// The unrounded frequency picks the format, and rounding comes after. So 999.6 is still below 1000
// and reads "1000", not "1.0k", and 9999 still gets a decimal and reads "10.0k". From 10000 on,
// whole kilohertz are shown.
TEST(SpectrumCanvas, FrequencyLabels) {
    const std::pair<float, const char*> cases[] = {
        {20, "20"},       {999.4f, "999"}, {999.6f, "1000"}, {1000, "1.0k"},  {2500, "2.5k"},
        {9999, "10.0k"},  {10000, "10k"},  {12400, "12k"},   {19500, "20k"},  {20000, "20k"},
    };
    for (const auto& [hz, text] : cases) EXPECT_EQ(SpectrumCanvas::frequencyLabel(hz), text) << hz;
}

// Two points stay free at the top in both cases. At the bottom the labels take 10 points, which
// leaves 100 - 2 - 10 = 88; without them 2 points stay free, which leaves 96.
TEST(SpectrumGeometry, ThePlotKeepsTheLabelStripWheneverLabelsAreOn) {
    EXPECT_EQ(plotRect({300, 100}, true), QRectF(0, 2, 300, 88));
    EXPECT_EQ(plotRect({300, 100}, false), QRectF(0, 2, 300, 96));
}

TEST(SpectrumGeometry, FrequencyLinesSpanTheRangeWithTheEndLabelsPushedIn) {
    SpectrumSettings s;
    const QSizeF full(400, 100);
    const QRectF plot = plotRect(full, true);
    const Grid g = grid(s, plot, full);
    ASSERT_EQ(g.frequencies.size(), 10u);
    EXPECT_EQ(g.frequencies.front().line, QRectF(0, 2, 1, 88));
    EXPECT_EQ(g.frequencies.front().label, "20");
    // Centred on its line at x = 0 the label would be cut off, so it is held 10 points inside; the
    // last one is held at 390 in the same way. The height of 95 is the middle of the strip from 90
    // to 100.
    EXPECT_EQ(g.frequencies.front().labelCentre, QPointF(10, 95));
    EXPECT_NEAR(g.frequencies.back().line.left(), 400, 1e-9);
    EXPECT_EQ(g.frequencies.back().label, "20k");
    EXPECT_EQ(g.frequencies.back().labelCentre, QPointF(390, 95));
    // 1 kHz lies at ln(50)/ln(1000) of the width.
    EXPECT_NEAR(g.frequencies[5].line.left(), 400 * std::log(50.0) / std::log(1000.0), 1e-6);
    EXPECT_NEAR(g.frequencies[5].labelCentre.x(), g.frequencies[5].line.left(), 1e-9);

    // Raising the lower limit drops the 20 Hz line, so the first one left is 50 Hz.
    s.minHz = 30;
    const Grid raised = grid(s, plot, full);
    ASSERT_EQ(raised.frequencies.size(), 9u);
    EXPECT_EQ(raised.frequencies.front().frequency, 50.0f);

    // Without labels the lines stay and no text is laid out.
    s.showLabels = false;
    for (const auto& line : grid(s, plotRect(full, false), full).frequencies)
        EXPECT_TRUE(line.label.isEmpty());
}

// Lines count down from the ceiling in steps of 12 and stop before the floor. From 3 dB that is
// -9, -21 and so on to -69, since -81 would pass the floor of -78. A line falling exactly on the
// floor is left out.
TEST(SpectrumGeometry, LevelLinesFallEveryTwelveDecibelsFromTheCeiling) {
    struct Case {
        float ceiling, floor;
        std::vector<float> lines;
        std::vector<QString> labels;
    };
    const Case cases[] = {
        {3, -78, {-9, -21, -33, -45, -57, -69}, {"-9", "-21", "-33", "-45", "-57", "-69"}},
        {12, -30, {0, -12, -24}, {"0", "-12", "-24"}},
        {-18, -30, {}, {}},                  // exactly 12 dB of range: no line
        {2.5f, -40, {-9.5f, -21.5f, -33.5f}, {"-9", "-21", "-33"}}, // truncated towards zero
    };
    const QSizeF full(300, 112);
    // Labels take 10 points and the top margin 2, so the plot is 100 high, from 2 to 102.
    const QRectF plot = plotRect(full, true);
    for (const auto& c : cases) {
        SpectrumSettings s;
        s.ceilingDB = c.ceiling;
        s.floorDB = c.floor;
        const Grid g = grid(s, plot, full);
        ASSERT_EQ(g.levels.size(), c.lines.size()) << c.ceiling << "/" << c.floor;
        for (std::size_t i = 0; i < c.lines.size(); ++i) {
            EXPECT_FLOAT_EQ(g.levels[i].db, c.lines[i]);
            EXPECT_EQ(g.levels[i].label, c.labels[i]);
            // Levels are linear in dB between floor and ceiling. For 12 over -30, the line at 0
            // lies 30/42 up the plot, at y = 102 - 71.43 = 30.57.
            const double y = plot.bottom() - plot.height() * (c.lines[i] - c.floor) / (c.ceiling - c.floor);
            EXPECT_NEAR(g.levels[i].line.top(), y, 1e-4);
            EXPECT_EQ(g.levels[i].line.width(), plot.width());
            // The label ends 3 points inside the right edge and sits 5 points above its line.
            EXPECT_NEAR(g.levels[i].labelTrailing.x(), plot.right() - 3, 1e-9);
            EXPECT_NEAR(g.levels[i].labelTrailing.y(), y - 5, 1e-4);
        }
    }
}

// Band levels in dB that lie at the given fractions of the default scale's range.
std::vector<float> bandsAt(std::initializer_list<double> levels, const SpectrumSettings& s = {}) {
    std::vector<float> out;
    // The default scale runs from -78 to 3 dB, so 0.5 becomes -37.5. Fractions above 1 are allowed
    // and give levels over the ceiling.
    for (double l : levels) out.push_back(static_cast<float>(s.floorDB + l * (s.ceilingDB - s.floorDB)));
    return out;
}

TEST(SpectrumGeometry, BarsSkipBandsAtTheFloorAndStopAtTheCeiling) {
    SpectrumSettings s;
    s.barGap = 0.25f;
    const QRectF plot(0, 2, 400, 100);
    // One band at the floor, one a thousandth of the range above it, one mid-scale and one over
    // the ceiling. The first two are too low to give a bar.
    const std::vector<float> bands{s.floorDB, s.floorDB + 0.001f * 81, -38.5f, 40.0f};
    const auto bars = columns(s, plot, bands, std::nullopt);
    ASSERT_EQ(bars.size(), 2u);
    // Skipped bands leave no placeholder, so each bar carries its band number and must not be
    // matched to a band by its place in the list.
    EXPECT_EQ(bars[0].band, 2);
    // Four bands over 400 points give slots of 100. A gap of 0.25 is split between both sides: the
    // bar starts 12.5 into its slot and is 75 wide.
    EXPECT_DOUBLE_EQ(bars[0].bar.left(), 200 + 12.5);
    EXPECT_DOUBLE_EQ(bars[0].bar.width(), 75);
    EXPECT_NEAR(bars[0].bar.height(), 100 * (39.5 / 81), 1e-4);
    EXPECT_DOUBLE_EQ(bars[0].bar.bottom(), 102);
    // The colour follows the band's place along the axis, not its level: band 2 of bands 0 to 3
    // takes position 2/3.
    EXPECT_EQ(bars[0].colour, color(s.palette, 2.0 / 3));
    EXPECT_DOUBLE_EQ(bars[1].bar.top(), 2); // above the ceiling: full height
    EXPECT_EQ(bars[1].colour, color(s.palette, 1));

    // Mirrored bars grow from the middle over half the height; a tint replaces the palette.
    s.style = SpectrumStyle::mirror;
    // The rectangle returned for a mirrored bar covers the upper half only, from 2 to the middle
    // at 52.
    const RGBA tint{1, 0.5f, 0, 1};
    const auto mirrored = columns(s, plot, bands, tint);
    EXPECT_DOUBLE_EQ(mirrored[1].bar.top(), 2);
    EXPECT_DOUBLE_EQ(mirrored[1].bar.bottom(), 52);
    EXPECT_EQ(mirrored[0].colour, tint);

    // A gap too wide for the slot still leaves a bar one point wide.
    s.barGap = 0.7f;
    // Here a slot is 1 point wide and the gap would leave 0.3, so the minimum width applies.
    EXPECT_DOUBLE_EQ(columns(s, QRectF(0, 0, 160, 50), std::vector<float>(160, 0.0f), std::nullopt)[0].bar.width(), 1);
    // Half the bar's width, but no more than 2.5: a bar 3 wide gets 1.5, while one 12 wide would
    // get 6 and is held at 2.5.
    EXPECT_DOUBLE_EQ(cornerRadius(3), 1.5);
    EXPECT_DOUBLE_EQ(cornerRadius(12), 2.5);
}

// Each cell is 3 high with 1 point free below it, counted up from the bar's foot at 100. A cell is
// lit only once the bar rises past its top edge: at height 8 the second cell would just touch the
// top and is left out, at 9 it appears.
TEST(SpectrumGeometry, LedCellsOnAFourPointPitch) {
    const std::pair<double, std::size_t> cases[] = {{4, 0}, {4.5, 1}, {5, 1}, {8, 1}, {9, 2}, {12.5, 3}};
    for (const auto& [height, count] : cases) {
        const auto cells = ledCells(QRectF(10, 100 - height, 6, height));
        ASSERT_EQ(cells.size(), count) << height;
        for (std::size_t k = 0; k < cells.size(); ++k)
            EXPECT_EQ(cells[k], QRectF(10, 96 - 4.0 * static_cast<double>(k), 6, 3));
    }
}

// Slots are 100 wide, so points lie at 50, 150 and 250. Unlike bars, a band at the floor keeps its
// point, which leaves the curve unbroken, and a level of 1.5 is held at the top of the plot.
TEST(SpectrumGeometry, TheCurveRunsThroughBandCentresFromTheFloor) {
    SpectrumSettings s;
    const auto points = curvePoints(s, QRectF(0, 2, 300, 100), bandsAt({0, 0.5, 1.5}));
    ASSERT_EQ(points.size(), 3u);
    EXPECT_NEAR(points[0].x(), 50, 1e-9);
    EXPECT_NEAR(points[0].y(), 102, 1e-4);
    EXPECT_NEAR(points[1].x(), 150, 1e-9);
    EXPECT_NEAR(points[1].y(), 52, 1e-4);
    EXPECT_NEAR(points[2].y(), 2, 1e-9);
}

TEST(SpectrumGeometry, PeakTicks) {
    SpectrumSettings s;
    s.barGap = 0.5f;
    const QRectF plot(0, 2, 400, 100);
    // The first two peaks straddle the limit for red at -1 dB, which itself counts as red. The
    // third is only 0.005 of the range above the floor and gets no tick; the last lies over the
    // ceiling.
    const std::vector<float> peaks{-1.0f, -1.01f, s.floorDB + 0.005f * 81, 10.0f};
    const auto ticks = peakTicks(s, plot, peaks);
    ASSERT_EQ(ticks.size(), 3u);
    EXPECT_TRUE(ticks[0].isRed);
    EXPECT_FALSE(ticks[1].isRed);
    EXPECT_TRUE(ticks[2].isRed);
    EXPECT_EQ(ticks[0].rect.left(), 25);
    EXPECT_EQ(ticks[0].rect.width(), 50);
    // A peak of -1 dB is 77 of the 81 dB up the scale. The tick is 1.5 high and stands on that
    // level, hence the subtraction.
    EXPECT_NEAR(ticks[0].rect.top(), 102 - 100 * (77.0 / 81) - 1.5, 1e-4);
    EXPECT_EQ(ticks[2].rect, QRectF(325, 2, 50, 1.5)); // held inside the plot
    EXPECT_FALSE(ticks[0].reflection);

    // Curve styles take the whole slot; the mirror reflects each tick inside the plot.
    s.style = SpectrumStyle::line;
    EXPECT_EQ(peakTicks(s, plot, peaks)[0].rect.width(), 100);
    s.style = SpectrumStyle::mirror;
    const auto mirrored = peakTicks(s, plot, peaks);
    EXPECT_EQ(mirrored[2].rect, QRectF(325, 2, 50, 1.5));
    EXPECT_EQ(*mirrored[2].reflection, QRectF(325, 100.5, 50, 1.5));
    // Below the middle at 52 the distances are mirrored over half the height, so this reflection
    // starts at about 99.5.
    EXPECT_NEAR(mirrored[0].reflection->top(), 52 + 50 * (77.0 / 81), 1e-4);

    // A lone band gets no tick although 0 dB is well above the floor.
    EXPECT_TRUE(peakTicks(s, plot, std::vector<float>{0.0f}).empty());
}

// The limit itself does not count: the pass starts only above 0.01.
TEST(SpectrumGeometry, GlowPassAboveOneHundredth) {
    SpectrumSettings s;
    s.glow = 0.01f;
    EXPECT_FALSE(hasGlowPass(s));
    s.glow = 0.02f;
    EXPECT_TRUE(hasGlowPass(s));
}

// A canvas over a real analyser fed a 1 kHz tone.
struct ToneCanvas {
    SpectrumTap tap;
    SpectrumAnalyzer analyzer;
    SpectrumSettings settings;
    // Declared after the analyser and the settings it uses, so it is destroyed before them. The
    // callback reads the settings anew on each call, so a test can change them between two
    // renders. It holds the fixture's address, so the fixture must not be copied or moved.
    SpectrumCanvas canvas{analyzer, [this] { return settings; }};

    // Writes 8192 samples, about 171 ms at 48 kHz, of a tone with 48 samples per cycle, or
    // silence. No bands exist until analyse() runs.
    explicit ToneCanvas(bool tone = true) {
        std::vector<float> block(8192);
        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] = tone ? 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 1000 * i / 48000.0)) : 0;
        tap.write(block.data(), static_cast<int>(block.size()));
        canvas.resize(300, 100);
    }
    // Twenty steps of 1/60 s make a third of a second, time for the levels to rise under the
    // attack smoothing.
    void analyse() {
        for (int i = 0; i < 20; ++i) analyzer.update(tap, settings, 48000, 1.0 / 60);
    }
};

int litPixels(const QImage& image, int threshold = 0) {
    int lit = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) lit += qAlpha(image.pixel(x, y)) > threshold;
    return lit;
}

// Counts the paint events that reach the canvas after each published analysis. Both repeats of
// silence must cause none, while a tone must cause at least one.
TEST(SpectrumCanvas, RepaintsOnlyWhenTheAnalyserPublishesADifferentPicture) {
    ToneCanvas fixture(false);
    struct PaintCount : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            paints += event->type() == QEvent::Paint;
            // False lets the event continue to the canvas; the filter only counts.
            return false;
        }
    } count;
    fixture.canvas.installEventFilter(&count);
    fixture.canvas.show();
    const auto publish = [&] {
        fixture.analyzer.update(fixture.tap, fixture.settings, 48000, 10); // settles at once
        QCoreApplication::processEvents();
    };
    // The first round includes the paint from showing the widget, so the count is reset before
    // anything is measured.
    publish();
    count.paints = 0;
    publish();
    publish();
    EXPECT_EQ(count.paints, 0) << "silence published again draws the same picture";

    std::vector<float> tone(8192);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 1000 * i / 48000.0));
    fixture.tap.write(tone.data(), static_cast<int>(tone.size()));
    publish();
    EXPECT_GT(count.paints, 0);
}

// Before any analysis the grid is the only source of lit pixels, so switching it off must leave
// the image fully transparent. After analysis the bands light it again.
TEST(SpectrumCanvas, WithoutBandsOnlyTheGridIsDrawn) {
    ToneCanvas fixture;
    EXPECT_GT(litPixels(render(&fixture.canvas, 2)), 0);
    fixture.settings.showGrid = false;
    EXPECT_EQ(litPixels(render(&fixture.canvas, 2)), 0);
    fixture.analyse();
    EXPECT_GT(litPixels(render(&fixture.canvas, 2)), 0);
}

TEST(SpectrumCanvas, TheGlowPassRunsAboveOneHundredthAndSpreadsLightBesideTheBars) {
    ToneCanvas fixture;
    // With grid and peaks off, added pixels can come only from the glow around the bars.
    fixture.settings.showGrid = false;
    fixture.settings.showPeaks = false;
    fixture.analyse();
    auto drawn = [&](float glow) {
        fixture.settings.glow = glow;
        return render(&fixture.canvas, 2);
    };
    const QImage none = drawn(0);
    EXPECT_EQ(drawn(0.01f), none);
    EXPECT_NE(drawn(0.02f), none);
    EXPECT_GT(litPixels(drawn(1)), litPixels(none) + 1000);
}

TEST(SpectrumCanvas, EveryStyleDrawsTheTone) {
    ToneCanvas fixture;
    fixture.analyse();
    for (const SpectrumStyle style : kAllSpectrumStyles) {
        fixture.settings.style = style;
        // Only pixels with alpha above 40 count, so a faint haze alone does not pass as a drawn
        // style.
        EXPECT_GT(litPixels(render(&fixture.canvas, 2), 40), 400) << name(style);
    }
    EXPECT_EQ(accessibleName(&fixture.canvas), "Spectrum analyser");
}

// A panel under the canvas, opaque or see-through.
class Panel : public QWidget {
public:
    // Leaves a 20 point border around the 300 by 100 canvas placed on it.
    explicit Panel(QColor fill) : fill_(fill) { resize(340, 140); }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), fill_); }

private:
    QColor fill_;
};

// Counts paints per watched object. Looking up an object that was never painted gives 0.
struct PaintCounter : QObject {
    std::map<QObject*, int> paints;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints[watched];
        return false;
    }
};

// Over an opaque panel the canvas can reuse what it took from behind in its first frame, so later
// frames need no panel paint. With a see-through fill or an effect on the panel, each new frame
// must bring a panel paint as well.
TEST(SpectrumCanvas, OverAnOpaquePanelAFrameRepaintsOnlyTheCanvasAndLooksTheSame) {
    struct Case {
        QColor fill;
        bool dimmed; // an effect on the panel
        bool panelRepaints;
    };
    for (const Case& c : {Case{QColor(30, 34, 40), false, false}, Case{QColor(30, 34, 40, 128), false, true},
                          Case{QColor(30, 34, 40), true, true}}) {
        Panel panel(c.fill);
        auto* dimming = new QGraphicsOpacityEffect(&panel);
        dimming->setOpacity(0.5);
        dimming->setEnabled(false);
        panel.setGraphicsEffect(dimming);
        // Must be declared after the panel. The canvas becomes the panel's child but is not on the
        // heap: destroyed first, it detaches itself, whereas a panel destroyed first would try to
        // delete it.
        ToneCanvas fixture;
        fixture.canvas.setParent(&panel);
        fixture.canvas.setWell(6);
        fixture.canvas.setGeometry(20, 20, 300, 100);
        fixture.analyse();
        panel.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
        fixture.canvas.repaint(); // the first frame takes what lies behind
        if (c.dimmed) {
            dimming->setEnabled(true);
            fixture.canvas.repaint(); // notices, and asks for the panel beneath from then on
        }
        PaintCounter counter;
        panel.installEventFilter(&counter);
        fixture.canvas.installEventFilter(&counter);
        fixture.analyse();
        // repaint() paints at once and is not merged with other requests, so exactly one canvas
        // paint can be expected.
        fixture.canvas.repaint();
        EXPECT_EQ(counter.paints[&fixture.canvas], 1) << c.fill.alpha() << c.dimmed;
        EXPECT_EQ(counter.paints[&panel] > 0, c.panelRepaints) << c.fill.alpha() << c.dimmed;
        if (c.dimmed) continue; // the picture is the effect's

        // The same picture as the canvas drawn over the panel.
        QImage expected(panel.size() * 2, QImage::Format_ARGB32_Premultiplied);
        // With the ratio set, the painter works in widget coordinates while the image holds twice
        // the pixels, as the render below does.
        expected.setDevicePixelRatio(2);
        expected.fill(Qt::transparent);
        {
            QPainter p(&expected);
            p.fillRect(panel.rect(), c.fill);
            p.translate(20, 20);
            fixture.canvas.draw(p, QSizeF(300, 100));
        }
        const QImage drawn = render(&panel, 2);
        int worst = 0;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x) {
                const QRgb a = drawn.pixel(x, y), b = expected.pixel(x, y);
                // Keeps the largest difference in any channel of any pixel. One level is allowed
                // for rounding when the layers are blended.
                worst = std::max({worst, std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                  std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
            }
        EXPECT_LE(worst, 1) << c.fill.alpha();
    }
}

} // namespace
} // namespace vessik
