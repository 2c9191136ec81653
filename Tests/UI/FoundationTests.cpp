/*
 * Exercises the shared UI pieces: toggle chips, animation curves, field bindings, translucent
 * layers, accessibility, the paint cache and shadows. The tests build their own widgets or images,
 * drive them through direct calls or the testing helpers, and compare pixels, stored values or
 * counts. State sits in locals behind lambdas, so a test can change it and see what the next
 * render makes of it. The shadow masks, cached pictures and animation switch are shared by the
 * whole process, so tests count from a starting value, use keys of their own and leave animations
 * off.
 */
#include "App/Binding.hpp"
#include "UI/Foundation/Accessibility.hpp"
#include "UI/Foundation/Animations.hpp"
#include "UI/Foundation/BindingSupport.hpp"
#include "UI/Foundation/Layers.hpp"
#include "UI/Foundation/PaintCache.hpp"
#include "UI/Foundation/Shadow.hpp"
#include "UI/Support/WidgetTesting.hpp"
#include "UI/Foundation/Theme.hpp"
#include "UI/Foundation/ToggleChip.hpp"

#include <QAccessibleActionInterface>
#include <QApplication>
#include <QScreen>
#include <QWindow>
#include <QPainter>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace vessik {
namespace {

using namespace vessik::testing;

// The second argument is how far the chip is lit, from 0 to 1. Comparing the two whole looks
// catches a tint that leaks into a field the checks below do not name.
TEST(ToggleChipStyle, AnUnlitChipShowsNoneOfItsTint) {
    const auto red = ToggleChipStyle::look(Theme::danger(), 0);
    const auto blue = ToggleChipStyle::look(Theme::accent(), 0);
    EXPECT_EQ(red, blue);
    EXPECT_EQ(red.fill, Theme::panelRaised());
    EXPECT_EQ(red.text, Theme::textSecondary());
    EXPECT_EQ(red.glow.alpha(), 0);

    const auto lit = ToggleChipStyle::look(Theme::accent(), 1);
    EXPECT_EQ(lit.fill, Theme::accent());
    EXPECT_EQ(lit.text, QColor(Qt::white));
    // Stored alpha may be rounded to an 8-bit step: 0.9 becomes 230/255, about 0.902, so an exact
    // comparison would be too strict.
    EXPECT_NEAR(lit.border.alphaF(), 0.9, 0.01);
    EXPECT_NEAR(lit.glow.alphaF(), 0.4, 0.01);
}

TEST(ToggleChip, RendersTheSameUnlitWhateverItsTintAndDimsWhilePressed) {
    auto makeChip = [](QColor tint, bool on) {
        ChipLabel label;
        label.text = "MUTE";
        label.style = {8, FontWeight::bold, FontDesign::rounded, 0.5};
        // The state is captured by value because the chip still asks for it after makeChip has
        // returned, when a reference to the parameter would dangle.
        auto chip = std::make_unique<ToggleChip>([on] { return on; }, tint, label);
        chip->resize(60, chip->sizeHint().height());
        return chip;
    };
    EXPECT_EQ(render(makeChip(Theme::danger(), false).get()),
              render(makeChip(Theme::accent(), false).get()));

    auto lit = makeChip(Theme::danger(), true);
    const QImage rest = render(lit.get());
    // setDown changes the pressed look without emitting clicked, so only the drawing differs
    // between the two pictures.
    lit->setDown(true);
    const QImage pressed = render(lit.get());
    const QPoint centre(30, lit->height() / 2 - 4); // on the fill, off the text
    // Pressing leaves three quarters of the alpha: a resting 255 gives 191, and 189 to 193 pass.
    EXPECT_NEAR(qAlpha(pressed.pixel(centre)), std::lround(qAlpha(rest.pixel(centre)) * 0.75), 2);
    lit->setDown(false);
    EXPECT_EQ(render(lit.get()), rest);
}

TEST(ToggleChip, ReportsPressesOnlyInsideTheChip) {
    bool on = false;
    ChipLabel label;
    label.text = "SPEC";
    ToggleChip chip([&] { return on; }, Theme::accent(), label);
    chip.resize(60, chip.sizeHint().height());
    // The chip is given only a getter, so this handler is what flips the value. A click wrongly
    // counted in the margin would turn it back to false and fail the last check.
    QObject::connect(&chip, &QAbstractButton::clicked, [&] { on = !on; });
    drag(&chip, contentPoint(&chip, {10, 5}), contentPoint(&chip, {10, 5}));
    EXPECT_TRUE(on);
    drag(&chip, QPoint(1, 1), QPoint(1, 1)); // in the glow's margin
    EXPECT_TRUE(on);
}

TEST(ToggleChip, ATurnAnimatesFromTheOldLookWhenAnimationsAreOn) {
    bool on = false;
    ChipLabel label;
    label.text = "MUTE";
    ToggleChip chip([&] { return on; }, Theme::danger(), label);
    chip.resize(60, chip.sizeHint().height());
    Animations::setEnabled(true);
    on = true;
    render(&chip); // the paint notices the change and starts the fade
    // Read straight after the paint that starts the fade, while the chip still has its old look; a
    // jump would read 1.0 here.
    const double started = chip.lit();
    Animations::setEnabled(false);
    EXPECT_EQ(started, 0.0);
    on = false;
    render(&chip); // with animations off the look lands at once
    EXPECT_EQ(chip.lit(), 0.0);
    // Turning off alone cannot tell landing at once from never having left 0, so the chip is also
    // turned on with animations off.
    on = true;
    render(&chip);
    EXPECT_EQ(chip.lit(), 1.0);
}

TEST(AnimationCurves, EaseOutIsFastFirstAndTheSpringSettlesOnItsTarget) {
    const auto easeOut = Animations::easeOut();
    EXPECT_EQ(easeOut(0), 0.0);
    EXPECT_EQ(easeOut(1), 1.0);
    EXPECT_GT(easeOut(0.5), 0.75);
    const double settle = Animations::springSettleTime(0.28, 0.8);
    // The settle time is passed in so that the curve's progress from 0 to 1 covers the spring's
    // whole movement.
    const auto spring = Animations::spring(0.28, 0.8, settle);
    EXPECT_EQ(spring(0), 0.0);
    EXPECT_EQ(spring(1), 1.0);
    double peak = 0;
    for (int i = 0; i <= 100; ++i)
        peak = std::max(peak, spring(i / 100.0));
    EXPECT_GT(peak, 1.0); // a damping of 0.8 overshoots a little
    // A spring with damping 0.8 first overshoots by exp(-pi * 0.8 / 0.6), about 0.015, so the
    // expected peak of about 1.015 fits between the two bounds.
    EXPECT_LT(peak, 1.02);
    // The curve must already be close to its target just before the end, or landing on exactly 1
    // would show as a jump.
    EXPECT_NEAR(spring(0.99), 1.0, 0.002);
}

struct Record {
    float level = 0.5f;
    bool flag = false;
    bool operator==(const Record&) const = default;
};

TEST(FieldBinding, WritesTheWholeRecordBackAndNeverANonFiniteNumber) {
    Record stored;
    int writes = 0;
    Binding<Record> record{[&] { return stored; },
                           [&](const Record& r) {
                               stored = r;
                               ++writes;
                           }};
    auto level = fieldBinding(record, &Record::level);
    auto flag = fieldBinding(record, &Record::flag);
    // The order matters: the later write to level must start from the record as it now is. A
    // binding that kept the record from its creation would put flag back to false.
    flag.set(true);
    level.set(0.25f);
    EXPECT_EQ(stored, (Record{0.25f, true}));
    EXPECT_EQ(writes, 2);
    // The write count shows that these values never reach the setter, not even as a rewrite of the
    // old 0.25.
    level.set(std::numeric_limits<float>::quiet_NaN());
    level.set(std::numeric_limits<float>::infinity());
    EXPECT_EQ(stored.level, 0.25f);
    EXPECT_EQ(writes, 2);
}

// A small adjustable control for the accessibility test. Its value text is computed from the value
// on request, so a client's step shows in the next query.
class AdjustableProbe : public QWidget, public AccessibleControl {
public:
    AdjustableProbe() {
        Accessibility::install();
        new QWidget(this); // a child that must stay hidden from clients
    }
    QString accessibleLabel() const override { return "Probe"; }
    QString accessibleValueText() const override { return QString::number(value); }
    bool isAccessibilityAdjustable() const override { return true; }
    void accessibilityIncrement() override { ++value; }
    void accessibilityDecrement() override { --value; }
    int value = 0;
};

// A widget that paints all of itself in one colour and says so.
class Solid : public QWidget {
public:
    Solid(QColor color, QWidget* parent) : QWidget(parent), color_(color) {
        // Qt then skips painting what lies behind the widget before its paint event. That suits
        // only pixels that end up opaque, so the layer test checks when the attribute is taken
        // away and given back.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), color_); }

private:
    QColor color_;
};

TEST(Layers, RepaintsInsideATranslucentLayerShowWhatAFreshRenderShows) {
    // A window of three squares, each under a translucent layer: the outer one holds an
    // opaque square from the start, one added later, and an inner layer around a third.
    QWidget window;
    window.setAutoFillBackground(true);
    window.setPalette(QPalette(QColor(40, 60, 80)));
    window.resize(90, 30);
    auto* outer = new QWidget(&window);
    outer->setGeometry(0, 0, 90, 30);
    auto* early = new Solid(QColor(250, 40, 20), outer);
    early->setGeometry(0, 0, 30, 30);
    auto* inner = new QWidget(outer);
    inner->setGeometry(60, 0, 30, 30);
    auto* nested = new Solid(QColor(240, 240, 40), inner);
    nested->resize(30, 30);
    Layers::setOpacity(outer, 0.45);
    Layers::setOpacity(inner, 0.5);
    window.show();
    // The window paints once before the late square exists, so that square really joins a layer
    // already in use.
    QApplication::processEvents();
    auto* late = new Solid(QColor(20, 90, 250), outer);
    late->setGeometry(30, 0, 30, 30);
    // A child added to a window already shown stays hidden until it is shown itself.
    late->show();

    const auto expectAsRendered = [&](const char* when) {
        // Repeated repaints expose blending over old pixels: at opacity 0.45, three blends on top
        // of each other would cover 1 - 0.55^3, about 0.83, and drift away from a fresh render.
        for (int i = 0; i < 3; ++i) {
            for (QWidget* w : {static_cast<QWidget*>(early), static_cast<QWidget*>(late), static_cast<QWidget*>(nested)})
                w->update();
            QApplication::processEvents();
        }
        // This is what the window has on screen after its partial repaints, while grab below
        // renders the widgets anew. Both go to one format so their pixels compare.
        const QImage shown = window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
        const QImage fresh = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(shown.size(), fresh.size()) << when;
        for (QPoint at : {QPoint(15, 15), QPoint(45, 15), QPoint(75, 15)}) {
            const QColor a = shown.pixelColor(at), b = fresh.pixelColor(at);
            // The three channel differences are summed, which leaves room for rounding in the
            // blends but not for a second blend.
            EXPECT_LE(std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()), 3)
                << when << " at " << at.x();
        }
    };
    expectAsRendered("under both layers");
    EXPECT_FALSE(late->testAttribute(Qt::WA_OpaquePaintEvent));

    // Opacity 1 ends the outer layer. The two squares directly in it get their attribute back,
    // while the nested one must wait for the inner layer too.
    Layers::setOpacity(outer, 1);
    expectAsRendered("under the inner layer only");
    EXPECT_TRUE(early->testAttribute(Qt::WA_OpaquePaintEvent));
    EXPECT_TRUE(late->testAttribute(Qt::WA_OpaquePaintEvent));
    EXPECT_FALSE(nested->testAttribute(Qt::WA_OpaquePaintEvent)) << "still inside a layer";

    Layers::setOpacity(inner, 1);
    EXPECT_TRUE(nested->testAttribute(Qt::WA_OpaquePaintEvent));
}

TEST(Accessibility, AControlIsOneAdjustableElementWithItsChildrenHidden) {
    AdjustableProbe probe;
    auto* iface = accessible(&probe);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->text(QAccessible::Name), "Probe");
    EXPECT_EQ(iface->childCount(), 0);
    accessibleAction(&probe, QAccessibleActionInterface::increaseAction());
    accessibleAction(&probe, QAccessibleActionInterface::increaseAction());
    accessibleAction(&probe, QAccessibleActionInterface::decreaseAction());
    // The probe starts at 0, so two increases and one decrease leave 1.
    EXPECT_EQ(accessibleValue(&probe), "1");
}

TEST(Shadow, RendersEachMaskOnceAndDrawsOutsideItsShape) {
    QImage image(60, 60, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // Other tests may already have left masks in the shared cache, so only the growth is checked.
    const int before = Shadow::cachedMaskCount();
    {
        QPainter p(&image);
        for (int i = 0; i < 3; ++i)
            Shadow::draw(p, {QRectF(20, 20, 20, 20), 4}, QColor(0, 0, 0, 128), 2, {0, 3});
    }
    EXPECT_EQ(Shadow::cachedMaskCount(), before + 1);
    // The shape ends at y 40 and the offset of 3 moves the shadow's edge to 43, so y 44 lies in
    // the blurred part.
    EXPECT_GT(qAlpha(image.pixel(30, 44)), 0); // below the shape, where it falls
    EXPECT_EQ(qAlpha(image.pixel(30, 5)), 0);  // beyond its reach above it, nothing
}

// Readouts bring a new text, so a new picture, with every value: the pictures every repaint
// uses must outlive any number of them.
TEST(PaintCache, KeepsWhatEveryRepaintDrawsWhileNewKeysComeAndGo) {
    QImage image(40, 20, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    int panelRenders = 0;
    const auto fill = [](QPainter& painter, const QRectF& r) { painter.fillRect(r, Qt::red); };
    // Far more keys than the cache may hold, with the panel drawn between them, so it has to
    // survive many evictions.
    for (int value = 0; value < 5000; ++value) {
        PaintCache::draw(p, "test-panel", QRectF(0, 0, 40, 20), [&](QPainter& painter, const QRectF& r) {
            // Counts only the calls in which the cache had no picture and asked for one.
            ++panelRenders;
            fill(painter, r);
        });
        PaintCache::draw(p, "test-readout:" + QByteArray::number(value), QRectF(0, 0, 10, 5), fill);
    }
    EXPECT_EQ(panelRenders, 1);
    EXPECT_LE(PaintCache::size(), 1024);
}

// A shadow of radius r is a Gaussian blur of deviation r: beside a long straight edge its
// opacity falls as 1 - Phi(d / r) with the distance d, and nothing is left past its reach.
TEST(Shadow, IsAGaussianWhoseDeviationIsTheRadiusAndEndsWithinItsReach) {
    struct Case {
        double radius;
        int scale;
    };
    for (const Case c : {Case{4, 1}, Case{4, 2}, Case{8, 1}, Case{3, 2}}) {
        const QRectF shape(100, 100, 200, 200);
        QImage image(QSize(400, 400) * c.scale, QImage::Format_ARGB32_Premultiplied);
        // Drawing stays in points while pixel reads below use device pixels, hence the factors of
        // scale.
        image.setDevicePixelRatio(c.scale);
        image.fill(Qt::transparent);
        {
            QPainter p(&image);
            Shadow::draw(p, {shape, 0}, QColor(0, 0, 0, 255), c.radius);
        }
        // The middle row is 100 points from the shape's top and bottom, many deviations away at
        // these radii, so the side acts as a long straight edge.
        const int row = 200 * c.scale;
        for (double d : {0.0, c.radius / 2, c.radius, 1.5 * c.radius, 2 * c.radius}) {
            // The device pixel just outside `d`; its centre lies half a pixel farther out.
            const int x = static_cast<int>(std::lround((shape.left() - d) * c.scale)) - 1;
            // With radius 4 at scale 2 and d = 2, x is 195; its centre lies at 97.75 points, 2.25
            // from the edge at 100.
            const double distance = d + 0.5 / c.scale;
            // Half of erfc(z / sqrt(2)) equals 1 - Phi(z). With radius 4 at scale 1 and d = 4, z
            // is 1.125 and the expected alpha about 33.
            const double expected = 255 * 0.5 * std::erfc(distance / (c.radius * std::sqrt(2.0)));
            EXPECT_NEAR(qAlpha(image.pixel(x, row)), expected, 8)
                << "radius " << c.radius << " at " << c.scale << "x, " << d << " points out";
        }
        // Takes the device pixel holding the point where the reach ends; its alpha must be exactly
        // 0, with no tolerance.
        const int past = static_cast<int>(std::floor((shape.left() - Shadow::reach(c.radius)) * c.scale));
        EXPECT_EQ(qAlpha(image.pixel(past, row)), 0) << c.radius << " at " << c.scale << "x";
    }
}

} // namespace
} // namespace vessik
