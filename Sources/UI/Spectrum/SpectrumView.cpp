/*
 * Shows the analyser panel: a header row with routing chips, a peak readout and buttons, above a
 * trace that folds away into a small one inside the header. Apart from opening the settings popup,
 * clicks write whole records to AppModel, and the slots on its change signals then lay out and
 * repaint. openness_, 0 when folded and 1 when open, scales the canvas row in both contentHeight()
 * and layoutChildren(). layoutChildren() also sets the header, title and warning rectangles that
 * painting, tooltips and double-clicks use later.
 */
#include "UI/Spectrum/SpectrumView.hpp"

#include "App/AppModel.hpp"
#include "UI/Controls/ControlGeometry.hpp"
#include "UI/Controls/StripLayout.hpp"
#include "UI/Foundation/Animations.hpp"
#include "UI/Foundation/Icons.hpp"
#include "UI/Foundation/KeyboardFocus.hpp"
#include "UI/Foundation/Shapes.hpp"
#include "UI/Foundation/Surfaces.hpp"
#include "UI/Foundation/Theme.hpp"
#include "UI/Foundation/ToggleChip.hpp"
#include "UI/Foundation/Typography.hpp"
#include "UI/Spectrum/SpectrumCanvas.hpp"
#include "UI/Spectrum/SpectrumSettingsView.hpp"

#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>

namespace vessik {
namespace {

const TextStyle kTitleStyle{8, FontWeight::bold, FontDesign::rounded, 1.2};
const TextStyle kChipStyle{7, FontWeight::bold, FontDesign::rounded, 0.5};
const TextStyle kWarningStyle{9, FontWeight::medium, FontDesign::rounded};
const TextStyle kReadoutStyle{9, FontWeight::semibold, FontDesign::rounded, 0, true};

constexpr double kFoldSeconds = 0.16;
// Kept in one constant because layoutChildren() measures the same text that paintEvent() draws.
const QString kWarning = QStringLiteral("nothing routed here");

} // namespace

// --- SpectrumReadout -----------------------------------------------------------------------

SpectrumReadout::SpectrumReadout(SpectrumAnalyzer& analyzer, QWidget* parent)
    : QWidget(parent), analyzer_(analyzer) {
    // The mouse passes through to the parent, so a double-click on the readout still counts as one
    // on the header row.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // One slot serves the three signals, since read() fetches the values itself. The list needs
    // the signals to have the same pointer type.
    for (auto signal : {&SpectrumAnalyzer::isLiveChanged, &SpectrumAnalyzer::peakFrequencyChanged,
                        &SpectrumAnalyzer::peakLevelDBChanged})
        connect(&analyzer_, signal, this, &SpectrumReadout::read);
    // Fills in the texts at once instead of waiting for the first signal.
    read();
}

// Turns the analyser's state into two texts, a dash and an empty level while it is not live.
void SpectrumReadout::read() {
    QString frequency = QStringLiteral("\u2014"), level;
    if (analyzer_.isLive()) {
        frequency = SpectrumCanvas::frequencyLabel(analyzer_.peakFrequency());
        level = QString::asprintf("%.1f dB", static_cast<double>(analyzer_.peakLevelDB()));
    }
    // Comparing the finished texts saves repaints: a level going from -20.01 to -20.04 reads
    // "-20.0 dB" both times and draws nothing new.
    if (frequency == frequency_ && level == level_) return;
    frequency_ = std::move(frequency);
    level_ = std::move(level);
    update();
}

// The width is fixed rather than measured, so changing digits do not shift the buttons and the
// small trace beside the readout.
QSize SpectrumReadout::sizeHint() const {
    return {static_cast<int>(kWidth), static_cast<int>(std::ceil(Typography::lineHeight(kReadoutStyle)))};
}

void SpectrumReadout::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRectF all(rect());
    const double levelWidth = Typography::width(kReadoutStyle, level_);
    // The level is laid out first, from the right edge, and the frequency ends 6 units to its
    // left. In a width of 100 with a level 40 wide, the level's box starts at 59 and the
    // frequency's ends at 53.
    const QRectF levelRect(all.right() - levelWidth - 1, 0, levelWidth + 1, all.height());
    Typography::draw(p, levelRect, Qt::AlignRight | Qt::AlignVCenter, level_, kReadoutStyle,
                     Theme::textTertiary());
    const QRectF frequencyRect(0, 0, levelRect.left() - 6, all.height());
    Typography::draw(p, frequencyRect, Qt::AlignRight | Qt::AlignVCenter, frequency_, kReadoutStyle,
                     Theme::textSecondary());
}

// --- SymbolButton --------------------------------------------------------------------------

SymbolButton::SymbolButton(Symbol symbol, double size, bool plated, QWidget* parent)
    : QAbstractButton(parent), symbol_(symbol), size_(size), plated_(plated),
      color_(Theme::textSecondary()) {
    setCursor(Qt::PointingHandCursor);
    KeyboardFocus::install(this, 5);
}

// The width in sizeHint() depends on the symbol, so a new one needs updateGeometry() as well as a
// repaint. A new colour needs the repaint alone.
void SymbolButton::setSymbol(Symbol symbol) {
    if (symbol == symbol_) return;
    symbol_ = symbol;
    updateGeometry();
    update();
}

void SymbolButton::setColor(QColor color) {
    if (color == color_) return;
    color_ = std::move(color);
    update();
}

// A size of 10 gives a glyph of round(9.5) = 10 and a height of 18; a size of 9 gives 9 and 17.
// paintEvent() uses the same factor and padding, so the two have to change together.
QSize SymbolButton::sizeHint() const {
    // The symbol as tall as its font's capitals, padded by 4 points.
    const double glyph = std::round(size_ * 0.95);
    return {static_cast<int>(std::ceil(Icons::width(symbol_, glyph))) + 8,
            static_cast<int>(glyph) + 8};
}

void SymbolButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF all(rect());
    if (plated_) {
        p.fillPath(Shapes::roundedRect(all, 5), Theme::panelRaised());
        Shapes::innerBorder(p, all, 5, Theme::hairline());
    }
    // The button fades while it is held down; the stored colour stays as it was set.
    const QColor colour = isDown() ? withOpacity(color_, 0.6) : color_;
    Icons::draw(p, symbol_, all.adjusted(4, 4, -4, -4), std::round(size_ * 0.95), colour, true);
}

// --- SpectrumView --------------------------------------------------------------------------

SpectrumSettings SpectrumView::sparkSettings(const SpectrumSettings& settings) {
    // Works on a copy, so the stored settings keep their style, peaks, grid and labels. Fields not
    // changed here, such as the palette and the frequency range, carry over to the small trace.
    SpectrumSettings s = settings;
    s.style = SpectrumStyle::line;
    s.showPeaks = false;
    s.showGrid = false;
    s.showLabels = false;
    // This is an upper limit, not a fixed value: 0.8 becomes 0.4, while 0.2 stays.
    s.glow = std::min(s.glow, 0.4f);
    return s;
}

// Creates the children, connects the model's signals, and then calls the slots by hand to take
// over the current state. The size is set last because contentHeight() depends on the header's
// children and on openness_.
SpectrumView::SpectrumView(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    for (int pair = 0; pair < 2; ++pair) {
        ChipLabel label;
        label.text = QString::fromStdString(model_.pairNames()[static_cast<std::size_t>(pair)]);
        label.style = kChipStyle;
        label.verticalPadding = 2;
        auto* chip = new ToggleChip(
            [this, pair] {
                // The model may hold fewer pair settings than there are chips; a chip without an
                // entry then reads as off.
                const auto& pairs = model_.pairSettings();
                return pair < static_cast<int>(pairs.size()) && pairs[static_cast<std::size_t>(pair)].toSpectrum;
            },
            Theme::accent(), label, this);
        connect(chip, &QAbstractButton::clicked, this, [this, pair] {
            // Reads the pair's whole record and flips one field, so its other settings survive the
            // write. The chip is repainted from pairsChanged(), not from here.
            const Binding<PairSettings> binding = model_.pairBinding(pair);
            PairSettings s = binding.get();
            s.toSpectrum = !s.toSpectrum;
            binding.set(s);
        });
        chips_[static_cast<std::size_t>(pair)] = chip;
    }

    readout_ = new SpectrumReadout(model_.spectrum(), this);
    settingsButton_ = new SymbolButton(Symbol::sliders, 10, true, this);
    settingsButton_->setAccessibleName(QStringLiteral("Analyser settings"));
    connect(settingsButton_, &QAbstractButton::clicked, this, &SpectrumView::toggleSettings);

    // The symbol is a starting value; settingsChanged() sets the right one, with its tooltip,
    // before the constructor ends.
    foldButton_ = new SymbolButton(Symbol::chevronUp, 9, false, this);
    foldButton_->setColor(Theme::textTertiary());
    connect(foldButton_, &QAbstractButton::clicked, this, &SpectrumView::toggleFold);

    hideButton_ = new SymbolButton(Symbol::xmark, 9, false, this);
    hideButton_->setColor(Theme::textTertiary());
    hideButton_->setToolTip(QStringLiteral("Hide the analyser"));
    hideButton_->setAccessibleName(QStringLiteral("Hide the analyser"));
    connect(hideButton_, &QAbstractButton::clicked, this, [this] {
        SpectrumSettings s = model_.spectrumSettings();
        s.isVisible = false;
        model_.setSpectrumSettings(s);
    });

    // Both canvases share one analyser and take a function instead of a copy of the settings, so
    // they can read the model's current record. The small one gets it filtered through
    // sparkSettings().
    canvas_ = new SpectrumCanvas(model_.spectrum(), [this] { return model_.spectrumSettings(); },
                                 std::nullopt, this);
    canvas_->setWell(6.0);
    spark_ = new SpectrumCanvas(model_.spectrum(),
                                [this] { return sparkSettings(model_.spectrumSettings()); },
                                std::nullopt, this);

    // The effect is installed once on the whole view, children included, and readinessChanged()
    // switches it on and off. Its opacity stays at 0.5 throughout.
    dimming_ = new QGraphicsOpacityEffect(this);
    dimming_->setOpacity(0.5);
    setGraphicsEffect(dimming_);

    // The animation runs from 0 to 1 in both directions; the handler below takes the direction
    // from the model.
    foldAnimation_ = new QVariantAnimation(this);
    foldAnimation_->setDuration(static_cast<int>(kFoldSeconds * 1000));
    foldAnimation_->setStartValue(0.0);
    foldAnimation_->setEndValue(1.0);
    connect(foldAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        const double t = Animations::easeOut()(v.toDouble());
        const double target = model_.spectrumSettings().isCollapsed ? 0.0 : 1.0;
        const double from = 1.0 - target;
        // With an eased t of 0.25, folding gives 1 + (0 - 1) * 0.25 = 0.75 and unfolding gives
        // 0.25. Layout follows at once, and the signal lets the owner adapt to the new height at
        // each step.
        openness_ = from + (target - from) * t;
        layoutChildren();
        Q_EMIT contentHeightChanged();
    });

    connect(&model_, &AppModel::spectrumSettingsChanged, this, &SpectrumView::settingsChanged);
    connect(&model_, &AppModel::pairSettingsChanged, this, &SpectrumView::pairsChanged);
    connect(&model_, &AppModel::readinessChanged, this, &SpectrumView::readinessChanged);

    const SpectrumSettings& s = model_.spectrumSettings();
    // Set before settingsChanged() runs, so openness_ already equals its target and building the
    // view does not start a fold.
    openness_ = s.isCollapsed ? 0 : 1;
    shownHeight_ = s.height;
    readinessChanged();
    settingsChanged();
    resize(760 + 2 * kShadowMargin, static_cast<int>(std::ceil(contentHeight())) + 2 * kShadowMargin);
}

// The tallest of the controls decides. When the trace is folded the row also has to hold the small
// one, so it is at least kSparkHeight. This follows isCollapsed and not openness_, so it changes
// at the start of a fold.
double SpectrumView::headerHeight() const {
    double h = std::max<double>(settingsButton_->sizeHint().height(), chips_[0]->chipHeight());
    if (model_.spectrumSettings().isCollapsed) h = std::max(h, kSparkHeight);
    return h;
}

// The gap above the canvas shrinks along with it, so a folded panel ends exactly one padding below
// the header. The shadow margin is not included; callers add it on both sides.
double SpectrumView::contentHeight() const {
    const double canvasRow = (kRowSpacing + model_.spectrumSettings().height) * openness_;
    return 2 * kPadding + headerHeight() + canvasRow;
}

// The widget is larger than the panel it draws, by the room left for the shadow on each side.
QRectF SpectrumView::panelRect() const {
    return QRectF(rect()).adjusted(kShadowMargin, kShadowMargin, -kShadowMargin, -kShadowMargin);
}

QSize SpectrumView::sizeHint() const {
    return {760 + 2 * kShadowMargin, static_cast<int>(std::ceil(contentHeight())) + 2 * kShadowMargin};
}

// The effect keeps its 0.5 while disabled, so its own opacity() alone would not tell what is on
// screen.
double SpectrumView::panelOpacity() const {
    return dimming_->isEnabled() ? dimming_->opacity() : 1.0;
}

// An empty list counts as nothing routed too, because none_of() is true for an empty range.
bool SpectrumView::nothingRouted() const {
    const auto& pairs = model_.pairSettings();
    return std::none_of(pairs.begin(), pairs.end(), [](const PairSettings& p) { return p.toSpectrum; });
}

// Brings the view in line with the model's settings after a change, whoever made it. openness_ is
// settled first, because the layout further down depends on it.
void SpectrumView::settingsChanged() {
    const SpectrumSettings& s = model_.spectrumSettings();
    const bool collapsed = s.isCollapsed;
    const double target = collapsed ? 0 : 1;
    // A stopped animation has state 0. While a fold runs this block is skipped, so a change to
    // another setting does not start it over.
    if (openness_ != target && !foldAnimation_->state()) {
        // With animations off or the view not on screen, the fold jumps to its end, so no
        // animation is left running out of sight.
        if (Animations::enabled() && isVisible())
            animateFold(collapsed);
        else
            openness_ = target;
    }
    foldButton_->setSymbol(collapsed ? Symbol::chevronDown : Symbol::chevronUp);
    const QString foldHelp = collapsed ? QStringLiteral("Show the trace") : QStringLiteral("Fold the trace away");
    foldButton_->setToolTip(foldHelp);
    foldButton_->setAccessibleName(foldHelp);
    const bool heightChanged = shownHeight_ != s.height;
    shownHeight_ = s.height;
    layoutChildren();
    canvas_->update();
    spark_->update();
    // The popup does not exist until the settings are first opened.
    if (popover_) popover_->view()->refresh();
    Q_EMIT contentHeightChanged();
    (void)heightChanged;
}

// Stopping first rewinds the animation, so it starts from 0. The direction is not needed here,
// since the value handler reads isCollapsed from the model.
void SpectrumView::animateFold(bool) {
    foldAnimation_->stop();
    foldAnimation_->start();
}

// The chips read their state through a getter and just need a repaint. The layout is redone
// because the warning, which takes up room in the header, depends on the routing.
void SpectrumView::pairsChanged() {
    for (ToggleChip* chip : chips_) chip->update();
    layoutChildren();
    update();
}

void SpectrumView::readinessChanged() {
    // The controls stay live while the panel is dimmed.
    dimming_->setEnabled(model_.readiness().kind != AppModel::Readiness::Kind::ready);
}

// Writes the flag and leaves the rest to settingsChanged(), so the button, a double-click and a
// change made elsewhere take the same path.
void SpectrumView::toggleFold() {
    SpectrumSettings s = model_.spectrumSettings();
    s.isCollapsed = !s.isCollapsed;
    model_.setSpectrumSettings(s);
}

// Opens the popup or closes it if it is open. showingSettings_ is cleared by the closed() handler
// and not here, so a click outside the panel resets the button as well.
void SpectrumView::toggleSettings() {
    if (showingSettings_) {
        if (popover_) popover_->close();
        return;
    }
    // The popup is created on first use and then kept. Connecting inside this block makes sure
    // that closed() is connected once and not again at each opening.
    if (!popover_) {
        Binding<SpectrumSettings> binding{[this] { return model_.spectrumSettings(); },
                                          [this](const SpectrumSettings& s) { model_.setSpectrumSettings(s); }};
        popover_ = new SpectrumSettingsPopover(binding, settingsButton_);
        connect(popover_, &SpectrumSettingsPopover::closed, this, [this] {
            showingSettings_ = false;
            settingsButton_->setColor(Theme::textSecondary());
        });
    }
    showingSettings_ = true;
    settingsButton_->setColor(Theme::accent());
    // Opened from the keyboard, the keys go on into the settings.
    const bool fromKeys = KeyboardFocus::ringOwner() == settingsButton_;
    // The ring's owner is read before this call, because showing the popup can take the focus away
    // from the button.
    popover_->open();
    if (fromKeys) KeyboardFocus::focusFirst(popover_);
}

void SpectrumView::resizeEvent(QResizeEvent*) {
    layoutChildren();
}

// Places the header from both ends: x moves right past the title, chips and warning, r moves left
// past the buttons and readout, and the small trace gets what lies between. Both groups have to be
// placed before that remainder is known.
void SpectrumView::layoutChildren() {
    using StripLayout::pixels;
    const SpectrumSettings& s = model_.spectrumSettings();
    const QRectF panel = panelRect();
    const double left = panel.left() + kPadding, right = panel.right() - kPadding;
    const double h = headerHeight();
    header_ = QRectF(left, panel.top() + kPadding, right - left, h);
    const double cy = header_.center().y();

    // Left to right: title, chips, the warning.
    double x = left;
    const double titleWidth = Typography::width(kTitleStyle, QStringLiteral("SPECTRUM"));
    const double titleHeight = Typography::lineHeight(kTitleStyle);
    title_ = QRectF(x, cy - titleHeight / 2, titleWidth, titleHeight);
    x += titleWidth + kItemSpacing;
    for (std::size_t i = 0; i < chips_.size(); ++i) {
        ToggleChip* chip = chips_[i];
        const double w = std::ceil(Typography::width(kChipStyle, chip->label().text)) + 10;
        const double ch = chip->chipHeight();
        ControlGeometry::place(chip, pixels(QRectF(x, cy - ch / 2, w, ch)));
        // Chips stand 3 apart; after the last one comes the normal item spacing.
        x += w + (i + 1 < chips_.size() ? 3 : kItemSpacing);
    }
    if (nothingRouted()) {
        const double ww = Typography::width(kWarningStyle, kWarning) + 1;
        const double wh = Typography::lineHeight(kWarningStyle);
        warning_ = QRectF(x, cy - wh / 2, ww, wh);
        x += ww + kItemSpacing;
    } else {
        // An empty rectangle is how paintEvent() knows that there is no warning to draw.
        warning_ = QRectF();
    }

    // Right to left: hide, fold, settings, readout.
    double r = right;
    // Each call puts a widget with its right edge at r and then moves r to the left of it, so the
    // order of the calls below is the order from the right edge inwards.
    auto placeRight = [&](QWidget* w, QSizeF size) {
        const QRectF box(r - size.width(), cy - size.height() / 2, size.width(), size.height());
        w->setGeometry(pixels(box));
        r = box.left() - kItemSpacing;
    };
    placeRight(hideButton_, hideButton_->sizeHint());
    placeRight(foldButton_, foldButton_->sizeHint());
    placeRight(settingsButton_, settingsButton_->sizeHint());
    // The readout's fixed width is used here, not the width of its current text.
    placeRight(readout_, QSizeF(SpectrumReadout::kWidth, readout_->sizeHint().height()));

    // What is left over: the folded trace, or empty space.
    const bool collapsed = s.isCollapsed;
    // The small trace appears as soon as the setting says collapsed, while the large canvas may
    // still be folding.
    spark_->setVisible(collapsed);
    // Leaves 2 units free on each side: with x = 200 and r = 500 the trace runs from 202 to 498.
    // In a narrow window the two groups can meet, and max() then keeps the width from going
    // negative.
    if (collapsed)
        spark_->setGeometry(pixels(QRectF(x + 2, cy - kSparkHeight / 2, std::max(0.0, r - x - 4), kSparkHeight)));

    const double canvasHeight = s.height * openness_;
    canvas_->setVisible(openness_ > 0);
    // The gap and the height are scaled by openness_ just as in contentHeight(). The two have to
    // agree, or the canvas would not end at the panel's lower padding during a fold.
    canvas_->setGeometry(pixels(QRectF(left, header_.bottom() + kRowSpacing * openness_, right - left, canvasHeight)));
    // The title and the warning are painted by this widget itself, so moving the children would
    // not redraw them.
    update();
}

void SpectrumView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    PanelBackground{kCornerRadius}.paint(p, panelRect());
    Typography::draw(p, title_, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("SPECTRUM"),
                     kTitleStyle, Theme::textTertiary());
    if (!warning_.isEmpty())
        Typography::draw(p, warning_, Qt::AlignLeft | Qt::AlignVCenter, kWarning, kWarningStyle,
                         Theme::meterAmber());
}

// The title is text painted by this view and not a widget, so it cannot carry a tooltip of its
// own.
QString SpectrumView::helpAt(QPointF point) const {
    if (title_.contains(point)) return QStringLiteral("Double-click to fold the analyser away");
    return {};
}

bool SpectrumView::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        // The event's pos() is in this widget's coordinates, the same as title_; the tip itself is
        // placed with globalPos().
        const QString text = helpAt(help->pos());
        if (text.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), text, this, title_.toAlignedRect());
        // Reports the event as handled even when there is no text, so the base class does not go
        // on to show a tooltip of its own.
        return true;
    }
    return QWidget::event(event);
}

void SpectrumView::mouseDoubleClickEvent(QMouseEvent* event) {
    // Anywhere in the header row folds and unfolds, its empty space included; the buttons in
    // it take their own clicks.
    if (event->button() == Qt::LeftButton && header_.contains(event->position())) {
        // Folding goes through the model here too, so a double-click has the same effect as the
        // fold button.
        toggleFold();
        return;
    }
    // Other mouse buttons, and points outside the header row, get Qt's default handling.
    QWidget::mouseDoubleClickEvent(event);
}

} // namespace vessik
