/*
 * Checks the meter widgets and the drawing rules under them, partly by calling the static
 * functions and partly by rendering widgets and reading pixels. The fixture raises peaks in the
 * shared cells, and tick() carries them into a MeterModel that the widgets read. A peak therefore
 * shows only after a tick. Expected positions come from MeterDrawing::fraction(), whose curve is
 * pinned by its own table first. Repaint tests wrap a widget in PaintCounter and settle the event
 * queue before they read the count.
 */
#include "App/MeterModel.hpp"
#include "Audio/FXChain.hpp"
#include "Audio/LevelMath.hpp"
#include "Audio/SharedState.hpp"
#include "UI/Controls/MeterViews.hpp"
#include "UI/Support/WidgetTesting.hpp"
#include "UI/Foundation/Theme.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QPainter>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace vessik {
namespace {

using namespace vessik::testing;

// Each < or > against NaN is false, so it tests which way round the range checks are written.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The colour at a point (in points) of a render made at `scale`.
QColor colorAt(const QImage& image, QPointF point, int scale = 2) {
    // The cast drops the fraction: point (8, 145) at 2x reads pixel (16, 290). `scale` must be the
    // one the image was rendered at.
    return image.pixelColor(static_cast<int>(point.x() * scale),
                            static_cast<int>(point.y() * scale));
}

// Each channel, alpha included, must be within the tolerance by itself, so a transparent pixel
// does not match an opaque colour.
bool isNear(const QColor& a, const QColor& b, int tolerance = 8) {
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance &&
           std::abs(a.alpha() - b.alpha()) <= tolerance;
}

bool isGrey(const QColor& c) {
    return c.alpha() == 255 && std::abs(c.red() - c.green()) <= 3 &&
           std::abs(c.green() - c.blue()) <= 3;
}

// Counts the paint events a shown widget receives.
class PaintCounter : public QObject {
public:
    // The order matters: the paints caused by show() are delivered first and then forgotten, so a
    // test starts counting from zero on a widget already drawn.
    explicit PaintCounter(QWidget* widget) : widget_(widget) {
        widget->show();
        widget->installEventFilter(this);
        settle();
        count = 0;
    }
    // Delivers the paints that the last changes asked for.
    void settle() { QCoreApplication::processEvents(); }
    // Returns false so that the widget still gets the event and paints as usual.
    bool eventFilter(QObject* object, QEvent* event) override {
        if (object == widget_ && event->type() == QEvent::Paint) ++count;
        return false;
    }
    // Qt merges update requests that are waiting, so several changes before one settle() can count
    // as a single paint.
    int count = 0;

private:
    QWidget* widget_;
};

// A meter model driven through the engine's peak cells, as the display tick drives it.
class MeterViewsTest : public ::testing::Test {
protected:
    // Keeps the count that tick() passes on equal to the size of the model.
    void setSources(int count) {
        sourceCount = count;
        meters.resizeSources(count);
    }
    // Takes dB and stores linear gain. The peak feeds the next tick only; to hold a level steady,
    // raise it again before each tick.
    void raiseSource(int source, int channel, float db) {
        shared.sources[source].peak[channel].raiseTo(LevelMath::gain(db));
    }
    // Channels are numbered across the pairs: pair n reads 2n on the left and 2n + 1 on the right,
    // so channel 3 is the right of pair 1.
    void raiseOutput(int channel, float db) {
        shared.channelPeak[channel].raiseTo(LevelMath::gain(db));
    }
    void raiseFX(int channel, float db) {
        fxState.outputPeak[channel].raiseTo(LevelMath::gain(db));
    }
    // `delta` is in seconds. The default is one frame at 30 per second, and the hold tests pass
    // longer steps.
    void tick(double delta = 1.0 / 30) { meters.update(shared, fxState, sourceCount, delta); }

    MeterModel meters;
    SharedState shared;
    FXState fxState;
    int sourceCount = 0;
};

// MeterDrawing

TEST(MeterDrawing, TheCurveIsZeroAtMinusSixtyAndOneFromPlusSix) {
    struct Case {
        float db;
        float expected;
    };
    // The values follow ((dB + 60) / 66) to the power 1.5, held between 0 and 1. For -20 dB that
    // is (40 / 66)^1.5 = 0.4718. NaN counts as silence.
    const Case cases[] = {{-80.0f, 0.0f},       {-60.0f, 0.0f},      {kNaN, 0.0f},
                          {-59.9f, 5.8977e-5f}, {-20.0f, 0.471818f}, {-12.0f, 0.620220f},
                          {-1.0f, 0.845205f},   {0.0f, 0.866784f},   {6.0f, 1.0f},
                          {10.0f, 1.0f}};
    for (const Case& c : cases)
        EXPECT_NEAR(MeterDrawing::fraction(c.db), c.expected, 2e-6f) << c.db;
    // The ends must be exact, not just near, so that a full bar fills its rectangle and an empty
    // one has no sliver.
    EXPECT_EQ(MeterDrawing::fraction(6.0f), 1.0f);
    EXPECT_EQ(MeterDrawing::fraction(-60.0f), 0.0f);
}

TEST(MeterDrawing, RampStopsSitAtTheFractionOfTheirLevels) {
    const QGradientStops& ramp = MeterDrawing::stops(true);
    // Two green stops keep the ramp plain green up to -20 dB, at 0.472 of the height, and two red
    // ones keep it red from -1 dB up. Between them the colours blend.
    const std::pair<float, QColor> expected[] = {
        {-60.0f, Theme::meterGreen()}, {-20.0f, Theme::meterGreen()}, {-12.0f, Theme::meterLime()},
        {-5.0f, Theme::meterAmber()},  {-1.0f, Theme::meterRed()},    {6.0f, Theme::meterRed()}};
    ASSERT_EQ(ramp.size(), 6);
    for (int i = 0; i < 6; ++i) {
        EXPECT_FLOAT_EQ(ramp[i].first, MeterDrawing::fraction(expected[i].first)) << i;
        EXPECT_EQ(ramp[i].second, expected[i].second) << i;
    }

    // A blocked bar has stops at its two ends only, so its colour says nothing about the level.
    const QGradientStops& blocked = MeterDrawing::stops(false);
    ASSERT_EQ(blocked.size(), 2);
    EXPECT_EQ(blocked[0], (QGradientStop{0.0, white(0.42)}));
    EXPECT_EQ(blocked[1], (QGradientStop{1.0, white(0.52)}));
}

TEST(MeterDrawing, TheHoldLineHidesAtTheBottomAndNeverRisesAboveTheTop) {
    const QRectF rect(3, 10, 8, 148);
    struct Case {
        float holdDB;
        std::optional<double> top;
    };
    // The rectangle ends at 158 and the line is 2 points high, centred on its level. At 0 dB the
    // level is at 158 - 128.28 = 29.72, so the line starts at 28.72. Fractions under 0.004 give no
    // line, and the top is held at 10.
    const Case cases[] = {
        {-80.0f, std::nullopt},
        {-60.0f, std::nullopt},
        {-58.35f, std::nullopt}, // g just below 0.004
        {-58.32f, 158 - 148 * MeterDrawing::fraction(-58.32f) - 1},
        {0.0f, 158 - 148 * 0.866784 - 1},
        {6.0f, 10.0}, // would start 1 point above the top edge
        {40.0f, 10.0},
        {kNaN, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto line = MeterDrawing::holdLine(rect, c.holdDB);
        // Must be an ASSERT: after it, a line that exists guarantees an expected top to
        // dereference.
        ASSERT_EQ(line.has_value(), c.top.has_value()) << c.holdDB;
        if (!line) continue;
        EXPECT_NEAR(line->top(), *c.top, 1e-4) << c.holdDB;
        EXPECT_EQ(line->left(), 3.0);
        EXPECT_EQ(line->width(), 8.0);
        EXPECT_EQ(line->height(), 2.0);
    }
}

TEST(MeterDrawing, ABarLitJustAboveSilenceShowsNoHoldLine) {
    // -59 dB has a fraction of about 0.0019, which is above 0 and so lit, but under the 0.004 that
    // a hold line needs.
    const auto levels = MeterDrawing::levels({-59.0f, -59.0f, 1.5});
    EXPECT_GT(levels.lit, 0.0f);
    EXPECT_EQ(levels.hold, 0.0f);
    // At the floor the levels equal a default BarLevels, so the two compare as the same picture.
    EXPECT_EQ(MeterDrawing::levels({-60.0f, -60.0f, 1.5}), MeterDrawing::BarLevels{});
}

TEST(MeterDrawing, OnlyAPassingHoldTurnsRedFromMinusOneDB) {
    const QColor bright(255, 255, 255, 217);
    const QColor grey(255, 255, 255, 89);
    struct Case {
        float holdDB;
        bool isPassing;
        QColor expected;
    };
    // The red limit includes -1 dB itself, while -1.01 is still bright. When blocked, the level
    // has no say, and even +6 dB gives grey.
    const Case cases[] = {
        {-1.0f, true, Theme::meterRed()},
        {-0.5f, true, Theme::meterRed()},
        {6.0f, true, Theme::meterRed()},
        {-1.01f, true, bright},
        {-40.0f, true, bright},
        {-1.0f, false, grey},
        {6.0f, false, grey},
        {-40.0f, false, grey},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MeterDrawing::holdColor(c.holdDB, c.isPassing), c.expected)
            << c.holdDB << " " << c.isPassing;
}

TEST(MeterDrawing, ScaleLabelsUseTheASCIIHyphen) {
    EXPECT_EQ(MeterDrawing::scaleLabel(0), "0");
    EXPECT_EQ(MeterDrawing::scaleLabel(-6), "-6");
    EXPECT_EQ(MeterDrawing::scaleLabel(-60), QString::fromLatin1("-60"));
}

// How far two renders differ: the largest difference of any channel, and how many pixels
// differ by more than a rounding step.
struct Difference {
    int largest = 0;
    int pixels = 0;
};
// Walks the size of `a`, so `b` must be at least as large.
Difference difference(const QImage& a, const QImage& b) {
    Difference d;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            const int most =
                std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                          std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
            d.largest = std::max(d.largest, most);
            // Differences of up to 3 levels still count towards `largest`, but not as differing
            // pixels.
            if (most > 3) ++d.pixels;
        }
    return d;
}

TEST(MeterDrawing, ABlittedBarLooksLikeOneFilledAndStroked) {
    // A painter that does not only scale and translate draws the bar's shapes directly.
    auto draw = [](const MeterBallistics& meter, bool isPassing, bool direct) {
        QImage image(40, 300, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(2);
        image.fill(Qt::transparent);
        QPainter p(&image);
        // Over the bar's 149 points this stretch moves an edge by about 1.5e-7 points. That is
        // invisible in itself, so what differs between the pictures comes from the way of
        // painting.
        if (direct) p.scale(1, 1 + 1e-9);
        MeterDrawing::bar(p, QRectF(2, 1, 9, 148), meter, isPassing);
        return image;
    };
    const MeterBallistics cases[] = {
        {-80.0f, -80.0f, 0}, {-59.0f, -40.0f, 1}, {-17.3f, -12.0f, 1},
        {-3.0f, 2.0f, 1},    {6.0f, 6.0f, 1},
    };
    // Only the antialiased row that the level cuts may blend a little differently.
    for (const MeterBallistics& meter : cases)
        for (const bool isPassing : {true, false}) {
            const Difference d =
                difference(draw(meter, isPassing, false), draw(meter, isPassing, true));
            // The bar is 9 points wide, which is 18 pixels at 2x, so the limit is one pixel row
            // across it.
            EXPECT_LE(d.pixels, 18) << meter.displayDB << " " << isPassing;
            EXPECT_LE(d.largest, 40) << meter.displayDB << " " << isPassing;
        }
}

// SourceMeterPair

TEST_F(MeterViewsTest, SourcePairsAreNineteenPointsStereoAndElevenMono) {
    EXPECT_EQ(SourceMeterPair::widthFor(true), 19);
    EXPECT_EQ(SourceMeterPair::widthFor(false), 11);
    SourceMeterPair pair(meters, 0, true, true, 148);
    EXPECT_EQ(pair.size(), QSize(19, 148));
    // The pair changes its own size at once, with no layout or event loop needed.
    pair.setIsStereo(false);
    EXPECT_EQ(pair.size(), QSize(11, 148));
}

TEST_F(MeterViewsTest, ALitBarIsColouredFromTheBottomToItsLevel) {
    setSources(2);
    raiseSource(0, 0, -3.0f);
    raiseSource(1, 0, -20.0f);
    tick();
    SourceMeterPair loud(meters, 0, false, true, 148);
    const QImage image = render(&loud, 2);

    // The fraction of -3 dB is 0.803, so the lit part starts near y = 29.2. The hold line is at
    // the same level and reaches 1 point to either side, which is why the samples below are taken
    // 1.5 points under and 3 points over it.
    const double top = 148 - 148 * MeterDrawing::fraction(-3.0f);
    EXPECT_TRUE(isNear(colorAt(image, {8, 145}), Theme::meterGreen()))
        << colorAt(image, {8, 145}).name().toStdString();
    // Near -3 dB the ramp is between amber and red.
    const QColor nearTop = colorAt(image, {8, top + 1.5});
    EXPECT_GT(nearTop.red(), nearTop.green() + 50) << nearTop.name().toStdString();
    EXPECT_TRUE(isNear(colorAt(image, {8, top - 3}), Theme::well()));
    // The highlight brightens the left third.
    EXPECT_GT(colorAt(image, {2, 100}).lightness(), colorAt(image, {8, 100}).lightness());

    // The ramp spans the whole bar, not the lit part: a bar at -20 dB is green to its top.
    SourceMeterPair quiet(meters, 1, false, true, 148);
    // About 78.2, little more than half way up. A ramp squeezed into the lit part would show red
    // here.
    const double quietTop = 148 - 148 * MeterDrawing::fraction(-20.0f);
    EXPECT_TRUE(isNear(colorAt(render(&quiet, 2), {8, quietTop + 1.5}), Theme::meterGreen()));
}

TEST_F(MeterViewsTest, AFullScaleBarIsRedAtTheTopWithItsHoldLineInside) {
    setSources(1);
    raiseSource(0, 0, 6.0f);
    tick();
    SourceMeterPair pair(meters, 0, false, true, 148);
    const QImage image = render(&pair, 2);
    // The hold line takes the top 2 points, so y = 3 reads the bar just under it.
    EXPECT_TRUE(isNear(colorAt(image, {7, 3}), Theme::meterRed()));

    // The new peak also keeps the bar from falling during the second tick, which would change the
    // picture.
    raiseSource(0, 0, 12.0f);
    tick();
    EXPECT_EQ(render(&pair, 2), image); // nothing moves beyond +6 dB
}

TEST_F(MeterViewsTest, AtMinusSixtyABarDrawsNothingLitAndNoHoldLine) {
    setSources(1);
    SourceMeterPair pair(meters, 0, false, true, 148);
    // Taken before the first tick, as the picture of a bar that has had no signal.
    const QImage idle = render(&pair, 2);
    raiseSource(0, 0, -60.0f);
    tick();
    // Makes sure that the meter now stands exactly at the floor, the edge case being drawn.
    ASSERT_EQ(meters.sourceMeter(0).holdDB, -60.0f);
    EXPECT_EQ(render(&pair, 2), idle);
    EXPECT_TRUE(isNear(colorAt(idle, {6, 140}), Theme::well()));
}

TEST_F(MeterViewsTest, TheHoldLineIsRedWhenPassingAndGreyWhenBlocked) {
    setSources(1);
    raiseSource(0, 0, 2.0f);
    tick();
    for (int i = 0; i < 10; ++i) // the bar falls away, the hold stays
        tick();
    const MeterBallistics meter = meters.sourceMeter(0);
    // The bar must have dropped well clear of the line, or the sample would pick up the bar's own
    // colours behind it. Ten ticks are a third of a second.
    ASSERT_LT(meter.displayDB, -5.0f);
    // The rectangle is that of a mono pair. The line's centre for +2 dB falls near y = 13.2.
    const auto line = MeterDrawing::holdLine(QRectF(0, 0, 11, 148), meter.holdDB);
    ASSERT_TRUE(line);
    const QPointF onLine(8, line->center().y());

    SourceMeterPair pair(meters, 0, false, true, 148);
    EXPECT_TRUE(isNear(colorAt(render(&pair, 2), onLine), Theme::meterRed()));
    pair.setIsPassing(false);
    const QImage blocked = render(&pair, 2);
    EXPECT_TRUE(isGrey(colorAt(blocked, onLine))) << colorAt(blocked, onLine).name().toStdString();
    // Grey alone is not enough: the line must also stand out from the empty well behind it.
    EXPECT_GT(colorAt(blocked, onLine).lightness(), Theme::well().lightness() + 60);
}

TEST_F(MeterViewsTest, ABlockedBarIsGreyAtEveryLevel) {
    setSources(1);
    raiseSource(0, 0, 6.0f);
    tick();
    SourceMeterPair pair(meters, 0, false, false, 148);
    const QImage image = render(&pair, 2);
    // Near the bottom, half way up, and just under the hold line at the top.
    for (const QPointF p : {QPointF(8, 145), QPointF(8, 74), QPointF(7, 3)}) {
        const QColor c = colorAt(image, p);
        EXPECT_TRUE(isGrey(c)) << p.y() << " " << c.name().toStdString();
        // Keeps a bar that merely stayed dark from passing as grey.
        EXPECT_GT(c.lightness(), 90) << p.y();
    }
}

TEST_F(MeterViewsTest, AStereoPairReadsItsSourcesTwoMetersAndMonoOnlyTheFirst) {
    setSources(2);
    raiseSource(1, 1, 0.0f); // source 1's right channel: meter 3
    tick();
    // x = 5 falls on the left bar of a stereo pair and on the single bar of a mono one; x = 16 is
    // beyond the 11 points of a mono pair.
    const QPointF leftBar(5, 140), rightBar(16, 140);

    SourceMeterPair stereo(meters, 1, true, true, 148);
    const QImage image = render(&stereo, 2);
    EXPECT_TRUE(isNear(colorAt(image, leftBar), Theme::well()));
    EXPECT_FALSE(isNear(colorAt(image, rightBar), Theme::well()));

    SourceMeterPair mono(meters, 1, false, true, 148);
    EXPECT_TRUE(isNear(colorAt(render(&mono, 2), leftBar), Theme::well()));

    stereo.setIndex(0); // source 0 is silent
    EXPECT_TRUE(isNear(colorAt(render(&stereo, 2), rightBar), Theme::well()));
}

TEST_F(MeterViewsTest, ASourceIndexPastTheEndReadsSilence) {
    setSources(2);
    // With two sources the valid indices are 0 and 1, so this pair points just past the end.
    SourceMeterPair pair(meters, 2, true, true, 148);
    const QImage idle = render(&pair, 2);
    for (int s = 0; s < 2; ++s) {
        raiseSource(s, 0, 0.0f);
        raiseSource(s, 1, 0.0f);
    }
    tick();
    EXPECT_EQ(render(&pair, 2), idle);
    pair.setIndex(1);
    // Shows that the sources really were loud, so the match above came from the index and not from
    // silence.
    EXPECT_NE(render(&pair, 2), idle);
}

TEST_F(MeterViewsTest, ASourcePairRepaintsOnlyWhenWhatItDrawsChanges) {
    setSources(1);
    SourceMeterPair pair(meters, 0, true, true, 148);
    // Made after the pair, so the first paint is already out of the count.
    PaintCounter paints(&pair);

    tick(); // still silent
    paints.settle();
    EXPECT_EQ(paints.count, 0);

    raiseSource(0, 1, -6.0f);
    tick();
    paints.settle();
    EXPECT_EQ(paints.count, 1);

    // A steady level while the hold time runs draws the same bar.
    for (int i = 0; i < 5; ++i) {
        // Raised again before each tick, or the bar would begin to fall and rightly repaint.
        raiseSource(0, 1, -6.0f);
        tick();
    }
    paints.settle();
    EXPECT_EQ(paints.count, 1);

    // The pair was built as passing, so this changes nothing and must not paint.
    pair.setIsPassing(true);
    paints.settle();
    EXPECT_EQ(paints.count, 1);
    pair.setIsPassing(false);
    paints.settle();
    EXPECT_EQ(paints.count, 2);

    // Another source's meters move; this pair's do not.
    setSources(2);
    pair.setIndex(1);
    paints.settle();
    // Moving to another source may itself cause a paint, so the count is taken only after that has
    // settled.
    const int before = paints.count;
    raiseSource(0, 0, 0.0f);
    tick();
    paints.settle();
    EXPECT_EQ(paints.count, before);
}

// OutputMeterPair

TEST_F(MeterViewsTest, AnOutputPairDrawsItsOwnChannelsBesideTheScale) {
    OutputMeterPair pair0(meters, 0, 148);
    OutputMeterPair pair1(meters, 1, 148);
    EXPECT_EQ(pair1.size(), QSize(45, 148 + OutputMeterPair::labelOverhang));
    raiseOutput(3, -10.0f); // pair 1 right
    tick();
    // The scale fills the left 22 points of the widget, and the two bars stand to its right.
    const QPointF left(30, 140), right(42, 140);
    const QImage image = render(&pair1, 2);
    EXPECT_TRUE(isNear(colorAt(image, left), Theme::well()));
    EXPECT_TRUE(isNear(colorAt(image, right), Theme::meterGreen()));
    const QImage other = render(&pair0, 2);
    // The same point on pair 0 stays empty, so channel 3 has not leaked into the other pair.
    EXPECT_TRUE(isNear(colorAt(other, right), Theme::well()));
}

TEST_F(MeterViewsTest, TheBottomLabelIsDrawnWholeBelowTheMeter) {
    OutputMeterPair pair(meters, 0, 148);
    const QImage image = render(&pair, 2);
    // The meter ends at y = 148, so any ink found from 149 down lies in the overhang. Half-point
    // steps visit each pixel at 2x.
    bool inked = false; // the lower half of "-60" lies below the meter's bottom edge
    for (double x = 2; x < 16; x += 0.5)
        for (double y = 149; y < 152; y += 0.5)
            inked = inked || colorAt(image, {x, y}).alpha() > 0;
    EXPECT_TRUE(inked);
}

TEST_F(MeterViewsTest, TheScaleTicksSitAtTheirLevels) {
    OutputMeterPair pair(meters, 0, 148);
    const QImage image = render(&pair, 2);
    // The -6 mark, for example, has a fraction of 0.740 and so sits at y = 38.5. Clear pixels
    // shortly above and below show that the tick is a thin line at that level and not a block.
    for (const int mark : {-6, -20, -45}) {
        const double y = 148 - 148 * MeterDrawing::fraction(static_cast<float>(mark));
        EXPECT_GT(colorAt(image, {19.5, y}).alpha(), 0) << mark;
        EXPECT_EQ(colorAt(image, {19.5, y - 2.5}).alpha(), 0) << mark;
        EXPECT_EQ(colorAt(image, {19.5, y + 2}).alpha(), 0) << mark;
    }
    // The label ends 6 points from the scale's right edge.
    const double zero = 148 - 148 * MeterDrawing::fraction(0.0f);
    // The scale is 22 points wide, so the label must end at x = 16: some ink before it, and none
    // from 16.5 to the ticks.
    bool inked = false;
    for (double x = 10; x < 16; x += 0.5)
        inked = inked || colorAt(image, {x, zero}).alpha() > 0;
    EXPECT_TRUE(inked);
    for (double x = 16.5; x < 18; x += 0.5)
        EXPECT_EQ(colorAt(image, {x, zero}).alpha(), 0) << x;
}

TEST_F(MeterViewsTest, TheCachedScaleFollowsTheScaleAndTheSize) {
    OutputMeterPair pair(meters, 0, 148);
    const QImage twice = render(&pair, 2);
    const QImage once = render(&pair, 1);
    // Back at 2x after a 1x render: a scale kept from the 1x pass would make this differ from the
    // first picture.
    EXPECT_EQ(render(&pair, 2), twice);

    // Drawn at the target's pixel ratio, not scaled up from one drawn at 1x.
    QImage direct(44, 296, QImage::Format_ARGB32_Premultiplied);
    direct.setDevicePixelRatio(2);
    direct.fill(Qt::transparent);
    {
        // The inner block ends the painter before the image is compared.
        QPainter p(&direct);
        p.setRenderHint(QPainter::Antialiasing);
        MeterDrawing::scale(p, QRectF(0, 0, 22, 148));
    }
    QImage cached = twice.copy(0, 0, 44, 296);
    cached.setDevicePixelRatio(2);
    EXPECT_EQ(cached, direct);

    // Resizes a widget that has already drawn its scale and expects the same pixels as from a new
    // one of that height, at both ratios.
    pair.resize(45, 100 + OutputMeterPair::labelOverhang);
    OutputMeterPair fresh(meters, 0, 100);
    EXPECT_EQ(render(&pair, 2), render(&fresh, 2));
    EXPECT_EQ(render(&pair, 1), render(&fresh, 1));
    EXPECT_EQ(render(&pair, 1).size(), QSize(45, 100 + OutputMeterPair::labelOverhang));
    EXPECT_EQ(once.size(), QSize(45, 148 + OutputMeterPair::labelOverhang));
}

TEST_F(MeterViewsTest, AnOutputPairRepaintsOnlyWhenItsBarsChange) {
    OutputMeterPair pair(meters, 1, 148);
    PaintCounter paints(&pair);
    // Pair 1 reads channels 2 and 3, so a full-level peak on channel 0 must leave it alone.
    raiseOutput(0, 0.0f); // the other pair
    tick();
    paints.settle();
    EXPECT_EQ(paints.count, 0);

    raiseOutput(2, -12.0f);
    tick();
    paints.settle();
    EXPECT_EQ(paints.count, 1);
}

// ClipIndicator

TEST(ClipIndicatorLaw, LightsAtMinusPointOneExactlyAndNotBelow) {
    EXPECT_TRUE(ClipIndicator::isClipping(-0.1f));
    EXPECT_FALSE(ClipIndicator::isClipping(-0.11f));
    // The next float below the limit, which shows that the comparison is exact and has no
    // tolerance.
    EXPECT_FALSE(ClipIndicator::isClipping(std::nextafter(-0.1f, -1.0f)));
    EXPECT_TRUE(ClipIndicator::isClipping(0.0f));
    EXPECT_TRUE(ClipIndicator::isClipping(12.0f));
    EXPECT_FALSE(ClipIndicator::isClipping(-80.0f));
    EXPECT_FALSE(ClipIndicator::isClipping(kNaN));
}

TEST_F(MeterViewsTest, TheLampWatchesBothChannelsOfItsPairForTheHoldTime) {
    // Channel 3 is the right side of pair 1. The peak is exactly at the limit, so any fall from it
    // puts the lamp out.
    raiseOutput(3, -0.1f);
    tick();
    EXPECT_FALSE(ClipIndicator::isLit(meters, 0));
    EXPECT_TRUE(ClipIndicator::isLit(meters, 1));

    raiseOutput(0, -0.11f);
    tick();
    EXPECT_FALSE(ClipIndicator::isLit(meters, 0));
    EXPECT_FALSE(ClipIndicator::isLit(meters, 2)); // no such pair: silence

    // With these steps and the tick before them, about 1.43 s have passed since the peak. Three
    // more make 1.73 s, so the hold must end between the two.
    for (int i = 0; i < 14; ++i)
        tick(0.1);
    EXPECT_TRUE(ClipIndicator::isLit(meters, 1)); // 1.4 s after the peak
    for (int i = 0; i < 3; ++i)
        tick(0.1);
    EXPECT_FALSE(ClipIndicator::isLit(meters, 1));
}

TEST_F(MeterViewsTest, TheLitLampIsDangerRedAndTheUnlitOneAWell) {
    ClipIndicator lamp(meters, 0);
    // The lamp takes its width from outside, so the test has to size it before rendering.
    lamp.resize(60, static_cast<int>(ClipIndicator::height));
    EXPECT_EQ(lamp.size(), QSize(60, 16));
    const QPointF plain(5, 8); // off the border and the text
    EXPECT_TRUE(isNear(colorAt(render(&lamp, 2), plain), Theme::well()));
    raiseOutput(1, 0.0f);
    tick();
    EXPECT_TRUE(isNear(colorAt(render(&lamp, 2), plain), Theme::danger()));

    // Its pictures follow the width the strip gives it.
    lamp.resize(80, static_cast<int>(ClipIndicator::height));
    ClipIndicator wider(meters, 0);
    wider.resize(80, static_cast<int>(ClipIndicator::height));
    // Both lamps are lit here. A picture kept from the 60-point width would differ from that of
    // the new lamp.
    EXPECT_EQ(render(&lamp, 2), render(&wider, 2));
    EXPECT_EQ(render(&lamp, 1), render(&wider, 1));
}

TEST_F(MeterViewsTest, TheLampRepaintsOnlyWhenItTurnsOnOrOff) {
    ClipIndicator lamp(meters, 0);
    lamp.resize(60, static_cast<int>(ClipIndicator::height));
    PaintCounter paints(&lamp);
    // A level below the limit moves the meter but not the lamp, so no paint is due.
    raiseOutput(0, -6.0f);
    tick();
    paints.settle();
    EXPECT_EQ(paints.count, 0);
    raiseOutput(0, 1.0f);
    tick();
    paints.settle();
    EXPECT_EQ(paints.count, 1);
    // The other channel now clips too, but the lamp was already lit and looks the same.
    raiseOutput(1, 3.0f);
    tick();
    paints.settle();
    EXPECT_EQ(paints.count, 1);
}

// FXLadder

TEST(FXLadderLaw, SegmentsLightFromTheBottomAndTheTopTwoAreLEDs) {
    struct Case {
        float db;
        int lit; // of 8
    };
    const Case cases[] = {{-80.0f, 0}, {-60.0f, 0}, {-59.9f, 1}, {-20.0f, 4},
                          {0.0f, 7},   {6.0f, 8},   {20.0f, 8}};
    for (const Case& c : cases) {
        // Segment j of 8 is lit when the fraction is above j / 8. At -20 dB, 0.472 is above 3/8
        // but not 4/8, so segments 0 to 3 light, which makes four. At 0 dB, 0.867 is just under
        // 7/8 and the last one stays dark.
        const float f = MeterDrawing::fraction(c.db);
        for (int j = 0; j < 8; ++j)
            EXPECT_EQ(FXLadder::isSegmentLit(f, j, 8), j < c.lit) << c.db << " segment " << j;
    }
    EXPECT_FALSE(FXLadder::isSegmentLit(0.5f, 4, 8)); // 0.5 is not above 4/8

    EXPECT_EQ(FXLadder::segmentColor(true, 5, 8), Rack::screenInk());
    EXPECT_EQ(FXLadder::segmentColor(true, 6, 8), Rack::led());
    EXPECT_EQ(FXLadder::segmentColor(true, 7, 8), Rack::led());
    // The two LEDs are counted from the top, so with 6 segments they start at index 4 instead of
    // 6.
    EXPECT_EQ(FXLadder::segmentColor(true, 3, 6), Rack::screenInk());
    EXPECT_EQ(FXLadder::segmentColor(true, 4, 6), Rack::led());
    // An unlit segment is the same translucent black even where a lit one would be an LED.
    EXPECT_EQ(FXLadder::segmentColor(false, 7, 8), QColor(0, 0, 0, 128));
}

TEST_F(MeterViewsTest, LaddersAreSizedFromTheirChannelsAndSegments) {
    // Segments are 3 points high with 1 point between them: 8 of them take 8 * 4 - 1 = 31. Columns
    // are 2 points apart, so two of width 5 take 12.
    EXPECT_EQ(FXLadder(meters, {0}, 8, 8).contentSize(), QSize(8, 31));
    EXPECT_EQ(FXLadder(meters, {0, 1}, 10, 5).contentSize(), QSize(12, 39));
    FXLadder header(meters, {0, 1}, 6, 4);
    EXPECT_EQ(header.contentSize(), QSize(10, 23));
    EXPECT_EQ(header.size(), QSize(10, 23));
}

TEST_F(MeterViewsTest, ALadderLightsItsColumnsAndAnIndexPastTheEndStaysDark) {
    raiseFX(0, 6.0f);
    raiseFX(1, 6.0f);
    tick();
    // Only channel 0 is valid and loud; 2 and -1 lie on either side of the two raised channels.
    // The columns start at x = 0, 10 and 20, so the samples at 4, 14 and 24 hit their middles.
    FXLadder ladder(meters, {0, 2, -1}, 8, 8);
    const QImage image = render(&ladder, 2);
    const QColor dark(0, 0, 0, 128);
    for (int j = 0; j < 8; ++j) {
        // Segment 0 covers y = 28 to 31, so its middle is 31 - 4 + 2.5 = 29.5.
        const double y = 31 - 4 * (j + 1) + 2.5; // the middle of segment j
        EXPECT_TRUE(isNear(colorAt(image, {4, y}), FXLadder::segmentColor(true, j, 8))) << j;
        EXPECT_TRUE(isNear(colorAt(image, {14, y}), dark, 2)) << j;
        EXPECT_TRUE(isNear(colorAt(image, {24, y}), dark, 2)) << j;
        // The lowest segment ends at the widget's edge and has no gap under it.
        if (j > 0) {
            EXPECT_EQ(colorAt(image, {4, y + 1.75}).alpha(), 0) << j; // the gap below
        }
    }
}

TEST_F(MeterViewsTest, ALadderRepaintsOnlyWhenASegmentTurnsOnOrOff) {
    FXLadder ladder(meters, {0, 1}, 6, 4);
    PaintCounter paints(&ladder);
    tick();
    paints.settle();
    EXPECT_EQ(paints.count, 0);

    // With 6 segments, -20 dB gives 0.472, between 2/6 and 3/6, so three light up. -19 dB gives
    // 0.490 and still lights three: the level has moved but the picture has not.
    raiseFX(1, -20.0f);
    tick();
    paints.settle();
    EXPECT_EQ(paints.count, 1);

    raiseFX(1, -19.0f); // the same segments lit
    tick();
    paints.settle();
    EXPECT_EQ(paints.count, 1);
}

} // namespace
} // namespace vessik
