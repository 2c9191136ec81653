/*
 * Lays out and paints the RV4's remote programmer and turns its buttons and knobs into writes to
 * the device record. Page buttons and Edit Mode change editPage through write(), which stores the
 * record, refreshes the widgets and then emits edited(). The knobs belong to one page at a time:
 * refresh() compares the stored page with the one they were built for and replaces all eight when
 * it differs. Layout fills in the rectangles that painting reads later, so layoutChildren() has to
 * run before the first paint.
 */
#include "UI/Rack/RV4Programmer.hpp"

#include "UI/Controls/ControlGeometry.hpp"
#include "UI/Controls/Knob.hpp"
#include "UI/Foundation/PaintCache.hpp"
#include "UI/Foundation/Shadow.hpp"
#include "UI/Foundation/Shapes.hpp"
#include "UI/Foundation/Theme.hpp"
#include "UI/Foundation/Typography.hpp"
#include "UI/Rack/FXGraph.hpp"
#include "UI/Rack/RV4Parts.hpp"

#include <QPainter>
#include <algorithm>

namespace vessik {
namespace {

using namespace RV4Drawing;

constexpr double kMarginH = 10, kMarginV = 8;
constexpr double kBrandingWidth = 122;
constexpr double kBrandingPadding = 8;
constexpr double kKnobDiameter = 20;
constexpr double kKnobSpacing = 7;
constexpr double kDisplayInset = 7;
constexpr double kRowSpacing = 5;
// Parallel to pages_: the constructor and the layout both use one index for the two arrays, so
// order and length must match.
constexpr FXEditPage kPages[] = {FXEditPage::reverb, FXEditPage::eq, FXEditPage::gate};

TextStyle nameStyle() {
    return lcd(8, FontWeight::semibold);
}
TextStyle valueStyle() {
    return lcd(8, FontWeight::bold);
}
TextStyle editStyle() {
    return engraved(7);
}

double line(const TextStyle& style) {
    return Typography::lineHeight(style);
}

double rowHeight() {
    return line(nameStyle()) + line(valueStyle());
}

double editButtonWidth() {
    return 6 + Typography::width(editStyle(), QStringLiteral("Edit Mode")) + 6;
}

double editButtonHeight() {
    return line(editStyle()) + 6;
}

} // namespace

// Formats one page column for the LCD. The column may hold no more items than the four slots of
// `out`; a slot left unfilled keeps empty texts.
std::array<RV4Programmer::LCDRow, 4> RV4Programmer::rows(const FXPages::Column& column,
                                                         const FXParameters& p) {
    std::array<LCDRow, 4> out;
    for (std::size_t i = 0; i < column.size(); ++i)
        out[i] = {column[i].name, column[i].format(p), column[i].isActive(p)};
    return out;
}

FXEditPage RV4Programmer::nextPage(FXEditPage page) {
    switch (page) {
    case FXEditPage::reverb:
        return FXEditPage::eq;
    case FXEditPage::eq:
        return FXEditPage::gate;
    // Leaves the switch for the return below, which closes the circle back to the first page.
    case FXEditPage::gate:
        break;
    }
    return FXEditPage::reverb;
}

QString RV4Programmer::pageTitle(FXEditPage page) {
    const std::string_view raw = textValue(page);
    // The view need not end in a null character, so its length is passed along. Only the first
    // letter is raised: "eq" becomes "Eq".
    QString t = QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size()));
    if (!t.isEmpty()) t[0] = t[0].toUpper();
    return t;
}

RV4Programmer::RV4Programmer(Binding<FXDeviceSettings> device, QWidget* parent)
    : QWidget(parent), device_(std::move(device)) {
    for (std::size_t i = 0; i < pages_.size(); ++i) {
        const FXEditPage page = kPages[i];
        pages_[i] = new RackButton(
            pageTitle(page),
            [this, page](QPainter& p, const QRectF& r) {
                ledLabel(p, r, pageTitle(page), settings().editPage == page);
            },
            this);
        // The lit LED is the one thing that varies in this look, so two keys, 1 and 0, are enough.
        pages_[i]->setLookKey([this, page] { return QByteArray::number(settings().editPage == page); });
        pages_[i]->setSwitch([this, page] { return settings().editPage == page; },
                             SwitchButton::Kind::choice);
        connect(pages_[i], &QAbstractButton::clicked, this, [this, page] {
            FXDeviceSettings d = settings();
            d.editPage = page;
            write(d);
        });
    }
    editMode_ = new RackButton(
        QStringLiteral("Edit Mode"),
        [](QPainter& p, const QRectF& r) {
            p.fillPath(Shapes::roundedRect(r, 2), Rack::panelDark());
            Typography::draw(p, r, Qt::AlignCenter, QStringLiteral("Edit Mode"), editStyle(),
                             Rack::engraved());
        },
        this);
    // This look has no state, so the key is constant. Having a key function at all is what makes
    // RackButton use the cache.
    editMode_->setLookKey([] { return QByteArray(); });
    connect(editMode_, &QAbstractButton::clicked, this, [this] {
        FXDeviceSettings d = settings();
        d.editPage = nextPage(d.editPage);
        write(d);
    });

    // layoutChildren() dereferences the buttons, the knobs and the graph, so it comes after all of
    // them exist.
    graph_ = new FXGraph(settings().reverb, this);
    buildKnobs(settings().editPage);
    layoutChildren();
}

// Deletes the old knobs at once, so it must not run inside a signal from one of them. A knob edit
// changes only the reverb part of the record, never editPage, so a refresh caused by that edit
// keeps the knobs.
void RV4Programmer::buildKnobs(FXEditPage page) {
    for (Knob*& knob : knobs_) {
        delete knob;
        knob = nullptr;
    }
    knobPage_ = page;
    for (std::size_t i = 0; i < knobs_.size(); ++i) {
        const bool left = i < 4;
        // Indices 0 to 3 are the left column and 4 to 7 the right, so index 5 is the right
        // column's second item.
        const FXParameterSpec& item = (left ? FXPages::left(page) : FXPages::right(page))[i % 4];
        knobs_[i] = makeItemKnob(
            device_, item, kKnobDiameter,
            (left ? QStringLiteral("left:") : QStringLiteral("right:")) + item.id, this);
        // The knob has already stored the record by itself, so this handler only brings the plot
        // and the LCD up to date and passes the signal on, without write().
        connect(knobs_[i], &Knob::edited, this, [this] {
            graph_->setParameters(settings().reverb);
            update();
            Q_EMIT edited();
        });
        // A child added to a parent that is already visible stays hidden until it is shown.
        knobs_[i]->show();
    }
}

// The order matters to listeners: when edited() reaches them the record is stored and the widgets
// here already match it.
void RV4Programmer::write(const FXDeviceSettings& settings) {
    device_.set(settings);
    refresh();
    Q_EMIT edited();
}

void RV4Programmer::refresh() {
    const FXDeviceSettings d = settings();
    if (d.editPage != knobPage_) {
        // New knobs have no geometry yet, so the layout has to follow the rebuild.
        buildKnobs(d.editPage);
        layoutChildren();
    }
    graph_->setParameters(d.reverb);
    update();
    for (Knob* knob : knobs_)
        knob->update();
    for (RackButton* page : pages_)
        page->update();
}

// `row` runs from 0 to 3 and is not checked.
QRectF RV4Programmer::rowRect(bool left, int row) const {
    return (left ? leftRows_ : rightRows_)[static_cast<std::size_t>(row)];
}

void RV4Programmer::resizeEvent(QResizeEvent*) {
    layoutChildren();
}

// Works from the fixed kHeight, so only the width changes the result. At a width of 700 the inner
// area is 10 to 690, the plate ends at 132, the knobs start at 142 and 670, the display spans 170
// to 662 and the plot gets 261 to 571.
void RV4Programmer::layoutChildren() {
    const QRectF inner(kMarginH, kMarginV, width() - 2 * kMarginH, kHeight - 2 * kMarginV);
    // With a height of 158 and margins of 8 this is 79, the line on which the plate and both knob
    // columns are centred.
    const double mid = inner.center().y();

    // Branding plate: title block, page selector, Edit Mode.
    const double titleH = line(engraved(13, FontWeight::heavy));
    const double subtitleH = line(engraved(6));
    const double selectorH = 3 * ledLabelHeight() + 2 * 3;
    // This sum must repeat the steps `y` takes below, or the contents no longer sit evenly inside
    // the plate.
    const double plateH =
        2 * kBrandingPadding + titleH + subtitleH + 6 + selectorH + 6 + editButtonHeight();
    branding_ = QRectF(inner.left(), mid - plateH / 2, kBrandingWidth, plateH);
    const double x = branding_.left() + kBrandingPadding;
    double y = branding_.top() + kBrandingPadding;
    title_ = QRectF(x, y, kBrandingWidth - 2 * kBrandingPadding, titleH);
    subtitle_ = QRectF(x, y + titleH, kBrandingWidth - 2 * kBrandingPadding, subtitleH);
    y += titleH + subtitleH + 6;
    for (std::size_t i = 0; i < pages_.size(); ++i) {
        const QString t = pageTitle(kPages[i]);
        ControlGeometry::place(pages_[i], pixels(QRectF(x, y, ledLabelWidth(t), ledLabelHeight())));
        y += ledLabelHeight() + 3;
    }
    // The loop left a gap of 3 after the last label too; this turns it into the 6 counted in
    // plateH.
    y += 6 - 3;
    ControlGeometry::place(editMode_, pixels(QRectF(x, y, editButtonWidth(), editButtonHeight())));

    // Knob columns either side of the display.
    const double columnH = 4 * kKnobDiameter + 3 * kKnobSpacing;
    const double leftKnobs = branding_.right() + 10;
    const double rightKnobs = inner.right() - kKnobDiameter;
    for (std::size_t i = 0; i < knobs_.size(); ++i) {
        const double kx = i < 4 ? leftKnobs : rightKnobs;
        // The column is 4 * 20 + 3 * 7 = 101 high, so the first knob starts at 79 - 50.5 = 28.5
        // and each next one 27 lower.
        const double ky =
            mid - columnH / 2 + static_cast<double>(i % 4) * (kKnobDiameter + kKnobSpacing);
        ControlGeometry::place(knobs_[i], pixels(QRectF(kx, ky, kKnobDiameter, kKnobDiameter)));
    }

    // The LCD: rows either side of the plot.
    display_ = QRectF(QPointF(leftKnobs + kKnobDiameter + 8, inner.top()),
                      QPointF(rightKnobs - 8, inner.bottom()));
    const QRectF screen =
        display_.adjusted(kDisplayInset, kDisplayInset, -kDisplayInset, -kDisplayInset);
    const double rowsH = 4 * rowHeight() + 3 * kRowSpacing;
    for (int i = 0; i < 4; ++i) {
        const double ry = screen.center().y() - rowsH / 2 + i * (rowHeight() + kRowSpacing);
        leftRows_[static_cast<std::size_t>(i)] = QRectF(screen.left(), ry, kRowWidth, rowHeight());
        rightRows_[static_cast<std::size_t>(i)] =
            QRectF(screen.right() - kRowWidth, ry, kRowWidth, rowHeight());
    }
    // The plot takes exactly what the two row columns leave, so a change of kRowWidth moves both.
    graph_->setGeometry(pixels(QRectF(QPointF(screen.left() + kRowWidth, screen.top()),
                                      QPointF(screen.right() - kRowWidth, screen.bottom()))));
}

void RV4Programmer::paintFace(QPainter& p) const {
    gradient(p, rect(), Rack::chassis(), QColor(0, 0, 0, 235)); // black at 0.92

    // The gradient fills a plain rectangle; the clip gives the plate its round corners and is
    // undone before the titles are drawn.
    p.save();
    p.setClipPath(Shapes::roundedRect(branding_, 3));
    gradient(p, branding_, Rack::panel(), Rack::panelDark());
    p.restore();
    Typography::draw(p, title_, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("RV4"),
                     engraved(13, FontWeight::heavy), Rack::engraved());
    Typography::draw(p, subtitle_, Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("Remote Programmer"), engraved(6),
                     withOpacity(Rack::engraved(), 0.8));

    p.fillPath(Shapes::roundedRect(display_, 2), Rack::screen());
    Shapes::innerBorder(p, display_, 2, QColor(0, 0, 0, 230), 2); // black at 0.9
}

void RV4Programmer::paintEvent(QPaintEvent*) {
    const FXDeviceSettings d = settings();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The plate and the screen are one picture per width; only the rows are drawn.
    PaintCache::draw(p, "rv4-programmer", rect(),
                     [this](QPainter& face, const QRectF&) { paintFace(face); });

    // Draws one column: the name in the upper part of each row, the value directly under it. Both
    // columns use this, differing only in items, rectangles and alignment.
    const auto drawColumn = [&](const FXPages::Column& column, const std::array<QRectF, 4>& at,
                                Qt::Alignment alignment) {
        const auto lines = rows(column, d.reverb);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const LCDRow& row = lines[i];
            const QColor& ink = row.active ? Rack::screenInk() : Rack::screenDim();
            const QRectF name(at[i].left(), at[i].top(), at[i].width(), line(nameStyle()));
            const QRectF value(at[i].left(), name.bottom(), at[i].width(), line(valueStyle()));
            Typography::draw(p, name, alignment | Qt::AlignVCenter, row.name, nameStyle(), ink,
                             kMinimumTextScale);
            // The glow lies under the value text, and only active rows get one; the others are
            // drawn in the dim ink alone.
            if (row.active)
                Shadow::drawText(p, value, alignment | Qt::AlignVCenter, row.value, valueStyle(),
                                 withOpacity(Rack::screenInk(), 0.5), 2, kMinimumTextScale);
            Typography::draw(p, value, alignment | Qt::AlignVCenter, row.value, valueStyle(), ink,
                             kMinimumTextScale);
        }
    };
    drawColumn(FXPages::left(d.editPage), leftRows_, Qt::AlignLeft);
    drawColumn(FXPages::right(d.editPage), rightRows_, Qt::AlignRight);
}

} // namespace vessik
