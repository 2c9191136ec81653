// The main window: strip widths, the status card of each readiness, the loopback card's copy,
// the device menus, the dimming, the footer and the fit of the window to its content.

#include "App/Support/ModelFixture.hpp"
#include "UI/Controls/ChannelStrip.hpp"
#include "UI/Controls/SourceStrip.hpp"
#include "UI/Controls/StripLayout.hpp"
#include "UI/Foundation/Theme.hpp"
#include "UI/Rack/RackEars.hpp"
#include "UI/Rack/RackView.hpp"
#include "UI/Foundation/ToggleChip.hpp"
#include "UI/Support/WidgetTesting.hpp"
#include "UI/Spectrum/SpectrumView.hpp"
#include "UI/Window/ContentView.hpp"
#include "UI/Window/Footer.hpp"
#include "UI/Window/StatusCards.hpp"
#include "UI/Window/StripRow.hpp"
#include "UI/Controls/MiniControls.hpp"
#include "UI/Window/WindowText.hpp"
#include "UI/Window/TopBar.hpp"
#include "UI/Window/WindowFitting.hpp"
#include "UI/Window/WindowLayout.hpp"

#include <QAction>
#include <QClipboard>
#include <QEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QMenu>
#include <QMimeData>
#include <QScrollArea>
#include <QScreen>
#include <QScrollBar>
#include <gtest/gtest.h>

namespace vessik::testing {
namespace {

using Readiness = AppModel::Readiness;
using WindowLayout::StripWidths;

// --- Strip widths ----------------------------------------------------------------------------

TEST(StripWidths, ShareTheColumnByThreeQuartersAndNeverGoBelowTheMinimum) {
    // A row gives the number of sources, then the expected widths of a source strip, a pair strip
    // and the whole row. With one source 198 is three quarters of 264; with two, 152 against 203
    // is the same ratio after rounding.
    struct Case {
        int sources;
        double source, pair, row;
    };
    // From the sixth source on, the strips stay at 78 and 104 and the row outgrows the column
    // instead. Each further source adds 93, its own 78 and 15 of spacing, so the row goes 797,
    // 890, 983.
    const Case cases[] = {
        {0, 78, 371, 773},  {1, 198, 264, 772}, {2, 152, 203, 771}, {3, 123, 164, 773},
        {4, 102, 136, 771}, {5, 87, 116, 773},  {6, 78, 104, 797},  {7, 78, 104, 890},
        {8, 78, 104, 983},
    };
    for (const Case& c : cases) {
        const StripWidths w = WindowLayout::stripWidths(c.sources, WindowLayout::kColumnWidth);
        // Without sources no source strip exists, so the width reported for it is left unchecked.
        if (c.sources > 0) {
            EXPECT_EQ(w.source, c.source) << c.sources << " sources";
        }
        EXPECT_EQ(w.pair, c.pair) << c.sources << " sources";
        EXPECT_EQ(WindowLayout::stripRowWidth(c.sources, w), c.row) << c.sources << " sources";
    }
}

// A measured width of 0 means not measured yet and gives the minimums for all four counts tried.
// rowWidth() takes 28 off the window's width, 802 to 774, and stops at 0: a window of 10 would
// otherwise give -18.
TEST(StripWidths, BeforeTheFirstMeasurementTheStripsTakeTheirMinimumWidths) {
    for (int n : {0, 1, 5, 8}) EXPECT_EQ(WindowLayout::stripWidths(n, 0), (StripWidths{78, 104})) << n;
    EXPECT_EQ(WindowLayout::rowWidth(802), 774);
    EXPECT_EQ(WindowLayout::rowWidth(28), 0);
    EXPECT_EQ(WindowLayout::rowWidth(10), 0);
}

// --- The window on a model -------------------------------------------------------------------

class Window : public ModelFixture {
public:
    ~Window() override {
        view.reset(); // before the model goes
    }

    // `onScreen`: shown by the platform, which keeps what was painted between repaints.
    ContentView& show(bool launch = true, bool onScreen = false) {
        // A test that has called makeModel() itself keeps that model. The others get one here, so
        // the devices they add before show() are already present when it is made.
        if (!model) makeModel();
        // The reveal service only records the path and the main screen is a fixed 1000 high, so no
        // file manager opens and that height does not depend on the machine.
        WindowServices services{scheduler, [this](const std::filesystem::path& p) { revealed = p; },
                                [] { return std::optional<double>(1000); }, launch};
        view = std::make_unique<ContentView>(*model, services);
        // The widget then counts as visible and is laid out without being mapped on the platform,
        // so isVisible() checks still hold.
        if (!onScreen) view->setAttribute(Qt::WA_DontShowOnScreen);
        view->resize(802, 700);
        view->show();
        // Work queued in the test world runs first, then Qt delivers the events it posted, so the
        // caller receives a window whose state and layout are up to date.
        world.drain();
        QCoreApplication::processEvents();
        return *view;
    }
    // A display tick's worth of time, so the model mirrors the engine.
    void tick() {
        advance(0.05);
        QCoreApplication::processEvents();
    }
    // Separators are written as "---" so that a comparison with a list checks the grouping as well
    // as the order of the rows.
    static QStringList texts(const QMenu& menu) {
        QStringList list;
        for (QAction* a : menu.actions()) list << (a->isSeparator() ? QStringLiteral("---") : a->text());
        return list;
    }
    // Matches the whole text, so a row's channel count and a doubled ampersand belong in it.
    // Returns null when no row matches, the first when several do.
    static QAction* action(const QMenu& menu, const QString& text) {
        for (QAction* a : menu.actions())
            if (a->text() == text) return a;
        return nullptr;
    }

    std::unique_ptr<ContentView> view;
    // Stays empty until the view asks for a file to be revealed, then holds the last path asked
    // for.
    std::optional<std::filesystem::path> revealed;
};

// A fresh window of its own, for one row of a table.
struct WindowCase final : Window {
    // GoogleTest leaves TestBody() pure virtual; the empty body lets a test create this fixture as
    // a plain local object. The framework does not call SetUp() or TearDown() on such an object,
    // so a row's setup and cleanup rest on construction and destruction.
    void TestBody() override {}
};

// Each row prepares its devices on a fresh fixture before show() builds the model, so nothing
// carries over from the row before. The fixture that the test itself runs in is left unused.
TEST_F(Window, ShowsTheCardOfEachReadinessAndNoneWhenReady) {
    struct Case {
        const char* name;
        std::function<void(Window&)> setUp;
        Readiness::Kind kind;
        QString title; // empty: the loopback card; "-": none
        QString action;
    };
    // The second row has an interface but no loopback. The last has both and makes the creation of
    // the aggregate device fail, so only the engine start separates it from the ready row.
    const Case cases[] = {
        {"no devices", [](Window&) {}, Readiness::Kind::noOutputDevice, "No multi-output interface", "Rescan"},
        {"no loopback", [](Window& w) { w.addInterface("Studio"); }, Readiness::Kind::noLoopbackDevice, "", ""},
        {"ready",
         [](Window& w) {
             w.world.addLoopback();
             w.addInterface("Studio");
         },
         Readiness::Kind::ready, "-", ""},
        {"engine failed",
         [](Window& w) {
             w.world.addLoopback();
             w.addInterface("Studio");
             w.world->failCall(AudioCall::createAggregateDevice, -1);
         },
         Readiness::Kind::engineFailed, "Engine stopped", "Retry"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowCase w;
        c.setUp(w);
        ContentView& v = w.show();
        // Ends the whole test, not just the row, since the card checks mean nothing under another
        // readiness.
        ASSERT_EQ(w.model->readiness().kind, c.kind);
        if (c.title == "-") {
            EXPECT_EQ(v.statusCard(), nullptr);
            EXPECT_FALSE(v.isDimmed());
        } else if (c.title.isEmpty()) {
            // statusCard() returns either kind of card, so the cast tells which one is up; it
            // gives null for a message card and for no card at all.
            EXPECT_NE(dynamic_cast<LoopbackSetupCard*>(v.statusCard()), nullptr);
            EXPECT_TRUE(v.isDimmed());
        } else {
            auto* card = dynamic_cast<MessageCard*>(v.statusCard());
            ASSERT_NE(card, nullptr);
            EXPECT_EQ(card->title(), c.title);
            ASSERT_NE(card->actionButton(), nullptr);
            EXPECT_EQ(card->actionButton()->text(), c.action);
            // The failure text is not fixed in the table, so the card is compared with the message
            // the model holds.
            if (c.kind == Readiness::Kind::engineFailed) {
                EXPECT_EQ(card->message().toStdString(), w.model->readiness().message);
            }
            EXPECT_TRUE(v.isDimmed());
        }
    }
}

// The interface is added only once the card is up, and drain() lets the rescan finish before the
// checks. The card pointer is not used after the click, because the card it points to is removed.
TEST_F(Window, RescanOnTheNoInterfaceCardFindsAnInterfaceConnectedSinceAndRemovesTheCard) {
    world.addLoopback();
    ContentView& v = show();
    auto* card = dynamic_cast<MessageCard*>(v.statusCard());
    ASSERT_NE(card, nullptr);
    addInterface("Studio");
    card->actionButton()->click();
    world.drain();
    EXPECT_EQ(model->readiness(), Readiness::ready());
    EXPECT_EQ(v.statusCard(), nullptr);
    EXPECT_FALSE(v.isDimmed());
}

// A button needs both a title and a handler: the first card passes nullopt for the title, the
// second an empty function for the handler, and neither gets one.
TEST_F(Window, AMessageCardWithoutATitleOrAnActionHasNoButtonAndALongMessageMakesItTaller) {
    MessageCard noTitle(Symbol::checkmark, Qt::white, "T", "short", std::nullopt, [] {});
    MessageCard noAction(Symbol::checkmark, Qt::white, "T", "short", QString("Go"), {});
    EXPECT_EQ(noTitle.actionButton(), nullptr);
    EXPECT_EQ(noAction.actionButton(), nullptr);

    const QString longText = QString("The engine could not start because the device went away. ").repeated(8);
    MessageCard shortCard(Symbol::checkmark, Qt::white, "T", "short", QString("Retry"), [] {});
    MessageCard longCard(Symbol::checkmark, Qt::white, "T", longText, QString("Retry"), [] {});
    // Both heights are asked for at the same width of 774, where the sentence repeated eight times
    // needs more lines; the margin of 20 rules out a difference that is mere rounding.
    EXPECT_GT(longCard.heightForWidth(774), shortCard.heightForWidth(774) + 20);
    // The icon's top edge must not depend on the card's height, so the long card takes its full
    // height before the comparison.
    longCard.resize(774, longCard.heightForWidth(774));
    EXPECT_EQ(longCard.iconRect().top(), shortCard.iconRect().top());
}

TEST_F(Window, CopyPutsExactlyTheCommandOnTheClipboardAndReadsCopiedFor1point6sFromTheFirstClick) {
    addInterface("Studio");
    ContentView& v = show();
    auto* card = dynamic_cast<LoopbackSetupCard*>(v.statusCard());
    ASSERT_NE(card, nullptr);
    // Other text goes in first, so a click that copies nothing cannot pass on what the clipboard
    // held before.
    QGuiApplication::clipboard()->setText("something else");

    card->copyButton()->click();
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->text(), card->command());
    // The command is offered as plain text alone, with no rich version beside it that a paste
    // could prefer.
    EXPECT_EQ(data->formats(), QStringList{"text/plain"});
    EXPECT_EQ(card->copyButton()->text(), "Copied");

    advance(1.0);
    card->copyButton()->click(); // a second click does not extend the first one's time
    advance(0.59);
    EXPECT_EQ(card->copyButton()->text(), "Copied");
    advance(0.02);
    EXPECT_EQ(card->copyButton()->text(), "Copy");
    advance(1.0); // the second click's own reset
    EXPECT_EQ(card->copyButton()->text(), "Copy");
}

// The copy click starts the label's 1.6 s reset, and the rescan takes the card down with that
// reset still pending.
TEST_F(Window, ACardRemovedWhileItsResetIsDueIsNotTouchedByIt) {
    addInterface("Studio");
    ContentView& v = show();
    auto* card = dynamic_cast<LoopbackSetupCard*>(v.statusCard());
    ASSERT_NE(card, nullptr);
    card->copyButton()->click();
    world.addLoopback();
    card->rescanButton()->click(); // the loopback is found: the card goes
    world.drain();
    ASSERT_EQ(model->readiness(), Readiness::ready());
    EXPECT_EQ(v.statusCard(), nullptr);
    // Objects given to deleteLater() are destroyed only when this event is delivered; sending it
    // here has that happen before the clock passes the reset's 1.6 s.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    advance(2.0); // under the sanitizers a reset reaching the old card would fail here
}

// No device is connected between show() and the click, so the readiness stays the same and only
// the counts can show that something ran. More property reads mean the devices were looked up
// again; one report means one start.
TEST_F(Window, RescanOnTheLoopbackCardRestartsTheEngineEvenWhenNothingIsNew) {
    addInterface("Studio");
    ContentView& v = show();
    auto* card = dynamic_cast<LoopbackSetupCard*>(v.statusCard());
    ASSERT_NE(card, nullptr);
    const std::size_t refreshes = world->callCount(AudioCall::getPropertyData);
    // Only a start reports a readiness; a refresh alone reports none from here.
    int reported = 0;
    QObject::connect(model.get(), &AppModel::readinessChanged, [&reported] { ++reported; });
    card->rescanButton()->click();
    world.drain();
    EXPECT_GT(world->callCount(AudioCall::getPropertyData), refreshes);
    EXPECT_EQ(reported, 1) << "the engine was not restarted";
    EXPECT_EQ(model->readiness(), Readiness::noLoopbackDevice());
    // The same card object stays up, so an unchanged readiness does not rebuild it.
    EXPECT_EQ(v.statusCard(), card);
}

// --- Top bar and menus -----------------------------------------------------------------------

TEST_F(Window, TheSystemOutputMenuListsTheLoopbackFirstAndNeverAmongTheRows) {
    // Speakers is added first and is the system output at launch, as the picker's text and the
    // marked row below confirm.
    world.add(TestDevice("Speakers", 0, 2));
    world.addLoopback();
    addInterface("Studio", 2, 8);
    ContentView& v = show();
    // The menu is asked for again after the routing changes, because the rows and marks of this
    // one show the state at its making.
    auto menu = v.sourceBar()->systemOutputPicker()->makeMenu();
    EXPECT_EQ(texts(*menu), (QStringList{"BlackHole 2ch  \u00B7  into this mixer", "---",
                                         "Speakers \u00B7 2 out", "Studio \u00B7 8 out", "---",
                                         "Rescan devices"}));
    EXPECT_EQ(v.sourceBar()->systemOutputPicker()->text(), "Speakers");
    EXPECT_FALSE(action(*menu, "Speakers \u00B7 2 out")->icon().isNull()); // marked: the current one
    EXPECT_TRUE(action(*menu, "Studio \u00B7 8 out")->icon().isNull());

    action(*menu, "BlackHole 2ch  \u00B7  into this mixer")->trigger();
    world.drain();
    EXPECT_TRUE(model->systemAudioIsRouted());
    menu = v.sourceBar()->systemOutputPicker()->makeMenu();
    // As an ordinary row the loopback, with its two outputs, would read like this.
    EXPECT_FALSE(texts(*menu).contains("BlackHole 2ch \u00B7 2 out"));
    // Separators, the rescan command and the loopback row pass whatever their icon, so it is
    // Speakers and Studio that must be without one.
    for (QAction* a : menu->actions()) { // only the loopback row is marked now
        EXPECT_TRUE(a->isSeparator() || a->text() == "Rescan devices" || a->text().startsWith("BlackHole") ||
                    a->icon().isNull())
            << a->text().toStdString();
    }
}

// With no rows to list, both menus open with the separator that would follow them. The commands
// stay, so Rescan devices can be reached even with nothing connected.
TEST_F(Window, WithoutDevicesTheMenusReadUnknownAndNoDeviceAndKeepTheirCommands) {
    ContentView& v = show();
    EXPECT_EQ(v.sourceBar()->systemOutputPicker()->text(), "Unknown");
    EXPECT_EQ(v.sourceBar()->devicePicker()->text(), "No device");
    EXPECT_EQ(texts(*v.sourceBar()->systemOutputPicker()->makeMenu()), (QStringList{"---", "Rescan devices"}));
    EXPECT_EQ(texts(*v.sourceBar()->devicePicker()->makeMenu()),
              (QStringList{"---", "Hold outputs silent until audio plays", "Show spectrum analyser", "---",
                           "Rescan devices", "Reset mix to defaults", "Reveal settings file"}));
    // There is no loopback to route to, so the button that would do it stays hidden.
    EXPECT_EQ(v.sourceBar()->routeHereButton()->isVisible(), false);
}

TEST_F(Window, TheInterfaceMenuMarksTheSelectionAndChoosingItAgainChangesNothing) {
    world.addLoopback();
    addInterface("Studio", 2, 8);
    addInterface("Desk & Co", 2, 4);
    ContentView& v = show();
    auto menu = v.sourceBar()->devicePicker()->makeMenu();
    // A Qt menu reads a single ampersand as the mark of a shortcut key, so the row doubles it; the
    // picker's own text further down shows the plain name.
    ASSERT_EQ(texts(*menu).mid(0, 2), (QStringList{"Studio \u00B7 8 out", "Desk && Co \u00B7 4 out"}));
    EXPECT_FALSE(menu->actions()[0]->icon().isNull());
    EXPECT_TRUE(menu->actions()[1]->icon().isNull());

    // The local variable hides the fixture's method of the same name, hence this-> here and below.
    const std::size_t starts = this->starts();
    // Saves still owed from the launch run out and are collected first, so a save counted by
    // advance(2.0) could only come from the click.
    advance(1.0);
    takeSave();
    menu->actions()[0]->trigger();
    EXPECT_EQ(advance(2.0), 0); // no save
    EXPECT_EQ(this->starts(), starts);

    menu->actions()[1]->trigger();
    world.drain();
    EXPECT_EQ(model->selectedOutputUID(), std::optional<std::string>("Desk & Co-uid"));
    EXPECT_EQ(v.sourceBar()->devicePicker()->text(), "Desk & Co");
}

// The actions are triggered directly and their effects read from the model straight after, with no
// drain or tick between: a toggle takes hold within the call. Both settings start switched on.
TEST_F(Window, TheInterfaceMenuTogglesAndCommandsReachTheModel) {
    world.addLoopback();
    addInterface("Studio");
    ContentView& v = show();
    auto menu = v.sourceBar()->devicePicker()->makeMenu();
    QAction* safety = action(*menu, "Hold outputs silent until audio plays");
    QAction* spectrum = action(*menu, "Show spectrum analyser");
    ASSERT_TRUE(safety && spectrum);
    EXPECT_EQ(safety->isChecked(), model->safetyMuteEnabled());
    safety->trigger();
    EXPECT_FALSE(model->safetyMuteEnabled());
    EXPECT_TRUE(spectrum->isChecked());
    spectrum->trigger();
    EXPECT_FALSE(model->spectrumSettings().isVisible);
    // Hiding the analyser leaves a bar in the window that can bring it back.
    EXPECT_NE(v.showAnalyserBar(), nullptr);

    action(*menu, "Reveal settings file")->trigger();
    // The path arrives through the recording service that show() supplies, in the same call as the
    // trigger.
    EXPECT_EQ(revealed, model->settingsFileURL());
}

// Speakers has the system output at launch, so audio goes past the loopback and the button is
// offered. Clicking it moves the system output to the loopback, after which the button has nothing
// left to do and hides.
TEST_F(Window, TheDotTextAndRouteHereFollowWhetherSystemAudioIsRouted) {
    world.add(TestDevice("Speakers", 0, 2));
    world.addLoopback();
    addInterface("Studio");
    ContentView& v = show();
    SourceBar* bar = v.sourceBar();
    EXPECT_EQ(bar->routingText(), "System audio is going somewhere else");
    EXPECT_EQ(bar->dotColor(), Theme::meterAmber());
    ASSERT_TRUE(bar->routeHereButton()->isVisible());

    bar->routeHereButton()->click();
    world.drain();
    EXPECT_EQ(bar->routingText(), "System audio \u2192 BlackHole 2ch");
    EXPECT_EQ(bar->dotColor(), Theme::meterGreen());
    EXPECT_FALSE(bar->routeHereButton()->isVisible());
}

// The hold can end from two sides. The pill changes the model, the view and the engine's flag
// within the click, so its row has no tick; a change made in the engine's shared flag reaches the
// model and the pill when the next tick mirrors it.
TEST_F(Window, HeldSilentVanishesWhenClickedAndWhenTheAudioOpensTheOutputs) {
    struct Case {
        const char* name;
        std::function<void(Window&)> open;
    };
    const Case cases[] = {
        {"clicked, at once", [](Window& w) { w.view->sourceBar()->safetyPill()->click(); }},
        {"by the audio thread, at the next tick",
         [](Window& w) {
             // Writes the shared flag directly, as the audio side would, without going through the
             // model.
             w.model->engine().shared.safetyMuted.setValue(false);
             w.tick();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowCase w;
        w.world.addLoopback();
        w.addInterface("Studio");
        ContentView& v = w.show();
        // A tick first, so that the model and the pill show the engine's hold before it is lifted.
        w.tick();
        ASSERT_TRUE(w.model->isSafetyMuted());
        ASSERT_TRUE(v.sourceBar()->safetyPill()->isVisible());
        c.open(w);
        EXPECT_FALSE(w.model->isSafetyMuted());
        EXPECT_FALSE(v.sourceBar()->safetyPill()->isVisible());
        EXPECT_FALSE(w.model->engine().shared.safetyMuted.value());
    }
}

// --- Layout, dimming, footer -----------------------------------------------------------------

TEST_F(Window, WhileNotReadyTheStripsAreDimmedAndRefuseClicksButTheTopBarWorks) {
    world.add(TestDevice("Speakers", 0, 2));
    world.addLoopback(); // no interface: not ready, the System source still has its strip
    ContentView& v = show();
    ASSERT_EQ(model->readiness(), Readiness::noOutputDevice());
    ASSERT_FALSE(v.stripRow()->sourceStrips().empty());
    // Dimming is an opacity effect on the whole strip area, not a colour passed to each strip; the
    // rack carries an effect of its own.
    auto* effect = dynamic_cast<QGraphicsOpacityEffect*>(v.stripArea()->graphicsEffect());
    ASSERT_NE(effect, nullptr);
    EXPECT_DOUBLE_EQ(effect->opacity(), 0.45);
    EXPECT_NE(v.rack()->graphicsEffect(), nullptr);

    ToggleChip* mute = v.stripRow()->sourceStrips().front()->muteChip();
    const bool before = model->sourceSettings().front().muted;
    // The events are sent straight to the chip, so nothing lying over the strips could catch them:
    // the chip itself has to turn them down.
    press(mute, mute->rect().center());
    release(mute, mute->rect().center());
    EXPECT_EQ(model->sourceSettings().front().muted, before);

    // Routing needs only the loopback, so it works while no interface is connected.
    v.sourceBar()->routeHereButton()->click();
    world.drain();
    EXPECT_TRUE(model->systemAudioIsRouted());
}

TEST_F(Window, TheWindowDrawsItsOwnDarkBackgroundWhateverThePaletteAndDimmingDarkensTheStrips) {
    world.addLoopback(); // no interface: not ready, the strips are dimmed
    ContentView& v = show();
    // A white Window colour plays the part of a light desktop theme. Were the background taken
    // from the palette, the sample in the padding would come out near 255 instead of under 40.
    QPalette light = v.palette();
    light.setColor(QPalette::Window, Qt::white);
    v.setPalette(light);
    // A point of the first strip's panel, the row's area beside it beyond its shadow, and the
    // window's padding outside the row, on one line.
    const auto sample = [&v] {
        const QImage image = render(&v);
        SourceStrip* strip = v.stripRow()->sourceStrips().front();
        // The strip widget is larger than its panel by the shadow margin on each side; taking that
        // off gives the panel's edge, from which the first two sample points are measured.
        const QRect panel = QRect(strip->mapTo(&v, QPoint()), strip->size())
                                .adjusted(StripLayout::kShadowMargin, StripLayout::kShadowMargin,
                                          -StripLayout::kShadowMargin, -StripLayout::kShadowMargin);
        const int y = panel.top() + 40;
        return std::array<int, 3>{image.pixelColor(panel.left() + 3, y).lightness(),
                                  image.pixelColor(panel.left() - 9, y).lightness(),
                                  image.pixelColor(3, y).lightness()};
    };
    ASSERT_TRUE(v.isDimmed());
    const auto [dimmedPanel, row, outside] = sample();
    EXPECT_LT(outside, 40);
    // The limit lets through a difference of two lightness levels, enough for rounding but not for
    // a visible edge.
    EXPECT_LT(std::abs(row - outside), 3) << "the dimmed row lays no band of its own over the background";

    // Connecting an interface and restarting the engine makes the model ready, so the same panel
    // point can be sampled again without the dimming.
    addInterface("Studio");
    model->refreshDevices();
    model->restartEngine();
    world.drain();
    QCoreApplication::processEvents();
    ASSERT_FALSE(v.isDimmed());
    const int panel = sample()[0];
    EXPECT_LT(dimmedPanel, panel) << "dimming lets the dark window through, never a light one";
}

// The window as the platform shows it: what its backing store holds after the repaints so
// far. A fresh render would repaint everything and hide a stale picture.
QImage onScreen(QWidget& window) {
    // Pending repaints reach the backing store first. The conversion that follows drops the alpha,
    // so plain colour levels can be compared.
    QCoreApplication::processEvents();
    return window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

// The largest difference of a colour level between `dimmed` and `undimmed` laid at `opacity`
// over the window's background, over `area` of `undimmed` seen `dy` lower in `dimmed` and
// within `visible` there. A row's background is the dimmed window's left edge, where the
// column's padding holds nothing.
int dimmingError(const QImage& undimmed, const QImage& dimmed, QRect area, int dy, QRect visible,
                 double opacity) {
    // Stays 0 when no pixel is compared, for example when the moved area lies wholly outside
    // `visible`, so a caller has to make sure that the two overlap.
    int worst = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        // A row is skipped when it is out of view in the dimmed picture or lies below the end of
        // the undimmed one, where there is no pixel to read.
        if (!visible.contains(visible.left(), y + dy) || y >= undimmed.height()) continue;
        const QRgb background = dimmed.pixel(0, y + dy);
        for (int x = area.left(); x <= area.right(); ++x) {
            if (!visible.contains(x, y + dy)) continue;
            const QRgb u = undimmed.pixel(x, y), d = dimmed.pixel(x, y + dy);
            // Red, green and blue are compared separately, so an error in one of them is not
            // averaged away.
            for (int shift : {16, 8, 0}) {
                const auto level = [shift](QRgb c) { return static_cast<int>((c >> shift) & 0xff); };
                // At opacity 0.45 a level of 200 over a background of 20 should come out as 90 +
                // 11 = 101. Dimmed twice it would be about 56, an error of 45.
                const double wanted = opacity * level(u) + (1 - opacity) * level(background);
                worst = std::max(worst, static_cast<int>(std::lround(std::abs(level(d) - wanted))));
            }
        }
    }
    return worst;
}

// One undimmed picture serves as the reference for all the later backing stores, so the window is
// really shown and each stage goes on from the state the one before it left.
TEST_F(Window, TheDimmedRackShowsItsOwnPictureAtTheDimmedOpacityAfterTheCardAppearsAndAfterAFit) {
    world.addLoopback();
    const AudioObjectID studio = addInterface("Studio");
    ContentView& v = show(true, true);
    model->setFxChain({FXDeviceSettings(FXDeviceKind::reverb), FXDeviceSettings(FXDeviceKind::analyzer)});
    const auto rackArea = [&v] {
        // Worked out anew at each call, since the card moves the rack within the window.
        return QRect(v.rack()->mapTo(&v, QPoint()), v.rack()->size());
    };
    // The window's scroll bar, over the right edge, comes and goes with the content's height.
    const auto visible = [&v] { return QRect(0, 0, v.width() - 10, v.footer()->y()); };
    // Leaves 260 from the rack's top to the window's lower edge, part of it taken by the footer,
    // so the reference holds the upper part of the rack.
    v.resize(802, rackArea().top() + 260);
    ASSERT_FALSE(v.isDimmed());
    const QRect before = rackArea().intersected(visible());
    const QImage undimmed = onScreen(v);

    // With its only interface gone the window is no longer ready: the card comes in above and the
    // rack moves down by dy.
    ASSERT_TRUE(world->removeDevice(studio));
    model->refreshDevices();
    model->restartEngine();
    world.drain();
    ASSERT_TRUE(v.isDimmed());
    const int dy = rackArea().top() - before.top();
    ASSERT_GT(dy, 0) << "the card pushes the rack down";
    // A tolerance of two levels allows for rounding in the blend.
    EXPECT_LE(dimmingError(undimmed, onScreen(v), before, dy, visible(), ContentView::kDimmedOpacity), 2)
        << "after the card appeared";

    // Made short, then fitted: the footer goes down over rows of the rack.
    v.resize(802, rackArea().top() + 40);
    QCoreApplication::processEvents();
    const int shownBeforeTheFit = visible().bottom();
    // The fit uncovers rows that were out of view while the window was short; a repaint that
    // missed them would leave wrong pixels there.
    v.footer()->fitButton()->click();
    QCoreApplication::processEvents();
    ASSERT_GT(visible().bottom(), shownBeforeTheFit + 30) << "the fit shows more of the rack";
    EXPECT_LE(dimmingError(undimmed, onScreen(v), before, dy, visible(), ContentView::kDimmedOpacity), 2)
        << "after the fit";

    // The pointer going in and out of a dimmed device neither brightens it nor shows its controls.
    RackEars* panel = static_cast<RackView*>(v.rack())->panels().front();
    const QPointF inside(60, 20);
    // Each of the three rounds ends with the pointer inside, so an effect that builds up with
    // every crossing would show, and the checks afterwards run with the pointer over the panel.
    for (int i = 0; i < 3; ++i) {
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(panel, &leave);
        QEnterEvent enter(inside, inside, QPointF(panel->mapToGlobal(inside)));
        QCoreApplication::sendEvent(panel, &enter);
        QCoreApplication::processEvents();
    }
    EXPECT_FALSE(panel->isHovering());
    EXPECT_EQ(panel->controlsOpacity(), 0);
    EXPECT_LE(dimmingError(undimmed, onScreen(v), before, dy, visible(), ContentView::kDimmedOpacity), 2)
        << "while the pointer is over a device";
}

// Seven inputs and the System source make eight. The strips are then at their minimum and the row
// is 983 wide in a viewport of 774, which leaves 209 to scroll.
TEST_F(Window, EightSourcesScrollSidewaysInsideTheFixedWidth) {
    world.addLoopback();
    addInterface("Octo", 7, 4);
    ContentView& v = show();
    ASSERT_EQ(model->sources().size(), 8u);
    EXPECT_EQ(v.width(), 802);
    EXPECT_EQ(v.stripWidths(), (StripWidths{78, 104}));
    auto* area = static_cast<QScrollArea*>(v.stripArea());
    EXPECT_EQ(area->horizontalScrollBar()->maximum(), 983 - 774);
    // The area's own bars stay off; the thin bar over its edge is the one a user drags.
    QScrollBar* bar = nullptr;
    // The area's built-in bars sit inside containers of their own, so a search of the direct
    // children alone finds just the separate one.
    for (auto* b : area->findChildren<QScrollBar*>(Qt::FindDirectChildrenOnly))
        if (b->orientation() == Qt::Horizontal) bar = b;
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->maximum(), 983 - 774);
    // The last strip's panel lies past the right edge until the bar is dragged to its end.
    QWidget* last = v.stripRow()->pairStrips().back();
    // Maps the strip's panel, rather than the whole widget, into the viewport; contains() demands
    // that all of it is in view.
    const auto shown = [&] {
        const QRectF panel = StripLayout::panelRect(last).translated(last->mapTo(area->viewport(), QPoint(0, 0)));
        return QRectF(area->viewport()->rect()).contains(panel);
    };
    EXPECT_FALSE(shown());
    // Moving the thin bar has to move the area's own bar as well, since that is the one that
    // scrolls the content.
    bar->setValue(bar->maximum());
    EXPECT_EQ(area->horizontalScrollBar()->value(), 983 - 774);
    EXPECT_TRUE(shown()) << "the last strip cannot be scrolled into view";
    // All strips start at the same height.
    const int top = v.stripRow()->sourceStrips().front()->y();
    for (auto* s : v.stripRow()->sourceStrips()) EXPECT_EQ(s->y(), top);
}

// The analyser is hidden through the model and brought back through the button, and the view
// follows both changes at once, with no events processed between. At each stage just one of the
// panel and the bar exists; the pointer to the other is null.
TEST_F(Window, ShowSpectrumAnalyserBringsThePanelBack) {
    world.addLoopback();
    addInterface("Studio");
    makeModel();
    ContentView& v = show();
    SpectrumSettings s = model->spectrumSettings();
    s.isVisible = false;
    model->setSpectrumSettings(s);
    ASSERT_NE(v.showAnalyserBar(), nullptr);
    EXPECT_EQ(v.spectrumSlot(), nullptr);
    auto* button = v.showAnalyserBar()->findChild<QAbstractButton*>();
    ASSERT_NE(button, nullptr);
    button->click();
    EXPECT_TRUE(model->spectrumSettings().isVisible);
    EXPECT_NE(v.spectrumSlot(), nullptr);
    EXPECT_EQ(v.showAnalyserBar(), nullptr);
}

// The panel's widget is larger than the panel it paints, so that the shadow is not cut off, and
// this makes it overlap the top bar. Where they overlap, the top bar must still take the clicks.
TEST_F(Window, TheSpectrumPanelHasRoomForItsWholeShadowAndTakesNoClickFromItsNeighbours) {
    world.addLoopback();
    addInterface("Studio");
    makeModel();
    ContentView& v = show();
    const auto check = [&v](const char* when) {
        auto* panel = qobject_cast<SpectrumView*>(v.spectrumSlot());
        ASSERT_NE(panel, nullptr) << when;
        EXPECT_TRUE(QRectF(panel->rect())
                        .contains(panel->panelRect().adjusted(-PanelBackground::shadowReach,
                                                              -PanelBackground::shadowReach,
                                                              PanelBackground::shadowReach,
                                                              PanelBackground::shadowReach)))
            << when;
        // The top bar's lower edge, where the room for the shadow reaches over it.
        QWidget* column = v.scrollArea()->widget();
        const QRect bar = v.sourceBar()->geometry();
        const QPoint lowerEdge(bar.center().x(), bar.bottom() - 2);
        // Asserted first: if the panel did not reach over this point, the hit test below would
        // pass without proving anything.
        ASSERT_TRUE(panel->geometry().contains(lowerEdge)) << when;
        // childAt() returns the deepest child at the point, so a label or button inside the top
        // bar counts as the bar too.
        QWidget* hit = column->childAt(lowerEdge);
        EXPECT_TRUE(hit == v.sourceBar() || v.sourceBar()->isAncestorOf(hit)) << when;
    };
    check("at launch");
    SpectrumSettings s = model->spectrumSettings();
    s.isVisible = false;
    // Hiding and showing puts the panel into the column a second time, and its place in the
    // stacking order has to come out right again.
    model->setSpectrumSettings(s);
    s.isVisible = true;
    model->setSpectrumSettings(s);
    QCoreApplication::processEvents();
    check("shown again");
}

// The milliseconds are frames over rate: 512 / 48000 is 10.67 ms, shown as 10.7, and 256 / 44100
// is 5.80 ms. A rate of 0 drops the frame and source counts along with it, while an idle engine
// with a rate still shows them all.
TEST(Footer, ShowsIdleOrRunningAndTheFiguresOnlyWhileThereIsASampleRate) {
    EXPECT_EQ(FooterBar::items(false, 0, 0, 3), QStringList{"IDLE"});
    EXPECT_EQ(FooterBar::items(true, 0, 512, 3), QStringList{"RUNNING"});
    EXPECT_EQ(FooterBar::items(true, 48000, 512, 5),
              (QStringList{"RUNNING", "48.0 kHz", "\u00B7", "512 frames", "\u00B7", "10.7 ms", "\u00B7",
                           "5 sources"}));
    EXPECT_EQ(FooterBar::items(false, 44100, 256, 1),
              (QStringList{"IDLE", "44.1 kHz", "\u00B7", "256 frames", "\u00B7", "5.8 ms", "\u00B7",
                           "1 sources"}));
}

TEST_F(Window, TheFooterFollowsTheEngine) {
    world.addLoopback();
    addInterface("Studio");
    ContentView& v = show();
    const QStringList items = v.footer()->items();
    // One state, four figures and three dots make eight items, which puts the source count at
    // index 7.
    ASSERT_EQ(items.size(), 8);
    EXPECT_EQ(items[0], "RUNNING");
    EXPECT_EQ(items[7], "3 sources"); // System and the two inputs
}

// The readout's "−∞" and the strip's VOLUME AT ZERO come from one threshold.
TEST_F(Window, TheSystemStripSaysVolumeAtZeroWheneverItsReadoutShowsMinusInfinity) {
    // The loopback is given a volume of its own, and the assertion below makes sure that the
    // System strip is linked to it; without the link the volumes tried here would prove nothing.
    world.add(TestDevice("BlackHole 2ch", 2, 2).loopback().volume(0, 1.0f));
    addInterface("Studio");
    ContentView& v = show();
    ASSERT_TRUE(model->systemVolumeIsLinked());
    SourceStrip* system = v.stripRow()->sourceStrips().front();
    // The test names no volume at which the text must flip. It asks that the readout, the reason
    // and the model's -80 dB limit agree at each value, also at 0.0464 and 0.0465, which lie close
    // together.
    for (float volume : {0.0f, 0.00005f, 0.001f, 0.03f, 0.0464f, 0.0465f, 0.05f, 0.5f, 1.0f}) {
        model->setSystemVolume(volume);
        world.drain();
        const bool minusInfinity = system->readoutText() == QString::fromUtf8("\u2212\u221E");
        const auto reason = system->blockedReason();
        EXPECT_EQ(minusInfinity, reason == QString("VOLUME AT ZERO"))
            << volume << " reads " << system->readoutText().toStdString();
        EXPECT_EQ(minusInfinity, model->systemCompensationDB() <= -80.0f) << volume;
    }
}

// --- Window fitting --------------------------------------------------------------------------

struct FakeWindow final : FitWindow {
    // Content area and frame are kept apart: at the defaults, 400 and 30 make a frame of 430.
    double content = 400;
    double chrome = 30;
    std::optional<double> screen = 1000;
    bool panelsReported = true;
    // The requested changes in order, negative for a shrink, so a test can count them as well as
    // measure them.
    std::vector<double> grows;
    double frameHeight() const override { return content + chrome; }
    double contentLayoutHeight() const override { return content; }
    std::optional<double> screenVisibleHeight() const override { return screen; }
    bool platformReportsPanels() const override { return panelsReported; }
    // Applies the change as well as recording it, so a later fit starts from the new height.
    void growContent(double delta) override {
        grows.push_back(delta);
        content += delta;
    }
};

// The target is the smaller of content plus footer and the screen less the frame, and the change
// is what separates it from the present content area: 600 + 30 - 400 = 230, or 700 - 30 - 400 =
// 270 when the screen is the limit. A difference of up to half a point, that value included, is
// left alone.
TEST(WindowFit, FitsTheContentAreaToContentAndFooterWithinTheScreen) {
    struct Case {
        const char* name;
        double windowContent;
        std::optional<double> windowScreen, mainScreen;
        double content, footer;
        std::optional<double> grow; // absent: no change
        bool panelsReported = true;
    };
    // With no screen known, the content height of 900 takes the screen's place. With panels not
    // reported, a further 48 is kept free, so a screen of 1000 leaves 1000 - 48 - 30 = 922; a need
    // of 630 stays below that and is met in full.
    const Case cases[] = {
        {"grows to fit", 400, 1000, 1000, 600, 30, 230},
        {"shrinks to fit", 900, 1000, 1000, 600, 30, -270},
        {"within half a point", 629.6, 1000, 1000, 600, 30, std::nullopt},
        {"exactly half a point", 630.5, 1000, 1000, 600, 30, std::nullopt},
        {"just over half a point", 630.6, 1000, 1000, 600, 30, 630 - 630.6},
        {"the screen limits it", 400, 700, 1000, 900, 30, 700 - 30 - 400},
        {"no screen of its own: the main one", 400, std::nullopt, 600, 900, 30, 600 - 30 - 400},
        {"no screen at all: the content height", 400, std::nullopt, std::nullopt, 900, 30, 900 - 30 - 400},
        // Wayland: the visible height is the whole screen's, a panel may cover its edge.
        {"panels not reported: their room stays free", 400, 1000, 1000, 1200, 30, 1000 - 48 - 30 - 400, false},
        {"panels not reported, the content fits", 400, 1000, 1000, 600, 30, 230, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ManualScheduler scheduler;
        WindowFitter fitter(scheduler, [&] { return c.mainScreen; });
        FakeWindow window;
        window.content = c.windowContent;
        window.screen = c.windowScreen;
        window.panelsReported = c.panelsReported;
        fitter.setFooterHeight(c.footer);
        fitter.setContentHeight(c.content);
        // The window comes last, so this call completes what the launch fit needs. The scheduler
        // is not advanced, which keeps the delayed refit out of the count.
        fitter.resolveWindow(&window); // the launch fit
        if (c.grow) {
            ASSERT_EQ(window.grows.size(), 1u);
            EXPECT_NEAR(window.grows[0], *c.grow, 1e-9);
        } else {
            EXPECT_TRUE(window.grows.empty());
        }
    }
}

// At launch the desktop frames the window only after the first fit: a fit that counted no
// frame made the framed window taller than the screen, its footer below it, until the refit.
TEST(WindowFit, NoFitMakesTheFramedWindowTallerThanTheScreen) {
    struct Case {
        const char* name;
        double content;          // content and footer
        double launchFrame;      // the frame's height at the launch fit: 0 while not framed yet
        double launchFit, refit; // the content area after the launch fit and after the refit
    };
    // While the window has no frame, 48 is set aside for one: 700 - 48 = 652, which the later
    // frame of 25 takes to 677. The refit knows the real frame and goes up to 700 - 25 = 675,
    // filling the screen exactly.
    const Case cases[] = {
        {"taller than the screen, framed only after the launch fit", 900, 0, 700 - 48, 700 - 25},
        {"taller than the screen, framed before it", 900, 25, 700 - 25, 700 - 25},
        {"shorter than the screen, framed only after the launch fit", 600, 0, 600, 600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ManualScheduler scheduler;
        WindowFitter fitter(scheduler, [] { return std::optional<double>(700); });
        FakeWindow window;
        window.content = 652;
        window.chrome = c.launchFrame;
        window.screen = 700;
        fitter.setFooterHeight(30);
        // The table's height includes the footer, so its 30 is taken off here: 900 becomes a
        // content height of 870.
        fitter.setContentHeight(c.content - 30);
        fitter.resolveWindow(&window);
        EXPECT_EQ(window.content, c.launchFit);
        window.chrome = 25; // the desktop frames it
        EXPECT_LE(window.frameHeight(), 700);
        scheduler.advance(WindowFitter::kLaunchRefitDelay);
        EXPECT_EQ(window.content, c.refit);
        EXPECT_LE(window.frameHeight(), 700);
    }
}

// The launch fit waits until window, footer and content height are all known and then happens
// once: 500 + 30 = 530. The later content height of 560 changes nothing until the refit, which
// gives 590.
TEST(WindowFit, FitsOnceAtLaunchWhicheverComesLastAndAgain0point7sLater) {
    ManualScheduler scheduler;
    WindowFitter fitter(scheduler, [] { return std::optional<double>(1000); });
    FakeWindow window;
    fitter.setFooterHeight(30);
    fitter.resolveWindow(&window); // the window first: no content height yet
    EXPECT_TRUE(window.grows.empty());
    EXPECT_FALSE(fitter.canFit());
    fitter.setContentHeight(500);
    ASSERT_EQ(window.grows.size(), 1u);
    EXPECT_EQ(window.content, 530);
    EXPECT_TRUE(fitter.hasFittedOnLaunch());

    fitter.setContentHeight(560); // the layout settles; no second launch fit
    fitter.resolveWindow(&window);
    EXPECT_EQ(window.grows.size(), 1u);
    // The steps land on 0.69 s and 0.71 s, either side of the refit. The 5 s after them show that
    // it is not repeated.
    scheduler.advance(0.69);
    EXPECT_EQ(window.grows.size(), 1u);
    scheduler.advance(0.02);
    ASSERT_EQ(window.grows.size(), 2u);
    EXPECT_EQ(window.content, 590);
    scheduler.advance(5);
    EXPECT_EQ(window.grows.size(), 2u);

    FakeWindow other; // a new window is remembered but the launch fit stays done
    fitter.resolveWindow(&other);
    EXPECT_EQ(fitter.window(), &other);
    EXPECT_TRUE(other.grows.empty());
    // Read from the new window: its frame of 430 less its content area of 400.
    EXPECT_EQ(fitter.titleBarHeight(), 30);
}

// Without a screen the limit is 900 - 48 = 852. A screen of 800 lowers it to 752, and once content
// and footer need just 530 the limit no longer matters.
TEST(WindowFit, TheIdealHeightIsAbsentUntilMeasuredAndCappedByTheScreen) {
    ManualScheduler scheduler;
    std::optional<double> screen;
    // The function reads the variable at each call, so a screen set later takes effect without
    // telling the fitter.
    WindowFitter fitter(scheduler, [&] { return screen; });
    EXPECT_EQ(fitter.fittedHeight(), std::nullopt);
    fitter.setFooterHeight(30);
    fitter.setContentHeight(1200);
    EXPECT_EQ(fitter.fittedHeight(), 852.0);
    screen = 800;
    EXPECT_EQ(fitter.fittedHeight(), 752.0);
    fitter.setContentHeight(500);
    EXPECT_EQ(fitter.fittedHeight(), 530.0);
}

TEST_F(Window, TheRealFitKeepsTheTopEdgeAndFitsContentAndFooter) {
    world.addLoopback();
    addInterface("Studio");
    ContentView& v = show();
    // A position away from the origin, so a fit that moved the window's top edge would be noticed.
    v.move(100, 120);
    v.resize(802, 430);
    QCoreApplication::processEvents();
    v.fitter().resolveWindow(nullptr);
    v.fitter().fitWindowToContent();
    EXPECT_EQ(v.y(), 120);
    const double wanted = v.fitter().contentHeight() + v.fitter().footerHeight();
    // The window's own screen, less the room for a frame: the offscreen platform frames none.
    ASSERT_EQ(v.frameGeometry().height(), v.height());
    const double limit = v.screen()->availableGeometry().height() - WindowFitter::kScreenMargin;
    EXPECT_NEAR(v.height(), std::min(wanted, limit), 1.0);
    // A second fit right after the first must leave the height alone, and one from 420 must come
    // back to the same value: the result depends on the content and the screen, not on the height
    // before.
    v.fitter().fitWindowToContent();
    v.resize(802, 420);
    v.fitter().fitWindowToContent();
    EXPECT_NEAR(v.height(), std::min(wanted, limit), 1.0);
    EXPECT_TRUE(v.footer()->fitButton()->isEnabled());
}

} // namespace
} // namespace vessik::testing
