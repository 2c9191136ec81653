/*
 * Builds the vertical strip that controls one mixer source, and paints its panel, header and
 * readout. The child controls read and write one settings binding, so the strip keeps no copy of
 * the values: an edit goes through the binding first, then refresh() reads everything back and
 * updates the meter, the accessibility clients and the painting. One function, blockedReason(),
 * decides whether the source passes signal, and the meter, the header and the spoken detail text
 * all follow its answer. The constructor must create the children before it sizes and lays out the
 * strip, because both steps ask them for their heights.
 */
#include "UI/Controls/SourceStrip.hpp"

#include "UI/Foundation/HitRouting.hpp"
#include "UI/Foundation/BindingSupport.hpp"
#include "UI/Controls/ControlGeometry.hpp"
#include "UI/Controls/Fader.hpp"
#include "UI/Controls/Knob.hpp"
#include "UI/Controls/MeterViews.hpp"
#include "UI/Controls/PanSlider.hpp"
#include "UI/Controls/StripLayout.hpp"
#include "UI/Foundation/Surfaces.hpp"
#include "UI/Foundation/Theme.hpp"
#include "UI/Foundation/ToggleChip.hpp"
#include "UI/Foundation/Typography.hpp"

#include <QPainter>
#include <algorithm>

namespace vessik {
namespace {

using namespace StripLayout;

const TextStyle kReasonStyle{8, FontWeight::bold, FontDesign::rounded, 0.5};
const TextStyle kDetailStyle{8, FontWeight::semibold, FontDesign::rounded, 0.9};
const TextStyle kNameStyle{13, FontWeight::bold, FontDesign::rounded};
const TextStyle kReadoutStyle{10, FontWeight::semibold, FontDesign::rounded, 0, true};
const TextStyle kStereoStyle{7, FontWeight::semibold, FontDesign::rounded, 0.6};
const TextStyle kMuteStyle{8, FontWeight::bold, FontDesign::rounded, 0.5};
const TextStyle kSendStyle{8, FontWeight::bold, FontDesign::rounded, 0, true};
constexpr double kHeaderMinimumScale = 0.7;

} // namespace

SourceStrip::SourceStrip(MixerSource source, MeterModel& meters, int meterIndex, double width,
                         Binding<SourceSettings> settings, std::vector<QString> pairLabels,
                         std::optional<Binding<double>> externalTravel,
                         std::optional<QString> externalReadout, bool externalIsSilent,
                         QWidget* parent)
    : QWidget(parent), source_(std::move(source)), width_(width), settings_(std::move(settings)),
      pairLabels_(std::move(pairLabels)), externalTravel_(std::move(externalTravel)),
      externalReadout_(std::move(externalReadout)), externalIsSilent_(externalIsSilent) {
    // isPassing() already reads the settings and the external state here, which works because the
    // initialiser list has set them.
    meterPair_ =
        new SourceMeterPair(meters, meterIndex, isStereo(), isPassing(), kMeterRowHeight, this);
    // The constant binding only fills the argument; configureFader() replaces it on the next line
    // with the gain or the external travel.
    fader_ = new Fader(constantBinding(0.0), 0.75, std::nullopt, {}, this);
    configureFader();
    connect(fader_, &Fader::edited, this, &SourceStrip::refresh);

    // A stereo source has no pan slider, so pan_ must be tested before each use. Its row is still
    // reserved.
    if (!isStereo()) {
        pan_ = new PanSlider(fieldBinding(settings_, &SourceSettings::pan), this);
        connect(pan_, &PanSlider::edited, this, &SourceStrip::refresh);
    }

    ChipLabel mute;
    mute.text = QStringLiteral("MUTE");
    mute.style = kMuteStyle;
    mute_ = new ToggleChip([s = settings_] { return s.get().muted; }, Theme::danger(), mute, this);
    connect(mute_, &QAbstractButton::clicked, this, [this] {
        // Fetches the whole settings afresh, flips one field and writes all of it back, so changes
        // made to other fields since the last click survive.
        SourceSettings s = settings_.get();
        s.muted = !s.muted;
        settings_.set(s);
        refresh();
    });

    fxKnob_ = new StripKnob(QStringLiteral("FX"), fieldBinding(settings_, &SourceSettings::fxSend),
                            Rack::sendTint(), kKnobDiameter, 0, this);
    connect(fxKnob_, &StripKnob::edited, this, &SourceStrip::refresh);

    // One chip for each label that has a send behind it: four labels and two sends give two chips.
    // The count is fixed here, while the settings may later return a list of another length, so
    // the chips' callbacks check their index again.
    const std::size_t chips = std::min(pairLabels_.size(), settings_.get().sends.size());
    for (std::size_t i = 0; i < chips; ++i) {
        ChipLabel label;
        label.text = pairLabels_[i];
        label.style = kSendStyle;
        auto* chip = new ToggleChip(
            [s = settings_, i] {
                // The copy keeps the list alive for the next line even if get() returns a
                // temporary.
                const auto sends = s.get().sends;
                return i < sends.size() && sends[i];
            },
            Theme::accent(), label, this);
        chip->setToolTip(QStringLiteral("Send this source to ") + pairLabels_[i]);
        connect(chip, &QAbstractButton::clicked, this, [this, i] {
            SourceSettings s = settings_.get();
            // A send that has gone since the chip was built is left alone: nothing is written or
            // refreshed.
            if (i >= s.sends.size()) return;
            s.sends[i] = !s.sends[i];
            settings_.set(s);
            refresh();
        });
        sendChips_.push_back(chip);
    }

    detailText_ = new AccessibleText(
        [this] { return blockedReason().value_or(QString::fromStdString(source_.detail)); }, this);
    nameText_ = new AccessibleText([this] { return QString::fromStdString(source_.name); }, this);
    readoutText_ = new AccessibleText([this] { return readoutText(); }, this, QStringLiteral("Gain"));
    if (isStereo()) stereoText_ = new AccessibleText([] { return QStringLiteral("STEREO"); }, this);
    // Clients read a group's elements in the order of its children: the header first, then
    // each text where it is drawn. The texts draw nothing, so their stacking shows nowhere.
    nameText_->lower();
    // Each lower() goes beneath everything else, so the later call comes first: detail, then name,
    // top to bottom as drawn.
    detailText_->lower();
    // With no pan slider, both this text and the stereo text are put directly under the mute chip.
    // The readout must go first, so that the stereo text lands between the two.
    readoutText_->stackUnder(pan_ ? static_cast<QWidget*>(pan_) : mute_);
    if (stereoText_) stereoText_->stackUnder(mute_);

    // The strip's shadow margin lies over its neighbours: presses there go to what shows.
    HitRouting::install(this, [this](QPointF p) { return panelRect().contains(p); });
    // Fractions are rounded up so the content is not cut: a width of 71.5 takes 72, plus the
    // shadow margin on both sides.
    resize(static_cast<int>(std::ceil(width_)) + 2 * kShadowMargin,
           static_cast<int>(std::ceil(contentHeight())) + 2 * kShadowMargin);
    // Qt holds back the resize event of a widget not yet shown, so the first layout is made
    // directly.
    layoutChildren();
}

void SourceStrip::setExternal(std::optional<Binding<double>> travel, std::optional<QString> readout,
                              bool isSilent) {
    // Must be read before the new travel is moved in, or the comparison below would never see a
    // switch.
    const bool hadTravel = externalTravel_.has_value();
    externalTravel_ = std::move(travel);
    externalReadout_ = std::move(readout);
    externalIsSilent_ = isSilent;
    // Only a switch between the gain and the external travel reconfigures the fader (and ends
    // a drag); a travel handed again with the next readout just replaces the binding.
    if (hadTravel != externalTravel_.has_value())
        configureFader();
    else if (externalTravel_)
        fader_->rebind(*externalTravel_);
    refresh();
}

// An external travel takes the fader over from the source's gain; blockedReason() makes the same
// choice, so the two must change together.
void SourceStrip::configureFader() {
    if (externalTravel_)
        fader_->configure(*externalTravel_, 1.0, std::nullopt);
    else
        fader_->configure(faderTravel(fieldBinding(settings_, &SourceSettings::gainDB)), 0.75,
                          0.25);
}

void SourceStrip::refresh() {
    meterPair_->setIsPassing(isPassing());
    fader_->announceValueChange();
    if (pan_) pan_->announceValueChange();
    fxKnob_->announceValueChange();
    mute_->announceStateChange();
    for (ToggleChip* chip : sendChips_)
        chip->announceStateChange();
    // The stereo text is left out because its wording is constant.
    for (AccessibleText* text : {detailText_, nameText_, readoutText_})
        text->announceChange();
    update();
}

QString SourceStrip::accessibleGroupName() const {
    return QString::fromStdString(source_.name);
}

// The first match wins, so a muted source with its fader down reads "MUTED". Under an external
// travel the gain is not looked at.
std::optional<QString> SourceStrip::blockedReason(const SourceSettings& s, bool hasExternalTravel,
                                                  bool externalIsSilent) {
    if (s.muted) return QStringLiteral("MUTED");
    if (hasExternalTravel) {
        if (externalIsSilent) return QStringLiteral("VOLUME AT ZERO");
    } else if (!(s.gainDB > LevelMath::kSilenceDB)) {
        // The negated comparison also catches a gain that is not a number, as well as one exactly
        // at the silence level.
        return QStringLiteral("FADER DOWN");
    }
    // This also holds for an empty list, so a source without sends counts as blocked.
    if (std::none_of(s.sends.begin(), s.sends.end(), [](bool on) { return on; }))
        return QStringLiteral("NO SEND");
    return std::nullopt;
}

std::optional<QString> SourceStrip::blockedReason() const {
    return blockedReason(settings_.get(), externalTravel_.has_value(), externalIsSilent_);
}

bool SourceStrip::isPassing() const {
    return !blockedReason().has_value();
}

QString SourceStrip::readoutText() const {
    if (externalReadout_) return *externalReadout_;
    return gainReadout(settings_.get().gainDB);
}

// Adds up the same seven rows that layoutChildren() takes, so a new row belongs in both. Without
// chips the last row is 0 high, but the spacing before it remains.
double SourceStrip::contentHeight() const {
    return kPaddingV + kHeaderHeight + kSpacing + kMeterRowHeight + kSpacing + kReadoutHeight +
           kSpacing + PanSlider::height + kSpacing + mute_->chipHeight() + kSpacing +
           fxKnob_->contentHeight() + kSpacing +
           (sendChips_.empty() ? 0.0 : sendChips_.front()->chipHeight()) + kPaddingV;
}

QRectF SourceStrip::panelRect() const {
    return StripLayout::panelRect(this);
}

void SourceStrip::resizeEvent(QResizeEvent*) {
    layoutChildren();
}

// The rows are taken from the top down, so the order of the take() calls is the order on screen.
// The header, readout and pan rectangles are kept for paintEvent().
void SourceStrip::layoutChildren() {
    Column column(panelRect());
    headerRect_ = column.take(kHeaderHeight);
    const auto [topLine, nameLine] = headerLines(headerRect_, Typography::lineHeight(kDetailStyle),
                                                 Typography::lineHeight(kNameStyle));
    detailText_->setGeometry(pixels(topLine.intersected(headerRect_)));
    nameText_->setGeometry(pixels(nameLine.intersected(headerRect_)));

    const QRectF meters = column.take(kMeterRowHeight);
    const double meterWidth = SourceMeterPair::widthFor(isStereo());
    // Centres the meters, a gap of 5 and the fader as one group: in a row 70 wide, with meters of
    // 20 and a fader of 25, the group is 50 wide and starts 10 in.
    const double rowLeft =
        meters.left() + (meters.width() - (meterWidth + 5 + Fader::capWidth)) / 2;
    meterPair_->setGeometry(pixels(QRectF(rowLeft, meters.top(), meterWidth, kMeterRowHeight)));
    ControlGeometry::place(fader_, pixels(QRectF(rowLeft + meterWidth + 5, meters.top(),
                                                 Fader::capWidth, kMeterRowHeight)));

    readoutRect_ = column.take(kReadoutHeight);
    readoutText_->setGeometry(pixels(readoutRect_));
    // Taken for stereo sources too, so the rows below sit at the same height on both kinds of
    // strip.
    panRect_ = column.take(PanSlider::height);
    if (stereoText_) stereoText_->setGeometry(pixels(panRect_));
    if (pan_) ControlGeometry::place(pan_, pixels(panRect_));
    ControlGeometry::place(mute_, pixels(column.take(mute_->chipHeight())));
    ControlGeometry::place(fxKnob_, pixels(column.take(fxKnob_->contentHeight())));
    if (!sendChips_.empty()) {
        const QRectF chips = column.take(sendChips_.front()->chipHeight());
        const int n = static_cast<int>(sendChips_.size());
        for (int i = 0; i < n; ++i)
            ControlGeometry::place(sendChips_[static_cast<std::size_t>(i)], share(chips, n, 3, i));
    }
}

void SourceStrip::paintEvent(QPaintEvent*) {
    const SourceSettings s = settings_.get();
    const auto reason = blockedReason();
    meterPair_->setIsPassing(!reason); // also for changes made elsewhere
    QPainter p(this);
    PanelBackground{kPanelRadius}.paint(p, panelRect());

    // A blocking reason takes the place of the source's detail, in amber, while the name below it
    // dims.
    const TextStyle& topStyle = reason ? kReasonStyle : kDetailStyle;
    const auto [topLine, nameLine] = headerLines(headerRect_, Typography::lineHeight(topStyle),
                                                 Typography::lineHeight(kNameStyle));
    Typography::draw(p, topLine, Qt::AlignCenter,
                     reason ? *reason : QString::fromStdString(source_.detail), topStyle,
                     reason ? Theme::meterAmber() : Theme::textSecondary(), kHeaderMinimumScale);
    Typography::draw(p, nameLine, Qt::AlignCenter, QString::fromStdString(source_.name), kNameStyle,
                     reason ? Theme::textTertiary() : Theme::textPrimary(), kHeaderMinimumScale);

    WellBackground{kReadoutRadius}.paint(p, readoutRect_);
    // Only muting dims the readout; with the fader down or no send it keeps its full colour,
    // although the name is dimmed.
    Typography::draw(p, readoutRect_, Qt::AlignCenter, readoutText(), kReadoutStyle,
                     s.muted ? Theme::textTertiary() : Theme::textPrimary());

    // The accessible text over this row draws nothing, so the strip paints the word itself.
    if (isStereo())
        Typography::draw(p, panRect_, Qt::AlignCenter, QStringLiteral("STEREO"), kStereoStyle,
                         Theme::textTertiary());
}

} // namespace vessik
