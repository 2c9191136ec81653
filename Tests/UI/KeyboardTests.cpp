// The keyboard: the key table of the adjustable controls, Space and Return on buttons, the
// focus ring for keyboard focus only, Escape on the analyser's settings, the rack's controls
// while the keyboard works in a device, and the Tab order across the whole window.

#include "App/Support/ModelFixture.hpp"
#include "UI/Controls/ChannelStrip.hpp"
#include "UI/Controls/ControlGeometry.hpp"
#include "UI/Controls/Fader.hpp"
#include "UI/Controls/Knob.hpp"
#include "UI/Controls/MiniControls.hpp"
#include "UI/Controls/PanSlider.hpp"
#include "UI/Controls/SourceStrip.hpp"
#include "UI/Foundation/Accessibility.hpp"
#include "UI/Foundation/KeyboardFocus.hpp"
#include "UI/Foundation/Theme.hpp"
#include "UI/Foundation/ToggleChip.hpp"
#include "UI/Rack/PanelParts.hpp"
#include "UI/Rack/RackEars.hpp"
#include "UI/Rack/RackView.hpp"
#include "UI/Rack/SpectrumDeviceView.hpp"
#include "UI/Spectrum/SpectrumSettingsView.hpp"
#include "UI/Spectrum/SpectrumView.hpp"
#include "UI/Support/WidgetTesting.hpp"
#include "UI/Window/ContentView.hpp"
#include "UI/Window/Footer.hpp"
#include "UI/Window/StripRow.hpp"
#include "UI/Window/TopBar.hpp"

#include <QAccessibleActionInterface>
#include <QApplication>
#include <QEventLoop>
#include <QFocusFrame>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <tuple>

namespace vessik::testing {
namespace {

using KeyboardFocus::Adjustment;
using End = Adjustment::End;

// A window of its own, active, so focus moves as it does on a desktop.
void activate(QWidget* window) {
    window->show();
    QApplication::setActiveWindow(window);
    QCoreApplication::processEvents();
}

// Presses a key on whatever has the focus.
void key(int k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* target = QApplication::focusWidget();
    ASSERT_NE(target, nullptr);
    QTest::keyClick(target, static_cast<Qt::Key>(k), modifiers);
}

TEST(KeyTable, EachKeyOfTheAdjustableControlsMovesByStepsOrToAnEnd) {
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        std::optional<Adjustment> adjustment;
    };
    const Case cases[] = {
        {Qt::Key_Up, Qt::NoModifier, Adjustment{1, End::none}},
        {Qt::Key_Right, Qt::NoModifier, Adjustment{1, End::none}},
        {Qt::Key_Down, Qt::NoModifier, Adjustment{-1, End::none}},
        {Qt::Key_Left, Qt::NoModifier, Adjustment{-1, End::none}},
        {Qt::Key_PageUp, Qt::NoModifier, Adjustment{5, End::none}},
        {Qt::Key_PageDown, Qt::NoModifier, Adjustment{-5, End::none}},
        {Qt::Key_Home, Qt::NoModifier, Adjustment{0, End::minimum}},
        {Qt::Key_End, Qt::NoModifier, Adjustment{0, End::maximum}},
        {Qt::Key_Up, Qt::KeypadModifier, Adjustment{1, End::none}},
        {Qt::Key_Up, Qt::ControlModifier, std::nullopt},
        {Qt::Key_Up, Qt::ShiftModifier, std::nullopt},
        {Qt::Key_Space, Qt::NoModifier, std::nullopt},
        {Qt::Key_Tab, Qt::NoModifier, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KeyboardFocus::adjustmentForKey(c.key, c.modifiers), c.adjustment) << c.key;
}

// A bound value with a count of the writes made to it.
template <class T> struct Held {
    T value{};
    int writes = 0;
    Binding<T> binding() {
        return {[this] { return value; },
                [this](const T& v) {
                    value = v;
                    ++writes;
                }};
    }
};

TEST(KeyTable, FaderKnobAndPanMoveByTheirStepOnceAPressAndHoldAtTheEnds) {
    enum class Kind { fader, knob, stripKnob, pan };
    struct Case {
        Kind kind;
        double start;
        int key;
        double expected;
    };
    const Case cases[] = {
        {Kind::fader, 0.5, Qt::Key_Up, 0.52},     {Kind::fader, 0.5, Qt::Key_Right, 0.52},
        {Kind::fader, 0.5, Qt::Key_Down, 0.48},   {Kind::fader, 0.5, Qt::Key_Left, 0.48},
        {Kind::fader, 0.5, Qt::Key_PageUp, 0.6},  {Kind::fader, 0.5, Qt::Key_PageDown, 0.4},
        {Kind::fader, 0.5, Qt::Key_Home, 0},      {Kind::fader, 0.5, Qt::Key_End, 1},
        {Kind::fader, 0.99, Qt::Key_Up, 1},       {Kind::fader, 0.01, Qt::Key_Down, 0},
        {Kind::fader, 0.97, Qt::Key_PageUp, 1},   {Kind::fader, 1, Qt::Key_Up, 1},
        {Kind::knob, 0.3, Qt::Key_Up, 0.32},      {Kind::knob, 0.3, Qt::Key_Left, 0.28},
        {Kind::knob, 0.3, Qt::Key_PageUp, 0.4},   {Kind::knob, 0.02, Qt::Key_PageDown, 0},
        {Kind::knob, 0.3, Qt::Key_End, 1},        {Kind::knob, 0.3, Qt::Key_Home, 0},
        {Kind::stripKnob, 0.5, Qt::Key_Up, 0.52}, {Kind::stripKnob, 0.5, Qt::Key_PageDown, 0.4},
        {Kind::stripKnob, 0.99, Qt::Key_Up, 1},   {Kind::stripKnob, 0.5, Qt::Key_Home, 0},
        {Kind::pan, 0, Qt::Key_Right, 0.04},      {Kind::pan, 0, Qt::Key_Left, -0.04},
        {Kind::pan, 0, Qt::Key_PageUp, 0.2},      {Kind::pan, 0, Qt::Key_PageDown, -0.2},
        {Kind::pan, 0.3, Qt::Key_Home, -1},       {Kind::pan, 0.3, Qt::Key_End, 1},
        {Kind::pan, 0.98, Qt::Key_Right, 1},      {Kind::pan, -0.98, Qt::Key_Left, -1},
        {Kind::pan, 0.04f, Qt::Key_Left, 0},
    };
    for (const Case& c : cases) {
        Held<double> position{c.start};
        Held<float> level{static_cast<float>(c.start)};
        std::unique_ptr<QWidget> control;
        switch (c.kind) {
        case Kind::fader:
            control = std::make_unique<Fader>(position.binding(), 0.75);
            break;
        case Kind::knob:
            control =
                std::make_unique<Knob>(position.binding(), 26, std::nullopt, nullptr, std::nullopt);
            break;
        case Kind::stripKnob:
            control = std::make_unique<StripKnob>("FX", level.binding(), Rack::sendTint(), 26, 0);
            break;
        case Kind::pan:
            control = std::make_unique<PanSlider>(level.binding());
            break;
        }
        control->resize(control->sizeHint().expandedTo(QSize(60, 40)));
        QTest::keyClick(control.get(), static_cast<Qt::Key>(c.key));
        const bool isDouble = c.kind == Kind::fader || c.kind == Kind::knob;
        const double value = isDouble ? position.value : level.value;
        EXPECT_NEAR(value, c.expected, 1e-6)
            << static_cast<int>(c.kind) << " " << c.start << " " << c.key;
        EXPECT_EQ(isDouble ? position.writes : level.writes, 1)
            << static_cast<int>(c.kind) << " " << c.key;
    }
}

TEST(KeyTable, APanStepThatLandsOnTheCentreReadsCentre) {
    Held<float> pan{0};
    PanSlider slider(pan.binding());
    QTest::keyClick(&slider, Qt::Key_Right);
    QTest::keyClick(&slider, Qt::Key_Left);
    EXPECT_EQ(pan.value, 0.0f);
    EXPECT_EQ(slider.accessibleValueText(), "centre");
}

TEST(KeyTable, AnArrowKeyTellsAccessibilityClientsTheNewValue) {
    Held<double> position{0.5};
    Fader fader(position.binding(), 0.75);
    std::vector<QString> told;
    Accessibility::setListener([&](QAccessibleEvent& e) {
        if (e.type() == QAccessible::ValueChanged && e.object() == &fader)
            told.push_back(static_cast<QAccessibleValueChangeEvent&>(e).value().toString());
    });
    QTest::keyClick(&fader, Qt::Key_Up);
    QTest::keyClick(&fader, Qt::Key_PageUp);
    Accessibility::setListener({});
    EXPECT_EQ(told, (std::vector<QString>{"52 percent of travel", "62 percent of travel"}));
}

TEST(KeyTable, SpaceReturnAndEnterPressChipsSwitchesAndButtons) {
    struct Case {
        const char* name;
        std::function<std::unique_ptr<QAbstractButton>()> make;
    };
    const Case cases[] = {
        {"chip",
         [] {
             ChipLabel label;
             label.text = "MUTE";
             return std::make_unique<ToggleChip>([] { return false; }, Theme::danger(), label);
         }},
        {"rack chip",
         [] { return std::make_unique<RackChip>("LOW", TextStyle{7}, [] { return false; }); }},
        {"fold chip",
         [] { return std::make_unique<FoldChip>([] { return true; }, "Open", "Fold"); }},
        {"switch",
         [] { return std::make_unique<MiniSwitch>([] { return false; }, Theme::accent()); }},
        {"symbol button", [] { return std::make_unique<SymbolButton>(Symbol::xmark, 9, false); }},
        {"text button",
         [] { return std::make_unique<TextButton>("Retry", TextStyle{10}, Theme::accent()); }},
    };
    for (const Case& c : cases) {
        for (int k : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) {
            auto button = c.make();
            button->resize(40, 20);
            int clicks = 0;
            QObject::connect(button.get(), &QAbstractButton::clicked, [&] { ++clicks; });
            QTest::keyClick(button.get(), static_cast<Qt::Key>(k));
            EXPECT_EQ(clicks, 1) << c.name << " " << k;
            EXPECT_TRUE(button->focusPolicy() & Qt::TabFocus) << c.name;
        }
    }
}

// --- The ring --------------------------------------------------------------------------------

QFocusFrame* ringOf(QWidget* window) {
    return window->findChild<QFocusFrame*>(QString(), Qt::FindDirectChildrenOnly);
}

TEST(FocusRing, ShowsForFocusFromTheKeyboardAndNotAfterAClick) {
    QWidget window;
    window.resize(200, 220);
    Held<double> a{0.5}, b{0.5};
    auto* first = new Fader(a.binding(), 0.75, std::nullopt, {}, &window);
    auto* second = new Fader(b.binding(), 0.75, std::nullopt, {}, &window);
    first->setGeometry(10, 10, first->sizeHint().width(), first->sizeHint().height());
    second->setGeometry(90, 10, second->sizeHint().width(), second->sizeHint().height());
    activate(&window);

    QTest::mouseClick(first, Qt::LeftButton, Qt::NoModifier, first->rect().center());
    EXPECT_TRUE(first->hasFocus());
    EXPECT_EQ(KeyboardFocus::ringOwner(), nullptr);
    EXPECT_TRUE(!ringOf(&window) || ringOf(&window)->isHidden());
    const QImage clicked = window.grab().toImage();

    key(Qt::Key_Tab);
    ASSERT_TRUE(second->hasFocus());
    EXPECT_EQ(KeyboardFocus::ringOwner(), second);
    QFocusFrame* ring = ringOf(&window);
    ASSERT_NE(ring, nullptr);
    EXPECT_TRUE(ring->isVisible());
    // Around the fader's content, clear of it, in the accent.
    const QRect content =
        ControlGeometry::contentRect(second).toAlignedRect().translated(second->pos());
    EXPECT_TRUE(ring->geometry().contains(content.adjusted(-3, -3, 3, 3)));
    const QImage tabbed = window.grab().toImage();
    const QPoint onRing(content.left() - 2, content.center().y());
    EXPECT_NE(tabbed.pixelColor(onRing), clicked.pixelColor(onRing));
    EXPECT_GT(tabbed.pixelColor(onRing).blue(), 200);

    // A click takes it away again, and no control draws differently for having had it.
    QTest::mouseClick(first, Qt::LeftButton, Qt::NoModifier, first->rect().center());
    EXPECT_EQ(KeyboardFocus::ringOwner(), nullptr);
    EXPECT_EQ(window.grab().toImage(), clicked);
}

TEST(FocusRing, AClickFocusesTheControlThatTakesItThoughItLandsOnANeighboursShadow) {
    QWidget window;
    window.resize(200, 80);
    std::vector<ToggleChip*> chips;
    for (int i = 0; i < 2; ++i) {
        ChipLabel label;
        label.text = i ? "3–4" : "1–2";
        chips.push_back(new ToggleChip([] { return false; }, Theme::accent(), label, &window));
        // Side by side, 3 points apart: each widget's room for its glow overlaps the other chip.
        ControlGeometry::place(chips.back(), QRect(10 + i * 43, 20, 40, 16));
    }
    activate(&window);
    int clicks = 0;
    QObject::connect(chips[1], &QAbstractButton::clicked, [&] { ++clicks; });
    const QPoint onSecond = chips[0]->mapFrom(&window, QPoint(10 + 43 + 2, 28));
    ASSERT_TRUE(chips[0]->rect().contains(onSecond));
    QTest::mouseClick(chips[0], Qt::LeftButton, Qt::NoModifier, onSecond);
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(chips[1]->hasFocus());
    EXPECT_EQ(KeyboardFocus::ringOwner(), nullptr);
}

// --- The analyser's settings -------------------------------------------------------------------

class KeyboardPanel : public ModelFixture {};

TEST_F(KeyboardPanel, ReturnOpensTheSettingsAndEscapeClosesThemAndGivesTheFocusBack) {
    launch();
    SpectrumView view(*model);
    activate(&view);
    SymbolButton* button = view.settingsButton();
    button->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(KeyboardFocus::ringOwner(), button);

    key(Qt::Key_Return);
    ASSERT_TRUE(view.showingSettings());
    ASSERT_NE(view.popover(), nullptr);
    EXPECT_TRUE(view.popover()->isVisible());
    // Opened from the keyboard, the keys go on into the settings.
    QWidget* inside = QApplication::focusWidget();
    ASSERT_NE(inside, nullptr);
    EXPECT_TRUE(view.popover()->isAncestorOf(inside));
    EXPECT_EQ(KeyboardFocus::ringOwner(), inside);

    QTest::keyClick(inside && view.popover()->isAncestorOf(inside) ? inside : view.popover(),
                    Qt::Key_Escape);
    QCoreApplication::processEvents();
    EXPECT_FALSE(view.showingSettings());
    EXPECT_FALSE(view.popover()->isVisible());
    // The offscreen platform activates the popup as a window of its own; a desktop gives the
    // window back its activation when the popup goes.
    QApplication::setActiveWindow(&view);
    EXPECT_EQ(QApplication::focusWidget(), button);
    EXPECT_EQ(KeyboardFocus::ringOwner(), button);
}

// The sliders whose bindings round (the band count to a multiple of 4, the smoothing to a
// whole number) step by that unit, so no key is rounded back and the keys reach every value
// the pointer can set; every other slider moves on each key too, end to end.
TEST(KeyboardSettings, EveryKeyMovesASliderAndTheKeysReachWhatThePointerSets) {
    Held<SpectrumSettings> held;
    SpectrumSettingsView view(held.binding());
    view.resize(260, 900);
    activate(&view);
    auto focus = [&](const char* title) {
        MiniSlider* slider = view.slider(title);
        slider->setFocus(Qt::TabFocusReason);
        return slider;
    };

    struct Case {
        const char* slider;
        int start;
        std::vector<int> keys;
        int stored;
        const char* text;
    };
    const int right = Qt::Key_Right, left = Qt::Key_Left;
    const Case cases[] = {
        {"Band smoothing", 1, {right}, 2, "\u00b12"},
        {"Band smoothing", 1, {right, right, right, right}, 4, "\u00b14"},
        {"Band smoothing", 1, {left, left, left, left}, 0, "off"},
        {"Band smoothing", 3, {Qt::Key_Down}, 2, "\u00b12"},
        {"Bands", 64, {right}, 68, "68"},
        {"Bands", 72, {right}, 76, "76"},
        {"Bands", 80, {left}, 76, "76"},
        {"Bands", 72, {Qt::Key_PageUp}, 92, "92"},
        {"Bands", 70, {right}, 72, "72"}, // as the rack's knob leaves it: to the grid first
        {"Bands", 70, {left}, 68, "68"},
        {"Bands", 158, {right}, 160, "160"},
    };
    for (const Case& c : cases) {
        held.value = {};
        held.value.bandCount = c.slider == std::string("Bands") ? c.start : 72;
        held.value.neighbourSmoothing = c.slider == std::string("Bands") ? 1 : c.start;
        view.refresh();
        focus(c.slider);
        for (int k : c.keys)
            key(k);
        const int stored =
            c.slider == std::string("Bands") ? held.value.bandCount : held.value.neighbourSmoothing;
        EXPECT_EQ(stored, c.stored)
            << c.slider << " from " << c.start << " by " << c.keys.size() << " key(s)";
        EXPECT_EQ(view.valueText(c.slider).toStdString(), c.text)
            << c.slider << " from " << c.start;
    }

    // Each slider of the sheet, and whether its binding rounds what the pointer gives it.
    const std::pair<const char*, bool> sliders[] = {
        {"Glow", false},          {"Bar gap", false}, {"Height", false}, {"Bands", true},
        {"Band smoothing", true}, {"Tilt", false},    {"Top", false},    {"Bottom", false},
        {"Attack", false},        {"Release", false}, {"Hold", false},   {"Peak fall", false},
        {"Floor", false},         {"Ceiling", false},
    };
    for (const auto& [title, rounds] : sliders) {
        held.value = {};
        view.refresh();
        MiniSlider* slider = focus(title);
        ASSERT_TRUE(view.isRowShown(title)) << title;
        // What the keys reach, from each end to the other: every key moves it. (A 32-bit
        // field holds an end as the float nearest to it.)
        std::set<double> reached;
        for (const auto& [end, way, more] : {std::tuple{Qt::Key_Home, Qt::Key_Right, 1.0},
                                             std::tuple{Qt::Key_End, Qt::Key_Left, -1.0}}) {
            const double other = more > 0 ? slider->maximum() : slider->minimum();
            key(end);
            reached.insert(slider->value());
            for (int i = 0; i < 200 && std::abs(slider->value() - other) >
                                           1e-6 * std::max(1.0, std::abs(other));
                 ++i) {
                const double before = slider->value();
                key(way);
                if (!(more * (slider->value() - before) > 0)) {
                    ADD_FAILURE() << title << ": " << (more > 0 ? "Right" : "Left") << " from "
                                  << before << " leaves " << slider->value();
                    break;
                }
                reached.insert(slider->value());
            }
        }
        if (!rounds) continue;
        // What the pointer sets, at every point along the slider: the keys reach each of those
        // values, and no other.
        std::set<double> pointed;
        for (int x = 0; x < slider->width(); ++x) {
            press(slider, QPoint(x, slider->height() / 2));
            release(slider, QPoint(x, slider->height() / 2));
            pointed.insert(slider->value());
        }
        std::vector<double> missed;
        std::set_difference(pointed.begin(), pointed.end(), reached.begin(), reached.end(),
                            std::back_inserter(missed));
        EXPECT_EQ(reached, pointed)
            << title << ": the keys miss " << missed.size() << " values, the first "
            << (missed.empty() ? 0.0 : missed.front());
    }
    EXPECT_EQ(held.value.fftSize, 4096) << "the keys changed only their own sliders' fields";
}

// --- The rack ----------------------------------------------------------------------------------

TEST_F(KeyboardPanel, TheRackControlsShowWhileTheKeyboardWorksInADeviceAndActFromIt) {
    makeModel();
    model->setFxChain({FXDeviceSettings(FXDeviceKind::delay), FXDeviceSettings(FXDeviceKind::eq)});
    RackView rack(*model);
    rack.resize(802, rack.sizeHint().height());
    activate(&rack);
    RackEars* first = rack.panels()[0];
    RackEars* second = rack.panels()[1];
    ASSERT_FALSE(first->showsControls());

    QAbstractButton* power = first->controlButton(RackEars::Control::power);
    power->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(first->showsControls());
    EXPECT_FALSE(second->showsControls());
    EXPECT_TRUE(accessible(power)->state().checked); // the device processes

    key(Qt::Key_Return);
    EXPECT_FALSE(model->fxChain()[0].enabled);
    EXPECT_FALSE(accessible(power)->state().checked);
    key(Qt::Key_Space);
    EXPECT_TRUE(model->fxChain()[0].enabled);

    // The next control inside the device keeps them shown; one in the next device moves them.
    key(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), first->controlButton(RackEars::Control::up));
    second->controlButton(RackEars::Control::down)->setFocus(Qt::TabFocusReason);
    EXPECT_FALSE(first->showsControls());
    EXPECT_TRUE(second->showsControls());
    key(Qt::Key_Space);
    EXPECT_EQ(model->fxChain()[0].kind, FXDeviceKind::delay); // the last one stays put
    second->controlButton(RackEars::Control::up)->setFocus(Qt::TabFocusReason);
    key(Qt::Key_Return);
    EXPECT_EQ(model->fxChain()[0].kind, FXDeviceKind::eq);

    // The add menu shows while the keyboard is on it.
    EXPECT_EQ(rack.addButtonOpacity(), 0);
    rack.addButton()->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(rack.addButtonTakesClicks());
    EXPECT_FALSE(first->showsControls());
    EXPECT_FALSE(second->showsControls());
}

// Where the keys go when a device is added from the add menu, by the keyboard or the pointer:
// a device added from the keyboard takes them on its own first control, so the next key acts
// on it and nothing else; a pointer's add leaves them where they were unless the rack filled,
// when they go to the new device as well, without the ring.
TEST_F(KeyboardPanel, ADeviceAddedByKeysOrFillingTheRackTakesTheKeysOnItsOwnFirstControl) {
    using K = FXDeviceKind;
    struct Case {
        std::vector<K> before;
        int entry; // of the menu: reverb, delay, EQ, analyser
        bool byKeys;
        const char* heard; // the new device's first control, as a screen reader names it
    };
    const Case cases[] = {
        {{K::reverb, K::delay, K::eq}, 3, true, "Close"}, // the fourth: the add button goes
        {{K::reverb, K::delay, K::eq}, 1, true, "Time"},
        {{K::reverb}, 2, true, "Close"}, // room left
        {{}, 0, true, "Bypass"},
        {{K::reverb, K::delay, K::eq}, 3, false, "Close"},
        {{K::reverb}, 1, false, nullptr},
    };
    for (const Case& c : cases) {
        const std::string name = std::to_string(c.before.size()) + " + " + std::to_string(c.entry) +
                                 (c.byKeys ? " by keys" : " by the pointer");
        makeModel();
        std::vector<FXDeviceSettings> chain;
        for (K kind : c.before)
            chain.emplace_back(kind);
        model->setFxChain(chain);
        RackView rack(*model);
        rack.resize(802, rack.sizeHint().height());
        activate(&rack);
        QMenu* menu = rack.addMenu();
        QAbstractButton* add = static_cast<QAbstractButton*>(rack.addButton());
        if (c.byKeys) {
            add->setFocus(Qt::TabFocusReason);
            key(Qt::Key_Return);
            ASSERT_TRUE(menu->isVisible()) << name;
            for (int i = 0; i <= c.entry; ++i)
                QTest::keyClick(menu, Qt::Key_Down);
            QTest::keyClick(menu, Qt::Key_Return);
        } else {
            // The pointer comes over the header, where the add button shows.
            QEnterEvent enter(QPointF(5, 5), QPointF(5, 5),
                              rack.header()->mapToGlobal(QPointF(5, 5)));
            QApplication::sendEvent(rack.header(), &enter);
            QTest::mouseClick(add, Qt::LeftButton, Qt::NoModifier, add->rect().center());
            ASSERT_TRUE(menu->isVisible()) << name;
            const QRect item = menu->actionGeometry(menu->actions()[c.entry]);
            QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, item.center());
        }
        QCoreApplication::processEvents();
        QApplication::setActiveWindow(&rack); // as a desktop does when the menu goes
        QCoreApplication::processEvents();
        ASSERT_EQ(model->fxChain().size(), c.before.size() + 1) << name;
        ASSERT_EQ(model->fxChain().back().kind,
                  kAllFXDeviceKinds[static_cast<std::size_t>(c.entry)])
            << name;
        const bool full = model->fxChain().size() == 4;

        RackEars* added = rack.panels().back();
        const std::vector<QWidget*> own = KeyboardFocus::readingOrder(added->content());
        ASSERT_FALSE(own.empty()) << name;
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr) << name;
        if (c.byKeys || full) {
            EXPECT_EQ(focus, own.front()) << name << ": " << focus->metaObject()->className()
                                          << " \"" << accessibleName(focus).toStdString() << "\"";
            EXPECT_EQ(KeyboardFocus::ringOwner(), c.byKeys ? own.front() : nullptr) << name;
            EXPECT_EQ(accessibleName(focus).toStdString(), c.heard) << name;
        } else {
            EXPECT_EQ(focus, add) << name;
            EXPECT_EQ(KeyboardFocus::ringOwner(), nullptr) << name;
        }

        // The next key changes nothing of the devices that were there.
        const std::vector<FXDeviceSettings> withNew = model->fxChain();
        key(Qt::Key_Return);
        QCoreApplication::processEvents();
        if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
        ASSERT_EQ(model->fxChain().size(), withNew.size()) << name;
        for (std::size_t i = 0; i < c.before.size(); ++i) {
            EXPECT_TRUE(model->fxChain()[i].enabled) << name << ": device " << i << " switched off";
            EXPECT_TRUE(model->fxChain()[i] == withNew[i]) << name << ": device " << i;
        }
    }
}

// The rack's knobs over whole numbers or steps (the reverb's algorithm and tap count, its EQ
// and gate switches, the analyser's band count) step by one of them, so no key is rounded back
// and the keys reach every value the pointer can set; accessibility clients step them alike.
TEST_F(KeyboardPanel, EveryKeyMovesASteppedRackKnobAndTheKeysReachWhatThePointerSets) {
    makeModel();
    auto reverb = [](FXEditPage page) {
        FXDeviceSettings d(FXDeviceKind::reverb);
        d.editPage = page;
        return d;
    };
    model->setFxChain({reverb(FXEditPage::reverb), reverb(FXEditPage::eq), reverb(FXEditPage::gate),
                       FXDeviceSettings(FXDeviceKind::analyzer)});
    RackView rack(*model);
    rack.resize(802, rack.sizeHint().height());
    activate(&rack);
    auto programmerKnob = [&](std::size_t device, const char* name) {
        return rack.panels()[device]->findChild<Knob*>(name);
    };
    auto editReverb = [&](std::size_t device, const std::function<void(FXParameters&)>& edit) {
        std::vector<FXDeviceSettings> chain = model->fxChain();
        edit(chain[device].reverb);
        model->setFxChain(chain);
    };

    // Each stepped knob, its stored value as a whole number, its ends and its step as
    // accessibility clients are told it, in percent of the travel.
    struct Stepped {
        const char* name;
        Knob* knob;
        std::function<int()> stored;
        std::function<void(int)> store;
        int minimum, maximum;
        double step;
    };
    const Stepped knobs[] = {
        {"Algorithm", programmerKnob(0, "left:algorithm"),
         [&] { return static_cast<int>(rawValue(model->fxChain()[0].reverb.algorithm)); },
         [&](int v) {
             editReverb(0, [v](FXParameters& p) {
                 p.algorithm = allReverbAlgorithms[static_cast<std::size_t>(v)];
             });
         },
         0, 8, 12.5},
        {"Tap Count", programmerKnob(0, "right:taps"),
         [&] { return model->fxChain()[0].reverb.tapCount; },
         [&](int v) { editReverb(0, [v](FXParameters& p) { p.tapCount = v; }); }, 1, 16,
         100.0 / 15},
        {"EQ Enable", programmerKnob(1, "left:eqenable"),
         [&] { return static_cast<int>(model->fxChain()[1].reverb.eqEnabled); },
         [&](int v) { editReverb(1, [v](FXParameters& p) { p.eqEnabled = v != 0; }); }, 0, 1,
         100},
        {"Gate Enable", programmerKnob(2, "left:gateenable"),
         [&] { return static_cast<int>(model->fxChain()[2].reverb.gateEnabled); },
         [&](int v) { editReverb(2, [v](FXParameters& p) { p.gateEnabled = v != 0; }); }, 0, 1,
         100},
        {"Bands", static_cast<SpectrumDeviceView*>(rack.panels()[3])->knob(4)->knob(),
         [&] { return model->spectrumSettings().bandCount; },
         [&](int v) {
             SpectrumSettings s = model->spectrumSettings();
             s.bandCount = v;
             model->setSpectrumSettings(s);
         },
         12, 120, 100.0 / 108},
    };
    for (const Stepped& k : knobs)
        ASSERT_NE(k.knob, nullptr) << k.name;
    auto find = [&](const std::string& name) -> const Stepped* {
        for (const Stepped& k : knobs)
            if (name == k.name) return &k;
        return nullptr;
    };

    struct Case {
        const char* knob;
        int start;
        std::vector<int> keys;
        int stored;
    };
    const int right = Qt::Key_Right, left = Qt::Key_Left, up = Qt::Key_Up, down = Qt::Key_Down;
    const Case cases[] = {
        {"Algorithm", 3, {right}, 4},
        {"Algorithm", 3, {left}, 2},
        {"Algorithm", 3, {up, up}, 5},
        {"Algorithm", 3, {down}, 2},
        {"Algorithm", 0, {Qt::Key_PageUp}, 5},
        {"Algorithm", 8, {right}, 8},
        {"Tap Count", 6, {right}, 7},
        {"Tap Count", 6, {left}, 5},
        {"Tap Count", 8, {up}, 9},
        {"Tap Count", 8, {down}, 7}, // its position reads a hair above its step
        {"Tap Count", 16, {Qt::Key_PageDown}, 11},
        {"Tap Count", 1, {left}, 1},
        {"EQ Enable", 0, {right}, 1},
        {"EQ Enable", 1, {left}, 0},
        {"EQ Enable", 0, {Qt::Key_PageUp}, 1},
        {"Gate Enable", 0, {up}, 1},
        {"Gate Enable", 1, {down}, 0},
        {"Bands", 12, {right}, 13},
        {"Bands", 40, {right}, 41}, // one whose step 32-bit arithmetic puts a hair below it
        {"Bands", 41, {left}, 40},
        {"Bands", 66, {left, left}, 64},
        {"Bands", 66, {Qt::Key_PageUp}, 71},
        {"Bands", 120, {left}, 119},
    };
    for (const Case& c : cases) {
        const Stepped* k = find(c.knob);
        ASSERT_NE(k, nullptr) << c.knob;
        k->store(c.start);
        k->knob->setFocus(Qt::TabFocusReason);
        for (int each : c.keys)
            key(each);
        EXPECT_EQ(k->stored(), c.stored)
            << c.knob << " from " << c.start << " by " << c.keys.size() << " key(s)";
    }

    for (const Stepped& k : knobs) {
        // Accessibility clients are told a step of one unit and move it by one.
        k.store(k.minimum);
        QAccessibleValueInterface* value = accessible(k.knob)->valueInterface();
        ASSERT_NE(value, nullptr) << k.name;
        EXPECT_NEAR(value->minimumStepSize().toDouble(), k.step, 1e-9) << k.name;
        accessibleAction(k.knob, QAccessibleActionInterface::increaseAction());
        EXPECT_EQ(k.stored(), k.minimum + 1) << k.name << ": Increase";
        accessibleAction(k.knob, QAccessibleActionInterface::decreaseAction());
        EXPECT_EQ(k.stored(), k.minimum) << k.name << ": Decrease";

        // What the keys reach, from each end to the other: every key moves it.
        k.knob->setFocus(Qt::TabFocusReason);
        std::set<int> reached;
        for (const auto& [end, way, more] : {std::tuple{Qt::Key_Home, Qt::Key_Right, 1},
                                             std::tuple{Qt::Key_End, Qt::Key_Left, -1}}) {
            const int other = more > 0 ? k.maximum : k.minimum;
            key(end);
            reached.insert(k.stored());
            for (int i = 0; i < 200 && k.stored() != other; ++i) {
                const int before = k.stored();
                key(way);
                if (!(more * (k.stored() - before) > 0)) {
                    ADD_FAILURE() << k.name << ": " << (more > 0 ? "Right" : "Left") << " from "
                                  << before << " leaves " << k.stored();
                    break;
                }
                reached.insert(k.stored());
            }
        }
        // What the pointer sets, dragging from the bottom of the travel past the top, finely
        // and coarsely: the keys reach each of those values, and no other.
        std::set<int> pointed;
        for (const auto& [modifiers, points] :
             {std::pair{Qt::ShiftModifier, 620}, std::pair{Qt::NoModifier, 170}}) {
            k.store(k.minimum);
            const QPoint centre = k.knob->disc().center().toPoint();
            press(k.knob, centre);
            for (int dy = 0; dy <= points; ++dy) {
                moveTo(k.knob, centre - QPoint(0, dy), modifiers);
                pointed.insert(k.stored());
            }
            release(k.knob, centre - QPoint(0, points));
        }
        std::vector<int> missed;
        std::set_difference(pointed.begin(), pointed.end(), reached.begin(), reached.end(),
                            std::back_inserter(missed));
        EXPECT_EQ(reached, pointed)
            << k.name << ": the keys miss " << missed.size() << " values, the first "
            << (missed.empty() ? 0 : missed.front());
    }
}

// --- The whole window --------------------------------------------------------------------------

class KeyboardWindow : public ModelFixture {
public:
    ~KeyboardWindow() override { view.reset(); }

    ContentView& show() {
        WindowServices services{scheduler, {}, [] { return std::optional<double>(1000); }, true};
        view = std::make_unique<ContentView>(*model, services);
        view->setAttribute(Qt::WA_DontShowOnScreen);
        view->resize(802, 900);
        activate(view.get());
        world.drain();
        QCoreApplication::processEvents();
        return *view;
    }

    // Every control Tab reaches from `first`, once round.
    std::vector<QWidget*> tabRound(QWidget* first, bool forward = true) {
        first->setFocus(Qt::TabFocusReason);
        std::vector<QWidget*> seen{first};
        for (int i = 0; i < 500; ++i) {
            key(forward ? Qt::Key_Tab : Qt::Key_Backtab);
            QWidget* now = QApplication::focusWidget();
            if (now == first) break;
            seen.push_back(now);
        }
        return seen;
    }

    std::unique_ptr<ContentView> view;
};

TEST_F(KeyboardWindow, TabMovesThroughEveryControlInReadingOrderAndShiftTabBack) {
    world.addLoopback();
    addInterface("Studio", 3); // the System source and three mono inputs
    makeModel();
    ContentView& v = show();
    model->setFxChain({FXDeviceSettings(FXDeviceKind::reverb),
                       FXDeviceSettings(FXDeviceKind::delay), FXDeviceSettings(FXDeviceKind::eq),
                       FXDeviceSettings(FXDeviceKind::analyzer)});
    QCoreApplication::processEvents();
    ASSERT_EQ(model->sources().size(), 4u);
    auto* spectrum = qobject_cast<SpectrumView*>(v.spectrumSlot());
    ASSERT_NE(spectrum, nullptr);
    auto* rack = qobject_cast<RackView*>(v.rack());
    ASSERT_EQ(rack->panels().size(), 4u);

    std::vector<QWidget*> expected;
    SourceBar* bar = v.sourceBar();
    for (QWidget* w :
         {static_cast<QWidget*>(bar->routeHereButton()), static_cast<QWidget*>(bar->safetyPill()),
          static_cast<QWidget*>(bar->systemOutputPicker()),
          static_cast<QWidget*>(bar->devicePicker())})
        if (w->isVisible()) expected.push_back(w);
    for (QWidget* w : {static_cast<QWidget*>(spectrum->pairChip(0)),
                       static_cast<QWidget*>(spectrum->pairChip(1)),
                       static_cast<QWidget*>(spectrum->settingsButton()),
                       static_cast<QWidget*>(spectrum->foldButton()),
                       static_cast<QWidget*>(spectrum->hideButton())})
        expected.push_back(w);
    for (SourceStrip* s : v.stripRow()->sourceStrips()) {
        expected.push_back(s->fader());
        if (s->panSlider()) expected.push_back(s->panSlider());
        expected.push_back(s->muteChip());
        expected.push_back(s->fxKnob());
        for (ToggleChip* chip : s->sendChips())
            expected.push_back(chip);
    }
    for (ChannelStrip* s : v.stripRow()->pairStrips())
        for (QWidget* w :
             {static_cast<QWidget*>(s->fader()), static_cast<QWidget*>(s->muteChip()),
              static_cast<QWidget*>(s->sendKnob()), static_cast<QWidget*>(s->returnKnob()),
              static_cast<QWidget*>(s->dryKnob()), static_cast<QWidget*>(s->spectrumChip())})
            expected.push_back(w);

    const std::vector<QWidget*> round = tabRound(expected.front());
    ASSERT_GE(round.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(round[i], expected[i]) << i << " " << round[i]->metaObject()->className() << " "
                                         << round[i]->accessibleName().toStdString();

    // Each device then: its frame's power, up, down and remove, then its own controls, before
    // the next device.
    std::size_t at = expected.size();
    for (RackEars* panel : rack->panels()) {
        for (auto c : {RackEars::Control::power, RackEars::Control::up, RackEars::Control::down,
                       RackEars::Control::remove}) {
            ASSERT_LT(at, round.size());
            EXPECT_EQ(round[at++], panel->controlButton(c)) << panel->title().toStdString();
        }
        std::size_t inside = 0;
        while (at < round.size() && panel->content()->isAncestorOf(round[at]))
            ++at, ++inside;
        EXPECT_GT(inside, 0u) << panel->title().toStdString();
    }
    // The footer closes the round (its button, while it may be pressed).
    for (; at < round.size(); ++at)
        EXPECT_TRUE(v.footer()->isAncestorOf(round[at])) << at;

    // Shift+Tab walks the same round backwards.
    std::vector<QWidget*> back = tabRound(round.front(), false);
    ASSERT_EQ(back.size(), round.size());
    for (std::size_t i = 1; i < round.size(); ++i)
        EXPECT_EQ(back[i], round[round.size() - i]) << i;
}

TEST_F(KeyboardWindow, AStripOutOfViewScrollsIntoViewWhenTheKeyboardReachesIt) {
    world.addLoopback();
    addInterface("Octo", 7); // eight sources: the row is wider than the window
    makeModel();
    ContentView& v = show();
    ASSERT_EQ(model->sources().size(), 8u);
    QScrollBar* bar = v.stripArea()->horizontalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    ASSERT_EQ(bar->value(), 0);

    // Back from the rack, whose Tab order the row's own scrolling never sees.
    model->setFxChain({FXDeviceSettings(FXDeviceKind::delay)});
    QCoreApplication::processEvents();
    auto* rack = qobject_cast<RackView*>(v.rack());
    ASSERT_EQ(rack->panels().size(), 1u);
    ChannelStrip* last = v.stripRow()->pairStrips().back();
    rack->addButton()->setFocus(Qt::TabFocusReason);
    key(Qt::Key_Backtab);
    ASSERT_EQ(QApplication::focusWidget(), last->spectrumChip());
    EXPECT_GT(bar->value(), 0);
    const QRect shown = v.stripArea()->viewport()->rect();
    const QRect chip(last->spectrumChip()->mapTo(v.stripArea()->viewport(), QPoint(0, 0)),
                     last->spectrumChip()->size());
    EXPECT_TRUE(shown.contains(chip));

    // A click never scrolls.
    bar->setValue(0);
    SourceStrip* first = v.stripRow()->sourceStrips().front();
    QTest::mouseClick(first->muteChip(), Qt::LeftButton, Qt::NoModifier,
                      first->muteChip()->rect().center());
    EXPECT_EQ(bar->value(), 0);
}

// Lets the event loop run until it waits for input, as a desktop's does between two keys.
void settle() {
    QEventLoop loop;
    QTimer::singleShot(50, &loop, &QEventLoop::quit);
    loop.exec();
}

// A device added from the keyboard at the foot of a long window brings its focused control
// into view once the rack and the column have taken their new heights, as Tab does.
TEST_F(KeyboardWindow, ADeviceAddedFromTheKeysScrollsItsFocusedControlIntoView) {
    world.addLoopback();
    addInterface("Studio", 3);
    makeModel();
    ContentView& v = show();
    auto* rack = qobject_cast<RackView*>(v.rack());
    ASSERT_NE(rack, nullptr);
    QScrollArea* area = v.scrollArea();
    for (int entry : {2, 3}) { // EQ5, SA1
        const std::string name = entry == 2 ? "EQ5" : "SA1";
        model->setFxChain(
            {FXDeviceSettings(FXDeviceKind::reverb), FXDeviceSettings(FXDeviceKind::delay)});
        QApplication::setActiveWindow(&v);
        settle();
        area->verticalScrollBar()->setValue(0);
        rack->addButton()->setFocus(Qt::TabFocusReason);
        key(Qt::Key_Return);
        QMenu* menu = rack->addMenu();
        ASSERT_TRUE(menu->isVisible()) << name;
        for (int i = 0; i <= entry; ++i)
            QTest::keyClick(menu, Qt::Key_Down);
        // A desktop keeps the window active under its menu: the new device takes the focus
        // at once, before the rack and the column have laid it out.
        QApplication::setActiveWindow(&v);
        QTest::keyClick(menu, Qt::Key_Return);
        settle();

        ASSERT_EQ(rack->panels().size(), 3u) << name;
        // The window's own focus: the offscreen platform may take the activation away with
        // the menu.
        QWidget* focus = v.focusWidget();
        ASSERT_NE(focus, nullptr) << name;
        ASSERT_TRUE(rack->panels().back()->content()->isAncestorOf(focus)) << name;
        const QRect shown = area->viewport()->rect();
        const QRect control(focus->mapTo(area->viewport(), QPoint(0, 0)), focus->size());
        EXPECT_TRUE(shown.contains(control))
            << name << ": \"" << accessibleName(focus).toStdString() << "\" at y " << control.top()
            << " to " << control.bottom() << ", the view " << shown.top() << " to "
            << shown.bottom() << ", scrolled " << area->verticalScrollBar()->value() << " of "
            << area->verticalScrollBar()->maximum();
    }
}

} // namespace
} // namespace vessik::testing
