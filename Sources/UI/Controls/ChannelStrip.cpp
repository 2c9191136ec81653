/*
 * Builds, lays out and paints the strip of one output pair, whose fader, knobs and chips all edit
 * the same PairSettings. Edits come back to refresh(), directly from the fader and the knobs and
 * by way of toggle() from the two chips. layoutChildren() places the children and stores the
 * header and readout rectangles that paintEvent() draws into, so a layout has to run before the
 * first paint. The strip caches no settings: it reads the binding again at each use.
 */
#include "UI/Controls/ChannelStrip.hpp"

#include "Audio/LevelMath.hpp"

#include "UI/Foundation/HitRouting.hpp"
#include "UI/Foundation/BindingSupport.hpp"
#include "UI/Controls/ControlGeometry.hpp"
#include "UI/Controls/Fader.hpp"
#include "UI/Controls/Knob.hpp"
#include "UI/Controls/MeterViews.hpp"
#include "UI/Controls/StripLayout.hpp"
#include "UI/Foundation/Surfaces.hpp"
#include "UI/Foundation/Theme.hpp"
#include "UI/Foundation/ToggleChip.hpp"
#include "UI/Foundation/Typography.hpp"

#include <QPainter>

namespace vessik {
namespace {

using namespace StripLayout;

const TextStyle kTitleStyle{8, FontWeight::semibold, FontDesign::rounded, 0.9};
const TextStyle kChannelsStyle{13, FontWeight::bold, FontDesign::rounded, 0, true};
const TextStyle kReadoutStyle{11, FontWeight::semibold, FontDesign::rounded, 0, true};
const TextStyle kUnitStyle{7, FontWeight::medium, FontDesign::rounded};
const TextStyle kChipStyle{8, FontWeight::bold, FontDesign::rounded, 0.5};

ChipLabel chipLabel(const char* text) {
    ChipLabel label;
    label.text = QString::fromLatin1(text);
    label.style = kChipStyle;
    return label;
}

} // namespace

ChannelStrip::ChannelStrip(QString title, QString channels, MeterModel& meters, int pair,
                           double width, Binding<PairSettings> settings, QWidget* parent)
    : QWidget(parent), title_(std::move(title)), channels_(std::move(channels)), pair_(pair),
      width_(width), settings_(std::move(settings)) {
    meterPair_ = new OutputMeterPair(meters, pair, kMeterRowHeight, this);
    // A double click returns the fader to position 0.75. The mark at 0.25 sits at the same height,
    // because marks count from the top of the travel and positions from the bottom.
    fader_ = new Fader(faderTravel(fieldBinding(settings_, &PairSettings::gainDB)), 0.75, 0.25, {},
                       this);
    clip_ = new ClipIndicator(meters, pair, this);
    mute_ = new ToggleChip([s = settings_] { return s.get().muted; }, Theme::danger(),
                           chipLabel("MUTE"), this);

    struct KnobSpec {
        const char* caption;
        float PairSettings::*field;
        QColor tint;
        double reset;
    };
    // The order has to match sendKnob(), returnKnob() and dryKnob(), which read knobs_ by index,
    // and there must be one entry for each element of knobs_.
    const KnobSpec specs[] = {{"SEND", &PairSettings::fxSend, Rack::sendTint(), 0},
                              {"RET", &PairSettings::fxReturn, Theme::meterGreen(), 1},
                              {"DRY", &PairSettings::fxDry, Theme::accent(), 1}};
    for (std::size_t i = 0; i < knobs_.size(); ++i) {
        const auto& s = specs[i];
        knobs_[i] = new StripKnob(QString::fromLatin1(s.caption), fieldBinding(settings_, s.field),
                                  s.tint, kKnobDiameter, s.reset, this);
        connect(knobs_[i], &StripKnob::edited, this, &ChannelStrip::refresh);
    }

    ChipLabel spec = chipLabel("SPEC");
    spec.symbol = Symbol::waveform;
    spec.symbolSize = 7;
    spec.symbolBold = true;
    spec.spacing = 3;
    spectrum_ =
        new ToggleChip([s = settings_] { return s.get().toSpectrum; }, Theme::accent(), spec, this);
    spectrum_->setToolTip(QStringLiteral("Send this pair to the spectrum analyser"));

    connect(fader_, &Fader::edited, this, &ChannelStrip::refresh);
    connect(mute_, &QAbstractButton::clicked, this, [this] { toggle(&PairSettings::muted); });
    connect(spectrum_, &QAbstractButton::clicked, this,
            [this] { toggle(&PairSettings::toSpectrum); });

    titleText_ = new AccessibleText([this] { return title_; }, this);
    channelsText_ = new AccessibleText([this] { return channels_; }, this);
    readoutText_ = new AccessibleText(
        [this] {
            // The unit is added only above the silence floor; at or below it the reading stands
            // alone, although paintEvent() draws its dB sign in either case.
            const QString text = readoutText();
            return settings_.get().gainDB > LevelMath::kSilenceDB ? text + QStringLiteral(" dB") : text;
        },
        this, QStringLiteral("Gain"));
    // Clients read a group's elements in the order of its children: the header first, then
    // the readout where it is drawn. The texts draw nothing, so their stacking shows nowhere.
    channelsText_->lower();
    // Lowered after the channels, the title ends up beneath them and so comes first.
    titleText_->lower();
    readoutText_->stackUnder(clip_);

    // The strip's shadow margin lies over its neighbours: presses there go to what shows.
    HitRouting::install(this, [this](QPointF p) { return panelRect().contains(p); });
    // Fractions round up so that the content is not cut: a width of 61.5 gives 62, plus the shadow
    // margin on both sides.
    resize(static_cast<int>(std::ceil(width_)) + 2 * kShadowMargin,
           static_cast<int>(std::ceil(contentHeight())) + 2 * kShadowMargin);
    // Qt holds back the resize event of a hidden widget until it is shown, so the first layout is
    // done here to make the rectangles valid at once.
    layoutChildren();
}

// Copies the whole settings, flips one flag and stores the copy, so the other fields go back as
// they were read. The member pointer lets MUTE and SPEC share this path.
void ChannelStrip::toggle(bool PairSettings::*field) {
    PairSettings s = settings_.get();
    s.*field = !(s.*field);
    settings_.set(s);
    refresh();
}

void ChannelStrip::refresh() {
    fader_->announceValueChange();
    for (StripKnob* knob : knobs_)
        knob->announceValueChange();
    mute_->announceStateChange();
    spectrum_->announceStateChange();
    readoutText_->announceChange();
    update();
}

// Adds up the seven rows that layoutChildren() takes and the six gaps between them. A row changed
// there has to change here too, or the panel no longer fits its content. The first knob stands for
// all three, which share one row.
double ChannelStrip::contentHeight() const {
    return kPaddingV + kHeaderHeight + kSpacing + kMeterRowHeight + kSpacing + kReadoutHeight +
           kSpacing + ClipIndicator::height + kSpacing + mute_->chipHeight() + kSpacing +
           knobs_[0]->contentHeight() + kSpacing + spectrum_->chipHeight() + kPaddingV;
}

QRectF ChannelStrip::panelRect() const {
    return StripLayout::panelRect(this);
}

QString ChannelStrip::readoutText() const {
    return gainReadout(settings_.get().gainDB);
}

void ChannelStrip::resizeEvent(QResizeEvent*) {
    layoutChildren();
}

void ChannelStrip::layoutChildren() {
    Column column(panelRect());
    headerRect_ = column.take(kHeaderHeight);
    const auto [titleLine, channelsLine] = headerLines(
        headerRect_, Typography::lineHeight(kTitleStyle), Typography::lineHeight(kChannelsStyle));
    titleText_->setGeometry(pixels(titleLine.intersected(headerRect_)));
    channelsText_->setGeometry(pixels(channelsLine.intersected(headerRect_)));

    const QRectF meters = column.take(kMeterRowHeight);
    // Centres meters, gap and fader as one group: if they add up to 50 in a row 60 wide, the group
    // starts 5 from the left.
    const double rowLeft =
        meters.left() + (meters.width() - (OutputMeterPair::width + 6 + Fader::capWidth)) / 2;
    // The widget reaches below its row by the label overhang; the column is not told, so the rows
    // beneath stay where they are.
    meterPair_->setGeometry(pixels(QRectF(rowLeft, meters.top(), OutputMeterPair::width,
                                          kMeterRowHeight + OutputMeterPair::labelOverhang)));
    ControlGeometry::place(fader_, pixels(QRectF(rowLeft + OutputMeterPair::width + 6, meters.top(),
                                                 Fader::capWidth, kMeterRowHeight)));

    readoutRect_ = column.take(kReadoutHeight);
    readoutText_->setGeometry(pixels(readoutRect_));
    clip_->setGeometry(pixels(column.take(ClipIndicator::height)));
    ControlGeometry::place(mute_, pixels(column.take(mute_->chipHeight())));
    const QRectF knobs = column.take(knobs_[0]->contentHeight());
    for (std::size_t i = 0; i < knobs_.size(); ++i)
        ControlGeometry::place(knobs_[i], share(knobs, 3, 2, static_cast<int>(i)));
    ControlGeometry::place(spectrum_, pixels(column.take(spectrum_->chipHeight())));
}

void ChannelStrip::paintEvent(QPaintEvent*) {
    // One snapshot serves the whole paint, so the reading and its muted colour belong to the same
    // state.
    const PairSettings s = settings_.get();
    QPainter p(this);
    PanelBackground{kPanelRadius}.paint(p, panelRect());

    // Header: the title over the channel numbers, centred as one stack.
    const auto [titleLine, channelsLine] = headerLines(
        headerRect_, Typography::lineHeight(kTitleStyle), Typography::lineHeight(kChannelsStyle));
    Typography::draw(p, titleLine, Qt::AlignCenter, title_, kTitleStyle, Theme::textSecondary());
    const QColor& valueColor = s.muted ? Theme::textTertiary() : Theme::textPrimary();
    Typography::draw(p, channelsLine, Qt::AlignCenter, channels_, kChannelsStyle, valueColor);

    WellBackground{kReadoutRadius}.paint(p, readoutRect_);
    Typography::draw(p, readoutRect_, Qt::AlignCenter, gainReadout(s.gainDB), kReadoutStyle,
                     valueColor);
    // The unit is placed on its own, 5 in from the right edge, so the number stays centred in the
    // whole well.
    Typography::draw(p, readoutRect_.adjusted(0, 0, -5, 0), Qt::AlignRight | Qt::AlignVCenter,
                     QStringLiteral("dB"), kUnitStyle, Theme::textTertiary());
}

} // namespace vessik
