/*
 * Drives the rack widget with synthetic pointer events and compares what it shows with the chain
 * held by the model. A test first sets the chain on the fixture's model, then calls rack(), which
 * builds the view on first use. Edits start at a menu entry, a frame control or a knob, land in
 * the model's device list, and the panels must follow. The remaining tests check the rendered
 * bottom corners pixel by pixel and the rail's hole positions as plain arithmetic.
 */
#include "App/Support/ModelFixture.hpp"
#include "UI/Controls/Knob.hpp"
#include "UI/Rack/DelayDeviceView.hpp"
#include "UI/Rack/PanelParts.hpp"
#include "UI/Rack/RackEars.hpp"
#include "UI/Rack/RackView.hpp"
#include "UI/Support/WidgetTesting.hpp"

#include <QAction>
#include <QApplication>
#include <QEnterEvent>
#include <QMenu>
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <memory>

namespace vessik {
namespace {

using namespace vessik::testing;
using K = FXDeviceKind;

// Sends the enter or leave event straight to the widget, so the result does not depend on where
// the real pointer is. Delivery is synchronous: the hover state can be checked as soon as this
// returns.
void hover(QWidget* widget, bool inside) {
    if (inside) {
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), widget->mapToGlobal(QPointF(5, 5)));
        QApplication::sendEvent(widget, &enter);
    } else {
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(widget, &leave);
    }
}

// Finds the child under the point, as a real click would, and translates the point into that
// child's coordinates. Where no child lies there, childAt gives null and the root takes the click
// itself.
void clickAt(QWidget* root, QPointF at) {
    QWidget* target = root->childAt(at.toPoint());
    if (!target) target = root;
    const QPoint local = target->mapFrom(root, at.toPoint());
    press(target, local);
    release(target, local);
}

class RackViewTest : public ModelFixture {
protected:
    void SetUp() override { makeModel(); }

    void chainOf(std::initializer_list<K> kinds) {
        std::vector<FXDeviceSettings> chain;
        for (K k : kinds) chain.emplace_back(k);
        model->setFxChain(chain);
    }

    // Built lazily so that a test can set the chain first and see the view's initial state for it.
    // Later calls return the same view, still bound to the same model.
    RackView& rack() {
        if (!rack_) {
            rack_ = std::make_unique<RackView>(*model);
            rack_->resize(800, rack_->sizeHint().height());
            rack_->show();
        }
        return *rack_;
    }

    // Deletions the rack deferred have happened.
    static void settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    // Presses one of a panel's frame controls as a user does: pointer in, click.
    void pressControl(RackEars* panel, RackEars::Control control) {
        // The pointer enters first because the frame controls react to hovering. It never leaves
        // here, so the panel is still hovered after the click.
        hover(panel, true);
        clickAt(panel, panel->controlRect(control).center());
        // A removed panel is deleted through the event queue, so flush it now. After a press on
        // remove, the caller must not use that panel's pointer again.
        settle();
    }

    // Drags a delay panel's Time knob all the way up.
    static void turnTimeUp(RackEars* panel) {
        auto* delay = dynamic_cast<DelayDeviceView*>(panel);
        // A failed ASSERT in a helper returns only from the helper; the calling test carries on.
        ASSERT_NE(delay, nullptr);
        Knob* knob = delay->knob(0)->knob();
        const QPoint centre = knob->rect().center();
        // Dragging 400 pixels upwards is enough to reach the knob's top, which the tests read back
        // as exactly 2000 ms.
        drag(knob, centre, centre - QPoint(0, 400));
    }

    // Being a member of the derived fixture, the view is destroyed before the members of the base
    // fixture.
    std::unique_ptr<RackView> rack_;
};

TEST_F(RackViewTest, AnEmptyRackShowsItsBayUntilADeviceIsAdded) {
    model->setFxChain({});
    auto& r = rack();
    EXPECT_EQ(r.countText(), "0/4 devices \u00B7 in series");
    EXPECT_TRUE(r.panels().empty());
    EXPECT_FALSE(r.emptyBay()->isHidden());
    EXPECT_EQ(r.emptyBay()->height(), 80);

    model->addDevice(K::delay);
    EXPECT_EQ(r.countText(), "1/4 devices \u00B7 in series");
    ASSERT_EQ(r.panels().size(), 1u);
    EXPECT_TRUE(r.emptyBay()->isHidden());
}

TEST_F(RackViewTest, TheAddMenuOffersEveryKindAndShowsOnlyOverTheHeaderWhileThereIsRoom) {
    model->setFxChain({});
    auto& r = rack();
    // The order matters as well as the wording: other steps pick the delay by position, as
    // actions()[1].
    QStringList titles;
    for (QAction* a : r.addMenu()->actions()) titles << a->text();
    EXPECT_EQ(titles, (QStringList{"RV4 Advanced Reverb  \u00B7  3U", "DL1 Delay Line  \u00B7  1U",
                                   "EQ5 Parametric EQ  \u00B7  3U",
                                   "SA1 Spectrum Analyser  \u00B7  3U"}));

    EXPECT_EQ(r.addButtonOpacity(), 0);
    EXPECT_FALSE(r.addButtonTakesClicks());
    hover(r.header(), true);
    EXPECT_EQ(r.addButtonOpacity(), 1);
    EXPECT_TRUE(r.addButtonTakesClicks());
    hover(r.header(), false);
    EXPECT_EQ(r.addButtonOpacity(), 0);
    EXPECT_FALSE(r.addButtonTakesClicks());

    // The pointer is put back over the header, so the button's disappearance after the fourth
    // device can only come from the rack being full.
    hover(r.header(), true);
    for (int i = 0; i < 4; ++i) r.addMenu()->actions()[1]->trigger();
    EXPECT_EQ(r.countText(), "4/4 devices \u00B7 in series");
    EXPECT_EQ(r.addButtonOpacity(), 0);
    EXPECT_FALSE(r.addButtonTakesClicks());
    r.addMenu()->actions()[1]->trigger(); // the model refuses a fifth
    EXPECT_EQ(model->fxChain().size(), 4u);
}

// Qt still delivers enter events to a disabled widget, so the rack and its panels have to check
// the enabled state themselves before revealing anything.
TEST_F(RackViewTest, ADisabledRackShowsNeitherTheAddMenuNorAFramesControlsUnderThePointer) {
    chainOf({K::delay});
    auto& r = rack();
    RackEars* panel = r.panels().front();
    r.setEnabled(false);
    hover(r.header(), true);
    hover(panel, true);
    EXPECT_EQ(r.addButtonOpacity(), 0);
    EXPECT_FALSE(r.addButtonTakesClicks());
    EXPECT_EQ(panel->controlsOpacity(), 0);
}

TEST_F(RackViewTest, ASecondDelayIsItsOwnPanelAndDevice) {
    model->setFxChain({});
    auto& r = rack();
    r.addMenu()->actions()[1]->trigger();
    r.addMenu()->actions()[1]->trigger();
    ASSERT_EQ(r.panels().size(), 2u);
    EXPECT_NE(r.panels()[0], r.panels()[1]);
    // Only the second device may change; the first must keep the default time. Two panels bound to
    // the same device would fail one of the two checks.
    turnTimeUp(r.panels()[1]);
    EXPECT_EQ(model->fxChain()[1].delay.timeMs, 2000.0f);
    EXPECT_EQ(model->fxChain()[0].delay.timeMs, DelayParameters{}.timeMs);
}

// Follows three delays, first to last A, B and C. Moving A down gives B, A, C; removing A gives B,
// C. After each step an edit through a remembered panel must reach the device it started with, at
// that device's new position.
TEST_F(RackViewTest, AfterMovesAndRemovalsEveryPanelEditsItsOwnDevice) {
    chainOf({K::delay, K::delay, K::delay});
    auto& r = rack();
    const std::vector<UUID> ids{model->fxChain()[0].id, model->fxChain()[1].id,
                                model->fxChain()[2].id};
    // A copy of the panel pointers in their first order, so later checks can tell a moved panel
    // from a rebuilt one.
    const std::vector<RackEars*> before = r.panels();

    // The first delay goes down one place: the two panels swap and keep their identity.
    pressControl(before[0], RackEars::Control::down);
    ASSERT_EQ(model->fxChain()[1].id, ids[0]);
    EXPECT_EQ(r.panels(), (std::vector<RackEars*>{before[1], before[0], before[2]}));
    EXPECT_TRUE(before[0]->isHovering()); // its view state went with it
    // Each panel's index must equal its place in the rack after the swap.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(r.panels()[static_cast<std::size_t>(i)]->index(), i);

    turnTimeUp(before[0]);
    EXPECT_EQ(model->fxChain()[1].delay.timeMs, 2000.0f);
    EXPECT_EQ(model->fxChain()[0].delay.timeMs, DelayParameters{}.timeMs);

    // Removing the middle panel with its own control leaves the others bound to their devices.
    pressControl(before[0], RackEars::Control::remove);
    ASSERT_EQ(model->fxChain().size(), 2u);
    EXPECT_EQ(r.panels(), (std::vector<RackEars*>{before[1], before[2]}));
    pressControl(before[2], RackEars::Control::power);
    EXPECT_FALSE(model->fxChain()[1].enabled);
    EXPECT_EQ(model->fxChain()[1].id, ids[2]);
    EXPECT_TRUE(model->fxChain()[0].enabled);
    // The panel was just switched off, yet its knob must still edit its own device, now second in
    // the chain.
    turnTimeUp(before[2]);
    EXPECT_EQ(model->fxChain()[1].delay.timeMs, 2000.0f);
    EXPECT_EQ(model->fxChain()[0].delay.timeMs, DelayParameters{}.timeMs);
}

TEST_F(RackViewTest, DevicesSharingAnIdEachGetAPanelThatEditsOnlyItself) {
    // A hand-edited file can repeat an id.
    FXDeviceSettings twin(K::delay);
    // Both entries are copies of one device and so carry the same id. Matching panels to devices
    // by id alone could not tell them apart.
    model->setFxChain({twin, twin});
    auto& r = rack();
    ASSERT_EQ(r.panels().size(), 2u);
    EXPECT_NE(r.panels()[0], r.panels()[1]);
    turnTimeUp(r.panels()[1]);
    EXPECT_EQ(model->fxChain()[1].delay.timeMs, 2000.0f);
    EXPECT_EQ(model->fxChain()[0].delay.timeMs, DelayParameters{}.timeMs);
    pressControl(r.panels()[0], RackEars::Control::remove);
    ASSERT_EQ(r.panels().size(), 1u);
    // The survivor is the twin that was turned up, which shows that the first one was removed and
    // not merely one with a matching id.
    EXPECT_EQ(model->fxChain()[0].delay.timeMs, 2000.0f);
    EXPECT_EQ(r.panels()[0]->index(), 0);
}

TEST_F(RackViewTest, NothingOfTheCabinetShowsOutsideItsRoundedBottomCorners) {
    chainOf({K::delay});
    auto& r = rack();
    const QRectF cabinet = QRectF(r.rect()).adjusted(RackView::kShadowMargin, RackView::kShadowMargin,
                                                     -RackView::kShadowMargin, -RackView::kShadowMargin);
    const double radius = 6;
    struct Corner {
        const char* name;
        QPointF centre; // of the corner's rounding
        double outwards; // -1: the corner lies left of its centre
    };
    const Corner corners[] = {
        {"bottom left", {cabinet.left() + radius, cabinet.bottom() - radius}, -1},
        {"bottom right", {cabinet.right() - radius, cabinet.bottom() - radius}, 1},
    };
    for (int scale : {1, 2}) {
        const QImage image = render(&r, scale);
        for (const Corner& c : corners) {
            // Every pixel of the corner's square beyond the rounding (and a pixel of
            // smoothing) shows only the cabinet's black shadow.
            int checked = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) {
                    // Pixel centres are converted to widget coordinates, so one geometry serves
                    // both scales. At scale 2, pixel 3 has its centre at 1.75.
                    const QPointF at((x + 0.5) / scale, (y + 0.5) / scale);
                    const double dx = (at.x() - c.centre.x()) * c.outwards, dy = at.y() - c.centre.y();
                    // Keeps only the quadrant facing the corner, past the rounding. With edges on
                    // whole pixels at scale 1, an offset of 5.5 by 5.5 lies 7.78 from the centre
                    // and is tested, while 4.5 by 4.5 lies 6.36 away and is skipped.
                    if (!cabinet.contains(at) || dx < 0 || dy < 0 || std::hypot(dx, dy) < radius + 1) continue;
                    ++checked;
                    const QColor px = image.pixelColor(x, y);
                    // Alpha is not compared, so the shadow may have any strength as long as its
                    // colour is black to within 2 levels.
                    EXPECT_LE(std::max({px.red(), px.green(), px.blue()}), 2)
                        << c.name << " at " << scale << "x, pixel " << x << "," << y;
                }
            // Without this, a wrong margin or radius that matched no pixel would let the test pass
            // having checked nothing.
            EXPECT_GT(checked, 0) << c.name << " at " << scale << "x";
        }
    }
}

TEST(RackRail, HasThreeHolesPerRackUnit) {
    EXPECT_TRUE(RackRail::holeCentres(0).empty());
    EXPECT_TRUE(RackRail::holeCentres(40.0 / 3.0).empty());
    EXPECT_TRUE(RackRail::holeCentres(13).empty());
    const auto unit = RackRail::holeCentres(80);
    ASSERT_EQ(unit.size(), 3u);
    EXPECT_DOUBLE_EQ(unit[0], 40.0 / 3.0);
    EXPECT_DOUBLE_EQ(unit[1], 40.0);
    EXPECT_DOUBLE_EQ(unit[2], 200.0 / 3.0);
    EXPECT_EQ(RackRail::holeCentres(246).size(), 9u);
}

} // namespace
} // namespace vessik
