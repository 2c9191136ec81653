/*
 * Tests the frame around a rack device: its fixed height, its controls that show on hover, and the
 * binding that ties it to one position in the model's effect chain. A typical test fills the
 * chain, builds a frame for an index, sends an enter event, clicks a control and reads the result
 * back from the model. The hover comes first because hidden controls take no clicks. The last
 * tests cover the look of the rack's chips, which need no model.
 */
#include "App/Support/ModelFixture.hpp"
#include "UI/Foundation/Theme.hpp"
#include "UI/Rack/RackEars.hpp"
#include "UI/Support/WidgetTesting.hpp"

#include <QApplication>
#include <QEnterEvent>
#include <gtest/gtest.h>
#include <memory>

namespace vessik {
namespace {

using namespace vessik::testing;

// Sends the events straight to the widget, so the tests do not depend on where the real pointer
// is.
void hover(QWidget* frame, bool inside) {
    if (inside) {
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), frame->mapToGlobal(QPointF(5, 5)));
        QApplication::sendEvent(frame, &enter);
    } else {
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(frame, &leave);
    }
}

// A click where a user would click: on whichever child takes the mouse at that point.
void clickAt(QWidget* frame, QPointF at) {
    // childAt returns null where no visible child lies, in which case the frame itself takes the
    // click. The point is then mapped into the target's own coordinates.
    QWidget* target = frame->childAt(at.toPoint());
    if (!target) target = frame;
    const QPoint local = target->mapFrom(frame, at.toPoint());
    press(target, local);
    release(target, local);
}

class RackEarsTest : public ModelFixture {
protected:
    void SetUp() override { makeModel(); }

    void chainOf(std::initializer_list<FXDeviceKind> kinds) {
        std::vector<FXDeviceSettings> chain;
        for (FXDeviceKind k : kinds) chain.emplace_back(k);
        model->setFxChain(chain);
    }

    std::unique_ptr<RackEars> frame(int index, int units = 1) {
        auto f = std::make_unique<RackEars>(*model, index, units, "DL1");
        // Only the width is set here; the height is the one the frame chose from its units.
        f->resize(760, f->height());
        f->show();
        return f;
    }

    void click(RackEars& f, RackEars::Control c) { clickAt(&f, f.controlRect(c).center()); }

    std::vector<FXDeviceKind> kinds() const {
        std::vector<FXDeviceKind> out;
        for (const auto& d : model->fxChain()) out.push_back(d.kind);
        return out;
    }
};

TEST_F(RackEarsTest, IsAWholeNumberOfUnitsTallWhateverItsContentAsksFor) {
    chainOf({FXDeviceKind::eq});
    auto f = frame(0, 1);
    auto* body = new QWidget;
    body->setMinimumHeight(500);
    f->setContent(body);
    EXPECT_EQ(f->height(), 80); // the body's extra height is clipped
    // An ear of 22 points on each side leaves 760 - 44 = 716 for the content.
    EXPECT_EQ(body->geometry().left(), 22);
    EXPECT_EQ(body->width(), 760 - 44);

    f->setUnits(3);
    EXPECT_EQ(f->height(), 240);
    auto* small = new QWidget;
    f->setContent(small);
    // New content is laid out at once to the full height of 3 * 80 = 240.
    EXPECT_EQ(small->geometry(), QRect(22, 0, 760 - 44, 240));
    f->setUnits(1);
    EXPECT_EQ(f->height(), 80);
}

TEST_F(RackEarsTest, ControlsAppearOnlyWhileThePointerIsOverTheFrame) {
    chainOf({FXDeviceKind::delay, FXDeviceKind::eq});
    auto f = frame(0);
    // The rectangle is known even while the controls are hidden, so the first click lands exactly
    // where remove would be.
    const QPointF remove = f->controlRect(RackEars::Control::remove).center();
    EXPECT_FALSE(f->isHovering());
    EXPECT_EQ(f->controlsOpacity(), 0);
    clickAt(f.get(), remove); // invisible controls take no clicks
    EXPECT_EQ(model->fxChain().size(), 2u);

    hover(f.get(), true);
    EXPECT_EQ(f->controlsOpacity(), 1);
    // The dark pill sits 4 points in from the top right corner.
    EXPECT_NEAR(f->controlRect(RackEars::Control::remove).right(), 760 - 8, 1e-9);
    // 4 points in to the pill and 4 more to the button make 8.
    EXPECT_NEAR(f->controlRect(RackEars::Control::power).top(), 8, 1e-9);

    hover(f.get(), false);
    EXPECT_EQ(f->controlsOpacity(), 0);
}

TEST_F(RackEarsTest, PowerBypassesAndRestoresTheDevice) {
    chainOf({FXDeviceKind::delay});
    auto f = frame(0);
    int changes = 0;
    QObject::connect(f.get(), &RackEars::deviceChanged, [&] { ++changes; });
    hover(f.get(), true);
    EXPECT_EQ(f->powerSymbol(), Symbol::power);

    click(*f, RackEars::Control::power);
    EXPECT_FALSE(model->fxChain()[0].enabled);
    EXPECT_EQ(f->powerSymbol(), Symbol::powerCircle);
    EXPECT_EQ(changes, 1);

    click(*f, RackEars::Control::power);
    EXPECT_TRUE(model->fxChain()[0].enabled);
    EXPECT_EQ(f->powerSymbol(), Symbol::power);
    EXPECT_EQ(changes, 2);
}

TEST_F(RackEarsTest, MovesStopAtTheEndsOfTheChain) {
    using K = FXDeviceKind;
    struct Case {
        std::vector<K> chain;
        int index;
        RackEars::Control control;
        std::vector<K> after;
    };
    // Up on the first device and down on the last change nothing; a single device is both at once.
    const std::vector<Case> cases{
        {{K::delay, K::eq, K::analyzer}, 0, RackEars::Control::up, {K::delay, K::eq, K::analyzer}},
        {{K::delay, K::eq, K::analyzer}, 2, RackEars::Control::down, {K::delay, K::eq, K::analyzer}},
        {{K::delay, K::eq, K::analyzer}, 0, RackEars::Control::down, {K::eq, K::delay, K::analyzer}},
        {{K::delay, K::eq, K::analyzer}, 2, RackEars::Control::up, {K::delay, K::analyzer, K::eq}},
        {{K::delay}, 0, RackEars::Control::up, {K::delay}},
        {{K::delay}, 0, RackEars::Control::down, {K::delay}},
    };
    for (const auto& c : cases) {
        std::vector<FXDeviceSettings> chain;
        for (K k : c.chain) chain.emplace_back(k);
        model->setFxChain(chain);
        auto f = frame(c.index);
        hover(f.get(), true);
        click(*f, c.control);
        EXPECT_EQ(kinds(), c.after) << "device " << c.index;
    }
}

TEST_F(RackEarsTest, RemoveTakesTheDeviceOutAtOnceAndTheRestCloseUp) {
    chainOf({FXDeviceKind::delay, FXDeviceKind::eq, FXDeviceKind::analyzer});
    // Taken before the removal: the kind alone would not show that the surviving record is the
    // same one.
    const UUID last = model->fxChain()[2].id;
    auto f = frame(1);
    hover(f.get(), true);
    click(*f, RackEars::Control::remove);
    ASSERT_EQ(model->fxChain().size(), 2u);
    EXPECT_EQ(kinds(), (std::vector{FXDeviceKind::delay, FXDeviceKind::analyzer}));
    EXPECT_EQ(model->fxChain()[1].id, last);
}

TEST_F(RackEarsTest, TheBindingFollowsTheIndexTheRackGivesIt) {
    chainOf({FXDeviceKind::delay, FXDeviceKind::eq});
    auto f = frame(0);
    const UUID eq = model->fxChain()[1].id;
    // Moves the eq from 1 to 0, which leaves the delay at 1. The frame addresses its device by
    // index, not id, so without setIndex(1) it would now edit the eq.
    model->moveDevice(1, -1);
    f->setIndex(1); // what the rack does after a move
    EXPECT_EQ(f->settings().kind, FXDeviceKind::delay);
    f->enabled().set(false);
    EXPECT_FALSE(model->fxChain()[1].enabled);
    EXPECT_TRUE(model->fxChain()[0].enabled);
    EXPECT_EQ(model->fxChain()[0].id, eq);
}

TEST(RackChipStyle, LightsInTheSendTintAndDimsWhenOff) {
    const auto on = RackChipStyle::look(1);
    EXPECT_EQ(on.fill, Rack::sendTint());
    EXPECT_NEAR(on.text.alphaF(), 0.85, 0.01);
    // rgb() carries an alpha byte, which the mask drops so that only the colour is compared.
    EXPECT_EQ(on.text.rgb() & 0xffffff, 0u); // black text
    EXPECT_NEAR(on.glow.alphaF(), 0.5, 0.01);

    // An unlit chip is black at 0.18 with no glow, but keeps the same border.
    const auto off = RackChipStyle::look(0);
    EXPECT_NEAR(off.fill.alphaF(), 0.18, 0.01);
    EXPECT_EQ(off.fill.rgb() & 0xffffff, 0u);
    EXPECT_NEAR(off.text.alphaF(), 0.9, 0.01);
    EXPECT_EQ(off.glow.alpha(), 0);
    EXPECT_EQ(on.border, off.border);
    EXPECT_NEAR(on.border.alphaF(), 0.35, 0.01);
}

TEST(RackChip, DrawsAtThreeQuartersWhilePressed) {
    // Captured by reference, so it is declared before the chip and outlives it.
    bool on = true;
    RackChip chip("GRID", {6, FontWeight::semibold, FontDesign::rounded}, [&] { return on; });
    chip.resize(52, 14);
    const QImage rest = render(&chip, 2);
    chip.setDown(true);
    const QImage pressed = render(&chip, 2);
    // At 2 pixels per point this is point (4, 7) of the 52 by 14 chip: near the left edge, at mid
    // height.
    const QPoint centre(8, 14); // inside the fill, clear of the text
    EXPECT_NEAR(qAlpha(pressed.pixel(centre)), 0.75 * qAlpha(rest.pixel(centre)), 3);
}

} // namespace
} // namespace vessik
