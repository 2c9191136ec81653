#include "App/MeterModel.hpp"
#include "UI/Controls/ChannelStrip.hpp"
#include "UI/Controls/ControlGeometry.hpp"
#include "UI/Controls/Fader.hpp"
#include "UI/Controls/Knob.hpp"
#include "UI/Controls/MeterViews.hpp"
#include "UI/Controls/PanSlider.hpp"
#include "UI/Controls/SourceStrip.hpp"
#include "UI/Foundation/Accessibility.hpp"
#include "UI/Foundation/BindingSupport.hpp"
#include "UI/Foundation/ToggleChip.hpp"
#include "UI/Support/WidgetTesting.hpp"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <gtest/gtest.h>
#include <vector>

namespace vessik::testing {
namespace {

// What clients see of one element: its role, name and value.
struct Element {
    QAccessible::Role role;
    QString name, value;
    bool checkable = false, checked = false;
};

std::vector<Element> elements(QAccessibleInterface* group) {
    std::vector<Element> found;
    for (int i = 0; i < group->childCount(); ++i) {
        QAccessibleInterface* child = group->child(i);
        const QAccessible::State state = child->state();
        found.push_back({child->role(), child->text(QAccessible::Name), child->text(QAccessible::Value),
                         static_cast<bool>(state.checkable), static_cast<bool>(state.checked)});
    }
    return found;
}

const Element* named(const std::vector<Element>& all, const QString& name) {
    for (const auto& e : all)
        if (e.name == name) return &e;
    return nullptr;
}

// The events posted to clients while a test runs.
struct Posted {
    QAccessible::Event type;
    QObject* object;
    QString value;
};
std::vector<Posted>& posted() {
    static std::vector<Posted> events;
    return events;
}
void record(QAccessibleEvent& event) {
    Posted p{event.type(), event.object(), {}};
    if (event.type() == QAccessible::ValueChanged)
        p.value = static_cast<QAccessibleValueChangeEvent&>(event).value().toString();
    posted().push_back(p);
}

class StripAccessibility : public ::testing::Test {
protected:
    void SetUp() override {
        posted().clear();
        Accessibility::setListener(record);
    }
    void TearDown() override { Accessibility::setListener({}); }

    std::vector<Posted> valueChanges(QObject* object) const {
        std::vector<Posted> found;
        for (const auto& p : posted())
            if (p.type == QAccessible::ValueChanged && p.object == object) found.push_back(p);
        return found;
    }

    MeterModel meters;
    MixerSource mono{"dev#0", "Guitar", "Studio Interface", "dev", 0, 1};
    const std::vector<QString> labels{"1\u20132", "3\u20134"};
};

// Each strip is a group named by its title holding its controls, the texts it shows and
// its meters, each with a name and a value, and its chips as switches with their state.
TEST_F(StripAccessibility, EachStripIsANamedGroupOfItsControlsTextsAndMeters) {
    SourceSettings source;
    source.muted = true;
    source.gainDB = -7.5f;
    source.sends = {true, false};
    SourceStrip input(mono, meters, 0, 80, referenceBinding(source), labels);
    QAccessibleInterface* group = accessible(&input);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->role(), QAccessible::Grouping);
    EXPECT_EQ(group->text(QAccessible::Name), "Guitar");
    const auto in = elements(group);
    ASSERT_GE(in.size(), 2u);
    EXPECT_EQ(in[0].name, "MUTED"); // the header first: the reason, then the name
    EXPECT_EQ(in[1].name, "Guitar");
    EXPECT_EQ(in[0].role, QAccessible::StaticText);
    struct Expected {
        const char* name;
        const char* value; // nullptr: any
        QAccessible::Role role;
    };
    for (const Expected e : {Expected{"Gain", "-7.5", QAccessible::StaticText},
                             Expected{"Fader", nullptr, QAccessible::Slider},
                             Expected{"Pan", "centre", QAccessible::Slider},
                             Expected{"FX", "0 percent", QAccessible::Dial},
                             Expected{"Level", "silent", QAccessible::Indicator}}) {
        const Element* found = named(in, e.name);
        ASSERT_NE(found, nullptr) << e.name;
        EXPECT_EQ(found->role, e.role) << e.name;
        if (e.value) {
            EXPECT_EQ(found->value, e.value) << e.name;
        }
    }
    struct Switch {
        QString name;
        bool checked;
    };
    for (const Switch& s : {Switch{"MUTE", true}, Switch{labels[0], true}, Switch{labels[1], false}}) {
        const Element* chip = named(in, s.name);
        ASSERT_NE(chip, nullptr) << s.name.toStdString();
        EXPECT_TRUE(chip->checkable) << s.name.toStdString();
        EXPECT_EQ(chip->checked, s.checked) << s.name.toStdString();
    }

    PairSettings pair;
    pair.gainDB = 4.2f;
    ChannelStrip output("MAIN OUT", "1\u20132", meters, 0, 104, referenceBinding(pair));
    QAccessibleInterface* outGroup = accessible(&output);
    EXPECT_EQ(outGroup->role(), QAccessible::Grouping);
    EXPECT_EQ(outGroup->text(QAccessible::Name), "MAIN OUT");
    const auto out = elements(outGroup);
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(out[0].name, "MAIN OUT");
    EXPECT_EQ(out[1].name, "1\u20132");
    for (const Expected e : {Expected{"Gain", "+4.2 dB", QAccessible::StaticText},
                             Expected{"CLIP", "not clipping", QAccessible::Indicator},
                             Expected{"Output level", "left silent, right silent", QAccessible::Indicator},
                             Expected{"SEND", "0 percent", QAccessible::Dial},
                             Expected{"RET", "100 percent", QAccessible::Dial},
                             Expected{"DRY", "100 percent", QAccessible::Dial}}) {
        const Element* found = named(out, e.name);
        ASSERT_NE(found, nullptr) << e.name;
        EXPECT_EQ(found->role, e.role) << e.name;
        EXPECT_EQ(found->value, e.value) << e.name;
    }
    for (const Switch& s : {Switch{"MUTE", false}, Switch{"SPEC", true}}) {
        const Element* chip = named(out, s.name);
        ASSERT_NE(chip, nullptr) << s.name.toStdString();
        EXPECT_TRUE(chip->checkable);
        EXPECT_EQ(chip->checked, s.checked) << s.name.toStdString();
    }
}

// A value change is told to clients whatever made it: a drag, an accessibility action, or
// a change elsewhere that the strip is refreshed for; a chip shows its new state.
TEST_F(StripAccessibility, EveryValueChangeIsToldByWhateverMeansItCame) {
    SourceSettings source;
    source.muted = false;
    source.gainDB = 0;
    SourceStrip strip(mono, meters, 0, 80, referenceBinding(source), labels);
    Fader* fader = strip.fader();

    const QPoint at = contentPoint(fader, {15, 74});
    drag(fader, at, at + QPoint(0, -20));
    ASSERT_FALSE(valueChanges(fader).empty());
    EXPECT_EQ(valueChanges(fader).back().value, accessibleValue(fader));

    posted().clear();
    accessibleAction(fader, QAccessibleActionInterface::decreaseAction());
    ASSERT_EQ(valueChanges(fader).size(), 1u);
    EXPECT_EQ(valueChanges(fader).back().value, accessibleValue(fader));

    // Changes made elsewhere (the model, a loaded file), then the strip refreshed.
    struct Elsewhere {
        const char* what;
        std::function<void()> change;
        QObject* control;
    };
    const Elsewhere cases[] = {
        {"gain", [&] { source.gainDB = -20; }, fader},
        {"pan", [&] { source.pan = -0.5f; }, strip.panSlider()},
        {"effects send", [&] { source.fxSend = 0.4f; }, strip.fxKnob()},
    };
    for (const auto& c : cases) {
        posted().clear();
        c.change();
        strip.refresh();
        ASSERT_EQ(valueChanges(c.control).size(), 1u) << c.what;
        EXPECT_EQ(valueChanges(c.control).back().value, accessibleValue(static_cast<QWidget*>(c.control)))
            << c.what;
        strip.refresh(); // nothing new: nothing told
        EXPECT_EQ(valueChanges(c.control).size(), 1u) << c.what;
    }

    posted().clear();
    const QPoint centre = ControlGeometry::contentRect(strip.muteChip()).center().toPoint();
    drag(strip.muteChip(), centre, centre);
    EXPECT_TRUE(source.muted);
    EXPECT_TRUE(accessible(strip.muteChip())->state().checked);

    posted().clear();
    source.sends[1] = false; // elsewhere
    strip.refresh();
    EXPECT_FALSE(accessible(strip.sendChips()[1])->state().checked);
}

} // namespace
} // namespace vessik::testing
