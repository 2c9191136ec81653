/*
 * Supplies what the rack panels share: helpers that paint faces, dividers and titles, and three
 * widgets, a captioned knob, an open/close chip and a menu picker. The widgets ask callbacks for
 * the current state whenever they paint or answer a query, so whoever changes that state elsewhere
 * has to trigger the repaint. Faces, chips and pickers are drawn once and reused under a key,
 * which must name everything that alters their look. Heights are computed from rounded-up line
 * heights in both layout and painting, and the two have to stay in step.
 */
#include "UI/Rack/PanelParts.hpp"

#include "UI/Controls/ControlGeometry.hpp"
#include "UI/Controls/Knob.hpp"
#include "UI/Foundation/Icons.hpp"
#include "UI/Foundation/KeyboardFocus.hpp"
#include "UI/Foundation/MenuLook.hpp"
#include "UI/Foundation/PaintCache.hpp"
#include "UI/Foundation/Shapes.hpp"
#include "UI/Foundation/Theme.hpp"
#include "UI/Rack/RackEars.hpp"

#include <QEvent>
#include <QHash>
#include <QHelpEvent>
#include <QImage>
#include <QLinearGradient>
#include <QMenu>
#include <QPainter>
#include <QToolTip>
#include <cmath>

namespace vessik {

namespace PanelParts {

TextStyle rounded(double size, FontWeight weight) {
    return {size, weight, FontDesign::rounded};
}

TextStyle monospaced(double size, FontWeight weight) {
    return {size, weight, FontDesign::monospaced};
}

void gradient(QPainter& painter, const QRectF& rect, bool inverted) {
    // Without this an empty area would still take up a cache entry of at least one pixel.
    if (rect.isEmpty()) return;
    // The face is opaque: kept without an alpha channel, it blits as a copy instead of a blend,
    // and it is the largest area of every panel.
    static QHash<QByteArray, QImage> faces;
    // The static cache has no lock, so this belongs on the GUI thread. The pixel ratio is part of
    // the key because the same size needs a different number of pixels on another screen.
    const double dpr = PaintCache::pixelRatio(painter);
    const QByteArray key = QByteArray::number(inverted) + ':' + QByteArray::number(rect.width(), 'f', 2) +
                           'x' + QByteArray::number(rect.height(), 'f', 2) + '@' +
                           QByteArray::number(dpr, 'f', 2);
    auto found = faces.constFind(key);
    if (found == faces.constEnd()) {
        // Clearing comes before the insertion, so the new face survives it and the cache holds at
        // most 65 images, for instance while a window is being resized.
        if (faces.size() > 64) faces.clear();
        // A very thin area could round to zero pixels, and a painter cannot draw on a null image.
        QImage image((rect.size() * dpr).toSize().expandedTo(QSize(1, 1)), QImage::Format_RGB32);
        // From here on the painter works in logical points, so the gradient needs no scaling.
        image.setDevicePixelRatio(dpr);
        QPainter p(&image);
        const QRectF r(QPointF(0, 0), rect.size());
        QLinearGradient g(r.topLeft(), r.bottomLeft());
        g.setColorAt(inverted ? 1 : 0, Rack::panel());
        g.setColorAt(inverted ? 0 : 1, Rack::panelDark());
        p.fillRect(r, g);
        // The painter has to let go of the image before it is moved into the cache.
        p.end();
        found = faces.insert(key, std::move(image));
    }
    // The image carries its pixel ratio, so drawing it at a point covers the logical size of the
    // rectangle.
    painter.drawImage(rect.topLeft(), *found);
}

void divider(QPainter& painter, double x, double rowHeight) {
    // The line stays 8 points clear of both ends: in a row 44 high it runs from 8 to 36.
    painter.fillRect(QRectF(x, 8, 1, rowHeight - 16), QColor(0, 0, 0, 71)); // black at 0.28
}

// Mirrors the styles and rounding of titleBlock, so a caller can place the block before drawing
// it; a change of font there must be made here too.
double titleBlockHeight(double spacing) {
    return std::ceil(Typography::lineHeight(rounded(14, FontWeight::heavy))) + spacing +
           std::ceil(Typography::lineHeight(rounded(7, FontWeight::semibold)));
}

void titleBlock(QPainter& painter, QPointF topLeft, double width, const QString& name,
                const QString& longName, double spacing) {
    const TextStyle big = rounded(14, FontWeight::heavy);
    const TextStyle small = rounded(7, FontWeight::semibold);
    // Rounding up puts the second line a whole number of points lower, plus the spacing.
    const double bigHeight = std::ceil(Typography::lineHeight(big));
    Typography::draw(painter, QRectF(topLeft, QSizeF(width, bigHeight)),
                     Qt::AlignLeft | Qt::AlignVCenter, name, big, Rack::engraved());
    Typography::draw(painter,
                     QRectF(topLeft + QPointF(0, bigHeight + spacing),
                            QSizeF(width, std::ceil(Typography::lineHeight(small)))),
                     Qt::AlignLeft | Qt::AlignVCenter, longName, small,
                     withOpacity(Rack::engraved(), 0.8));
}

QString signedOneDecimal(float value) {
    // The limit of 0.05 keeps the plus off values that print as zero: 0.04 reads "0.0" and 0.1
    // reads "+0.1".
    return value > 0.05f ? QString::asprintf("+%.1f", static_cast<double>(value))
                         : QString::asprintf("%.1f", static_cast<double>(value));
}

void Stack::resizeEvent(QResizeEvent*) {
    // The stack already has its new size when this runs, so the callback can lay out children from
    // it. Leaving it empty is allowed.
    if (onResize) onResize();
}

void Stack::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The rule sits directly below the main row. When the stack is only as tall as that row, it
    // falls outside the widget and is clipped.
    p.fillRect(QRectF(0, RackGeometry::kMainRowHeight, width(), RackGeometry::kRuleHeight),
               QColor(0, 0, 0, 204)); // black at 0.8
}

} // namespace PanelParts

LabelledKnob::LabelledKnob(QString label, Binding<double> value, Look look,
                           std::optional<double> reset, std::function<bool()> isActive,
                           std::function<QString()> readout, QWidget* parent)
    : QWidget(parent), label_(std::move(label)), look_(std::move(look)),
      isActive_(std::move(isActive)), readout_(std::move(readout)) {
    // The members are passed here, not the label and rule parameters, which have been moved from
    // by now. Knob and readout use the same rule, so they go inactive together.
    knob_ = new Knob(std::move(value), look_.diameter, reset, isActive_, std::nullopt, this);
    knob_->setAccessibleName(label_); // its caption is the name clients read
    // The readout is painted by this widget and not by the knob, so each edit must repaint it.
    connect(knob_, &Knob::edited, this, qOverload<>(&QWidget::update));
}

double LabelledKnob::contentHeight() const {
    // Adds up the same pieces that paintEvent stacks. With diameter 30, spacing 2, a label of 9
    // and a readout of 10, the result is 30 + 2 + 9 + 10 + 2 = 53.
    double h = look_.diameter + look_.spacing + std::ceil(Typography::lineHeight(look_.label));
    if (look_.readout) h += std::ceil(Typography::lineHeight(*look_.readout)) + look_.spacing;
    return h;
}

void LabelledKnob::resizeEvent(QResizeEvent*) {
    const QRectF content = ControlGeometry::contentRect(this);
    const int d = static_cast<int>(std::lround(look_.diameter));
    // The knob is centred across the content and starts at its top, which is where paintEvent
    // assumes it to be when it places the text.
    const int x = static_cast<int>(std::lround(content.center().x() - look_.diameter / 2));
    ControlGeometry::place(knob_, QRect(x, static_cast<int>(content.top()), d, d));
}

void LabelledKnob::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRectF content = ControlGeometry::contentRect(this);
    double y = content.top() + look_.diameter + look_.spacing;
    if (look_.readout) {
        const double h = std::ceil(Typography::lineHeight(*look_.readout));
        // Four extra points on either side give text room beyond the content's width. Only the
        // readout dims when inactive; the caption keeps the opacity of its look.
        Typography::draw(painter, QRectF(content.left() - 4, y, content.width() + 8, h),
                         Qt::AlignCenter, readoutText(), *look_.readout,
                         withOpacity(Rack::engraved(), isActive() ? 1 : 0.5));
        y += h + look_.spacing;
    }
    Typography::draw(painter,
                     QRectF(content.left() - 4, y, content.width() + 8,
                            std::ceil(Typography::lineHeight(look_.label))),
                     Qt::AlignCenter, label_, look_.label,
                     withOpacity(Rack::engraved(), look_.labelOpacity));
}

FoldChip::FoldChip(std::function<bool()> isOpen, QString openHelp, QString foldHelp,
                   QWidget* parent)
    : QAbstractButton(nullptr), isOpen_(std::move(isOpen)), openHelp_(std::move(openHelp)),
      foldHelp_(std::move(foldHelp)) {
    // The base class is built without a parent, and adopt() receives it as the last step, after
    // the focus setup. RackPicker follows the same order.
    Accessibility::install();
    KeyboardFocus::install(this, 3);
    Accessibility::adopt(this, parent);
}

QString FoldChip::labelText() const {
    return isOpen() ? QStringLiteral("Close") : QStringLiteral("Open");
}

QString FoldChip::helpText() const {
    return isOpen() ? foldHelp_ : openHelp_;
}

QSize FoldChip::sizeHint() const {
    const TextStyle text = PanelParts::rounded(7, FontWeight::semibold);
    // The wider of the two words sets the width, so the chip keeps its size when it toggles. The
    // sum is margin, chevron, gap, text, margin.
    const double w = 6 + Icons::width(Symbol::chevronDown, 6) + 4 +
                     std::max(Typography::width(text, "Close"), Typography::width(text, "Open")) + 6;
    return {static_cast<int>(std::ceil(w)),
            static_cast<int>(std::ceil(Typography::lineHeight(text))) + 6};
}

bool FoldChip::event(QEvent* event) {
    // The help text is fetched when the tip is about to show, so it matches the state at that
    // moment. A fixed tool tip would go stale after a toggle.
    if (event->type() == QEvent::ToolTip) {
        QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), helpText(), this);
        return true;
    }
    return QAbstractButton::event(event);
}

void FoldChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // One reading of the state feeds both the cache key and the shades of the chip.
    const bool open = isOpen();
    // Two looks, each drawn once per size and blitted.
    PaintCache::draw(p, "fold-chip:" + QByteArray::number(open) + labelText().toUtf8(), QRectF(rect()),
                     [&](QPainter& painter, const QRectF& r) { paintChip(painter, r, open); });
}

void FoldChip::paintChip(QPainter& painter, const QRectF& r, bool open) const {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(Shapes::roundedRect(r, 3), QColor(0, 0, 0, open ? 56 : 26)); // 0.22 / 0.1
    Shapes::innerBorder(painter, r, 3, QColor(0, 0, 0, 71));
    const TextStyle text = PanelParts::rounded(7, FontWeight::semibold);
    const Symbol chevron = open ? Symbol::chevronDown : Symbol::chevronRight;
    // The width of the downward chevron serves both directions, so the word does not shift when
    // the chip toggles.
    const double iconWidth = Icons::width(Symbol::chevronDown, 6);
    Icons::draw(painter, chevron, QRectF(6, 0, iconWidth, r.height()), 6, Rack::engraved(), true);
    Typography::draw(painter, QRectF(6 + iconWidth + 4, 0, r.width() - iconWidth - 10, r.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, labelText(), text, Rack::engraved());
}

RackPicker::RackPicker(std::function<std::vector<Entry>()> entries, std::function<int()> selected,
                         std::function<void(int)> choose, QWidget* parent)
    : QAbstractButton(nullptr), entries_(std::move(entries)), selected_(std::move(selected)),
      choose_(std::move(choose)) {
    Accessibility::install();
    KeyboardFocus::install(this, 3);
    // The signal also fires on keyboard activation, so both ways lead to the same menu.
    connect(this, &QAbstractButton::clicked, this, &RackPicker::openMenu);
    Accessibility::adopt(this, parent);
}

QString RackPicker::selectedLabel() const {
    const auto list = entries_();
    const int i = selected_();
    // An index outside the list, such as -1 for no selection, gives an empty label.
    return i >= 0 && i < static_cast<int>(list.size()) ? list[static_cast<std::size_t>(i)].label
                                                        : QString();
}

QSize RackPicker::sizeHint() const {
    return {104, static_cast<int>(kHeight)};
}

void RackPicker::openMenu() {
    // popup() returns at once, so the menu has to outlive this function. It lives on the heap and
    // deletes itself when closed.
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    MenuLook::apply(*menu);
    // The entries are read afresh on each opening, and the index later given to choose_ refers to
    // this list.
    const auto list = entries_();
    const int selected = selected_();
    for (int i = 0; i < static_cast<int>(list.size()); ++i) {
        // Separators take no index, so choose_ counts entries only.
        if (list[static_cast<std::size_t>(i)].separatorBefore) menu->addSeparator();
        QAction* a = menu->addAction(list[static_cast<std::size_t>(i)].label);
        a->setCheckable(true);
        a->setChecked(i == selected);
        // The index is captured by value because the loop variable is gone by the time of the
        // choice. Picking the entry that is already checked calls choose_ too.
        connect(a, &QAction::triggered, this, [this, i] { choose_(i); });
    }
    // The menu opens with its top left corner at the lower left of the button.
    menu->popup(mapToGlobal(QPoint(0, height())));
}

void RackPicker::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QString label = selectedLabel();
    // One picture per label and size, blitted.
    PaintCache::draw(painter, "rack-picker:" + label.toUtf8(), QRectF(rect()), [&](QPainter& p, const QRectF& r) {
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(Shapes::roundedRect(r, 3), QColor(0, 0, 0, 64));
        Shapes::innerBorder(p, r, 3, QColor(0, 0, 0, 89));
        const TextStyle style = PanelParts::rounded(9, FontWeight::medium);
        // Text ends before the chevron begins: at a width of 104 it spans 5 to 91, and the chevron
        // 92 to 100.
        Typography::draw(p, QRectF(5, 0, r.width() - 18, r.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         label, style, Rack::engraved());
        Icons::draw(p, Symbol::chevronDown, QRectF(r.width() - 12, 0, 8, r.height()), 6,
                    withOpacity(Rack::engraved(), 0.8), true);
    });
}

} // namespace vessik
