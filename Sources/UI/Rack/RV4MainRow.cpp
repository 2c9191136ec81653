/*
 * Builds a strip of buttons and knobs that edit one device record through a binding, with level
 * meters beside them. A button press copies the record, changes one field and hands the copy to
 * write(), which stores it, refreshes the row and emits edited(); the knobs are given the binding
 * themselves. layoutChildren() walks from left to right, placing the child widgets and saving
 * rectangles for the painted parts, and paintEvent() draws the cached face and then the live
 * values into them. contentWidth() adds up the same groups without placing them, so a change of
 * spacing belongs in both.
 */
#include "UI/Rack/RV4MainRow.hpp"

#include "UI/Controls/ControlGeometry.hpp"
#include "UI/Controls/Knob.hpp"
#include "UI/Controls/MeterViews.hpp"
#include "UI/Foundation/Icons.hpp"
#include "UI/Foundation/PaintCache.hpp"
#include "UI/Foundation/Shadow.hpp"
#include "UI/Foundation/Shapes.hpp"
#include "UI/Foundation/Theme.hpp"
#include "UI/Foundation/Typography.hpp"
#include "UI/Rack/FXPages.hpp"
#include "UI/Rack/RV4Parts.hpp"

#include <QPainter>
#include <algorithm>

namespace vessik {
namespace {

using namespace RV4Drawing;

constexpr double kMargin = 10;
constexpr double kSpacing = 10;
constexpr double kBoxWidth = 118;
constexpr double kKnobDiameter = 28;
constexpr double kKnobWidth = 52;
constexpr double kCapWidth = 26, kCapHeight = 13;
constexpr double kStepWidth = 16, kStepHeight = 9;

// The order matters: the power buttons test for index 1 as On and index 2 as Off.
const QString kPowerTexts[] = {QStringLiteral("Bypass"), QStringLiteral("On"),
                               QStringLiteral("Off")};
// Index 0 is the EQ and 1 the gate, as in switches_, enableLEDs_ and the flags read in
// paintEvent().
const QString kEnableTitles[] = {QStringLiteral("EQ Enable"), QStringLiteral("Gate Enable")};
const QString kChipText = QStringLiteral("Remote Programmer");

TextStyle brandStyle() {
    return lcd(8, FontWeight::semibold);
}
TextStyle lcdStyle() {
    return lcd(10, FontWeight::bold);
}
TextStyle chipStyle() {
    return engraved(7);
}
TextStyle knobValueStyle() {
    return lcd(7, FontWeight::semibold);
}

double line(const TextStyle& style) {
    return Typography::lineHeight(style);
}

// The main row's knobs: the items of the programmer's pages they share.
const FXParameterSpec& mainItem(int k) {
    // Positions index the page lists, so reordering a page changes which parameter a main knob
    // edits. The cases must also stay in step with the names given to the knobs in the
    // constructor.
    switch (k) {
    case 0:
        return FXPages::right(FXEditPage::eq)[2]; // Decay
    case 1:
        return FXPages::right(FXEditPage::gate)[0]; // HF Damp
    case 2:
        return FXPages::left(FXEditPage::eq)[3]; // Hi EQ
    default:
        return FXPages::right(FXEditPage::reverb)[3]; // Dry - Wet
    }
}

// The 5-point side margins and the 4-point gap after the chevron repeat the offsets in the chip's
// painter; change them together or the text no longer fits its chip.
double chipWidth() {
    return 5 + Icons::width(Symbol::chevronDown, 6) + 4 +
           Typography::width(chipStyle(), kChipText) + 5;
}

// The taller of the text line and the 6-point chevron, plus 4 points of padding.
double chipHeight() {
    return std::max(line(chipStyle()), 6.0) + 4;
}

// Knob, title and value with 3-point gaps, the same stack that layoutChildren() builds; it is used
// there to centre the column.
double knobHeight() {
    return kKnobDiameter + 3 + line(engraved(8)) + 3 + line(knobValueStyle());
}

void roundedBox(QPainter& p, const QRectF& r, double radius, const QColor& fill) {
    p.fillPath(Shapes::roundedRect(r, radius), fill);
}

} // namespace

// The parameter is moved into device_, so the body must use device_ and never `device`.
RV4MainRow::RV4MainRow(Binding<FXDeviceSettings> device, MeterModel& meters, QWidget* parent)
    : QWidget(parent), device_(std::move(device)) {
    for (int i = 0; i < 3; ++i) {
        const QString text = kPowerTexts[i];
        power_[i] = new RackButton(
            text,
            [this, i, text](QPainter& p, const QRectF& r) {
                const bool on = settings().reverb.enabled;
                // The Bypass LED stays dark in either state, since index 0 meets neither
                // condition; with the reverb out it is Off that lights.
                ledLabel(p, r, text, i == 1 ? on : (i == 2 && !on));
            },
            this);
        // The key repeats the painter's LED condition, the one thing in this button's look that
        // changes with the settings.
        power_[i]->setLookKey([this, i] {
            const bool on = settings().reverb.enabled;
            return QByteArray::number(i == 1 ? on : (i == 2 && !on));
        });
        // Bypass and Off both take the reverb out: each reads as on while it is out.
        power_[i]->setSwitch([this, i] { return settings().reverb.enabled == (i == 1); });
        // This sets the state and does not toggle it: pressing On twice leaves the reverb on.
        connect(power_[i], &QAbstractButton::clicked, this, [this, i] {
            FXDeviceSettings d = settings();
            d.reverb.enabled = i == 1;
            write(d);
        });
    }
    powerMeter_ = new FXLadder(meters, {0}, 8, 8, this);

    for (int i = 0; i < 2; ++i) {
        const bool up = i == 0;
        steps_[i] = new RackButton(
            up ? QStringLiteral("Next algorithm") : QStringLiteral("Previous algorithm"),
            [up](QPainter& p, const QRectF& r) {
                roundedBox(p, r, 2, Rack::panelDark());
                Shapes::innerBorder(p, r, 2, QColor(0, 0, 0, 102)); // black at 0.4
                Icons::draw(p, up ? Symbol::chevronUp : Symbol::chevronDown, r, 6, Rack::engraved(),
                            true);
            },
            this);
        // The arrow's painter reads no settings, so its key is constant.
        steps_[i]->setLookKey([] { return QByteArray(); });
        // At either end of the list stepped() returns the same algorithm; write() still runs and
        // edited() is still emitted.
        connect(steps_[i], &QAbstractButton::clicked, this, [this, up] {
            FXDeviceSettings d = settings();
            d.reverb.algorithm = stepped(d.reverb.algorithm, up);
            write(d);
        });
    }

    chip_ = new RackButton(
        kChipText,
        [this](QPainter& p, const QRectF& r) {
            const bool open = settings().expanded;
            roundedBox(p, r, 3, QColor(0, 0, 0, open ? 56 : 26)); // 0.22 or 0.1
            Shapes::innerBorder(p, r, 3, QColor(0, 0, 0, 71));    // black at 0.28
            const QColor ink = withOpacity(Rack::engraved(), open ? 1 : 0.85);
            // Measured from the down chevron in both states, as in chipWidth(), so the text keeps
            // its place when the chip changes to the right-pointing one.
            const double chevron = Icons::width(Symbol::chevronDown, 6);
            Icons::draw(p, open ? Symbol::chevronDown : Symbol::chevronRight,
                        QRectF(r.left() + 5, r.top(), chevron, r.height()), 6, ink, true);
            Typography::draw(p, r.adjusted(5 + chevron + 4, 0, 0, 0),
                             Qt::AlignLeft | Qt::AlignVCenter, kChipText, chipStyle(), ink);
        },
        this);
    // Fill, ink and chevron all depend on `expanded` alone, so it is the whole key.
    chip_->setLookKey([this] { return QByteArray::number(settings().expanded); });
    connect(chip_, &QAbstractButton::clicked, this, [this] {
        FXDeviceSettings d = settings();
        d.expanded = !d.expanded;
        write(d);
    });

    for (int i = 0; i < 2; ++i) {
        // The cap looks the same on and off. Its state shows in the LED beside it, which the row
        // paints itself, so a press relies on write() to repaint the row.
        switches_[i] = new RackButton(
            kEnableTitles[i],
            [](QPainter& p, const QRectF& r) {
                QLinearGradient g(r.topLeft(), r.bottomLeft());
                g.setColorAt(0, white(0.3));
                g.setColorAt(1, white(0.16));
                p.fillPath(Shapes::roundedRect(r, 2), g);
                Shapes::innerBorder(p, r, 2, QColor(0, 0, 0, 140)); // black at 0.55
            },
            this);
        switches_[i]->setLookKey([] { return QByteArray(); });
        switches_[i]->setSwitch([this, i] {
            return i == 0 ? settings().reverb.eqEnabled : settings().reverb.gateEnabled;
        });
        connect(switches_[i], &QAbstractButton::clicked, this, [this, i] {
            FXDeviceSettings d = settings();
            // The reference points into the local copy, so flipping it changes nothing in the
            // device until write() stores the copy.
            bool& flag = i == 0 ? d.reverb.eqEnabled : d.reverb.gateEnabled;
            flag = !flag;
            write(d);
        });
    }

    static const char* const names[] = {"main:decay", "main:hfdamp", "main:hieq", "main:drywet"};
    for (int k = 0; k < 4; ++k) {
        knobs_[k] =
            makeItemKnob(device_, mainItem(k), kKnobDiameter, QString::fromLatin1(names[k]), this);
        // Nothing is stored here, because the knob was handed the binding. The row repaints since
        // the value text under the knob is drawn by paintEvent(), not by the knob.
        connect(knobs_[k], &Knob::edited, this, [this] {
            update();
            Q_EMIT edited();
        });
    }
    outputMeter_ = new FXLadder(meters, {0, 1}, 10, 5, this);
    chip_->setToolTip(chipToolTip(settings().expanded));
    // Comes last because the layout dereferences the buttons, knobs and meters created above.
    layoutChildren();
}

// The length is passed explicitly because a string_view need not end in a null character.
QString RV4MainRow::algorithmText(ReverbAlgorithm algorithm) {
    const std::string_view t = title(algorithm);
    return QString::fromUtf8(t.data(), static_cast<qsizetype>(t.size())).toUpper();
}

// Clamping keeps the index within 0 to 8: raw 3 goes up to 4, while 0 stepped down gives -1 and
// returns to 0. The lookup relies on allReverbAlgorithms being ordered by raw value.
ReverbAlgorithm RV4MainRow::stepped(ReverbAlgorithm algorithm, bool up) {
    const int raw = std::clamp(rawValue(algorithm) + (up ? 1 : -1), 0, 8);
    return allReverbAlgorithms[static_cast<std::size_t>(raw)];
}

QString RV4MainRow::chipToolTip(bool expanded) {
    return expanded ? QStringLiteral("Close the programmer and fold the device to 1U")
                    : QStringLiteral("Open the programmer");
}

// The order counts: the record is stored first because refresh() and the painters read it back
// through settings(), and edited() goes out last so that listeners find the new values.
void RV4MainRow::write(const FXDeviceSettings& settings) {
    device_.set(settings);
    refresh();
    Q_EMIT edited();
}

// The ladders are left out of the repaint: they were given the meter model, not the settings.
void RV4MainRow::refresh() {
    chip_->setToolTip(chipToolTip(settings().expanded));
    update();
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (!qobject_cast<FXLadder*>(child)) child->update();
}

// Groups are parted by 21 points: a gap of 10, the 1-point rule and another gap of 10. The last
// knob is followed by a plain gap with no rule, matching next(kKnobWidth, false) in the layout.
double RV4MainRow::contentWidth() const {
    double w = kMargin;
    double powerText = 0;
    for (const QString& t : kPowerTexts)
        powerText = std::max(powerText, ledLabelWidth(t));
    w += powerText + 7 + powerMeter_->contentSize().width();
    w += kSpacing + 1 + kSpacing;
    // The LCD with its stepper takes 118 + 5 + 16 = 139 points; the chip below sets the width only
    // if it is wider.
    w += std::max({kBoxWidth + 5 + kStepWidth, chipWidth()});
    w += kSpacing + 1 + kSpacing;
    double enableText = 0;
    for (const QString& t : kEnableTitles)
        enableText = std::max(enableText, Typography::width(engraved(8), t));
    // Cap, gap, LED, gap and title; the three sixes are the 18 points that the layout adds after
    // the cap.
    w += kCapWidth + 6 + 6 + 6 + enableText;
    w += kSpacing + 1 + kSpacing;
    w += 3 * kKnobWidth + 2 * kSpacing;
    w += kSpacing + 1 + kSpacing;
    w += kKnobWidth + kSpacing;
    const double nameWidth =
        std::max(Typography::width(engraved(15, FontWeight::heavy), QStringLiteral("RV4")),
                 Typography::width(engraved(7), QStringLiteral("Advanced")));
    w += outputMeter_->contentSize().width() + 8 + nameWidth;
    return w + kMargin;
}

void RV4MainRow::resizeEvent(QResizeEvent*) {
    layoutChildren();
}

// `x` is the left edge of the current group and `mid` the line on which the groups are centred
// vertically. Each call of next() must be given the full width of the group just placed, or what
// follows overlaps or drifts from contentWidth().
void RV4MainRow::layoutChildren() {
    const double mid = kHeight / 2;
    double x = kMargin;
    int divider = 0;
    // With a divider, a group 100 wide at x = 10 puts the rule at 120 and the next group at 131.
    // dividers_ holds four entries and four calls below ask for a rule, so another one needs a
    // larger array.
    const auto next = [&](double width, bool withDivider) {
        x += width + kSpacing;
        if (withDivider) {
            dividers_[static_cast<std::size_t>(divider++)] = x;
            x += 1 + kSpacing;
        }
    };

    // Power: the LED column, then the one-channel return meter.
    const double rowH = ledLabelHeight();
    // Three rows with two 3-point gaps. Each button is as wide as its own label, while the meter
    // starts after the widest one.
    const double columnH = 3 * rowH + 2 * 3;
    double columnW = 0;
    for (const QString& t : kPowerTexts)
        columnW = std::max(columnW, ledLabelWidth(t));
    for (int i = 0; i < 3; ++i)
        ControlGeometry::place(power_[i], pixels(QRectF(x, mid - columnH / 2 + i * (rowH + 3),
                                                        ledLabelWidth(kPowerTexts[i]), rowH)));
    const QSize meter = powerMeter_->contentSize();
    powerMeter_->setGeometry(
        pixels(QRectF(x + columnW + 7, mid - meter.height() / 2.0, meter.width(), meter.height())));
    next(columnW + 7 + meter.width(), true);

    // Patch: brand strip, LCD and stepper, programmer chip.
    const double brandH = line(brandStyle()) + 4;
    const double lcdH = line(lcdStyle()) + 6;
    const double stepperH = 2 * kStepHeight + 2;
    // The LCD and the 20-point stepper share a row as high as the taller of them, and each is
    // centred in it.
    const double lcdRowH = std::max(lcdH, stepperH);
    const double patchH = brandH + 4 + lcdRowH + 4 + chipHeight();
    double y = mid - patchH / 2;
    brand_ = QRectF(x, y, kBoxWidth, brandH);
    y += brandH + 4;
    lcd_ = QRectF(x, y + (lcdRowH - lcdH) / 2, kBoxWidth, lcdH);
    const double stepTop = y + (lcdRowH - stepperH) / 2;
    ControlGeometry::place(steps_[0],
                           pixels(QRectF(x + kBoxWidth + 5, stepTop, kStepWidth, kStepHeight)));
    ControlGeometry::place(steps_[1], pixels(QRectF(x + kBoxWidth + 5, stepTop + kStepHeight + 2,
                                                    kStepWidth, kStepHeight)));
    y += lcdRowH + 4;
    ControlGeometry::place(chip_, pixels(QRectF(x, y, chipWidth(), chipHeight())));
    next(std::max(kBoxWidth + 5 + kStepWidth, chipWidth()), true);

    // Enable switches: cap, LED, title.
    const double enableRowH = std::max(kCapHeight, line(engraved(8)));
    double enableW = 0;
    for (int i = 0; i < 2; ++i) {
        // Centres two rows with 8 points between them. With rows 13 high the pair takes 34, so
        // around mid = 40 the tops fall at 23 and 44.
        const double top = mid - (2 * enableRowH + 8) / 2 + i * (enableRowH + 8);
        const double centre = top + enableRowH / 2;
        ControlGeometry::place(switches_[i],
                               pixels(QRectF(x, centre - kCapHeight / 2, kCapWidth, kCapHeight)));
        enableLEDs_[i] = QRectF(x + kCapWidth + 6, centre - 3, 6, 6);
        const double titleW = Typography::width(engraved(8), kEnableTitles[i]);
        enableTitles_[i] = QRectF(x + kCapWidth + 18, top, titleW + 1, enableRowH);
        enableW = std::max(enableW, kCapWidth + 18 + titleW);
    }
    next(enableW, true);

    // The knobs, each over its title and value.
    const double knobTop = mid - knobHeight() / 2;
    for (int k = 0; k < 4; ++k) {
        // Until here `x` stays at the first knob, and the first three are offset from it by 62
        // points each. The step past them as one group, 176 wide, sets the fourth apart behind its
        // own rule.
        if (k == 3) next(3 * kKnobWidth + 2 * kSpacing, true);
        const double left = k < 3 ? x + k * (kKnobWidth + kSpacing) : x;
        // The 28-point knob sits 12 points in from each side of its 52-point column; the title and
        // value use the full column.
        ControlGeometry::place(knobs_[k], pixels(QRectF(left + (kKnobWidth - kKnobDiameter) / 2,
                                                        knobTop, kKnobDiameter, kKnobDiameter)));
        const double titleTop = knobTop + kKnobDiameter + 3;
        knobTitles_[k] = QRectF(left, titleTop, kKnobWidth, line(engraved(8)));
        knobValues_[k] =
            QRectF(left, titleTop + line(engraved(8)) + 3, kKnobWidth, line(knobValueStyle()));
    }
    next(kKnobWidth, false);

    // The two-channel return meter and the device's name.
    const QSize ladder = outputMeter_->contentSize();
    outputMeter_->setGeometry(
        pixels(QRectF(x, mid - ladder.height() / 2.0, ladder.width(), ladder.height())));
    // One large line and two small ones, the stack that paintFace() draws from the top of name_.
    const double nameH = line(engraved(15, FontWeight::heavy)) + 2 * line(engraved(7));
    name_ = QRectF(x + ladder.width() + 8, mid - nameH / 2, 80, nameH);
}

// The result is cached, so only parts that do not depend on the settings belong here; anything
// that follows them must be drawn in paintEvent() or it could show an old state.
void RV4MainRow::paintFace(QPainter& p) const {
    gradient(p, rect(), Rack::panel(), Rack::panelDark());
    for (double x : dividers_)
        p.fillRect(QRectF(x, 2, 1, height() - 4), QColor(0, 0, 0, 71)); // black at 0.28

    roundedBox(p, brand_, 2, srgb(0.93, 0.91, 0.8));
    Typography::draw(p, brand_.adjusted(6, 2, -6, -2), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("vessik FX"), brandStyle(), white(0.15));
    roundedBox(p, lcd_, 2, Rack::screen());

    for (int i = 0; i < 2; ++i)
        Typography::draw(p, enableTitles_[i], Qt::AlignLeft | Qt::AlignVCenter, kEnableTitles[i],
                         engraved(8), Rack::engraved());
    for (int k = 0; k < 4; ++k)
        Typography::draw(p, knobTitles_[k], Qt::AlignCenter, mainItem(k).name, engraved(8),
                         Rack::engraved());

    const TextStyle big = engraved(15, FontWeight::heavy);
    const TextStyle small = engraved(7);
    QRectF at(name_.left(), name_.top(), name_.width(), line(big));
    Typography::draw(p, at, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("RV4"), big,
                     Rack::engraved());
    for (const QString& word : {QStringLiteral("Advanced"), QStringLiteral("Reverb")}) {
        // QRectF::bottom() is exactly top plus height, so each word starts where the line before
        // it ends.
        at = QRectF(name_.left(), at.bottom(), name_.width(), line(small));
        Typography::draw(p, at, Qt::AlignLeft | Qt::AlignVCenter, word, small,
                         withOpacity(Rack::engraved(), 0.8));
    }
}

void RV4MainRow::paintEvent(QPaintEvent*) {
    // One copy serves the whole paint, so the LCD, LEDs and values agree with each other.
    const FXDeviceSettings d = settings();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // What never moves is one picture per width; only the readouts and LEDs are drawn.
    PaintCache::draw(p, "rv4-main-row", rect(),
                     [this](QPainter& face, const QRectF&) { paintFace(face); });

    const QString algorithm = algorithmText(d.reverb.algorithm);
    const QRectF lcdText = lcd_.adjusted(6, 3, -6, -3);
    // The blurred glow is clipped to the LCD's rounded corners so it cannot spill onto the face.
    // The sharp text goes over it after the clip is lifted.
    p.save();
    p.setClipPath(Shapes::roundedRect(lcd_, 2));
    Shadow::drawText(p, lcdText, Qt::AlignLeft | Qt::AlignVCenter, algorithm, lcdStyle(),
                     withOpacity(Rack::screenInk(), 0.6), 3);
    p.restore();
    Typography::draw(p, lcdText, Qt::AlignLeft | Qt::AlignVCenter, algorithm, lcdStyle(),
                     Rack::screenInk());

    const bool enables[] = {d.reverb.eqEnabled, d.reverb.gateEnabled};
    for (int i = 0; i < 2; ++i)
        led(p, enableLEDs_[i].center(), 6, enables[i], 0.9);

    for (int k = 0; k < 4; ++k)
        Typography::draw(p, knobValues_[k], Qt::AlignCenter, mainItem(k).format(d.reverb),
                         knobValueStyle(), withOpacity(Rack::engraved(), 0.7));
}

} // namespace vessik
