/*
 * Builds a column of titled rows that edit one SpectrumSettings record, and a popup panel that
 * scrolls it. The constructor registers a Row under each title in rows_, holding the control and a
 * closure that copies the current setting into it. A control's signal writes through the binding
 * and then calls refresh(), which reads the record again, so the controls show what was stored
 * rather than what was dragged. The popover places itself by its anchor, refreshes the view before
 * showing it and reports being hidden through closed().
 */
#include "UI/Spectrum/SpectrumSettingsView.hpp"

#include "UI/Controls/MiniControls.hpp"
#include "UI/Foundation/BindingSupport.hpp"
#include "UI/Foundation/PopupPlacement.hpp"
#include "UI/Foundation/Shapes.hpp"
#include "UI/Foundation/Theme.hpp"
#include "UI/Spectrum/SpectrumCanvas.hpp"
#include "UI/Spectrum/SpectrumPaletteColors.hpp"

#include <QBoxLayout>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>
#include <cmath>

namespace vessik {
namespace {

const TextStyle kHeadingStyle{8, FontWeight::bold, FontDesign::rounded, 1.1};
const TextStyle kTitleStyle{10, FontWeight::medium, FontDesign::rounded};
const TextStyle kValueStyle{9, FontWeight::semibold, FontDesign::rounded, 0, true};
const TextStyle kResetStyle{10, FontWeight::semibold, FontDesign::rounded};

// The two pop-up pickers share one width and the two segmented controls the other, so their edges
// line up at the right of the rows.
constexpr double kPickerWidth = 140, kSegmentedWidth = 190;

// A string_view need not end in a null character, so the length is passed along with the pointer.
QString fromView(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

TextLine* titleLine(const QString& title, QWidget* parent) {
    return new TextLine(title, kTitleStyle, Theme::textSecondary(), parent);
}

// Clears the margins a layout would otherwise take from the style, so nested rows do not add up
// their insets. It returns the layout, which lets a caller create and configure it in one
// expression.
QBoxLayout* bare(QBoxLayout* layout, int spacing) {
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// A palette's colours along a capsule, for the colour picker.
void drawSwatch(QPainter& p, const QRectF& rect, SpectrumPalette palette) {
    // The start and end points differ only in x, so the colour changes from left to right whatever
    // the rectangle's y.
    QLinearGradient gradient(rect.left(), 0, rect.right(), 0);
    const auto& stops = gradientStops(palette);
    // Stop k sits at k/8: index 4 is halfway along and index 8 at the right end. The divisor has
    // to change with the number of stops in the palette tables.
    for (std::size_t k = 0; k < stops.size(); ++k)
        gradient.setColorAt(static_cast<double>(k) / 8, toQColor(stops[k]));
    p.fillPath(Shapes::capsule(rect), gradient);
}

// Halves away from zero.
long roundHalfAway(double v) {
    // lround() gives 3 for 2.5 and -3 for -2.5. Its result is unspecified for NaN and infinity, so
    // both bindings below reject those before they call this.
    return std::lround(v);
}

// The band count stays a multiple of this.
constexpr int kBandMultiple = 4;

} // namespace

// Presents the integer band count as a double for the slider and rounds on the way back. The
// getter does not round, so a stored count that is off the grid is shown as it stands until the
// slider is moved.
Binding<double> SpectrumSettingsView::bandBinding(Binding<SpectrumSettings> settings) {
    return {[settings] { return static_cast<double>(settings.get().bandCount); },
            [settings](const double& v) {
                if (!std::isfinite(v)) return;
                SpectrumSettings s = settings.get();
                // The division is done in double, so the rounding sees the fraction: 29 gives
                // 7.25, then 7, then 28, while 30 gives 7.5, then 8, then 32.
                s.bandCount = static_cast<int>(roundHalfAway(v / kBandMultiple) * kBandMultiple);
                settings.set(s);
            }};
}

Binding<double> SpectrumSettingsView::smoothingBinding(Binding<SpectrumSettings> settings) {
    return {[settings] { return static_cast<double>(settings.get().neighbourSmoothing); },
            [settings](const double& v) {
                if (!std::isfinite(v)) return;
                // The record is fetched afresh for the write, so the other fields keep their
                // current values when it goes back whole.
                SpectrumSettings s = settings.get();
                s.neighbourSmoothing = static_cast<int>(roundHalfAway(v));
                settings.set(s);
            }};
}

// Cuts the fraction instead of rounding: 0.456 becomes 45.6 and shows as 45%.
QString SpectrumSettingsView::percent(double v) {
    return QString::number(static_cast<long long>(std::trunc(v * 100))) + QLatin1Char('%');
}

// Cuts towards zero, so -47.8 shows as -47. The unit has to bring its own leading space and stay
// within Latin-1.
QString SpectrumSettingsView::wholeNumber(double v, const char* unit) {
    return QString::number(static_cast<long long>(std::trunc(v))) + QLatin1String(unit);
}

// The smoothing binding supplies whole numbers, so 0 reads "off" and 2 reads "±2".
QString SpectrumSettingsView::bandSmoothing(double v) {
    if (v < 0.5) return QStringLiteral("off");
    return QStringLiteral("\u00b1") + QString::number(static_cast<long long>(std::trunc(v)));
}

QString SpectrumSettingsView::topFrequency(double v) {
    return SpectrumCanvas::frequencyLabel(static_cast<float>(v)) + QStringLiteral(" Hz");
}

// The parameter is moved into settings_ first, so the body has to use settings_ throughout.
// Sections are filled one by one, put into the column at the end, and refresh() runs last because
// it looks up rows by title.
SpectrumSettingsView::SpectrumSettingsView(Binding<SpectrumSettings> settings, QWidget* parent)
    : QWidget(parent), settings_(std::move(settings)) {
    auto* stack = bare(new QVBoxLayout(this), 14);
    // This has to follow bare(), which has just set the margins to zero.
    stack->setContentsMargins(14, 14, 14, 14);

    // LOOK
    QWidget* look = section(QStringLiteral("LOOK"), this);
    {
        std::vector<PopUpPicker::Entry> styles;
        for (const SpectrumStyle style : kAllSpectrumStyles) styles.push_back({fromView(title(style)), {}, {}});
        auto* picker = new PopUpPicker(std::move(styles), kPickerWidth, look);
        connect(picker, &PopUpPicker::chosen, this, [this](int i) {
            // The index i counts the entries in the order they were added, which is the order of
            // kAllSpectrumStyles, so it can index that array directly.
            fieldBinding(settings_, &SpectrumSettings::style).set(kAllSpectrumStyles[static_cast<std::size_t>(i)]);
            refresh();
        });
        addRow(look, QStringLiteral("Style"), picker, [this, picker] {
            // Here the enum value itself serves as the entry index. That holds only while
            // kAllSpectrumStyles lists the styles in the order of their values, starting at 0; the
            // palette picker below relies on the same rule.
            picker->setSelected(static_cast<int>(settings_.get().style));
        });
    }
    {
        std::vector<PopUpPicker::Entry> palettes;
        for (const SpectrumPalette palette : kAllSpectrumPalettes)
            palettes.push_back({fromView(title(palette)),
                                [palette](QPainter& p, const QRectF& r) { drawSwatch(p, r, palette); },
                                QSizeF(26, 8)});
        auto* picker = new PopUpPicker(std::move(palettes), kPickerWidth, look);
        connect(picker, &PopUpPicker::chosen, this, [this](int i) {
            fieldBinding(settings_, &SpectrumSettings::palette).set(kAllSpectrumPalettes[static_cast<std::size_t>(i)]);
            refresh();
        });
        addRow(look, QStringLiteral("Colour"), picker, [this, picker] {
            picker->setSelected(static_cast<int>(settings_.get().palette));
        });
    }
    addFieldSlider(look, QStringLiteral("Glow"), &SpectrumSettings::glow, 0, 1, percent);
    addFieldSlider(look, QStringLiteral("Bar gap"), &SpectrumSettings::barGap, 0, 0.7, percent);
    addFieldSlider(look, QStringLiteral("Height"), &SpectrumSettings::height, 70, 320,
                   [](double v) { return wholeNumber(v, " px"); });
    addToggle(look, QStringLiteral("Grid"), &SpectrumSettings::showGrid);
    addToggle(look, QStringLiteral("Labels"), &SpectrumSettings::showLabels);

    // ANALYSIS
    QWidget* analysis = section(QStringLiteral("ANALYSIS"), this);
    {
        std::vector<QString> titles;
        for (const int size : SpectrumSettings::fftSizes) titles.push_back(QString::number(size));
        auto* control = new SegmentedControl(std::move(titles), kSegmentedWidth, analysis);
        connect(control, &SegmentedControl::chosen, this, [this](int i) {
            fieldBinding(settings_, &SpectrumSettings::fftSize).set(SpectrumSettings::fftSizes[static_cast<std::size_t>(i)]);
            refresh();
        });
        addRow(analysis, QStringLiteral("Resolution"), control, [this, control] {
            const auto& sizes = SpectrumSettings::fftSizes;
            const auto found = std::find(sizes.begin(), sizes.end(), settings_.get().fftSize);
            // A stored size that is not among the segments gives -1 instead of an index, so no
            // offered size is claimed to be the current one.
            control->setSelected(found == sizes.end() ? -1 : static_cast<int>(found - sizes.begin()));
        });
    }
    // The keys step these two along the grids their bindings round to.
    addSlider(
        analysis, QStringLiteral("Bands"), 8, 160, bandBinding(settings_),
        [](double v) { return QString::number(static_cast<long long>(std::trunc(v))); },
        kBandMultiple);
    // Both the binding and the key step work in whole numbers here. A different unit would let a
    // key press land between two values and be rounded back.
    addSlider(analysis, QStringLiteral("Band smoothing"), 0, 4, smoothingBinding(settings_),
              bandSmoothing, 1);
    addFieldSlider(analysis, QStringLiteral("Tilt"), &SpectrumSettings::slopeDBPerOctave, 0, 9,
                   [](double v) { return QString::asprintf("%.1f dB/oct", v); });
    // The ranges of Top and Bottom do not overlap: the lowest top is 2000 and the highest bottom
    // 200, so the sliders cannot turn the frequency range upside down.
    addFieldSlider(analysis, QStringLiteral("Top"), &SpectrumSettings::maxHz, 2000, 24000, topFrequency);
    addFieldSlider(analysis, QStringLiteral("Bottom"), &SpectrumSettings::minHz, 10, 200,
                   [](double v) { return wholeNumber(v, " Hz"); });

    // TIMING
    QWidget* timing = section(QStringLiteral("TIMING"), this);
    addFieldSlider(timing, QStringLiteral("Attack"), &SpectrumSettings::attackMS, 1, 400,
                   [](double v) { return wholeNumber(v, " ms"); });
    addFieldSlider(timing, QStringLiteral("Release"), &SpectrumSettings::releaseMS, 20, 3000,
                   [](double v) { return wholeNumber(v, " ms"); });
    {
        std::vector<QString> titles;
        // The label drops a rate's fraction, while the value written on a click is the table's own
        // entry.
        for (const double rate : SpectrumSettings::refreshRates)
            titles.push_back(QString::number(static_cast<long long>(rate)) + QStringLiteral(" Hz"));
        auto* control = new SegmentedControl(std::move(titles), kSegmentedWidth, timing);
        connect(control, &SegmentedControl::chosen, this, [this](int i) {
            fieldBinding(settings_, &SpectrumSettings::refreshHz).set(SpectrumSettings::refreshRates[static_cast<std::size_t>(i)]);
            refresh();
        });
        addRow(timing, QStringLiteral("Refresh"), control, [this, control] {
            const auto& rates = SpectrumSettings::refreshRates;
            const auto found = std::find(rates.begin(), rates.end(), settings_.get().refreshHz);
            control->setSelected(found == rates.end() ? -1 : static_cast<int>(found - rates.begin()));
        });
    }
    // This switch also decides whether the Hold and Peak fall rows below are shown; refresh() does
    // the hiding by their titles.
    addToggle(timing, QStringLiteral("Peak hold"), &SpectrumSettings::showPeaks);
    addFieldSlider(timing, QStringLiteral("Hold"), &SpectrumSettings::peakHoldSeconds, 0, 6,
                   [](double v) { return QString::asprintf("%.1f s", v); });
    addFieldSlider(timing, QStringLiteral("Peak fall"), &SpectrumSettings::peakFallDBPerSecond, 2, 120,
                   [](double v) { return wholeNumber(v, " dB/s"); });

    // SCALE
    QWidget* scale = section(QStringLiteral("SCALE"), this);
    // Floor ends at -30 and Ceiling starts at -12, so the sliders leave at least 18 dB between
    // them.
    addFieldSlider(scale, QStringLiteral("Floor"), &SpectrumSettings::floorDB, -120, -30,
                   [](double v) { return wholeNumber(v, " dB"); });
    addFieldSlider(scale, QStringLiteral("Ceiling"), &SpectrumSettings::ceilingDB, -12, 12,
                   [](double v) { return wholeNumber(v, " dB"); });

    auto* footer = new QWidget(this);
    auto* footerRow = bare(new QHBoxLayout(footer), 0);
    footerRow->addStretch(1);
    reset_ = new TextButton(QStringLiteral("Reset analyser"), kResetStyle, Theme::accent(), footer);
    footerRow->addWidget(reset_);
    connect(reset_, &QAbstractButton::clicked, this, &SpectrumSettingsView::resetAnalyser);

    // The order of this list is the order on screen; creating a section does not place it.
    for (QWidget* w : {look, analysis, timing, scale, footer}) stack->addWidget(w);
    // The stretch takes up spare height, so the sections stay together at the top.
    stack->addStretch(1);
    refresh();
}

// Returns a box whose layout already holds the heading. addRow() and addSlider() append to that
// layout, so a section's rows appear in the order they are added.
QWidget* SpectrumSettingsView::section(const QString& heading, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* column = bare(new QVBoxLayout(box), 7);
    column->addWidget(new TextLine(heading, kHeadingStyle, Theme::textTertiary(), box), 0, Qt::AlignLeft);
    sections_.push_back(heading);
    return box;
}

// Puts a title and a ready-made control on one line, with the control pushed to the right edge.
// The refresh closure is stored with the row and not run here; the constructor's final refresh()
// runs it for the first time.
void SpectrumSettingsView::addRow(QWidget* section, const QString& title, QWidget* control,
                                  std::function<void()> refresh) {
    auto* row = new QWidget(section);
    auto* line = bare(new QHBoxLayout(row), 8);
    line->addWidget(titleLine(title, row));
    line->addSpacing(4);
    line->addStretch(1);
    // The control was created as a child of the section. Moving it under the row makes it hide and
    // show together with the row.
    control->setParent(row);
    control->setAccessibleName(title);
    line->addWidget(control);
    section->layout()->addWidget(row);
    // The title is the key across all sections, so titles have to be unique: a second row of the
    // same name would replace this entry, and the first would no longer be refreshed.
    rows_[title] = {row, control, nullptr, std::move(refresh)};
}

// The switch is given a getter instead of a value, so the setting stays its one source of truth. A
// click writes the opposite of the stored value, and refreshing the row takes no more than a
// repaint.
void SpectrumSettingsView::addToggle(QWidget* section, const QString& title, bool SpectrumSettings::*field) {
    auto* control = new MiniSwitch([this, field] { return settings_.get().*field; }, Theme::accent(), section);
    connect(control, &QAbstractButton::clicked, this, [this, field] {
        fieldBinding(settings_, field).set(!(settings_.get().*field));
        refresh();
    });
    addRow(section, title, control, [control] { control->update(); });
}

// Builds a taller row than addRow() does, with the title and value text above the slider, and
// registers it itself because it has a value line to keep.
void SpectrumSettingsView::addSlider(QWidget* section, const QString& title, double minimum,
                                     double maximum, Binding<double> value,
                                     std::function<QString(double)> format, double unit) {
    auto* box = new QWidget(section);
    auto* column = bare(new QVBoxLayout(box), 1);
    // This layout is created without a parent; addLayout() below makes it part of the column.
    auto* top = bare(new QHBoxLayout(), 0);
    top->addWidget(titleLine(title, box));
    top->addStretch(1);
    auto* valueLine = new TextLine({}, kValueStyle, Theme::textPrimary(), box);
    top->addWidget(valueLine);
    column->addLayout(top);
    auto* slider = new MiniSlider(minimum, maximum, Theme::accent(), box);
    slider->setUnit(unit);
    slider->setAccessibleName(title);
    column->addWidget(slider);
    section->layout()->addWidget(box);

    // The write comes before the refresh, so a rounding binding shows its result at once: dragging
    // Bands to 30 stores 32, and refresh() then sets the slider to 32. The refresh covers the
    // other rows too.
    connect(slider, &MiniSlider::moved, this, [this, value](double v) {
        value.set(v);
        refresh();
    });
    // The closure copies the binding, the formatter and the widget pointers, since the parameters
    // are gone by the time refresh() calls it.
    rows_[title] = {box, slider, valueLine, [value, slider, valueLine, format] {
                        const double v = value.get();
                        slider->setValue(v);
                        valueLine->setText(format(v));
                        slider->setAccessibleValueText(valueLine->text());
                    }};
}

// Adapts a numeric field to the double-valued slider by wrapping one binding in another. The
// definition can stay in this source file because the member is private and its callers are here.
template <class Field>
void SpectrumSettingsView::addFieldSlider(QWidget* section, const QString& title,
                                          Field SpectrumSettings::*field, double minimum,
                                          double maximum, std::function<QString(double)> format) {
    // 32-bit fields are widened for the slider and narrowed back when written.
    const Binding<Field> narrow = fieldBinding(settings_, field);
    const Binding<double> wide{[narrow] { return static_cast<double>(narrow.get()); },
                               [narrow](const double& v) { narrow.set(static_cast<Field>(v)); }};
    addSlider(section, title, minimum, maximum, wide, std::move(format));
}

// Decides which rows are shown, then runs the closure of each row. Hidden rows are refreshed as
// well, so they are current when they come back.
void SpectrumSettingsView::refresh() {
    const SpectrumSettings s = settings_.get();
    const bool bars = s.style != SpectrumStyle::area && s.style != SpectrumStyle::line;
    // These titles have to match the ones given in the constructor exactly. operator[] would
    // create an empty Row for an unknown title, and its null widget would be dereferenced here.
    rows_[QStringLiteral("Bar gap")].widget->setVisible(bars);
    rows_[QStringLiteral("Hold")].widget->setVisible(s.showPeaks);
    rows_[QStringLiteral("Peak fall")].widget->setVisible(s.showPeaks);
    for (auto& [title, row] : rows_) row.refresh();
}

void SpectrumSettingsView::resetAnalyser() {
    // The visibility is read before the first write, which replaces the whole record; read later,
    // it would be the default. The other fields, isCollapsed among them, do go back to their
    // defaults.
    const bool wasVisible = settings_.get().isVisible;
    SpectrumSettings defaults;
    settings_.set(defaults);
    defaults.isVisible = wasVisible;
    settings_.set(defaults);
    refresh();
}

// Gives null both for an unknown title and for a row whose control is of another type, so asking
// for the slider of "Grid" yields null. The three lookups below work the same way.
MiniSlider* SpectrumSettingsView::slider(const QString& title) const {
    const auto found = rows_.find(title);
    return found == rows_.end() ? nullptr : qobject_cast<MiniSlider*>(found->second.control);
}

MiniSwitch* SpectrumSettingsView::toggle(const QString& title) const {
    const auto found = rows_.find(title);
    return found == rows_.end() ? nullptr : qobject_cast<MiniSwitch*>(found->second.control);
}

PopUpPicker* SpectrumSettingsView::picker(const QString& title) const {
    const auto found = rows_.find(title);
    return found == rows_.end() ? nullptr : qobject_cast<PopUpPicker*>(found->second.control);
}

SegmentedControl* SpectrumSettingsView::segmented(const QString& title) const {
    const auto found = rows_.find(title);
    return found == rows_.end() ? nullptr : qobject_cast<SegmentedControl*>(found->second.control);
}

// Rows made by addRow() have no value line, so they give an empty string just as an unknown title
// does.
QString SpectrumSettingsView::valueText(const QString& title) const {
    const auto found = rows_.find(title);
    return found == rows_.end() || !found->second.value ? QString() : found->second.value->text();
}

// isHidden() reports whether the row itself was hidden. isVisible() would be false for all rows
// while the panel is not on screen.
bool SpectrumSettingsView::isRowShown(const QString& title) const {
    const auto found = rows_.find(title);
    return found != rows_.end() && !found->second.widget->isHidden();
}

QStringList SpectrumSettingsView::sectionTitles() const {
    return QStringList(sections_.begin(), sections_.end());
}

// --- Popover -------------------------------------------------------------------------------

SpectrumSettingsPopover::SpectrumSettingsPopover(Binding<SpectrumSettings> settings, QWidget* anchor)
    : QFrame(anchor, Qt::Popup | Qt::FramelessWindowHint), anchor_(anchor) {
    setFixedSize(kWidth, kHeight);
    auto* scroll = new QScrollArea(this);
    scroll->setGeometry(0, 0, kWidth, kHeight);
    // Its controls take the focus, and scroll it as they do.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setFrameShape(QFrame::NoFrame);
    // The view follows the width of the viewport, so its rows stretch to fit and no horizontal
    // scroll bar is needed.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The transparent backgrounds let the panel colour and border drawn in paintEvent() show
    // through the scroll area.
    scroll->setStyleSheet(QStringLiteral(
        "QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"
        "QScrollBar:vertical { width: 7px; background: transparent; margin: 4px 1px 4px 0; }"
        "QScrollBar::handle:vertical { background: rgba(255,255,255,0.2); border-radius: 3px;"
        " min-height: 24px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }"));
    // The view is created without a parent; setWidget() hands its ownership to the scroll area.
    view_ = new SpectrumSettingsView(std::move(settings));
    view_->setAutoFillBackground(false);
    scroll->setWidget(view_);
    placeAsChildPopup(*this);
}

// Works in global coordinates, because a popup is a window of its own. Without a screen the
// position is used unclamped.
void SpectrumSettingsPopover::open() {
    QPoint at = origin(QRect(anchor_->mapToGlobal(QPoint(0, 0)), anchor_->size()));
    if (const QScreen* screen = anchor_->screen()) {
        const QRect room = screen->availableGeometry();
        // With a screen from 0 to 1919, the left edge is held between 0 and 1919 - 288 = 1631. On
        // a screen narrower than the panel the inner max() raises the upper limit to the lower
        // one, since std::clamp() requires them in order, and the panel starts at the left edge.
        at.setX(std::clamp(at.x(), room.left(), std::max(room.left(), room.right() - kWidth)));
        at.setY(std::clamp(at.y(), room.top(), std::max(room.top(), room.bottom() - kHeight)));
    }
    move(at);
    // Brings in changes made while the panel was closed, before it appears.
    view_->refresh();
    show();
}

// For an anchor at (500, 50) of 20 by 20, the centre is x = 509 and the bottom is y = 69, which
// gives (365, 74). QRect's bottom() is the last row inside the rectangle, so four free rows remain
// between the two.
QPoint SpectrumSettingsPopover::origin(const QRect& anchor) {
    return {anchor.center().x() - kWidth / 2, anchor.bottom() + 5};
}

void SpectrumSettingsPopover::mousePressEvent(QMouseEvent* event) {
    // The press that closes the panel on its own button must not reach that button again.
    const QRect button(anchor_->mapToGlobal(QPoint(0, 0)), anchor_->size());
    // An open popup also receives presses outside itself. The panel is tested in its own
    // coordinates and the button in global ones, so each test uses the matching position.
    if (!rect().contains(event->position().toPoint()) &&
        button.contains(event->globalPosition().toPoint()))
        setAttribute(Qt::WA_NoMouseReplay);
    // Qt's base handler closes a popup on a press outside it, so the attribute above has to be set
    // before this call.
    QFrame::mousePressEvent(event);
}

// Signalling from here covers the ways the panel can go away, be it a click outside, the Escape
// key or close(), so the owner has one place to reset its state.
void SpectrumSettingsPopover::hideEvent(QHideEvent* event) {
    QFrame::hideEvent(event);
    Q_EMIT closed();
}

void SpectrumSettingsPopover::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Theme::panel());
    p.setPen(QPen(Theme::hairline(), 1));
    p.setBrush(Qt::NoBrush);
    // Half a pixel of inset centres the one-pixel pen on the outermost pixels: a width of 288
    // gives lines at 0.5 and 287.5. Without it half of the line would fall outside the widget.
    p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

} // namespace vessik
