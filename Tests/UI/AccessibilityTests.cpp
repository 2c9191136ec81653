/*
 * Checks what the mixer strips, their controls, the rack's switches and the analyser's sliders
 * offer to assistive technology, and that changes to them are announced. The tests read roles,
 * names, values and states through Qt's QAccessible interfaces. The two fixtures also install
 * record as the Accessibility listener, which appends events to the single list that posted()
 * returns. Because that list is shared, it is cleared before an action whose events are counted
 * exactly. Settings sit behind bindings, so a test can alter them directly and then refresh the
 * widget, imitating a change made elsewhere.
 */
#include "App/MeterModel.hpp"
#include "App/Support/ModelFixture.hpp"
#include "UI/Controls/ChannelStrip.hpp"
#include "UI/Controls/ControlGeometry.hpp"
#include "UI/Controls/Fader.hpp"
#include "UI/Controls/Knob.hpp"
#include "UI/Controls/MeterViews.hpp"
#include "UI/Controls/MiniControls.hpp"
#include "UI/Controls/PanSlider.hpp"
#include "UI/Controls/SourceStrip.hpp"
#include "UI/Foundation/Accessibility.hpp"
#include "UI/Foundation/BindingSupport.hpp"
#include "UI/Foundation/ToggleChip.hpp"
#include "UI/Rack/RackEars.hpp"
#include "UI/Rack/RackView.hpp"
#include "UI/Spectrum/SpectrumSettingsView.hpp"
#include "UI/Support/WidgetTesting.hpp"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QTest>
#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace vessik::testing {
namespace {

// What clients see of one element: its role, name and value.
struct Element {
    QAccessible::Role role;
    QString name, value;
    bool checkable = false, checked = false;
};

// Takes only the direct children, in child order, so a test can check by index what a reader meets
// first. The group must not be null.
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

// Returns a pointer into the vector passed in, so the caller has to keep that vector alive and
// unchanged while using it. With duplicate names the first one wins; with no match the result is
// null.
const Element* named(const std::vector<Element>& all, const QString& name) {
    for (const auto& e : all)
        if (e.name == name) return &e;
    return nullptr;
}

// The events posted to clients while a test runs.
struct Posted {
    QAccessible::Event type;
    // Used for identity only: tests compare this pointer with a widget they hold.
    QObject* object;
    // Stays empty for state changes; record fills it only for value changes.
    QString value;
};
// A function-local static, because record is a plain function with nowhere else to put its events.
// It outlives each test, so the fixtures empty it in SetUp.
std::vector<Posted>& posted() {
    static std::vector<Posted> events;
    return events;
}
// The event's type is tested before each downcast, since it tells which event subclass was passed.
// changedStates() marks which states changed, not what they are now, so an uncheck is recorded as
// well as a check.
void record(QAccessibleEvent& event) {
    // Of the state changes, only those of the checked state.
    if (event.type() == QAccessible::StateChanged &&
        !static_cast<QAccessibleStateChangeEvent&>(event).changedStates().checked)
        return;
    Posted p{event.type(), event.object(), {}};
    // Keeps the announced value as text, so it can be compared directly with what accessibleValue
    // reports for the control.
    if (event.type() == QAccessible::ValueChanged)
        p.value = static_cast<QAccessibleValueChangeEvent&>(event).value().toString();
    posted().push_back(p);
}
// How many times clients were told of a new checked state of `object`.
int checkedChanges(QObject* object) {
    return static_cast<int>(
        std::count_if(posted().begin(), posted().end(), [object](const Posted& p) {
            // The type alone is enough here, as record has already dropped state changes that
            // don't touch the checked state. The count doesn't tell the direction, so the tests
            // read the new state from the element too.
            return p.type == QAccessible::StateChanged && p.object == object;
        }));
}

// Collects events around strips built on a shared meter model, source and pair of labels. Each
// test supplies its own settings.
class StripAccessibility : public ::testing::Test {
protected:
    void SetUp() override {
        posted().clear();
        Accessibility::setListener(record);
    }
    // An empty listener replaces record, so widgets used by later tests don't add to the list.
    void TearDown() override { Accessibility::setListener({}); }

    // Returns copies, so the result stays usable after posted() is cleared. Events from other
    // controls are left out, which matters because one refresh may touch several.
    std::vector<Posted> valueChanges(QObject* object) const {
        std::vector<Posted> found;
        for (const auto& p : posted())
            if (p.type == QAccessible::ValueChanged && p.object == object) found.push_back(p);
        return found;
    }

    MeterModel meters;
    MixerSource mono{"dev#0", "Guitar", "Studio Interface", "dev", 0, 1};
    // Names of the send chips, in the same order as the entries of SourceSettings::sends.
    const std::vector<QString> labels{"1\u20132", "3\u20134"};
};

// Each strip is a group named by its title holding its controls, the texts it shows and
// its meters, each with a name and a value, and its chips as switches with their state.
TEST_F(StripAccessibility, EachStripIsANamedGroupOfItsControlsTextsAndMeters) {
    // Declared before the strip because the strip is bound to it by reference: locals are
    // destroyed in reverse order, so the settings outlive the widget.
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
    // Stops the test before the indexing below could run past the end of a shorter list.
    ASSERT_GE(in.size(), 2u);
    EXPECT_EQ(in[0].name, "MUTED"); // the header first: the reason, then the name
    EXPECT_EQ(in[1].name, "Guitar");
    EXPECT_EQ(in[0].role, QAccessible::StaticText);
    struct Expected {
        const char* name;
        const char* value; // nullptr: any
        QAccessible::Role role;
    };
    // The gain text follows from gainDB = -7.5. The fader's value is left open here; only its
    // presence and role are checked.
    for (const Expected e : {Expected{"Gain", "-7.5", QAccessible::StaticText},
                             Expected{"Fader", nullptr, QAccessible::Slider},
                             Expected{"Pan", "centre", QAccessible::Slider},
                             Expected{"FX", "0 percent", QAccessible::Dial},
                             Expected{"Level", "silent", QAccessible::Indicator}}) {
        const Element* found = named(in, e.name);
        ASSERT_NE(found, nullptr) << e.name;
        EXPECT_EQ(found->role, e.role) << e.name;
        // A null value must not reach the comparison, as it stands for "any" rather than for an
        // empty text.
        if (e.value) {
            EXPECT_EQ(found->value, e.value) << e.name;
        }
    }
    struct Switch {
        QString name;
        bool checked;
    };
    // The expected states mirror the settings above: muted is true, and sends {true, false} checks
    // the first label's chip and not the second's.
    for (const Switch& s : {Switch{"MUTE", true}, Switch{labels[0], true}, Switch{labels[1], false}}) {
        const Element* chip = named(in, s.name);
        ASSERT_NE(chip, nullptr) << s.name.toStdString();
        EXPECT_TRUE(chip->checkable) << s.name.toStdString();
        EXPECT_EQ(chip->checked, s.checked) << s.name.toStdString();
    }

    PairSettings pair;
    // Only the gain is set. The expected knob and switch states below are those of a PairSettings
    // otherwise left at its defaults.
    pair.gainDB = 4.2f;
    ChannelStrip output("MAIN OUT", "1\u20132", meters, 0, 104, referenceBinding(pair));
    QAccessibleInterface* outGroup = accessible(&output);
    EXPECT_EQ(outGroup->role(), QAccessible::Grouping);
    EXPECT_EQ(outGroup->text(QAccessible::Name), "MAIN OUT");
    const auto out = elements(outGroup);
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(out[0].name, "MAIN OUT");
    EXPECT_EQ(out[1].name, "1\u20132");
    // Positive gain carries an explicit sign, so 4.2 reads "+4.2 dB", and this strip adds the unit
    // that the source strip's "-7.5" lacks. The stereo meter is one element whose value names both
    // sides.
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
    // Set explicitly because the click on the mute chip further down has to turn this to true.
    source.muted = false;
    source.gainDB = 0;
    SourceStrip strip(mono, meters, 0, 80, referenceBinding(source), labels);
    Fader* fader = strip.fader();

    const QPoint at = contentPoint(fader, {15, 74});
    drag(fader, at, at + QPoint(0, -20));
    // A drag may announce several values on its way, so only the last one has to match where the
    // fader ended.
    ASSERT_FALSE(valueChanges(fader).empty());
    EXPECT_EQ(valueChanges(fader).back().value, accessibleValue(fader));

    posted().clear();
    accessibleAction(fader, QAccessibleActionInterface::decreaseAction());
    // Unlike the drag, a single step must be announced exactly once.
    ASSERT_EQ(valueChanges(fader).size(), 1u);
    EXPECT_EQ(valueChanges(fader).back().value, accessibleValue(fader));

    // Changes made elsewhere (the model, a loaded file), then the strip refreshed.
    struct Elsewhere {
        const char* what;
        // Writes straight into the settings, past the control, so the strip can't know of it until
        // refresh() is called.
        std::function<void()> change;
        QObject* control;
    };
    // The lambdas capture source by reference, so their edits reach the same object the strip is
    // bound to. The edits accumulate from case to case, but each case looks only at its own
    // control.
    const Elsewhere cases[] = {
        {"gain", [&] { source.gainDB = -20; }, fader},
        {"pan", [&] { source.pan = -0.5f; }, strip.panSlider()},
        {"effects send", [&] { source.fxSend = 0.4f; }, strip.fxKnob()},
    };
    for (const auto& c : cases) {
        posted().clear();
        c.change();
        strip.refresh();
        // Exactly one event: none would leave a reader with the old value, and a second would make
        // it speak twice.
        ASSERT_EQ(valueChanges(c.control).size(), 1u) << c.what;
        EXPECT_EQ(valueChanges(c.control).back().value, accessibleValue(static_cast<QWidget*>(c.control)))
            << c.what;
        strip.refresh(); // nothing new: nothing told
        EXPECT_EQ(valueChanges(c.control).size(), 1u) << c.what;
    }

    posted().clear();
    // A drag that starts and ends on the same point serves as a click. The content rectangle has
    // fractional coordinates, hence the conversion.
    const QPoint centre = ControlGeometry::contentRect(strip.muteChip()).center().toPoint();
    drag(strip.muteChip(), centre, centre);
    // The click has to reach the bound settings as well as the chip's accessible state.
    EXPECT_TRUE(source.muted);
    EXPECT_TRUE(accessible(strip.muteChip())->state().checked);

    posted().clear();
    source.sends[1] = false; // elsewhere
    strip.refresh();
    EXPECT_FALSE(accessible(strip.sendChips()[1])->state().checked);
}

// The desktop's bridge reads a control's value as a number and its value text only from the
// description: the number counts as the text does, so a reader that speaks it says the same.
TEST(ControlValues, EachControlGivesItsValueAsTheNumberItsTextSays) {
    // Chosen to show that percentages are cut, not rounded: 0.756 gives 75, 0.678 gives 67 and
    // 0.006 gives 0, where rounding would give 76, 68 and 1. For the pan, 0.001 gives the number 0
    // while its text still names the side, "right 0 percent".
    double position = 0.756, turn = 0.678;
    float level = 0.006f, left = -0.25f, nearCentre = 0.001f;
    struct Case {
        const char* what;
        // The case owns its control. The values the controls are bound to are declared above the
        // array and so outlive them.
        std::unique_ptr<QWidget> control;
        // All on the percentage scale: 0 to 100 for faders and knobs, -100 to 100 for pans, where
        // a negative number is left, so -0.25 becomes -25.
        double current, minimum, maximum, step;
        const char* text;
    };
    // A plain array rather than a braced std::vector, which would have to copy its elements, and a
    // unique_ptr can't be copied.
    Case cases[] = {
        {"fader", std::make_unique<Fader>(referenceBinding(position), 0.75), 75, 0, 100, 2,
         "75 percent of travel"},
        {"knob",
         std::make_unique<Knob>(referenceBinding(turn), 20, std::nullopt, nullptr, std::nullopt),
         67, 0, 100, 2, "67 percent"},
        {"strip knob", std::make_unique<StripKnob>("FX", referenceBinding(level), QColor(Qt::red), 26, 0),
         0, 0, 100, 1, "0 percent"},
        {"pan left", std::make_unique<PanSlider>(referenceBinding(left)), -25, -100, 100, 1,
         "left 25 percent"},
        {"pan near the centre", std::make_unique<PanSlider>(referenceBinding(nearCentre)), 0, -100,
         100, 1, "right 0 percent"},
    };
    for (const Case& c : cases) {
        QAccessibleInterface* element = accessible(c.control.get());
        ASSERT_NE(element, nullptr) << c.what;
        QAccessibleValueInterface* value = element->valueInterface();
        ASSERT_NE(value, nullptr) << c.what;
        // Exact comparison of doubles is fine here because the expected numbers are whole.
        EXPECT_EQ(value->currentValue().toDouble(), c.current) << c.what;
        EXPECT_EQ(value->minimumValue().toDouble(), c.minimum) << c.what;
        EXPECT_EQ(value->maximumValue().toDouble(), c.maximum) << c.what;
        EXPECT_EQ(value->minimumStepSize().toDouble(), c.step) << c.what;
        EXPECT_EQ(element->text(QAccessible::Value), c.text) << c.what;
        EXPECT_EQ(element->text(QAccessible::Description), c.text) << c.what;
    }
    // Set from outside, the value goes nowhere: the controls move only by their steps.
    QAccessibleInterface* pan = accessible(cases[3].control.get());
    // On the pan's scale 80 would be well to the right, so if the call took effect, left would no
    // longer be -0.25.
    pan->valueInterface()->setCurrentValue(80);
    EXPECT_EQ(left, -0.25f);
}

// With a screen reader listening, a widget built inside a disabled one (the dimmed row while
// the mixer is not ready) is asked for its element while QWidget's constructor still runs, and
// Qt keeps the answer: a strip built there must still offer its own elements.
TEST(ControlValues, AStripBuiltInTheDimmedRowWhileAClientListensOffersItsOwnElements) {
    // Declared first, so accessibility is active before any widget is built and is switched off
    // only after the row and its strip are gone. The destructor also runs when a failed ASSERT
    // leaves the test early.
    struct Listening {
        Listening() { QAccessible::setActive(true); }
        ~Listening() { QAccessible::setActive(false); }
    } listening;
    MeterModel meters;
    const MixerSource mono{"dev#0", "Guitar", "Studio Interface", "dev", 0, 1};
    SourceSettings source;
    source.fxSend = 0.5f;
    // Owns the strip as its parent. Being declared after the meters and settings, it is destroyed
    // before them and takes the strip along.
    QWidget row;
    row.setEnabled(false);
    auto* strip = new SourceStrip(mono, meters, 0, 80, referenceBinding(source),
                                  {"1\u20132", "3\u20134"}, std::nullopt, std::nullopt, false, &row);
    const auto in = elements(accessible(strip));
    ASSERT_GE(in.size(), 2u);
    EXPECT_EQ(in[0].role, QAccessible::StaticText);
    EXPECT_EQ(in[1].role, QAccessible::StaticText);
    EXPECT_EQ(in[1].name, "Guitar");
    for (const Element& e : in)
        EXPECT_FALSE(e.name.isEmpty()) << "an element without a name, role " << e.role;
    const Element* gain = named(in, "Gain");
    ASSERT_NE(gain, nullptr);
    EXPECT_EQ(gain->role, QAccessible::StaticText);
    // The element type is spelled out because the three pointers have different classes and no
    // common type would be deduced.
    for (QWidget* control : std::initializer_list<QWidget*>{strip->fader(), strip->panSlider(), strip->fxKnob()}) {
        QAccessibleInterface* element = accessible(control);
        // A value interface shows that the control answers with its own element and not with a
        // generic one kept from its construction.
        EXPECT_NE(element->valueInterface(), nullptr) << element->text(QAccessible::Name).toStdString();
    }
    EXPECT_EQ(accessible(strip->fxKnob())->text(QAccessible::Description), "50 percent");
}

// --- Switches and the analyser settings' sliders -----------------------------------------------

// The first element named `name` below `root` that a reader offers as a button of some kind.
QAccessibleInterface* buttonNamed(QAccessibleInterface* root, const QString& name) {
    // Searches depth first, testing a child before its descendants. A null root ends the loop at
    // once and gives null, so a panel without an element shows up as a failed lookup in the
    // caller.
    for (int i = 0; root && i < root->childCount(); ++i) {
        QAccessibleInterface* child = root->child(i);
        if (!child) continue;
        const QAccessible::Role r = child->role();
        // The role is checked along with the name, so a text that merely carries the same words is
        // passed over. The search still goes on below it.
        if (child->text(QAccessible::Name) == name &&
            (r == QAccessible::Button || r == QAccessible::CheckBox ||
             r == QAccessible::RadioButton))
            return child;
        if (QAccessibleInterface* found = buttonNamed(child, name)) return found;
    }
    return nullptr;
}

// The same event recording as StripAccessibility, on top of ModelFixture, which provides the model
// the rack is built from.
class SwitchAccessibility : public ModelFixture {
protected:
    void SetUp() override {
        posted().clear();
        Accessibility::setListener(record);
    }
    void TearDown() override { Accessibility::setListener({}); }
};

// Every switch of the rack's devices reads as a check box, or as a radio button where it is
// one of a choice, with its state; each change of it is told, whether a key, the pointer or an
// accessibility client pressed it or the model changed it elsewhere.
TEST_F(SwitchAccessibility, EachRackSwitchReadsItsStateAndTellsEveryChange) {
    // The values double as indices into the device chain and the rack's panels, so their order
    // must match the chain built in the loop below.
    enum Device { reverb, delay, eq, analyser };
    enum class Press { space, returnKey, pointer, action };
    using Edit = std::function<void(FXDeviceSettings&)>;
    using Flag = bool SpectrumSettings::*;
    auto reverbOn = [](bool on) {
        return Edit([on](FXDeviceSettings& d) { d.reverb.enabled = on; });
    };
    auto page = [](FXEditPage p) { return Edit([p](FXDeviceSettings& d) { d.editPage = p; }); };
    // Bands are numbered 0 to 4 in the order LOW, LO-MID, MID, HI-MID, HIGH. The edit always
    // enables, because every band case starts on and is turned off by the press.
    auto band = [](int b) {
        return Edit([b](FXDeviceSettings& d) { d.eq.band(b).enabled = true; });
    };
    // One switch and its round trip: it starts at on, the press turns it to !on, and a model
    // change brings it back. A case needs either elsewhere or flag, since without a flag the loop
    // calls elsewhere unchecked and an empty std::function throws.
    struct Case {
        Device device;
        const char* name;
        QAccessible::Role role;
        bool on;                // as it starts
        Press press;            // what turns it over
        const char* alsoTurned; // a switch of the same choice that turns with it
        Edit start;             // the device as the case starts, when not the default
        Edit elsewhere;         // the model turning it back
        Flag flag = nullptr;    // an analyser switch's setting, turned back elsewhere
    };
    // Take "On": start switches the reverb off, so On is unchecked and Off checked. Return turns
    // both over, then reverbOn(false) turns both back, and each of the two must announce each
    // change once.
    const Case cases[] = {
        {reverb,
         "Power",
         QAccessible::CheckBox,
         true,
         Press::space,
         nullptr,
         {},
         [](FXDeviceSettings& d) { d.enabled = true; }},
        // Bypass and Off both take the reverb out: each reads whether what it names holds.
        {reverb, "Bypass", QAccessible::CheckBox, false, Press::space, "On", {}, reverbOn(true)},
        {reverb, "On", QAccessible::CheckBox, false, Press::returnKey, "Off", reverbOn(false),
         reverbOn(false)},
        {reverb, "Off", QAccessible::CheckBox, false, Press::pointer, "On", {}, reverbOn(true)},
        {reverb, "Reverb", QAccessible::RadioButton, false, Press::space, "Gate",
         page(FXEditPage::gate), page(FXEditPage::gate)},
        {reverb,
         "Eq",
         QAccessible::RadioButton,
         false,
         Press::pointer,
         "Reverb",
         {},
         page(FXEditPage::reverb)},
        {reverb,
         "Gate",
         QAccessible::RadioButton,
         false,
         Press::action,
         "Reverb",
         {},
         page(FXEditPage::reverb)},
        {reverb,
         "EQ Enable",
         QAccessible::CheckBox,
         false,
         Press::space,
         nullptr,
         {},
         [](FXDeviceSettings& d) { d.reverb.eqEnabled = false; }},
        {reverb,
         "Gate Enable",
         QAccessible::CheckBox,
         false,
         Press::pointer,
         nullptr,
         {},
         [](FXDeviceSettings& d) { d.reverb.gateEnabled = false; }},
        {delay,
         "Ping Pong",
         QAccessible::CheckBox,
         true,
         Press::returnKey,
         nullptr,
         {},
         [](FXDeviceSettings& d) { d.delay.pingPong = true; }},
        {eq, "LOW", QAccessible::CheckBox, true, Press::pointer, nullptr, {}, band(0)},
        {eq, "LO-MID", QAccessible::CheckBox, true, Press::space, nullptr, {}, band(1)},
        {eq, "MID", QAccessible::CheckBox, true, Press::returnKey, nullptr, {}, band(2)},
        {eq, "HI-MID", QAccessible::CheckBox, true, Press::action, nullptr, {}, band(3)},
        {eq, "HIGH", QAccessible::CheckBox, true, Press::pointer, nullptr, {}, band(4)},
        {analyser,
         "GRID",
         QAccessible::CheckBox,
         true,
         Press::space,
         nullptr,
         {},
         {},
         &SpectrumSettings::showGrid},
        {analyser,
         "LABELS",
         QAccessible::CheckBox,
         true,
         Press::pointer,
         nullptr,
         {},
         {},
         &SpectrumSettings::showLabels},
        {analyser,
         "PEAKS",
         QAccessible::CheckBox,
         true,
         Press::returnKey,
         nullptr,
         {},
         {},
         &SpectrumSettings::showPeaks},
    };
    for (const Case& c : cases) {
        const std::string name = c.name;
        // Each case gets its own model and rack, so a switch turned over in one case can't alter
        // the starting state of the next.
        makeModel();
        std::vector<FXDeviceSettings> chain{
            FXDeviceSettings(FXDeviceKind::reverb), FXDeviceSettings(FXDeviceKind::delay),
            FXDeviceSettings(FXDeviceKind::eq), FXDeviceSettings(FXDeviceKind::analyzer)};
        if (c.start) c.start(chain[c.device]);
        // The chain, with any start edit, is set before the rack exists, so the switches are built
        // in their starting state.
        model->setFxChain(chain);
        RackView rack(*model);
        rack.resize(802, rack.sizeHint().height());
        rack.show();
        // Keyboard focus needs an active window. Processing events afterwards lets the showing and
        // activation finish before any input is sent.
        QApplication::setActiveWindow(&rack);
        QCoreApplication::processEvents();
        ASSERT_EQ(rack.panels().size(), 4u);
        QAccessibleInterface* panel = accessible(rack.panels()[c.device]);
        QAccessibleInterface* element = buttonNamed(panel, c.name);
        ASSERT_NE(element, nullptr) << name;
        // Both elements are looked up once and used again after the press and the model change, so
        // the test also relies on the panel keeping these buttons rather than rebuilding them.
        QAccessibleInterface* other = c.alsoTurned ? buttonNamed(panel, c.alsoTurned) : nullptr;
        if (c.alsoTurned) {
            ASSERT_NE(other, nullptr) << name << ": " << c.alsoTurned;
        }
        EXPECT_EQ(element->role(), c.role) << name;
        EXPECT_TRUE(element->state().checkable) << name;
        EXPECT_EQ(bool(element->state().checked), c.on) << name;
        if (other) {
            // The partner switch must begin in the opposite state, or turning over together would
            // prove nothing.
            EXPECT_EQ(bool(other->state().checked), !c.on) << name << ": " << c.alsoTurned;
        }

        // Recorded events are matched by object, and QTest needs a widget to send input to, so the
        // button behind the element is required.
        auto* button = qobject_cast<QAbstractButton*>(element->object());
        ASSERT_NE(button, nullptr) << name;
        // Drops what building, showing and activating the rack may have announced, so the counts
        // below belong to the press alone.
        posted().clear();
        switch (c.press) {
        case Press::space:
        case Press::returnKey:
            button->setFocus(Qt::TabFocusReason);
            QTest::keyClick(button, c.press == Press::space ? Qt::Key_Space : Qt::Key_Return);
            break;
        case Press::pointer:
            QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
            break;
        case Press::action: {
            QAccessibleActionInterface* actions = element->actionInterface();
            ASSERT_NE(actions, nullptr) << name;
            ASSERT_FALSE(actions->actionNames().isEmpty()) << name;
            // Actions are called by name; the first one offered is taken as the press.
            actions->doAction(actions->actionNames().front());
            break;
        }
        }
        QCoreApplication::processEvents();
        EXPECT_EQ(bool(element->state().checked), !c.on) << name << ": after the press";
        EXPECT_EQ(checkedChanges(button), 1) << name << ": the press is told";
        if (other) {
            // The partner takes the state the pressed switch had at the start, and must announce
            // it too: a reader would otherwise hear only half of the change.
            EXPECT_EQ(bool(other->state().checked), c.on) << name << ": " << c.alsoTurned;
            EXPECT_EQ(checkedChanges(other->object()), 1)
                << name << ": " << c.alsoTurned << " is told";
        }

        posted().clear();
        if (c.flag) {
            SpectrumSettings s = model->spectrumSettings();
            // Member access binds tighter than the pointer-to-member operator, so this is
            // s.*(c.flag). Storing c.on undoes the press, which left the setting at !c.on.
            s.*c.flag = c.on;
            model->setSpectrumSettings(s);
        } else {
            // Read after the press, so the edit alters one field of the current device and writes
            // the rest back as it stands.
            FXDeviceSettings d = model->fxChain()[static_cast<std::size_t>(c.device)];
            c.elsewhere(d);
            model->deviceBinding(c.device).set(d);
        }
        QCoreApplication::processEvents();
        EXPECT_EQ(bool(element->state().checked), c.on) << name << ": changed elsewhere";
        EXPECT_EQ(checkedChanges(button), 1) << name << ": the change elsewhere is told";
        // A second round of events would bring out a late duplicate announcement.
        QCoreApplication::processEvents();
        EXPECT_EQ(checkedChanges(button), 1) << name << ": nothing new, nothing told";
    }
}

// The analyser settings' sliders tell each new value, by the keys, the pointer or a change
// made elsewhere, as the faders and knobs do; the band count and smoothing among them.
TEST_F(SwitchAccessibility, TheAnalyserSettingsSlidersTellEachNewValue) {
    SpectrumSettings held;
    // Reads and writes go to held by way of copies. Assigning to held directly bypasses the
    // setter, so the view learns of it only through refresh().
    Binding<SpectrumSettings> settings{[&held] { return held; },
                                       [&held](const SpectrumSettings& s) { held = s; }};
    SpectrumSettingsView view(settings);
    view.resize(260, 900);
    view.show();
    QApplication::setActiveWindow(&view);
    QCoreApplication::processEvents();
    // Like the helper of the strip tests, but returning just the announced texts.
    auto valueChanges = [](QObject* object) {
        std::vector<QString> found;
        for (const auto& p : posted())
            if (p.type == QAccessible::ValueChanged && p.object == object) found.push_back(p.value);
        return found;
    };
    struct Case {
        const char* title;
        std::function<void(SpectrumSettings&)> elsewhere;
    };
    const Case cases[] = {
        {"Bands", [](SpectrumSettings& s) { s.bandCount = 40; }},
        {"Band smoothing", [](SpectrumSettings& s) { s.neighbourSmoothing = 3; }},
        {"Glow", [](SpectrumSettings& s) { s.glow = 0.1f; }},
    };
    for (const Case& c : cases) {
        MiniSlider* slider = view.slider(c.title);
        ASSERT_NE(slider, nullptr) << c.title;
        slider->setFocus(Qt::TabFocusReason);
        // The order matters, as each key has to move the slider to be announced. Right after End,
        // for instance, would leave it at its limit with nothing to tell.
        for (int k : {Qt::Key_Right, Qt::Key_Left, Qt::Key_End, Qt::Key_Home}) {
            posted().clear();
            QTest::keyClick(slider, static_cast<Qt::Key>(k));
            const std::vector<QString> told = valueChanges(slider);
            ASSERT_EQ(told.size(), 1u) << c.title << " key " << k;
            EXPECT_EQ(told.back(), accessibleValue(slider)) << c.title << " key " << k;
        }
        posted().clear();
        // Home left the slider at one end, so a click at its middle gives a new value.
        const QPoint centre = slider->rect().center();
        QTest::mouseClick(slider, Qt::LeftButton, Qt::NoModifier, centre);
        ASSERT_EQ(valueChanges(slider).size(), 1u) << c.title << ": the pointer";
        EXPECT_EQ(valueChanges(slider).back(), accessibleValue(slider)) << c.title;

        posted().clear();
        // Starts from the settings as the keys and the click left them, so the edit differs from
        // the view in this slider's field alone.
        SpectrumSettings s = held;
        c.elsewhere(s);
        held = s;
        view.refresh();
        ASSERT_EQ(valueChanges(slider).size(), 1u) << c.title << ": elsewhere";
        EXPECT_EQ(valueChanges(slider).back(), accessibleValue(slider)) << c.title;
        view.refresh(); // nothing new: nothing told
        EXPECT_EQ(valueChanges(slider).size(), 1u) << c.title;
    }
}

} // namespace
} // namespace vessik::testing
