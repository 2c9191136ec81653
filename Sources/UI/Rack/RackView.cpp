#include "UI/Rack/RackView.hpp"

#include "App/AppModel.hpp"
#include "UI/Controls/MeterViews.hpp"
#include "UI/Foundation/Animations.hpp"
#include "UI/Foundation/Icons.hpp"
#include "UI/Foundation/KeyboardFocus.hpp"
#include "UI/Foundation/PaintCache.hpp"
#include "UI/Foundation/Retire.hpp"
#include "UI/Foundation/Shadow.hpp"
#include "UI/Foundation/Shapes.hpp"
#include "UI/Foundation/Theme.hpp"
#include "UI/Foundation/Typography.hpp"
#include "UI/Rack/DevicePanels.hpp"
#include "UI/Rack/RackEars.hpp"

#include <QAbstractButton>
#include <QEvent>
#include <QPaintEvent>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QMenu>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace vessik {
namespace {

constexpr double kCornerRadius = RackRail::kCabinetCornerRadius;
constexpr double kHoverSeconds = 0.14;
constexpr double kColumnMinimumWidth = 700;
constexpr int kLadderSegments = 6;
// A square at each corner of the cabinet that holds all of its rounding.
constexpr double kCornerSquare = 2 * kCornerRadius;
const QColor kOutlineColor(0, 0, 0, 204); // black at 0.8
constexpr double kLadderSegmentWidth = 4;

// Draws corner `corner` (0 top left, 1 top right, 2 bottom left, 3 bottom right) of a
// `size` cabinet from a picture kept per corner: `paint` draws the cabinet's shape, given as
// a rectangle larger than the square, whose corner lies at the square's.
void drawCorner(QPainter& painter, const char* name, int corner, QSizeF size,
                const std::function<void(QPainter&, const QRectF&)>& paint) {
    const double k = kCornerSquare, big = 4 * kCornerSquare;
    const bool right = corner % 2 == 1, bottom = corner >= 2;
    const QRectF square(right ? size.width() - k : 0, bottom ? size.height() - k : 0, k, k);
    PaintCache::draw(painter, QByteArray(name) + ':' + QByteArray::number(corner), square,
                     [&](QPainter& q, const QRectF&) {
                         paint(q, QRectF(right ? k - big : 0, bottom ? k - big : 0, big, big));
                     });
}

TextStyle titleStyle() {
    return {8, FontWeight::bold, FontDesign::rounded, 1.2};
}
TextStyle countStyle() {
    return {8, FontWeight::semibold, FontDesign::rounded, 0, true};
}
TextStyle returnStyle() {
    return {7, FontWeight::semibold, FontDesign::rounded, 0.8};
}
TextStyle addStyle() {
    return {9, FontWeight::semibold, FontDesign::rounded};
}

// The header strip: black at 0.75 with the cabinet's top corners rounded.
class Header : public QWidget {
public:
    explicit Header(const RackView* rack, QWidget* parent) : QWidget(parent), rack_(rack) {}

protected:
    void paintEvent(QPaintEvent*) override {
        // Changes only with the count: one picture per count and size.
        QPainter painter(this);
        const QString count = rack_->countText();
        PaintCache::draw(painter, "rack-header:" + count.toUtf8(), QRectF(rect()),
                         [&](QPainter& p, const QRectF& r) { paintStrip(p, r, count); });
    }

    static void paintStrip(QPainter& p, const QRectF& r, const QString& count) {
        QPainterPath shape = Shapes::roundedRect(r.adjusted(0, 0, 0, kCornerRadius), kCornerRadius);
        QPainterPath strip;
        strip.addRect(r);
        p.fillPath(shape.intersected(strip), QColor(0, 0, 0, 191)); // black at 0.75
        const double titleWidth = std::ceil(Typography::width(titleStyle(), "FX RACK"));
        Typography::draw(p, QRectF(10, 0, titleWidth + 2, r.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         "FX RACK", titleStyle(), Theme::textTertiary());
        Typography::draw(p, QRectF(10 + titleWidth + 8, 0, Typography::width(countStyle(), count) + 2,
                                   r.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, count, countStyle(), Theme::textTertiary());
        const double returnWidth = std::ceil(Typography::width(returnStyle(), "RETURN"));
        Typography::draw(p, QRectF(r.width() - 10 - returnWidth - 1, 0, returnWidth + 2, r.height()),
                         Qt::AlignRight | Qt::AlignVCenter, "RETURN", returnStyle(),
                         Theme::textTertiary());
    }

private:
    const RackView* rack_;
};

// The "Add device" label; it opens the menu and fades with the header's hover.
class AddButton : public QAbstractButton {
public:
    AddButton(std::function<double()> opacity, QWidget* parent)
        : QAbstractButton(parent), opacity_(std::move(opacity)) {
        setText("Add device");
        KeyboardFocus::install(this, 4);
    }
    QSize sizeHint() const override {
        const double w = 6 + Icons::width(Symbol::plusCircleFill, 9) + 3 +
                         Typography::width(addStyle(), text()) + 6;
        return {static_cast<int>(std::ceil(w)),
                static_cast<int>(std::ceil(Typography::lineHeight(addStyle()))) + 4};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const double o = opacity_();
        if (o <= 0) return;
        QPainter p(this);
        p.setOpacity(o);
        PaintCache::draw(p, "rack-add", QRectF(rect()), [this](QPainter& q, const QRectF& r) {
            q.fillPath(Shapes::roundedRect(r, 4), white(1, 0.07));
            const double icon = Icons::width(Symbol::plusCircleFill, 9);
            Icons::draw(q, Symbol::plusCircleFill, QRectF(6, 0, icon, r.height()), 9,
                        Theme::textSecondary());
            Typography::draw(q, QRectF(6 + icon + 3, 0, r.width() - icon - 9, r.height()),
                             Qt::AlignLeft | Qt::AlignVCenter, text(), addStyle(),
                             Theme::textSecondary());
        });
    }

private:
    std::function<double()> opacity_;
};

// The bay behind the devices, black at 0.55, with the cabinet's bottom corners rounded.
class Bay : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter p(this);
        const QColor bay(0, 0, 0, 140); // black at 0.55
        // Only the gaps between the devices show; the rest is covered by opaque panels and
        // the rails, which leave only the cabinet's corners to the bay. The
        // gaps are filled rectangle by rectangle: a clip of that shape would be worked
        // through at the whole bay's size.
        const double k = kCornerSquare;
        const QRect corners[] = {QRectF(0, height() - k, k, k).toAlignedRect(),
                                 QRectF(width() - k, height() - k, k, k).toAlignedRect()};
        QRegion visible = event->region();
        for (QWidget* child : findChildren<QWidget*>())
            if (child->isVisible() &&
                (child->testAttribute(Qt::WA_OpaquePaintEvent) || qobject_cast<RackRail*>(child)))
                visible -= QRect(child->mapTo(this, QPoint(0, 0)), child->size());
        for (const QRect& corner : corners) visible -= corner;
        for (const QRect& r : visible) p.fillRect(r, bay);
        for (int corner = 2; corner < 4; ++corner)
            if (event->region().intersects(corners[corner - 2]))
                drawCorner(p, "rack-bay", corner, size(), [bay](QPainter& q, const QRectF& shape) {
                    q.fillPath(Shapes::roundedRect(shape, kCornerRadius), bay);
                });
    }
};

// The placeholder of an empty chain.
class EmptyBay : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        PaintCache::draw(p, "rack-empty", QRectF(rect()), [](QPainter& q, const QRectF& r) {
            q.fillPath(Shapes::roundedRect(r, 4), white(1, 0.03));
            QPen pen(white(1, 0.14), 1);
            pen.setDashPattern({4, 3});
            q.setPen(pen);
            q.setBrush(Qt::NoBrush);
            q.drawPath(Shapes::roundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 3.5));
            Typography::draw(q, r, Qt::AlignCenter, "EMPTY RACK",
                             {9, FontWeight::semibold, FontDesign::rounded, 1.1},
                             Theme::textTertiary());
        });
    }
};

// The cabinet's outline, over everything and taking no input.
class Outline : public QWidget {
public:
    explicit Outline(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        // Straight edges as rectangles and the four corners as small pictures: a stroke or a
        // clip over the whole outline would be worked through at the cabinet's full size.
        QPainter p(this);
        const double w = width(), h = height(), k = kCornerSquare;
        p.fillRect(QRectF(k, 0, w - 2 * k, 1), kOutlineColor);
        p.fillRect(QRectF(k, h - 1, w - 2 * k, 1), kOutlineColor);
        // A tall translucent fill is blended row by row; a kept picture is blitted at once.
        for (double x : {0.0, w - 1})
            PaintCache::draw(p, "rack-outline-side", QRectF(x, k, 1, h - 2 * k),
                             [](QPainter& q, const QRectF& r) { q.fillRect(r, kOutlineColor); });
        for (int corner = 0; corner < 4; ++corner)
            drawCorner(p, "rack-outline", corner, size(), [](QPainter& q, const QRectF& shape) {
                Shapes::innerBorder(q, shape, kCornerRadius, kOutlineColor);
            });
    }
};

} // namespace

// A piece of the ring around the cabinet where its shadow shows. The ring is drawn by pieces
// of their own, under the cabinet: painted by the rack, it would be clipped to the rack's
// region around every opaque panel, which the painter works through at the whole size.
class RackView::ShadowPiece : public QWidget {
public:
    ShadowPiece(RackView* rack, int index) : QWidget(rack), rack_(rack), index_(index) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const double dpr = PaintCache::pixelRatio(p);
        PaintCache::blit(p, QPointF(0, 0), rack_->shadowPiece(index_, dpr), dpr);
    }

private:
    RackView* rack_;
    int index_;
};

QString addMenuTitle(FXDeviceKind kind) {
    return QString::fromUtf8(deviceName(kind).data(), static_cast<int>(deviceName(kind).size())) +
           QStringLiteral("  \u00B7  %1U").arg(addMenuUnits(kind));
}

int addMenuUnits(FXDeviceKind kind) {
    return kind == FXDeviceKind::delay ? 1 : 3;
}

// --- Rail ----------------------------------------------------------------------------------

RackRail::RackRail(Side side, QWidget* parent) : QWidget(parent), side_(side) {
    setFixedWidth(static_cast<int>(kWidth));
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

std::vector<double> RackRail::holeCentres(double height) {
    std::vector<double> out;
    const double first = 40.0 / 3.0;
    if (!(height > first)) return out;
    for (int i = 0;; ++i) {
        const double y = first + i * (80.0 / 3.0);
        if (!(y < height)) break;
        out.push_back(y);
    }
    return out;
}

void RackRail::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const bool left = side_ == Side::left;
    PaintCache::draw(p, left ? "rack-rail-left" : "rack-rail-right", QRectF(rect()), [left](QPainter& q, const QRectF& r) {
        QLinearGradient g(r.topLeft(), r.topRight());
        g.setColorAt(0, white(0.2));
        g.setColorAt(1, white(0.09));
        // The cabinet is clipped to a rounded rectangle; a square rail would stick out of it.
        const double reach = 4 * kCornerRadius;
        const QRectF cabinet = r.adjusted(left ? 0 : -reach, -reach, left ? reach : 0, 0);
        QPainterPath rail;
        rail.addRect(r);
        q.fillPath(Shapes::roundedRect(cabinet, kCornerRadius).intersected(rail), g);
        QPen pen(white(1, 0.1), 0.5);
        for (double y : holeCentres(r.height())) {
            const QRectF hole(r.center().x() - 2.5, y - 3.5, 5, 7);
            const QPainterPath path = Shapes::roundedRect(hole, 1.5);
            q.fillPath(path, QColor(0, 0, 0, 217)); // black at 0.85
            q.strokePath(path, pen);
        }
    });
}

// --- Rack ----------------------------------------------------------------------------------

RackView::RackView(AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model), addOpacity_(new AnimatedValue(this, 0)) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(kShadowMargin, kShadowMargin, kShadowMargin, kShadowMargin);
    cabinet_ = new QWidget(this);
    outer->addWidget(cabinet_);
    auto* stack = new QVBoxLayout(cabinet_);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    header_ = new Header(this, cabinet_);
    ladder_ = new FXLadder(model_.meterModel(), {0, 1}, kLadderSegments, kLadderSegmentWidth, header_);
    const QSize ladder = ladder_->contentSize();
    header_->setFixedHeight(std::max(static_cast<int>(kHeaderHeight), ladder.height() + 6));
    header_->installEventFilter(this);
    addButton_ = new AddButton([this] { return addOpacity_->value(); }, header_);
    menu_ = new QMenu(this);
    for (FXDeviceKind kind : kAllFXDeviceKinds)
        menu_->addAction(addMenuTitle(kind), this, [this, kind] {
            // The device it adds is the keys' next stop when they picked it.
            addingByKeys_ = pickedByKeys_;
            model_.addDevice(kind);
            addingByKeys_ = false;
        });
    // Whether the keys or the pointer pick the entry.
    menu_->installEventFilter(this);
    connect(static_cast<QAbstractButton*>(addButton_), &QAbstractButton::clicked, this, [this] {
        menu_->popup(addButton_->mapToGlobal(QPoint(0, addButton_->height())));
    });
    stack->addWidget(header_);

    auto* bay = new Bay(cabinet_);
    auto* row = new QHBoxLayout(bay);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(new RackRail(RackRail::Side::left, bay));
    column_ = new QWidget(bay);
    column_->setMinimumWidth(static_cast<int>(kColumnMinimumWidth));
    // Devices move: the keyboard reads them in the rack's order, top to bottom.
    KeyboardFocus::readByLayout(column_);
    columnLayout_ = new QVBoxLayout(column_);
    columnLayout_->setContentsMargins(0, 3, 0, 3);
    columnLayout_->setSpacing(3);
    empty_ = new EmptyBay(column_);
    empty_->setFixedHeight(static_cast<int>(RackGeometry::kUnitHeight));
    columnLayout_->addWidget(empty_);
    row->addWidget(column_, 1);
    row->addWidget(new RackRail(RackRail::Side::right, bay));
    stack->addWidget(bay, 1);

    outline_ = new Outline(this);

    connect(&model_, &AppModel::fxChainChanged, this, &RackView::syncChain);
    // The menu shows while the keyboard is on it, as while the pointer is over the header.
    KeyboardFocus::onRingChange(this, [this](QWidget*) { updateAddButton(); });
    syncChain();
}

RackView::~RackView() {
    KeyboardFocus::stopRingChanges(this);
}

QString RackView::countText() const {
    return QStringLiteral("%1/4 devices \u00B7 in series").arg(static_cast<qlonglong>(model_.fxChain().size()));
}

std::vector<RackEars*> RackView::panels() const {
    std::vector<RackEars*> out;
    for (const auto& m : mounted_) out.push_back(m.panel);
    return out;
}

void RackView::syncChain() {
    const auto& chain = model_.fxChain();
    std::vector<Mounted> previous = std::move(mounted_);
    mounted_.clear();
    RackEars* made = nullptr;
    for (std::size_t i = 0; i < chain.size(); ++i) {
        const FXDeviceSettings& device = chain[i];
        int occurrence = 0;
        for (std::size_t j = 0; j < i; ++j)
            if (chain[j].id == device.id) ++occurrence;
        const int index = static_cast<int>(i);
        auto found = std::find_if(previous.begin(), previous.end(), [&](const Mounted& m) {
            return m.panel && m.id == device.id && m.occurrence == occurrence && m.kind == device.kind;
        });
        if (found != previous.end()) {
            mounted_.push_back(*found);
            found->panel = nullptr;
            mounted_.back().panel->setIndex(index);
        } else {
            mounted_.push_back({device.id, occurrence, device.kind,
                                makeDevicePanel(model_, device.kind, index, column_)});
            made = mounted_.back().panel;
        }
    }
    for (auto& m : previous) {
        if (!m.panel) continue;
        // The panel may be the sender of this very change (its remove control).
        QObject::disconnect(&model_, nullptr, m.panel, nullptr);
        columnLayout_->removeWidget(m.panel);
        retireWidget(m.panel);
    }
    // Lay the column out in chain order.
    for (const auto& m : mounted_) columnLayout_->removeWidget(m.panel);
    for (const auto& m : mounted_) {
        columnLayout_->addWidget(m.panel);
        m.panel->show();
    }
    empty_->setVisible(mounted_.empty());
    // A device added from the keys takes them on its own first control, so the next key acts
    // on it alone; so does one added from the pointer when the add button, which had them,
    // goes with the full rack, though without the ring.
    if (made && (addingByKeys_ || (chain.size() >= 4 && addButton_->hasFocus())))
        KeyboardFocus::focusFirst(made->content(), addingByKeys_);
    header_->update();
    updateAddButton();
    updateGeometry();
}

void RackView::setHoveringHeader(bool hovering) {
    // The dimmed rack offers no menu.
    hovering = hovering && isEnabled();
    if (hovering == hoveringHeader_) return;
    hoveringHeader_ = hovering;
    updateAddButton();
}

void RackView::updateAddButton() {
    const bool room = model_.fxChain().size() < 4;
    // A full rack offers no menu to the keyboard either.
    addButton_->setFocusPolicy(room ? Qt::StrongFocus : Qt::NoFocus);
    // The menu goes; keys that no new device took go on to the first device.
    if (!room && addButton_->hasFocus()) KeyboardFocus::focusFirst(column_);
    const bool shown = (hoveringHeader_ || KeyboardFocus::ringWithin(header_)) && room;
    addButton_->setAttribute(Qt::WA_TransparentForMouseEvents, !shown);
    if (addOpacity_->target() != (shown ? 1.0 : 0.0))
        addOpacity_->animate(shown ? 1 : 0, kHoverSeconds, Animations::easeOut());
    addButton_->update();
}

double RackView::addButtonOpacity() const {
    return addOpacity_->value();
}

bool RackView::addButtonTakesClicks() const {
    return !addButton_->testAttribute(Qt::WA_TransparentForMouseEvents);
}

void RackView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange) setHoveringHeader(header_->underMouse());
    QWidget::changeEvent(event);
}

bool RackView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == menu_) {
        if (event->type() == QEvent::KeyPress) pickedByKeys_ = true;
        if (event->type() == QEvent::MouseButtonPress ||
            event->type() == QEvent::MouseButtonRelease || event->type() == QEvent::Show)
            pickedByKeys_ = false;
    }
    if (watched == header_) {
        if (event->type() == QEvent::Enter) setHoveringHeader(true);
        if (event->type() == QEvent::Leave) setHoveringHeader(false);
        if (event->type() == QEvent::Resize) {
            const QSize hint = addButton_->sizeHint();
            const double titleWidth = std::ceil(Typography::width(titleStyle(), "FX RACK"));
            const double countWidth = std::ceil(Typography::width(countStyle(), "4/4 devices \u00B7 in series"));
            const int x = static_cast<int>(10 + titleWidth + 8 + countWidth + 8);
            addButton_->setGeometry(x, (header_->height() - hint.height()) / 2, hint.width(), hint.height());
            const QSize ladder = ladder_->contentSize();
            const double returnWidth = std::ceil(Typography::width(returnStyle(), "RETURN"));
            ladder_->setGeometry(static_cast<int>(header_->width() - 10 - returnWidth - 8 - ladder.width()),
                                 (header_->height() - ladder.height()) / 2, ladder.width(), ladder.height());
        }
    }
    return QWidget::eventFilter(watched, event);
}

void RackView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    outline_->setGeometry(cabinetRect());
    outline_->raise();
    // The cabinet covers its own rectangle but for its rounded corners; the shadow shows only
    // around it, so only that ring is blended.
    const QRect innerRect = cabinetRect();
    const int r = static_cast<int>(std::ceil(kCornerRadius));
    const QRegion ring = QRegion(rect()).subtracted(QRegion(innerRect.adjusted(r, 0, -r, 0)))
                             .subtracted(QRegion(innerRect.adjusted(0, r, 0, -r)));
    for (QWidget* w : shadows_) delete w;
    shadows_.clear();
    shadowImages_.clear();
    for (const QRect& piece : ring) {
        auto* w = new ShadowPiece(this, static_cast<int>(shadows_.size()));
        w->setGeometry(piece);
        w->lower();
        w->show();
        shadows_.push_back(w);
    }
}

QRect RackView::cabinetRect() const {
    return rect().adjusted(kShadowMargin, kShadowMargin, -kShadowMargin, -kShadowMargin);
}

const QImage& RackView::shadowPiece(int piece, double dpr) {
    const QRect innerRect = cabinetRect();
    if (shadowImages_.size() != shadows_.size() || shadowSize_ != size() || shadowRatio_ != dpr) {
        // Kept by the rack itself: the shared mask cache is flushed by views that draw many sizes.
        QImage shadow(size() * dpr, QImage::Format_ARGB32_Premultiplied);
        shadow.setDevicePixelRatio(dpr);
        shadow.fill(Qt::transparent);
        {
            QPainter s(&shadow);
            Shadow::draw(s, {QRectF(innerRect), kCornerRadius}, QColor(0, 0, 0, 102), 8, {0, 3});
        }
        shadowImages_.clear();
        for (const QWidget* w : shadows_) {
            QImage image = shadow.copy(QRectF(QPointF(w->pos()) * dpr, QSizeF(w->size()) * dpr).toAlignedRect());
            image.setDevicePixelRatio(1); // as PaintCache::blit takes it
            shadowImages_.push_back(std::move(image));
        }
        shadowSize_ = size();
        shadowRatio_ = dpr;
    }
    return shadowImages_[static_cast<std::size_t>(piece)];
}

} // namespace vessik
