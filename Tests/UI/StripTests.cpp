/*
 * Tests the mixer's output and source strips: which field each control writes, why a source counts
 * as blocked, what is drawn, and which control gets a press. Most tests bind a strip to a local
 * record, work a control and read the record back, with no engine involved. StripsOnTheModel takes
 * its bindings from a launched model and follows the same gestures to the engine's values and the
 * system volume. Gestures are aimed through contentRect() and contentPoint(), because a control's
 * widget can be larger than what it shows.
 */
#include "App/Support/ModelFixture.hpp"
#include "UI/Foundation/BindingSupport.hpp"
#include "UI/Controls/ChannelStrip.hpp"
#include "UI/Controls/ControlGeometry.hpp"
#include "UI/Controls/Fader.hpp"
#include "UI/Controls/Knob.hpp"
#include "UI/Controls/MeterViews.hpp"
#include "UI/Controls/PanSlider.hpp"
#include "UI/Controls/SourceStrip.hpp"
#include "UI/Controls/StripLayout.hpp"
#include "UI/Support/WidgetTesting.hpp"
#include "UI/Foundation/Theme.hpp"
#include "UI/Foundation/ToggleChip.hpp"

#include <QTest>
#include <QWindow>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <numbers>

namespace vessik::testing {
namespace {

QPoint contentCentre(QWidget* control) {
    const QRectF content = ControlGeometry::contentRect(control);
    // contentPoint() takes a point counted from the corner of the content, so the rectangle's own
    // offset is not added here.
    return contentPoint(control, {content.width() / 2, content.height() / 2});
}

void click(QWidget* control) {
    const QPoint at = contentCentre(control);
    // A drag that ends where it began is a press and a release on one spot, which is a click.
    drag(control, at, at);
}

// Knobs and faders answer a double click with their reset value, which gives the tests an edit
// with a known result.
void doubleClickCentre(QWidget* control) {
    doubleClick(control, contentCentre(control));
}

struct ReadoutCase {
    float db;
    const char* text;
};

TEST(StripReadout, MinusInfinityAtSilenceAndCFormattingOtherwise) {
    // From -80 down the readout is minus infinity, and -79.96 is still a number although it prints
    // as -80.0. The sign belongs to the value before rounding, so 0.04 reads +0.0 and -0.04 reads
    // -0.0, while exactly 0 has no sign.
    const ReadoutCase cases[] = {{-80.0f, "\u2212\u221E"}, {-95.0f, "\u2212\u221E"},
                                 {-79.96f, "-80.0"},       {0.0f, "0.0"},
                                 {0.04f, "+0.0"},          {6.0f, "+6.0"},
                                 {-0.04f, "-0.0"},         {-12.345f, "-12.3"}};
    for (const auto& c : cases)
        EXPECT_EQ(StripLayout::gainReadout(c.db), QString(c.text)) << c.db;
    // Each comparison with NaN is false, so a bare `db <= -80` would let it through to the number
    // formatting.
    EXPECT_EQ(StripLayout::gainReadout(std::numeric_limits<float>::quiet_NaN()), "\u2212\u221E");
}

// One set of inputs for blockedReason(). `external` means that the fader moves a linked volume in
// place of the gain, and `silent` that this volume is at zero.
struct ReasonCase {
    bool muted;
    float gainDB;
    std::vector<bool> sends;
    bool external, silent;
    const char* reason; // nullptr: passing
};

TEST(SourceStripReason, TheFirstReasonThatAppliesWins) {
    // The order is: muted first, then the fader, or with a link the volume, and a missing send
    // last. A muted source with its fader down and no sends says MUTED; a linked one at zero
    // volume with no sends says VOLUME AT ZERO. A single send is enough to pass.
    const ReasonCase cases[] = {
        {true, -80, {false, false}, false, false, "MUTED"},
        {false, -80, {false, false}, false, false, "FADER DOWN"},
        {false, 0, {false, false}, false, false, "NO SEND"},
        {false, 6, {false, true}, false, false, nullptr},
        {false, -79.9f, {true, false}, false, false, nullptr},
        // With the volume link the fader's own gain is not the reason.
        {false, -80, {true, true}, true, false, nullptr},
        {false, -80, {true, true}, true, true, "VOLUME AT ZERO"},
        {false, 0, {false, false}, true, true, "VOLUME AT ZERO"},
        {true, 0, {true, true}, true, true, "MUTED"},
    };
    for (const auto& c : cases) {
        SourceSettings s;
        s.muted = c.muted;
        s.gainDB = c.gainDB;
        s.sends = c.sends;
        const auto reason = SourceStrip::blockedReason(s, c.external, c.silent);
        // The two outcomes need separate checks, as there is no text to compare for a source that
        // passes. The message reads the reason only when the expectation fails, and then there is
        // one.
        if (c.reason)
            EXPECT_EQ(reason, std::optional<QString>(c.reason));
        else
            EXPECT_FALSE(reason.has_value()) << reason->toStdString();
    }
}

class Strips : public ::testing::Test {
protected:
    MixerSource mono{"dev#0", "Guitar", "Studio", "dev", 0, 1};
    MixerSource stereo{"system", "System", "BlackHole 2ch", "loop", 0, 2};
    // The strips are built on this model, so it belongs to the fixture and outlives each strip
    // made inside a test.
    MeterModel meters;
};

TEST_F(Strips, TheOutputStripsChipsAndKnobsEditTheirOwnFieldOnly) {
    PairSettings pair;
    // None of these values is what a double click resets to, so each reset below is a visible
    // change.
    pair.fxSend = 0.5f;
    pair.fxReturn = 0.2f;
    pair.fxDry = 0.3f;
    pair.gainDB = -20.0f;
    int writes = 0;
    Binding<PairSettings> binding{[&] { return pair; },
                                  [&](const PairSettings& p) {
                                      pair = p;
                                      ++writes;
                                  }};
    ChannelStrip strip("MAIN OUT", "1\u20132", meters, 0, 104, binding);

    click(strip.muteChip());
    EXPECT_TRUE(pair.muted);
    click(strip.spectrumChip());
    EXPECT_FALSE(pair.toSpectrum);
    // The tip names what the next click would do, so once the pair is taken off the analyser it
    // offers to send it there.
    EXPECT_EQ(strip.spectrumChip()->toolTip(), "Send this pair to the spectrum analyser");

    doubleClickCentre(strip.sendKnob()->knob());
    doubleClickCentre(strip.returnKnob()->knob());
    doubleClickCentre(strip.dryKnob()->knob());
    // The resets differ: the send goes to nothing, the return and the dry signal to full.
    EXPECT_EQ(pair.fxSend, 0.0f);
    EXPECT_EQ(pair.fxReturn, 1.0f);
    EXPECT_EQ(pair.fxDry, 1.0f);
    // The gain is checked before the fader is touched, so this shows that the knobs and chips left
    // it alone.
    EXPECT_EQ(pair.gainDB, -20.0f);
    EXPECT_EQ(StripKnob::readout(pair.fxSend), "off");
    EXPECT_EQ(StripKnob::readout(pair.fxReturn), "100");

    doubleClickCentre(strip.fader());
    EXPECT_EQ(pair.gainDB, 0.0f);
    EXPECT_EQ(strip.readoutText(), "0.0");
    EXPECT_TRUE(pair.muted); // the fader leaves the rest of the record alone
    EXPECT_GT(writes, 0);
}

// The brightest colour drawn in `area`: the text's, on the dark surfaces of a strip.
QColor brightest(const QImage& image, const QRectF& area) {
    // Black is the starting point, so an empty area gives black. Widget coordinates serve directly
    // as pixel positions, which needs an image of one pixel per point.
    QColor best(Qt::black);
    for (int y = static_cast<int>(area.top()); y < static_cast<int>(area.bottom()); ++y)
        for (int x = static_cast<int>(area.left()); x < static_cast<int>(area.right()); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.lightnessF() > best.lightnessF()) best = c;
        }
    return best;
}

bool isNear(const QColor& a, const QColor& b) {
    // Each channel may be off by 0.03, about 7 levels of 255; alpha is not compared.
    return std::abs(a.redF() - b.redF()) < 0.03 && std::abs(a.greenF() - b.greenF()) < 0.03 &&
           std::abs(a.blueF() - b.blueF()) < 0.03;
}

TEST_F(Strips, MutingDimsTheChannelsAndTheReadoutButNotTheTitle) {
    PairSettings pair;
    ChannelStrip strip("MAIN OUT", "1\u20132", meters, 0, 104, referenceBinding(pair));
    const QRectF header = strip.headerRect();
    // The header holds two lines: the title in its upper half and the channels in the lower one,
    // so each can be searched for its own colour.
    const QRectF channels = header.adjusted(0, header.height() / 2, 0, 0);
    const QRectF title = header.adjusted(0, 0, 0, -header.height() / 2);
    const QRectF readout = strip.readoutRect().adjusted(10, 0, -22, 0); // without the unit

    // The first picture shows the unmuted colours, so that the dimming in the second can only come
    // from the click on the mute chip.
    QImage image = render(&strip);
    EXPECT_TRUE(isNear(brightest(image, channels), Theme::textPrimary()));
    EXPECT_TRUE(isNear(brightest(image, readout), Theme::textPrimary()));
    click(strip.muteChip());
    image = render(&strip);
    EXPECT_TRUE(isNear(brightest(image, channels), Theme::textTertiary()));
    EXPECT_TRUE(isNear(brightest(image, readout), Theme::textTertiary()));
    EXPECT_TRUE(isNear(brightest(image, title), Theme::textSecondary()));
}

TEST_F(Strips, ABlockedSourceShowsItsReasonInAmberAndDimsItsName) {
    SourceSettings settings;
    SourceStrip strip(mono, meters, 0, 80, referenceBinding(settings), {"1\u20132", "3\u20134"});
    const QRectF header = strip.headerRect();
    const QRectF top = header.adjusted(0, 0, 0, -header.height() / 2);
    const QRectF name = header.adjusted(0, header.height() / 2, 0, 0);
    EXPECT_TRUE(isNear(brightest(render(&strip), name), Theme::textPrimary()));
    // This writes to the record directly and not through the strip, which therefore has to be told
    // to read it again.
    settings.gainDB = -80;
    strip.refresh();
    const QImage image = render(&strip);
    EXPECT_TRUE(isNear(brightest(image, name), Theme::textTertiary()));
    EXPECT_TRUE(isNear(brightest(image, top), Theme::meterAmber()));
}

TEST_F(Strips, AStripIsLaidOutInsideItsWidthWithRoomForItsShadow) {
    PairSettings pair;
    ChannelStrip strip("LINE OUT", "3\u20134", meters, 1, 104, referenceBinding(pair));
    const QRectF panel = strip.panelRect();
    EXPECT_EQ(panel.width(), 104);
    EXPECT_NEAR(panel.height(), strip.contentHeight(), 1);
    // Only direct children are measured: geometry() counts from the parent, so a knob inside a
    // StripKnob would be given in other coordinates than the panel.
    for (QWidget* child : strip.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        // These three kinds of control have a margin around them for their glow. It may reach past
        // the panel's padding, so it is taken off and only what the control shows has to fit.
        const bool hasOverhang = dynamic_cast<Fader*>(child) || dynamic_cast<StripKnob*>(child) ||
                                 dynamic_cast<ToggleChip*>(child);
        const QRectF content =
            hasOverhang ? QRectF(child->geometry())
                              .adjusted(ControlGeometry::kOverhang, ControlGeometry::kOverhang,
                                        -ControlGeometry::kOverhang, -ControlGeometry::kOverhang)
                        : QRectF(child->geometry());
        EXPECT_TRUE(panel.adjusted(7.5, 9.5, -7.5, -9.5).contains(content))
            << child->metaObject()->className();
    }
}

TEST_F(Strips, SendChipsFollowTheShorterListAndToggleTheirOwnSend) {
    SourceSettings settings;
    // The record holds two sends. One label gives one chip, and three labels still give two, so no
    // chip stands for a send that the record does not have.
    for (const auto& [labels, chips] : std::vector<std::pair<std::vector<QString>, std::size_t>>{
             {{"1\u20132"}, 1},
             {{"1\u20132", "3\u20134"}, 2},
             {{"1\u20132", "3\u20134", "5\u20136"}, 2}}) {
        SourceStrip strip(mono, meters, 1, 80, referenceBinding(settings), labels);
        EXPECT_EQ(strip.sendChips().size(), chips);
    }
    SourceStrip strip(mono, meters, 1, 80, referenceBinding(settings), {"1\u20132", "3\u20134"});
    EXPECT_EQ(strip.sendChips()[1]->toolTip(), "Send this source to 3\u20134");
    click(strip.sendChips()[1]);
    // Both sends start switched on, so the first click leaves only the first one. The next click
    // takes that away as well, and the source is blocked.
    EXPECT_EQ(settings.sends, (std::vector<bool>{true, false}));
    click(strip.sendChips()[0]);
    EXPECT_EQ(strip.blockedReason(), std::optional<QString>("NO SEND"));
    EXPECT_FALSE(strip.isPassing());
}

TEST_F(Strips, AStereoSourceHasNoPanSliderAndNothingWritesItsPan) {
    SourceSettings settings;
    settings.pan = 0.4f; // left over from some older file
    SourceStrip strip(stereo, meters, 0, 80, referenceBinding(settings), {"1\u20132", "3\u20134"});
    EXPECT_EQ(strip.panSlider(), nullptr);
    click(strip.muteChip());
    doubleClickCentre(strip.fader());
    doubleClickCentre(strip.fxKnob()->knob());
    // Exact equality is meant: even writing back a slightly rounded pan would show here.
    EXPECT_EQ(settings.pan, 0.4f);
    EXPECT_TRUE(settings.muted);
    EXPECT_EQ(SourceMeterPair::widthFor(true), strip.meterPair()->width());
}

TEST_F(Strips, WithAnExternalTravelTheFaderMovesItAndResetsToFullTravel) {
    SourceSettings settings;
    settings.gainDB = -80.0f; // would read FADER DOWN without the link
    double volume = 0.5;
    SourceStrip strip(stereo, meters, 0, 80, referenceBinding(settings), {"1\u20132", "3\u20134"},
                      referenceBinding(volume), QString("-18.1"), false);
    EXPECT_TRUE(strip.isPassing());
    // The readout is the text that was handed in; it is worked out neither from the gain of -80
    // nor from the volume of 0.5.
    EXPECT_EQ(strip.readoutText(), "-18.1");

    // The travel is 126 points long and begins 11 below the top of the content, so a volume of 0.5
    // stands at 11 + 63 = 74, where the drag takes hold of it.
    const QPoint at = contentPoint(strip.fader(), {15, 74});
    drag(strip.fader(), at, at + QPoint(0, -31)); // travel 126: a quarter
    // 31 of 126 points are 0.246 of the travel, so the volume ends near 0.746, within the
    // tolerance.
    EXPECT_NEAR(volume, 0.75, 0.01);
    EXPECT_EQ(settings.gainDB, -80.0f);
    doubleClickCentre(strip.fader());
    EXPECT_EQ(volume, 1.0);

    // The volume is 1.0 at this moment: whether the source is silent is told to the strip by the
    // last argument and not read from the binding.
    strip.setExternal(referenceBinding(volume), QString("\u2212\u221E"), true);
    EXPECT_EQ(strip.blockedReason(), std::optional<QString>("VOLUME AT ZERO"));

    // Without the link the fader is the gain again, with its unity reset.
    strip.setExternal(std::nullopt, std::nullopt, false);
    // The gain stayed at -80 all through the link, so it is the reason for the block as soon as
    // the link is gone.
    EXPECT_EQ(strip.blockedReason(), std::optional<QString>("FADER DOWN"));
    doubleClickCentre(strip.fader());
    EXPECT_EQ(settings.gainDB, 0.0f);
    EXPECT_EQ(volume, 1.0);
    EXPECT_EQ(strip.readoutText(), "0.0");
}

// Neighbouring controls' glow margins, and the strips' shadow margins, overlap what their
// neighbours show. Presses go through the window as the platform delivers them.
TEST_F(Strips, APressOnTheEdgeOfWhatAControlShowsReachesThatControl) {
    PairSettings pair;
    pair.fxSend = pair.fxReturn = pair.fxDry = 0.5f;
    SourceSettings source;
    source.muted = false;
    source.gainDB = 0;
    QWidget window;
    window.resize(260, 520);
    auto* output = new ChannelStrip("MAIN OUT", "1\u20132", meters, 0, 104, referenceBinding(pair), &window);
    StripLayout::place(output, QRect(30, 30, 104, static_cast<int>(output->contentHeight())));
    // The strip row puts the strips 10 points apart.
    auto* input = new SourceStrip(mono, meters, 0, 78, referenceBinding(source), {"1\u20132", "3\u20134"},
                                  std::nullopt, std::nullopt, false, &window);
    StripLayout::place(input, QRect(144, 30, 78, static_cast<int>(input->contentHeight())));
    window.show();
    // The native window is there to be asked for only after show().
    QWindow* handle = window.windowHandle();
    ASSERT_NE(handle, nullptr);
    const auto inWindow = [&](QWidget* w, QPointF p) { return w->mapTo(&window, p.toPoint()); };

    // The last point of the first send chip, right beside the second one.
    ToggleChip* chip = input->sendChips()[0];
    const QRectF chipRect = ControlGeometry::contentRect(chip);
    // QRectF::right() lies just past the last point, hence the 1 taken off. The click is sent to
    // the window, so Qt itself picks the widget on top at that place; sent to the chip, it would
    // arrive whatever covered it.
    QTest::mouseClick(handle, Qt::LeftButton, {}, inWindow(chip, {chipRect.right() - 1, chipRect.center().y()}));
    EXPECT_EQ(source.sends, (std::vector<bool>{false, true}));

    // The right edge of each knob's circle; DRY's lies under the next strip's margin.
    struct KnobCase {
        StripKnob* knob;
        float PairSettings::*field;
    };
    for (const KnobCase c : {KnobCase{output->sendKnob(), &PairSettings::fxSend},
                             KnobCase{output->returnKnob(), &PairSettings::fxReturn},
                             KnobCase{output->dryKnob(), &PairSettings::fxDry}}) {
        // Taken anew for each knob, because the edits of the knobs before it stay in the record.
        const PairSettings before = pair;
        Knob* knob = c.knob->knob();
        const QRectF content = ControlGeometry::contentRect(knob);
        const QPoint edge = inWindow(knob, {content.right() - 1, content.center().y()});
        QTest::mousePress(handle, Qt::LeftButton, {}, edge);
        // 160 points of movement cover the whole range, so 16 upwards add 0.1 to the starting 0.5.
        QTest::mouseMove(handle, edge - QPoint(0, 16)); // a tenth of the range up
        QTest::mouseRelease(handle, Qt::LeftButton, {}, edge - QPoint(0, 16));
        EXPECT_NEAR(pair.*c.field, 0.6f, 1e-4f) << c.knob->accessibleLabel().toStdString();
        // With the edited field put back to its old value the whole record must equal the earlier
        // one, which shows that no other field moved.
        PairSettings others = pair;
        others.*c.field = before.*c.field;
        EXPECT_EQ(others, before) << c.knob->accessibleLabel().toStdString();
    }
}

// The model's own sources: System (stereo) at 0, then the interface's two mono inputs.
class StripsOnTheModel : public ModelFixture {
protected:
    // The devices have to be in the world before launch(). The tests pick sources by index, so the
    // count is asserted here, and a failure ends the test before an index can miss.
    void SetUp() override {
        world.addLoopback();
        addInterface("Studio", 2);
        launch();
        ASSERT_EQ(model->sources().size(), 3u);
    }
    // A reference to the engine's own state for source `i`, in the same order as the model's
    // sources, so reading it after a gesture gives the current value.
    SourceState& cells(int i) {
        return model->engine().shared.sources[static_cast<std::size_t>(i)];
    }
    std::vector<QString> labels() {
        return {QString::fromStdString(model->pairChannels()[0]),
                QString::fromStdString(model->pairChannels()[1])};
    }
};

TEST_F(StripsOnTheModel, APanDragReachesTheEngineAsAnEqualPowerPairAndSnapsToTheCentre) {
    SourceStrip strip(model->sources()[1], model->meterModel(), 1, 80, model->sourceBinding(1),
                      labels());
    PanSlider* pan = strip.panSlider();
    ASSERT_NE(pan, nullptr);
    const double w = ControlGeometry::contentRect(pan).width();

    // A click one point inside the right edge already gives a pan of exactly 1. In an equal-power
    // pair that is the cosine and the sine of a quarter turn, 0 on the left and 1 on the right;
    // the small tolerance is for the cosine, which does not come out as a clean 0.
    drag(pan, contentPoint(pan, {w - 1, 8}), contentPoint(pan, {w - 1, 8}));
    EXPECT_EQ(model->sourceSettings()[1].pan, 1.0f);
    EXPECT_NEAR(cells(1).panLeft.value(), 0.0f, 1e-6f);
    EXPECT_NEAR(cells(1).panRight.value(), 1.0f, 1e-6f);

    // Within 0.06 of the centre the pan is exactly 0: both sides at cos(pi/4).
    drag(pan, contentPoint(pan, {w / 2 + 1, 8}), contentPoint(pan, {w / 2 + 1, 8}));
    EXPECT_EQ(model->sourceSettings()[1].pan, 0.0f);
    // About 0.707 on each side: the squares add up to 1, so the power at the centre equals that at
    // either end.
    const float half = static_cast<float>(std::cos(std::numbers::pi / 4));
    EXPECT_NEAR(cells(1).panLeft.value(), half, 1e-6f);
    EXPECT_NEAR(cells(1).panRight.value(), half, 1e-6f);
}

TEST_F(StripsOnTheModel, TheLinkedSystemStripMovesTheLoopbackVolume) {
    // Without the link the same drag would change the source's gain, and the checks below would
    // mean nothing.
    ASSERT_TRUE(model->systemVolumeIsLinked());
    SourceStrip strip(model->sources()[0], model->meterModel(), 0, 80, model->sourceBinding(0),
                      labels(), model->systemVolumeTravel(),
                      QString::fromStdString(model->systemVolumeReadout()), false);
    const QPoint top = contentPoint(strip.fader(), {15, 11});
    // The drag starts at 11, the top of the travel, where the volume is full, and goes 63 of its
    // 126 points down.
    drag(strip.fader(), top, top + QPoint(0, 63)); // half the travel down
    EXPECT_NEAR(model->systemVolume(), 0.5f, 0.01f);
    // While linked, the fader writes the volume only and the stored gain stays at 0.
    EXPECT_EQ(model->sourceSettings()[0].gainDB, 0.0f);
}

// The strip row hands the linked strip its travel again with every new readout; a drag on
// the fader goes on through all of them.
TEST_F(StripsOnTheModel, ANewReadoutDuringADragOfTheLinkedFaderDoesNotEndIt) {
    SourceStrip strip(model->sources()[0], model->meterModel(), 0, 80, model->sourceBinding(0),
                      labels(), model->systemVolumeTravel(),
                      QString::fromStdString(model->systemVolumeReadout()), false);
    // The strip is the context object, so the connection ends with it and the slot cannot run on a
    // strip that is gone.
    QObject::connect(model.get(), &AppModel::systemVolumeChanged, &strip, [&] {
        strip.setExternal(model->systemVolumeTravel(),
                          QString::fromStdString(model->systemVolumeReadout()),
                          model->systemVolume() <= 0.0001f);
    });
    const QPoint top = contentPoint(strip.fader(), {15, 11});
    press(strip.fader(), top);
    // Moving in two steps matters: the second one comes after the first has changed the volume. If
    // the new travel ended the drag, the volume would stay near 0.75 and not reach 0.5.
    moveTo(strip.fader(), top + QPoint(0, 31));
    moveTo(strip.fader(), top + QPoint(0, 63)); // half the travel down
    // Checked before the release, which ends the drag in any case.
    EXPECT_TRUE(strip.fader()->isDragging());
    release(strip.fader(), top + QPoint(0, 63));
    EXPECT_NEAR(model->systemVolume(), 0.5f, 0.01f);
    EXPECT_EQ(strip.readoutText(), QString::fromStdString(model->systemVolumeReadout()));
}

} // namespace
} // namespace vessik::testing
