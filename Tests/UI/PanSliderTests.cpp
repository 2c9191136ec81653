/*
 * Checks a pan control in two layers: the maths between pan, knob position and spoken text, and
 * the widget that follows the same rules. Widget tests go through PanRig, which holds the stored
 * pan and gives the slider a binding to it, so a mouse event comes back as a counted write the
 * test can read. At a width of 100 the centre is 50 and the knob travels 45 points each way, which
 * is where the expected numbers come from.
 */
#include "App/Binding.hpp"
#include "UI/Controls/ControlGeometry.hpp"
#include "UI/Controls/PanSlider.hpp"
#include "UI/Support/WidgetTesting.hpp"
#include "UI/Foundation/Theme.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <memory>

namespace vessik {
namespace {

using namespace vessik::testing;

TEST(PanGeometry, TheKnobStaysFivePointsInsideEitherEnd) {
    struct Case {
        double width, pan, x;
    };
    // The knob sits at width / 2 + pan * (width / 2 - 5), so pan 0.5 at width 100 gives 50 + 0.5 *
    // 45 = 72.5. Pans beyond either end clamp and NaN counts as the centre. At 10 points or less
    // no travel is left, and the knob stays at half the width.
    for (const Case c : {Case{100, 0, 50}, Case{100, 1, 95}, Case{100, -1, 5}, Case{100, 0.5, 72.5},
                         Case{100, 2, 95}, Case{100, -3, 5}, Case{100, NAN, 50}, Case{10, 1, 5},
                         Case{4, -1, 2}, Case{0, 1, 0}}) {
        EXPECT_DOUBLE_EQ(PanGeometry::knobX(c.width, c.pan), c.x) << c.width << " " << c.pan;
    }
}

TEST(PanGeometry, ThePointerSetsThePanClampedAndSnappedToTheCentre) {
    struct Case {
        double x, width;
        float pan;
    };
    // The inverse is (x - 50) / 45 at width 100. 52.6 gives 0.058 and snaps to 0, while 53 gives
    // 0.067 and is kept, so the snap edge lies between them.
    for (const Case c : {Case{50, 100, 0}, Case{95, 100, 1}, Case{5, 100, -1}, Case{0, 100, -1},
                         Case{140, 100, 1}, Case{72.5, 100, 0.5f}, Case{52.6, 100, 0},
                         Case{47.4, 100, 0}, Case{53, 100, 3.0f / 45}, Case{46, 100, -4.0f / 45}}) {
        EXPECT_FLOAT_EQ(PanGeometry::panForPointer(c.x, c.width), c.pan) << c.x << " " << c.width;
    }
}

TEST(PanGeometry, ASliderWithNoRoomToTravelGivesTheCentreNotANonFinitePan) {
    // Half the width less 5 is zero or negative here, so dividing by it would give an infinite,
    // NaN or reversed pan.
    for (const double width : {10.0, 9.0, 4.0, 0.0, -3.0}) {
        for (const double x : {-20.0, 0.0, width / 2, width, 30.0}) {
            const float pan = PanGeometry::panForPointer(x, width);
            EXPECT_TRUE(std::isfinite(pan)) << width << " " << x;
            EXPECT_EQ(pan, 0.0f) << width << " " << x;
        }
    }
    EXPECT_EQ(PanGeometry::panForPointer(NAN, 100), 0.0f);
}

TEST(PanGeometry, DescriptionNamesTheSideAndTheTruncatedPercent) {
    struct Case {
        float pan;
        const char* text;
    };
    // The side comes from the sign, not the percent, so 0.001 still reads as right. 0.29f is a
    // little under 0.29: its product with 100 rounds to 29 in float, but in double it would stay
    // just below 29 and truncate to 28.
    for (const Case c : {Case{0, "centre"}, Case{-0.0f, "centre"}, Case{-0.25f, "left 25 percent"},
                         Case{0.001f, "right 0 percent"}, Case{1, "right 100 percent"},
                         Case{-0.999f, "left 99 percent"}, Case{0.29f, "right 29 percent"},
                         Case{-4, "left 100 percent"}, Case{NAN, "centre"}}) {
        EXPECT_EQ(PanGeometry::description(c.pan), c.text) << c.pan;
    }
}

// A slider over a stored pan, laid out `width` wide, counting writes.
struct PanRig {
    float pan;
    int writes = 0;
    int edits = 0;
    bool wroteNonFinite = false;
    // Declared last so that it is destroyed first, while the fields its binding touches still
    // exist. The binding captures this, so a rig must also stay where it was built.
    std::unique_ptr<PanSlider> slider;

    explicit PanRig(float initial, int width = 100) : pan(initial) {
        Binding<float> counted{[this] { return pan; },
                               [this](const float& v) {
                                   if (!std::isfinite(v)) wroteNonFinite = true;
                                   pan = v;
                                   ++writes;
                               }};
        slider = std::make_unique<PanSlider>(counted);
        ControlGeometry::place(slider.get(), QRect(0, 0, width, 16));
        QObject::connect(slider.get(), &PanSlider::edited, [this] { ++edits; });
    }
    QPoint at(double x) const { return contentPoint(slider.get(), {x, 8}); }
};

TEST(PanSlider, AClickMovesTheKnobUnderThePointerAndADragFollowsIt) {
    PanRig rig(0);
    auto* s = rig.slider.get();
    press(s, rig.at(5));
    EXPECT_EQ(rig.pan, -1.0f);
    moveTo(s, rig.at(77));
    EXPECT_FLOAT_EQ(rig.pan, 27.0f / 45);
    moveTo(s, rig.at(52)); // within 0.06 of the centre
    EXPECT_EQ(rig.pan, 0.0f);
    moveTo(s, rig.at(300)); // beyond the end, outside the widget
    EXPECT_EQ(rig.pan, 1.0f);
    release(s, rig.at(300));
    moveTo(s, rig.at(20)); // no button held: nothing
    EXPECT_EQ(rig.pan, 1.0f);
    EXPECT_EQ(rig.edits, rig.writes);
}

TEST(PanSlider, ADoubleClickCentres) {
    PanRig rig(-0.7f);
    doubleClick(rig.slider.get(), rig.at(90));
    EXPECT_EQ(rig.pan, 0.0f);
    // A plain press at 90 would store 0.89 first; the single write shows that the centre is set
    // directly.
    EXPECT_EQ(rig.writes, 1);
}

TEST(PanSlider, TakesInputOnlyInsideItsContent) {
    PanRig rig(0.4f);
    // A raw widget point, not one from at(): it lies in the margin around the content. If it were
    // taken, the pan would go to -1.
    press(rig.slider.get(), QPoint(2, 2));
    release(rig.slider.get(), QPoint(2, 2));
    EXPECT_EQ(rig.writes, 0);
    EXPECT_EQ(rig.pan, 0.4f);
}

TEST(PanSlider, ANarrowSliderNeverWritesANonFinitePan) {
    for (const int width : {10, 8, 2}) {
        PanRig rig(0.5f, width);
        auto* s = rig.slider.get();
        press(s, rig.at(0));
        moveTo(s, rig.at(width / 2.0));
        moveTo(s, rig.at(width));
        release(s, rig.at(width));
        EXPECT_FALSE(rig.wroteNonFinite) << width;
        EXPECT_GT(rig.writes, 0) << width;
        EXPECT_EQ(rig.pan, 0.0f) << width;
        render(s); // and draws without trouble
    }
}

TEST(PanSlider, IsOneElementLabelledPanWithNoAdjustment) {
    PanRig rig(-0.25f);
    EXPECT_EQ(accessibleName(rig.slider.get()), "Pan");
    EXPECT_EQ(accessibleValue(rig.slider.get()), "left 25 percent");
    auto* iface = accessible(rig.slider.get());
    EXPECT_EQ(iface->childCount(), 0);
    EXPECT_TRUE(iface->actionInterface() == nullptr ||
                iface->actionInterface()->actionNames().isEmpty());
    rig.pan = 0.001f;
    EXPECT_EQ(accessibleValue(rig.slider.get()), "right 0 percent");
}

TEST(PanSlider, DrawsTheKnobAtItsPanAndTheFillFromTheCentre) {
    const int o = ControlGeometry::kOverhang;
    PanRig left(-1);
    // Rendered at 2 pixels per point, so a content point (x, y) lies at pixel 2 * (o + x), 2 * (o
    // + y).
    const QImage image = render(left.slider.get(), 2);
    // The knob's light face at x = 5; the accent fill between it and the centre.
    const QRgb knob = image.pixel(2 * (o + 5), 2 * (o + 8) - 4);
    EXPECT_GT(qRed(knob), 150);
    const QRgb fill = qUnpremultiply(image.pixel(2 * (o + 30), 2 * (o + 8)));
    EXPECT_GT(qBlue(fill), qRed(fill) + 60); // accent over the dark well
    const QRgb right = image.pixel(2 * (o + 70), 2 * (o + 8));
    EXPECT_LT(qBlue(right), 40); // the bare track on the other side
    // The centre mark reaches above the track.
    const QRgb mark = qUnpremultiply(image.pixel(2 * (o + 50), 2 * (o + 5)));
    // Alpha is read from the raw pixel, since premultiplying changes only the colour channels; 178
    // of 255 is about 0.7.
    EXPECT_NEAR(qAlpha(image.pixel(2 * (o + 50), 2 * (o + 5))), 178, 6);
    EXPECT_NEAR(qRed(mark), Theme::textTertiary().red(), 4);

    // The rig stores 3 unclamped, so the limit has to be applied when drawing.
    PanRig over(3), full(1);
    EXPECT_EQ(render(over.slider.get()), render(full.slider.get()));
}

} // namespace
} // namespace vessik
