/*
 * Checks the fader in three layers: the geometry as plain arithmetic, the binding that turns gain
 * in dB into a position, and the widget under simulated mouse and accessibility input. Most widget
 * tests go through a rig that counts writes, edits and the start and end of editing. A press
 * begins a drag and already writes once, moves write positions relative to the press, and the
 * release ends the editing. The final tests render the fader and read single pixels. Animations
 * are off except in the one test that turns them on and back off.
 */
#include "App/Binding.hpp"
#include "Audio/LevelMath.hpp"
#include "UI/Foundation/Animations.hpp"
#include "UI/Foundation/BindingSupport.hpp"
#include "UI/Controls/ControlGeometry.hpp"
#include "UI/Controls/Fader.hpp"
#include "UI/Support/WidgetTesting.hpp"
#include "UI/Foundation/Theme.hpp"

#include <QAccessibleActionInterface>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace vessik {
namespace {

using namespace vessik::testing;

TEST(FaderGeometry, TravelIsTheHeightLessTheCapButNeverBelowOne) {
    struct Case {
        double height, travel;
    };
    // The cap is 22 points tall, so 148 leaves 126. The floor of 1 keeps the drag arithmetic,
    // which divides by the travel, away from zero and negative values.
    for (const Case c : {Case{148, 126}, Case{24, 2}, Case{23, 1}, Case{22.5, 1}, Case{10, 1},
                         Case{0, 1}, Case{-5, 1}}) {
        EXPECT_DOUBLE_EQ(FaderGeometry::travel(c.height), c.travel) << c.height;
    }
}

TEST(FaderGeometry, CapTouchesTheTopAtOneAndTheBottomAtZero) {
    struct Case {
        double height, position, centre;
    };
    // The centre lies half a cap, 11, below the top plus the unused share of the travel: at 0.5
    // that is 11 + 63 = 74. A height of 10 has a travel of 1, so its ends are 11 and 12.
    for (const Case c :
         {Case{148, 1, 11}, Case{148, 0, 137}, Case{148, 0.5, 74}, Case{148, 1.4, 11},
          Case{148, -0.3, 137}, Case{10, 0, 12}, Case{10, 1, 11}}) {
        EXPECT_DOUBLE_EQ(FaderGeometry::capCenterY(c.height, c.position), c.centre)
            << c.height << " " << c.position;
    }
}

TEST(FaderGeometry, ZeroDecibelsPutsTheCapCentreOnTheUnityMark) {
    const double position = LevelMath::faderPosition(0.0f);
    EXPECT_DOUBLE_EQ(position, 0.75);
    // The mark is placed by its share from the top, 0.25, which matches position 0.75: 11 + 0.25 *
    // 126 = 42.5. It is one point thick, so its top is at 42 and its middle at 42.5.
    const double markTop = FaderGeometry::unityMarkTop(148, 0.25);
    EXPECT_DOUBLE_EQ(markTop, 42);
    EXPECT_DOUBLE_EQ(FaderGeometry::capCenterY(148, position), markTop + 0.5);
}

TEST(FaderGeometry, DragMovesOnePointOfTravelPerPointAndHoldsAtTheEnds) {
    struct Case {
        double start, dy, travel, position;
    };
    // y grows downwards, so a positive distance lowers the position: 0.5 - 63 / 126 = 0, and 31.5
    // upwards adds 0.25.
    for (const Case c : {Case{0.5, 0, 126, 0.5}, Case{0.5, 63, 126, 0}, Case{0.5, -31.5, 126, 0.75},
                         Case{0.5, 500, 126, 0}, Case{0.5, -500, 126, 1}, Case{0, 0.5, 1, 0},
                         Case{0.25, -0.5, 1, 0.75}}) {
        EXPECT_DOUBLE_EQ(FaderGeometry::dragPosition(c.start, c.dy, c.travel), c.position)
            << c.start << " " << c.dy;
    }
}

TEST(FaderGeometry, AccessibilityValueTruncatesTheWholePercent) {
    struct Case {
        double position;
        const char* text;
    };
    // 75.6 percent reads 75, not 76. A position that is not a number must be caught before it is
    // converted to a whole number, and reads as 0.
    for (const Case c : {Case{0.756, "75 percent of travel"}, Case{0, "0 percent of travel"},
                         Case{1, "100 percent of travel"}, Case{0.009, "0 percent of travel"},
                         Case{1.3, "100 percent of travel"}, Case{NAN, "0 percent of travel"}}) {
        EXPECT_EQ(FaderGeometry::accessibilityValue(c.position), c.text) << c.position;
    }
}

TEST(FaderTravel, ReadsAndWritesTheGainThroughTheFaderLaw) {
    float gain = -12;
    auto travel = faderTravel(referenceBinding(gain));
    EXPECT_DOUBLE_EQ(travel.get(), 0.5);
    travel.set(0.75);
    EXPECT_EQ(gain, 0.0f);
    travel.set(1);
    EXPECT_EQ(gain, 6.0f);
    // Reading and writing are not exact inverses at the bottom: -70 dB already reads as position
    // 0, but writing 0 stores -80.
    gain = -70;
    EXPECT_DOUBLE_EQ(travel.get(), 0);
    travel.set(0);
    EXPECT_EQ(gain, -80.0f);
    // A position that is not a number must not reach the gain; it stays at the bottom value.
    travel.set(NAN);
    EXPECT_EQ(gain, -80.0f);
}

// A fader laid out as the strips lay it out, over a gain in dB, counting what it does.
struct FaderRig {
    float gain = 0;
    int writes = 0;
    int edits = 0;
    std::vector<bool> editing;
    // Declared last so that it is destroyed first, while the members its callbacks write to still
    // exist. Those callbacks hold the rig's address, so a rig must not be moved after it is built.
    std::unique_ptr<Fader> fader;

    explicit FaderRig(float initial, double height = 148) : gain(initial) {
        Binding<float> counted{[this] { return gain; },
                               [this](const float& v) {
                                   gain = v;
                                   ++writes;
                               }};
        // 0.75 is the position a double click resets to, 0 dB by the fader law, and 0.25 is where
        // the unity mark sits from the top.
        fader = std::make_unique<Fader>(faderTravel(counted), 0.75, 0.25,
                                        [this](bool on) { editing.push_back(on); });
        ControlGeometry::place(fader.get(), QRect(0, 0, 30, static_cast<int>(height)));
        QObject::connect(fader.get(), &Fader::edited, [this] { ++edits; });
    }
    // Turns a height within the content into widget coordinates, which also include the overhang
    // around it.
    QPoint at(double y) const { return contentPoint(fader.get(), {15, y}); }
    double position() const { return LevelMath::faderPosition(gain); }
};

TEST(Fader, APressWithoutMovementStoresTheStartPositionBack) {
    FaderRig rig(-70);
    press(rig.fader.get(), rig.at(80));
    EXPECT_TRUE(rig.fader->isDragging());
    EXPECT_EQ(rig.editing, std::vector<bool>{true});
    // The press writes the start position, 0, back through the fader law, so a gain of -70 dB
    // becomes -80 although nothing moved.
    EXPECT_EQ(rig.gain, -80.0f); // the bottom of the travel is -80 dB
    EXPECT_EQ(rig.writes, 1);
    EXPECT_EQ(rig.edits, 1);
    release(rig.fader.get(), rig.at(80));
    EXPECT_FALSE(rig.fader->isDragging());
    EXPECT_EQ(rig.editing, (std::vector<bool>{true, false}));
}

TEST(Fader, DragsRelativelyAndHoldsAtTheEndsUntilThePointerComesBack) {
    FaderRig rig(-12); // position 0.5, travel 126
    auto* f = rig.fader.get();
    press(f, rig.at(20)); // far from the cap: the cap must not jump to the pointer
    EXPECT_DOUBLE_EQ(rig.position(), 0.5);
    // 21 points up on a travel of 126 adds a sixth. The distance is taken from the press at 20,
    // not from the previous move.
    moveTo(f, rig.at(20 - 21));
    EXPECT_NEAR(rig.position(), 0.5 + 21.0 / 126, 1e-6);
    // 200 down would give a position far below 0. Since the distance is measured from the press,
    // the cap leaves the bottom only when the pointer is back within 63 points of it.
    moveTo(f, rig.at(20 + 200));
    EXPECT_EQ(rig.position(), 0);
    moveTo(f, rig.at(20 + 63)); // where the end was reached: still at the bottom
    EXPECT_EQ(rig.position(), 0);
    moveTo(f, rig.at(20 + 50));
    EXPECT_NEAR(rig.position(), 0.5 - 50.0 / 126, 1e-6);
    moveTo(f, rig.at(20 - 300));
    EXPECT_EQ(rig.position(), 1);
    EXPECT_EQ(rig.gain, 6.0f);
    release(f, rig.at(20 - 300));
    EXPECT_EQ(rig.editing, (std::vector<bool>{true, false}));
    // The edited signal is sent once for each write, including writes that repeat the end value.
    EXPECT_EQ(rig.edits, rig.writes);
}

TEST(Fader, ADoubleClickResetsOnceWithoutStartingADrag) {
    FaderRig rig(-30);
    auto* f = rig.fader.get();
    // The first click of the pair is an ordinary press and release.
    press(f, rig.at(70));
    release(f, rig.at(70));
    // Taken after the first click, which wrote once by itself, so that only the double click's own
    // write is counted.
    const int writesBefore = rig.writes;
    doubleClick(f, rig.at(70));
    EXPECT_EQ(rig.writes, writesBefore + 1);
    EXPECT_EQ(rig.gain, 0.0f);
    EXPECT_FALSE(f->isDragging());
    EXPECT_EQ(rig.editing, (std::vector<bool>{true, false})); // nothing from the double click
    EXPECT_DOUBLE_EQ(f->displayedPosition(), 0.75);           // no animation in tests
}

TEST(Fader, TheResetLandsAtOnceWhileOnlyTheDrawnCapSpringsThere) {
    // The switch is shared by the whole test program, so it must be turned off again below; the
    // tests that expect the cap to jump at once rely on that.
    Animations::setEnabled(true);
    FaderRig rig(-30);
    const double before = rig.position();
    doubleClick(rig.fader.get(), rig.at(70));
    EXPECT_EQ(rig.gain, 0.0f);
    EXPECT_EQ(rig.writes, 1);
    EXPECT_DOUBLE_EQ(rig.fader->displayedPosition(), before); // the spring has not stepped yet
    // A drag takes over from the spring: the cap shows what is bound at once.
    press(rig.fader.get(), rig.at(70));
    EXPECT_DOUBLE_EQ(rig.fader->displayedPosition(), 0.75);
    release(rig.fader.get(), rig.at(70));
    Animations::setEnabled(false);
}

TEST(Fader, TakesInputOnlyInsideItsContent) {
    FaderRig rig(-30);
    // Given in widget coordinates on purpose: going through at() would move the point into the
    // content.
    press(rig.fader.get(), QPoint(2, 80)); // in the overhang beside the content
    EXPECT_FALSE(rig.fader->isDragging());
    doubleClick(rig.fader.get(), QPoint(2, 80));
    EXPECT_EQ(rig.writes, 0);
    press(rig.fader.get(), rig.at(1)); // the whole content, not only the cap
    EXPECT_TRUE(rig.fader->isDragging());
    release(rig.fader.get(), rig.at(1));
}

TEST(Fader, AShortFaderStillDragsByItsTravelOfOne) {
    // A height of 10 gives the minimum travel of 1, so from 0.5 one point down is past the bottom
    // and one point up past the top.
    FaderRig rig(-12, 10);
    auto* f = rig.fader.get();
    press(f, rig.at(5));
    moveTo(f, rig.at(6)); // one point is the whole travel
    EXPECT_EQ(rig.gain, -80.0f);
    moveTo(f, rig.at(4));
    release(f, rig.at(4));
    EXPECT_EQ(rig.gain, 6.0f);
}

TEST(Fader, OffersOneAdjustableElementWhoseStepsAreClamped) {
    struct Case {
        double start;
        bool increment;
        double result;
    };
    // One step is 0.02, held to the ends: 0.99 goes to 1, not 1.01, and a start of 1.4 also ends
    // at 1.
    for (const Case c : {Case{0.99, true, 1}, Case{0.01, false, 0}, Case{0.5, true, 0.52},
                         Case{0.5, false, 0.48}, Case{1.4, true, 1}}) {
        double position = c.start;
        int editing = 0;
        Fader fader(referenceBinding(position), 0.75, 0.25, [&](bool) { ++editing; });
        auto* iface = accessible(&fader);
        ASSERT_NE(iface, nullptr);
        EXPECT_EQ(iface->childCount(), 0);
        accessibleAction(&fader, c.increment ? QAccessibleActionInterface::increaseAction()
                                             : QAccessibleActionInterface::decreaseAction());
        EXPECT_DOUBLE_EQ(position, c.result) << c.start;
        // A step is a single write, not a drag, so the editing callback is not called.
        EXPECT_EQ(editing, 0);
    }
    double position = 0.756;
    Fader fader(referenceBinding(position), 0.75);
    EXPECT_EQ(accessibleName(&fader), "Fader");
    EXPECT_EQ(accessibleValue(&fader), "75 percent of travel");
}

TEST(Fader, ConfigureSwitchesToTheExternalTravelAndItsReset) {
    FaderRig rig(-30);
    double volume = 0.2;
    rig.fader->configure(referenceBinding(volume), 1.0, std::nullopt);
    EXPECT_FALSE(rig.fader->unityMark());
    doubleClick(rig.fader.get(), rig.at(70));
    // The double click uses the new reset position and writes to the new binding only; the gain
    // and its count stay untouched.
    EXPECT_EQ(volume, 1.0);
    EXPECT_EQ(rig.gain, -30.0f);
    EXPECT_EQ(rig.writes, 0);
}

TEST(Fader, ConfigureInTheMiddleOfADragEndsIt) {
    FaderRig rig(-30);
    press(rig.fader.get(), rig.at(70));
    double volume = 0.2;
    rig.fader->configure(referenceBinding(volume), 1.0, std::nullopt);
    // A drag started on the old binding must not go on writing to the new one. Configure therefore
    // ends it and reports the end of editing itself.
    EXPECT_FALSE(rig.fader->isDragging());
    EXPECT_EQ(rig.editing, (std::vector<bool>{true, false}));
    moveTo(rig.fader.get(), rig.at(10));
    release(rig.fader.get(), rig.at(10));
    EXPECT_EQ(volume, 0.2);
    // The late release must not report the end a second time.
    EXPECT_EQ(rig.editing.size(), 2u);
}

// Compares the colour channels only, each within the tolerance, and ignores alpha.
bool near(QRgb pixel, const QColor& colour, int tolerance = 12) {
    return std::abs(qRed(pixel) - colour.red()) <= tolerance &&
           std::abs(qGreen(pixel) - colour.green()) <= tolerance &&
           std::abs(qBlue(pixel) - colour.blue()) <= tolerance;
}

TEST(Fader, DrawsTheCapLineOnTheMarkAtUnityAndTheMarkOnlyWhenGiven) {
    const int o = ControlGeometry::kOverhang;
    FaderRig unity(0);
    // At twice the size a point p of the content starts at pixel 2 * (overhang + p). The extra 1
    // picks the lower half of point 42, which starts at 42.5.
    const QImage atUnity = render(unity.fader.get(), 2);
    // The accent line across the cap's middle covers the mark, 42.5 points down.
    EXPECT_TRUE(near(atUnity.pixel(2 * (o + 2), 2 * (o + 42) + 1), Theme::accent(), 24));

    // At +6 dB the cap sits at the top and covers points 0 to 22, which leaves the mark at 42 in
    // plain view.
    FaderRig top(6);
    const QImage atTop = render(top.fader.get(), 2);
    // The mark's end, beside the track, where nothing else is drawn.
    const QPoint markEnd(2 * (o + 15 - 5) + 1, 2 * (o + 42) + 1);
    // 204 of 255 is an opacity of 80 percent. The colour has to be unpremultiplied before it is
    // compared, as the image stores it already scaled down by alpha.
    EXPECT_NEAR(qAlpha(atTop.pixel(markEnd)), 204, 4);
    EXPECT_TRUE(near(qUnpremultiply(atTop.pixel(markEnd)), Theme::textTertiary(), 3));

    double travel = 1;
    // Built without a mark position, so the same pixel must stay fully clear.
    Fader system(referenceBinding(travel), 1.0);
    ControlGeometry::place(&system, QRect(0, 0, 30, 148));
    EXPECT_EQ(qAlpha(render(&system, 2).pixel(markEnd)), 0);
}

TEST(Fader, DrawsOutOfRangePositionsClamped) {
    double over = 1.7, top = 1;
    Fader a(referenceBinding(over), 0.75, 0.25), b(referenceBinding(top), 0.75, 0.25);
    ControlGeometry::place(&a, QRect(0, 0, 30, 148));
    ControlGeometry::place(&b, QRect(0, 0, 30, 148));
    // Comparing whole pictures covers the cap and whatever else is drawn from the position: 1.7
    // must look exactly like 1.
    EXPECT_EQ(render(&a), render(&b));
}

} // namespace
} // namespace vessik
