/*
 * Exercises the rotary controls at two levels: pure geometry functions fed tables of numbers, then
 * live widgets driven by simulated mouse and accessibility input. Each rig owns a plain number and
 * hands its widget a binding over it, so a gesture travels from helper to widget to binding, and
 * the test reads the result from the rig's field. Counters for writes and edit signals show how
 * often a gesture stored something. Rendering tests sample pixels at double scale, where content
 * starts one overhang in from the image edge.
 */
#include "App/Binding.hpp"
#include "UI/Foundation/BindingSupport.hpp"
#include "UI/Controls/ControlGeometry.hpp"
#include "UI/Controls/Knob.hpp"
#include "UI/Support/WidgetTesting.hpp"
#include "UI/Foundation/Theme.hpp"

#include <QAccessibleActionInterface>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

namespace vessik {
namespace {

using namespace vessik::testing;

TEST(KnobGeometry, AngleSweepsThreeHundredDegreesAroundTheTop) {
    struct Case {
        double value, angle;
    };
    // The angle is -150 + 300 * value after clamping to 0..1, so 0.25 gives -150 + 75 = -75. NaN
    // has to land on the lower end, because it would otherwise pass through the arithmetic into
    // drawing.
    for (const Case c : {Case{0, -150}, Case{0.5, 0}, Case{1, 150}, Case{0.25, -75}, Case{-1, -150},
                         Case{2, 150}, Case{NAN, -150}}) {
        EXPECT_DOUBLE_EQ(KnobGeometry::angle(c.value), c.angle) << c.value;
    }
}

TEST(KnobGeometry, DragTakesOneHundredSixtyPointsOrSixHundredWhenFine) {
    struct Case {
        double start, dy;
        bool fine;
        double value;
    };
    // Positive dy is downward and lowers the value: 60 / 160 = 0.375 takes 0.5 to 0.125, while
    // fine mode takes off only 60 / 600 = 0.1. Results past either end are held at 0 or 1.
    for (const Case c :
         {Case{0.5, 60, false, 0.125}, Case{0.5, 60, true, 0.4}, Case{0.5, -80, false, 1},
          Case{0.5, -300, true, 1}, Case{0.5, 500, false, 0}, Case{0.5, 0, false, 0.5}}) {
        EXPECT_DOUBLE_EQ(KnobGeometry::dragValue(c.start, c.dy, c.fine), c.value)
            << c.start << " " << c.dy << " " << c.fine;
    }
}

TEST(KnobGeometry, AccessibilityValueTruncates) {
    struct Case {
        double value;
        const char* text;
    };
    // Truncation means 67.8 reads as 67 and 0.9 as 0. Clamping comes first, so 3 reads as 100
    // percent.
    for (const Case c : {Case{0.678, "67 percent"}, Case{1, "100 percent"}, Case{0, "0 percent"},
                         Case{0.009, "0 percent"}, Case{3, "100 percent"}}) {
        EXPECT_EQ(KnobGeometry::accessibilityValue(c.value), c.text) << c.value;
    }
}

// A knob of the rack or the strips laid out at its diameter, counting writes.
struct KnobRig {
    // The callbacks built in the constructor capture this rig's address, so a rig must stay where
    // it was constructed; a moved one would leave its knob reading the old object.
    double value;
    bool active = true;
    int writes = 0;
    int edits = 0;
    // Declared last so that it is destroyed first, while the fields its callbacks use still exist.
    std::unique_ptr<Knob> knob;

    KnobRig(double initial, std::optional<double> reset, std::optional<QColor> tint = std::nullopt,
            double diameter = 40)
        : value(initial) {
        Binding<double> counted{[this] { return value; },
                                [this](const double& v) {
                                    value = v;
                                    // Counts stores, not changes: writing back an equal value
                                    // still adds one.
                                    ++writes;
                                }};
        knob = std::make_unique<Knob>(
            counted, diameter, reset, [this] { return active; }, tint);
        const int d = static_cast<int>(diameter);
        ControlGeometry::place(knob.get(), QRect(0, 0, d, d));
        QObject::connect(knob.get(), &Knob::edited, [this] { ++edits; });
    }
    // Offsets are relative to the middle of the content, with negative dy above it.
    QPoint centre(double dy = 0) const {
        return contentPoint(knob.get(), {knob->diameter() / 2, knob->diameter() / 2 + dy});
    }
};

TEST(Knob, ShiftAppliesToTheWholeDisplacementOnEveryChange) {
    KnobRig rig(0.5, std::nullopt);
    auto* k = rig.knob.get();
    press(k, rig.centre());
    EXPECT_TRUE(k->isDragging());
    EXPECT_EQ(rig.value, 0.5); // the press stores the start value back
    moveTo(k, rig.centre(60));
    EXPECT_DOUBLE_EQ(rig.value, 0.5 - 0.375);
    // The pointer has not moved, yet the value changes: the full 60 points are measured again from
    // the start value at the fine rate. Adding up steps between events would leave it at 0.125.
    moveTo(k, rig.centre(60), Qt::ShiftModifier);
    EXPECT_DOUBLE_EQ(rig.value, 0.5 - 0.1);
    moveTo(k, rig.centre(60));
    EXPECT_DOUBLE_EQ(rig.value, 0.5 - 0.375);
    moveTo(k, rig.centre(-100)); // up turns it up, and holds at the end
    EXPECT_EQ(rig.value, 1);
    moveTo(k, rig.centre(-40)); // the start stays 0.5 for the whole drag
    // 0.5 + 40 / 160 = 0.75. Counting from the clamped 1 instead would give 1 - 60 / 160 = 0.625.
    EXPECT_DOUBLE_EQ(rig.value, 0.75);
    release(k, rig.centre(-40));
    EXPECT_FALSE(k->isDragging());
    EXPECT_EQ(rig.edits, rig.writes);
}

TEST(Knob, ADoubleClickResetsOnlyWhenThereIsAResetValue) {
    KnobRig withReset(0.8, 0.25);
    doubleClick(withReset.knob.get(), withReset.centre());
    EXPECT_EQ(withReset.value, 0.25);
    // A single write means the double click stores the reset value alone, without first storing
    // the start value as a press does.
    EXPECT_EQ(withReset.writes, 1);
    EXPECT_FALSE(withReset.knob->isDragging());

    KnobRig without(0.8, std::nullopt);
    doubleClick(without.knob.get(), without.centre());
    EXPECT_EQ(without.value, 0.8);
    EXPECT_EQ(without.writes, 0);
}

TEST(Knob, AnInactiveKnobStillTurnsAndResets) {
    // A reset value of 0.0 is present, unlike nullopt, so the double click below has somewhere to
    // go.
    KnobRig rig(0.5, 0.0, Theme::accent());
    // The knob asks through its callback, so flipping the field after construction is enough.
    rig.active = false;
    EXPECT_FALSE(rig.knob->isActive());
    drag(rig.knob.get(), rig.centre(), rig.centre(-16));
    EXPECT_DOUBLE_EQ(rig.value, 0.6);
    doubleClick(rig.knob.get(), rig.centre());
    EXPECT_EQ(rig.value, 0);
}

TEST(Knob, TakesInputOnlyOnItsCircle) {
    KnobRig rig(0.5, 0.0);
    // The point is about 25.5 from the centre (18 across, 18 down), beyond the radius of 20. The
    // later point at (20, 2) is 18 away and is accepted.
    press(rig.knob.get(), contentPoint(rig.knob.get(), {2, 2})); // corner of the square
    EXPECT_FALSE(rig.knob->isDragging());
    doubleClick(rig.knob.get(), contentPoint(rig.knob.get(), {38, 38}));
    EXPECT_EQ(rig.writes, 0);
    press(rig.knob.get(), contentPoint(rig.knob.get(), {20, 2})); // the top of the circle
    EXPECT_TRUE(rig.knob->isDragging());
    release(rig.knob.get(), contentPoint(rig.knob.get(), {20, 2}));
}

TEST(Knob, DrawsOutOfRangeValuesClampedAndWritesThemBackClamped) {
    KnobRig over(1.7, std::nullopt, Theme::accent()), full(1, std::nullopt, Theme::accent());
    EXPECT_EQ(render(over.knob.get(), 2), render(full.knob.get(), 2));
    KnobRig under(-0.4, std::nullopt);
    // A press with no movement is enough to replace -0.4 with the clamped start value.
    press(under.knob.get(), under.centre());
    EXPECT_EQ(under.value, 0);
    release(under.knob.get(), under.centre());
}

TEST(Knob, OffersOneAdjustableElementWithoutALabel) {
    struct Case {
        double start;
        bool increment;
        double result;
    };
    // One action moves the value by 0.02. From 0.99 or 0.01 that would overshoot, so the result
    // stops at the end of the range.
    for (const Case c : {Case{0.99, true, 1}, Case{0.01, false, 0}, Case{0.5, true, 0.52},
                         Case{0.5, false, 0.48}}) {
        KnobRig rig(c.start, std::nullopt);
        EXPECT_EQ(accessible(rig.knob.get())->childCount(), 0);
        accessibleAction(rig.knob.get(), c.increment
                                             ? QAccessibleActionInterface::increaseAction()
                                             : QAccessibleActionInterface::decreaseAction());
        EXPECT_DOUBLE_EQ(rig.value, c.result) << c.start;
    }
    KnobRig rig(0.678, std::nullopt);
    EXPECT_EQ(accessibleName(rig.knob.get()), "");
    EXPECT_EQ(accessibleValue(rig.knob.get()), "67 percent");
}

TEST(Knob, TheValueArcRunsInTheTintUpToTheKnobsAngle) {
    // At three o'clock (+90 degrees) on the arc's circle: lit at full value, dark at none.
    const QColor tint = Rack::sendTint();
    // Ninety degrees corresponds to (90 + 150) / 300 = 0.8, so the sampled point is covered at
    // value 1 and not at 0.
    KnobRig full(1, std::nullopt, tint), none(0, std::nullopt, tint);
    const int o = ControlGeometry::kOverhang;
    const QPoint onArc(2 * (o + 40) - 1, 2 * (o + 20));
    // Rendered pixels carry colour multiplied by alpha; undoing that makes the channels comparable
    // with the tint.
    const QRgb lit = qUnpremultiply(render(full.knob.get(), 2).pixel(onArc));
    EXPECT_NEAR(qRed(lit), tint.red(), 20);
    EXPECT_NEAR(qGreen(lit), tint.green(), 20);
    EXPECT_NEAR(qBlue(lit), tint.blue(), 20);
    const QRgb dark = render(none.knob.get(), 2).pixel(onArc);
    EXPECT_LT(qRed(dark), 40);

    // Inactive, the arc is the tint at 0.35 over the black track at 0.45, and the whole knob
    // then fades to 0.45 as one picture.
    KnobRig dim(1, std::nullopt, tint);
    dim.active = false;
    const QRgb faded = render(dim.knob.get(), 2).pixel(onArc);
    // The layers combine to 0.6425 opacity, and the fade brings that to about 0.289, or alpha 74.
    // Fading each layer separately would give about 84, outside the tolerance of 8.
    EXPECT_NEAR(qAlpha(faded), 255 * (0.35 + 0.45 * 0.65) * 0.45, 8);
}

TEST(Knob, WithoutATintThereAreNoArcs) {
    KnobRig plain(1, std::nullopt);
    const int o = ControlGeometry::kOverhang;
    // Just outside the disc, where a tinted knob would draw its arc: only the disc's soft
    // shadow reaches here.
    const QRgb outside = render(plain.knob.get(), 2).pixel(2 * (o + 40) + 2, 2 * (o + 20));
    EXPECT_LT(qAlpha(outside), 128);
    EXPECT_LT(qRed(outside), 10);
}

// A strip knob over a stored 32-bit level.
struct StripRig {
    float level;
    int writes = 0;
    int edits = 0;
    std::unique_ptr<StripKnob> strip;

    explicit StripRig(float initial) : level(initial) {
        Binding<float> counted{[this] { return level; },
                               [this](const float& v) {
                                   level = v;
                                   ++writes;
                               }};
        strip = std::make_unique<StripKnob>("FX", counted, Rack::sendTint(), 26, 0.0);
        // The height comes from the strip itself, so placement has to follow construction.
        ControlGeometry::place(strip.get(),
                               QRect(0, 0, 56, static_cast<int>(strip->contentHeight())));
        QObject::connect(strip.get(), &StripKnob::edited, [this] { ++edits; });
        render(strip.get()); // lays out the hidden widget, as showing it would
    }
    QPoint knobCentre(double dy = 0) const {
        Knob* k = strip->knob();
        // The result is in strip coordinates and depends on the layout done by the constructor's
        // render. Tests map it back before sending events to the inner knob.
        return k->mapTo(strip.get(), contentPoint(k, {13, 13 + dy}));
    }
};

TEST(StripKnob, ReadoutIsOffOrTheRoundedWholePercent) {
    struct Case {
        float value;
        const char* text;
    };
    // Halves round up: 12.5 becomes 13, which rounding to even would make 12. The threshold is
    // tested before rounding, so 0.006 shows 1 although anything at or below 0.001 shows off.
    for (const Case c : {Case{0, "off"}, Case{0.001f, "off"}, Case{-0.5f, "off"}, Case{NAN, "off"},
                         Case{0.006f, "1"}, Case{0.678f, "68"}, Case{0.125f, "13"},
                         Case{0.375f, "38"}, Case{0.5f, "50"}, Case{1, "100"}, Case{1.5f, "100"}}) {
        EXPECT_EQ(StripKnob::readout(c.value), c.text) << c.value;
    }
    EXPECT_EQ(StripKnob::readoutColor(0.001f, Rack::sendTint()), Theme::textTertiary());
    EXPECT_EQ(StripKnob::readoutColor(0.006f, Rack::sendTint()), Rack::sendTint());
}

TEST(StripKnob, AnnouncesItsCaptionAndTheTruncatedPercentAndOffersNoAdjustment) {
    struct Case {
        float value;
        const char* text;
    };
    // Counted in floats: 0.29f * 100 is 29 as a float, 28.99... as a double.
    for (const Case c : {Case{0.678f, "67 percent"}, Case{0.006f, "0 percent"},
                         Case{0.29f, "29 percent"}, Case{1.2f, "100 percent"}}) {
        StripRig rig(c.value);
        EXPECT_EQ(accessibleName(rig.strip.get()), "FX");
        EXPECT_EQ(accessibleValue(rig.strip.get()), c.text) << c.value;
    }
    StripRig rig(0.5f);
    auto* iface = accessible(rig.strip.get());
    EXPECT_EQ(iface->childCount(), 0);
    // A missing action interface and an empty action list both count as offering nothing.
    EXPECT_TRUE(iface->actionInterface() == nullptr ||
                iface->actionInterface()->actionNames().isEmpty());
    // Nor does the inner knob offer its own adjustment.
    auto* inner = accessible(rig.strip->knob());
    EXPECT_TRUE(inner->actionInterface() == nullptr ||
                inner->actionInterface()->actionNames().isEmpty());
    // Building, laying out and querying the strip must leave the stored level alone.
    EXPECT_EQ(rig.writes, 0);
}

TEST(StripKnob, IsActiveAboveAThousandth) {
    // The comparison has to happen in float: 0.001f widened to double is slightly more than 0.001
    // and would count as active. The temporary rig lives until the end of the statement, so the
    // knob pointer stays valid.
    EXPECT_FALSE(StripRig(0.001f).strip->knob()->isActive());
    EXPECT_FALSE(StripRig(0).strip->knob()->isActive());
    EXPECT_TRUE(StripRig(0.0011f).strip->knob()->isActive());
}

TEST(StripKnob, DragsAndResetsTheStoredLevelAsAClampedFloat) {
    StripRig rig(0.5f);
    auto* k = rig.strip->knob();
    const QPoint start = rig.knobCentre();
    press(k, k->mapFrom(rig.strip.get(), start));
    moveTo(k, k->mapFrom(rig.strip.get(), start + QPoint(0, -40)));
    // 0.5 + 40 / 160 is exactly representable as a float, which allows an exact comparison.
    EXPECT_EQ(rig.level, 0.75f);
    moveTo(k, k->mapFrom(rig.strip.get(), start + QPoint(0, -400)));
    EXPECT_EQ(rig.level, 1.0f);
    release(k, k->mapFrom(rig.strip.get(), start + QPoint(0, -400)));
    doubleClick(k, k->mapFrom(rig.strip.get(), start));
    EXPECT_EQ(rig.level, 0.0f);
    EXPECT_EQ(rig.edits, rig.writes);
}

TEST(StripKnob, StacksKnobReadoutAndCaptionOnePointApart) {
    StripRig rig(0.5f);
    const double h = rig.strip->contentHeight();
    // The diameter plus two one-point gaps, with more than 14 left for the two lines of text.
    EXPECT_GT(h, 26 + 2 + 2 * 7);
    // A whole height loses nothing when the rig casts it to int.
    EXPECT_EQ(h, std::round(h));
    // The knob sits at the top, centred in the width offered.
    const QRectF knob = ControlGeometry::contentRect(rig.strip->knob());
    const QPointF topLeft = rig.strip->knob()->mapTo(rig.strip.get(), knob.topLeft().toPoint());
    // The rig is 56 wide, so the side margin is (56 - 26) / 2 = 15, counted from the content edge
    // inside the overhang.
    EXPECT_EQ(topLeft, QPointF(ControlGeometry::kOverhang + 15, ControlGeometry::kOverhang));
    EXPECT_EQ(knob.size(), QSizeF(26, 26));
}

} // namespace
} // namespace vessik
