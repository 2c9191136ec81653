/*
 * Paints small Qt controls by hand, measuring and drawing text through Typography and taking
 * outlines from Shapes and colours from Theme. Input ends in a signal: the slider stores its new
 * value and then emits it, while the segmented control and the pop-up picker only emit the
 * requested index and go on drawing the old one until setSelected is called. The setters for
 * value, selection, text and colour emit nothing and return early when nothing changes, so an
 * owner can answer a signal by calling the setter without starting a loop. Keyboard steps end in
 * the same signals as the mouse.
 */
#include "UI/Controls/MiniControls.hpp"

#include "UI/Foundation/KeyboardFocus.hpp"
#include "UI/Foundation/Shapes.hpp"
#include "UI/Foundation/Theme.hpp"

#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <algorithm>
#include <cmath>

namespace vessik {
namespace {

const TextStyle kSegmentStyle{9, FontWeight::medium, FontDesign::rounded, 0, true};
const TextStyle kPickerStyle{10, FontWeight::medium, FontDesign::rounded};

// Rounds up, since a widget's size is whole points and rounding down would cut off the last
// fraction of the text: 41.2 becomes 42.
int ceilPoints(double v) {
    return static_cast<int>(std::ceil(v));
}

} // namespace

// --- TextLine ------------------------------------------------------------------------------

TextLine::TextLine(QString text, TextStyle style, QColor color, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), style_(style), color_(std::move(color)) {
    // Mouse events pass to whatever lies beneath, so a line of text placed on a clickable widget
    // does not swallow its clicks.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// The fixed size policy ties the width to sizeHint, which depends on the text, so the layout has
// to be told as well as the painter. A new colour needs only the repaint.
void TextLine::setText(QString text) {
    if (text == text_) return;
    text_ = std::move(text);
    updateGeometry();
    update();
}

void TextLine::setColor(QColor color) {
    if (color == color_) return;
    color_ = std::move(color);
    update();
}

// One spare point is added to the rounded-up width: a text 41.2 wide asks for 43.
QSize TextLine::sizeHint() const {
    return {ceilPoints(Typography::width(style_, text_)) + 1, ceilPoints(Typography::lineHeight(style_))};
}

void TextLine::paintEvent(QPaintEvent*) {
    QPainter p(this);
    Typography::draw(p, QRectF(rect()), alignment_, text_, style_, color_);
}

// --- MiniSlider ----------------------------------------------------------------------------

MiniSlider::MiniSlider(double minimum, double maximum, QColor tint, QWidget* parent)
    : QWidget(nullptr), minimum_(minimum), maximum_(maximum), value_(minimum), tint_(std::move(tint)) {
    // The base is constructed without a parent; the parent is handed to Accessibility::adopt as
    // the last step, once the policy, cursor and keyboard handling are in place.
    Accessibility::install();
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    KeyboardFocus::installAdjustable(
        this, [this] { return FocusShape::capsule(QRectF(rect())); },
        [this](KeyboardFocus::Adjustment a) { move(adjusted(a)); });
    Accessibility::adopt(this, parent);
}

QSize MiniSlider::sizeHint() const {
    return {120, static_cast<int>(kHeight)};
}

// Clamps and stores without emitting moved, so it is the way in for values that come from the
// owner. The minimum must not exceed the maximum, as std::clamp requires.
void MiniSlider::setValue(double value) {
    const double v = std::clamp(value, minimum_, maximum_);
    if (v == value_) return;
    value_ = v;
    update();
}

// Maps a mouse x to a value. The thumb's centre travels from kThumb / 2 to width() - kThumb / 2,
// so the position is measured along that stretch, and points beyond it give the ends. With a range
// of -12 to 12, a point three quarters along gives -12 + 0.75 * 24 = 6. A widget no wider than the
// thumb has no travel and yields the minimum instead of dividing by zero.
double MiniSlider::valueAt(double x) const {
    const double travel = width() - kThumb;
    if (travel <= 0) return minimum_;
    const double t = std::clamp((x - kThumb / 2) / travel, 0.0, 1.0);
    // The ends are the range's own bounds, not a product that misses them by a rounding.
    if (t <= 0) return minimum_;
    if (t >= 1) return maximum_;
    return minimum_ + t * (maximum_ - minimum_);
}

// The inverse of valueAt: the x of the thumb's centre. An empty range puts the thumb at the left
// end, and a widget narrower than the thumb counts as having no travel.
double MiniSlider::positionOf(double value) const {
    const double span = maximum_ - minimum_;
    const double t = span > 0 ? std::clamp((value - minimum_) / span, 0.0, 1.0) : 0.0;
    return kThumb / 2 + t * std::max(0.0, width() - kThumb);
}

// The shared path for changes made by the user. It emits the stored value, which is already
// clamped, and does so even when the value stayed the same, as when dragging on past an end.
void MiniSlider::move(double value) {
    setValue(value);
    Q_EMIT moved(value_);
}

// Without a positive unit the step is a twentieth of the range: 0.05 for a range of 0 to 1.
double MiniSlider::step() const {
    return unit_ > 0 ? unit_ : (maximum_ - minimum_) / 20;
}

// Computes the target only; the callers pass it to move, which stores and emits it. Both the unit
// and the twentieth of the range are handed over, so a unit of 0 or less still leaves a step to
// use.
double MiniSlider::adjusted(KeyboardFocus::Adjustment a) const {
    return a.applyOnGrid(value_, unit_, (maximum_ - minimum_) / 20, minimum_, maximum_, 1e-9);
}

// The text is stored before the announcement, so that a client asking for it in response gets the
// new one.
void MiniSlider::setAccessibleValueText(QString text) {
    valueText_ = std::move(text);
    announceValueChange();
}

// Goes through adjusted and move like a key press, so moved is emitted here too.
void MiniSlider::accessibilityIncrement() {
    move(adjusted({1}));
}

void MiniSlider::accessibilityDecrement() {
    move(adjusted({-1}));
}

// The value jumps to the pressed point at once; a press need not hit the thumb. Only the left
// button starts a drag.
void MiniSlider::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    dragging_ = true;
    move(valueAt(event->position().x()));
}

void MiniSlider::mouseMoveEvent(QMouseEvent* event) {
    if (dragging_) move(valueAt(event->position().x()));
}

// Releasing another button while the left one is held leaves the drag running.
void MiniSlider::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) dragging_ = false;
}

void MiniSlider::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double cy = height() / 2.0;
    // The track reaches kTrack / 2 beyond the thumb centre's travel at both ends, so its rounded
    // ends are centred on the thumb's extreme positions.
    const QRectF track(kThumb / 2 - kTrack / 2, cy - kTrack / 2, width() - kThumb + kTrack, kTrack);
    p.fillPath(Shapes::capsule(track), Theme::well());
    Shapes::capsuleInnerBorder(p, track, Theme::hairline());
    const double x = positionOf(value_);
    // The fill ends under the thumb's centre, so the thumb drawn later covers its end.
    const QRectF filled(track.left(), track.top(), x - track.left(), kTrack);
    if (filled.width() > 0) p.fillPath(Shapes::capsule(filled), tint_);
    const QRectF thumb(x - kThumb / 2, cy - kThumb / 2, kThumb, kThumb);
    p.setPen(Qt::NoPen);
    p.setBrush(withOpacity(QColor(Qt::black), 0.35));
    // The shadow is the thumb's own circle half a point lower, drawn first so that only its lower
    // rim shows.
    p.drawEllipse(thumb.translated(0, 0.5));
    p.setBrush(Theme::textPrimary());
    p.drawEllipse(thumb);
}

// --- MiniSwitch ----------------------------------------------------------------------------

MiniSwitch::MiniSwitch(std::function<bool()> isOn, QColor tint, QWidget* parent)
    : SwitchButton(parent), tint_(std::move(tint)) {
    setSwitch(std::move(isOn));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    KeyboardFocus::install(this, [this] { return FocusShape::capsule(QRectF(rect())); });
}

QSize MiniSwitch::sizeHint() const {
    return {static_cast<int>(kWidth), static_cast<int>(kHeight)};
}

void MiniSwitch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The state is asked for at each paint and used for the whole picture, so body, border and
    // knob agree.
    const bool on = isOn();
    const QRectF body(0.5, (height() - (kHeight - 1)) / 2.0, kWidth - 1, kHeight - 1);
    p.fillPath(Shapes::capsule(body), on ? tint_ : Theme::well());
    Shapes::capsuleInnerBorder(p, body, on ? withOpacity(QColor(Qt::white), 0.15) : Theme::hairline());
    // The knob leaves 1.5 points free above, below and at the side it rests on: a body 15 high
    // gets a knob of 12.
    const double knob = body.height() - 3;
    const double x = on ? body.right() - 1.5 - knob : body.left() + 1.5;
    p.setPen(Qt::NoPen);
    p.setBrush(isDown() ? Theme::textSecondary() : Theme::textPrimary());
    p.drawEllipse(QRectF(x, body.top() + 1.5, knob, knob));
}

// --- SegmentedControl ----------------------------------------------------------------------

SegmentedControl::SegmentedControl(std::vector<QString> titles, double width, QWidget* parent)
    : QWidget(parent), titles_(std::move(titles)), width_(width) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    // The keys choose the next or previous segment, as the arrows step a slider.
    KeyboardFocus::installAdjustable(this, [this] { return FocusShape::roundedRect(QRectF(rect()), 4); },
                                     [this](KeyboardFocus::Adjustment a) {
                                         // Without titles last is -1, and the check below then
                                         // keeps chosen from being emitted.
                                         const int last = static_cast<int>(titles_.size()) - 1;
                                         const int i = static_cast<int>(a.apply(selected_, 1, 0, last));
                                         if (last >= 0 && i != selected_) Q_EMIT chosen(i);
                                     });
}

QSize SegmentedControl::sizeHint() const {
    return {ceilPoints(width_), static_cast<int>(kHeight)};
}

// The index is not checked against the titles; one outside them simply leaves no segment lit.
void SegmentedControl::setSelected(int index) {
    if (index == selected_) return;
    selected_ = index;
    update();
}

// Divides the real width equally: three titles in 120 points get 40 each, and index 2 starts at
// 80. The lower bound of 1 avoids a division by zero when there are no titles.
QRectF SegmentedControl::segmentRect(int index) const {
    const double w = width() / static_cast<double>(std::max<std::size_t>(titles_.size(), 1));
    return {w * index, 0, w, static_cast<double>(height())};
}

void SegmentedControl::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // QRectF::contains counts the edges as inside, so a click exactly on a shared boundary goes to
    // the left segment, the first one found.
    for (int i = 0; i < static_cast<int>(titles_.size()); ++i)
        if (segmentRect(i).contains(event->position())) {
            // Only reports the choice; the highlight moves when setSelected is called.
            if (i != selected_) Q_EMIT chosen(i);
            return;
        }
}

void SegmentedControl::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF all(rect());
    p.fillPath(Shapes::roundedRect(all, 5), Theme::well());
    for (int i = 0; i < static_cast<int>(titles_.size()); ++i) {
        const QRectF segment = segmentRect(i);
        const bool chosen = i == selected_;
        if (chosen) {
            const QRectF lit = segment.adjusted(1.5, 1.5, -1.5, -1.5);
            p.fillPath(Shapes::roundedRect(lit, 3.5), Theme::panelRaised());
            // The border follows the same inset shape as the fill, so the lit segment stays clear
            // of the control's outer border.
            Shapes::innerBorder(p, lit, 3.5, withOpacity(Theme::accent(), 0.55));
        } else if (i > 0 && i - 1 != selected_) {
            // A divider stands at a segment's left edge only when neither neighbour is selected,
            // as the lit shape already separates them. With four segments and index 1 selected,
            // the only divider is the one before index 3.
            p.fillRect(QRectF(segment.left() - 0.5, 4, 1, segment.height() - 8), Theme::hairline());
        }
        Typography::draw(p, segment, Qt::AlignCenter, titles_[static_cast<std::size_t>(i)],
                         kSegmentStyle, chosen ? Theme::textPrimary() : Theme::textSecondary());
    }
    // Drawn last so that the segments cannot cover the outer border.
    Shapes::innerBorder(p, all, 5, Theme::hairline());
}

// --- PopUpPicker ---------------------------------------------------------------------------

PopUpPicker::PopUpPicker(std::vector<Entry> entries, double width, QWidget* parent)
    : QWidget(parent), entries_(std::move(entries)), width_(width) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    // As a combo box: the keys choose the next or previous entry without opening the menu.
    KeyboardFocus::installAdjustable(this, [this] { return FocusShape::roundedRect(QRectF(rect()), 4); },
                                     [this](KeyboardFocus::Adjustment a) {
                                         const int last = static_cast<int>(entries_.size()) - 1;
                                         const int i = static_cast<int>(a.apply(selected_, 1, 0, last));
                                         if (last >= 0 && i != selected_) choose(i);
                                     });
}

QSize PopUpPicker::sizeHint() const {
    return {ceilPoints(width_), static_cast<int>(kHeight)};
}

void PopUpPicker::setSelected(int index) {
    if (index == selected_) return;
    selected_ = index;
    update();
}

// Empty when the selection lies outside the entries, a state setSelected allows.
QString PopUpPicker::currentTitle() const {
    if (selected_ < 0 || selected_ >= static_cast<int>(entries_.size())) return {};
    return entries_[static_cast<std::size_t>(selected_)].title;
}

// Reached from both the keyboard and the menu. It reports the index and leaves selected_ alone, so
// the title changes only through setSelected.
void PopUpPicker::choose(int index) {
    if (index < 0 || index >= static_cast<int>(entries_.size())) return;
    Q_EMIT chosen(index);
}

void PopUpPicker::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // One menu at a time: the pointer stays set until the previous menu has been destroyed.
    if (menu_) return;
    menu_ = new QMenu(this);
    // Each press builds a fresh menu, which deletes itself on closing, so its check mark and
    // pictures match the current selection and pixel ratio.
    menu_->setAttribute(Qt::WA_DeleteOnClose);
    const double dpr = devicePixelRatioF();
    for (int i = 0; i < static_cast<int>(entries_.size()); ++i) {
        const Entry& entry = entries_[static_cast<std::size_t>(i)];
        QAction* action = menu_->addAction(entry.title);
        action->setCheckable(true);
        action->setChecked(i == selected_);
        if (entry.decoration) {
            // The pixmap is sized in device pixels and then given the ratio, so the decoration
            // still draws in points: 12 x 12 points at a ratio of 2 make 24 x 24 pixels.
            QPixmap picture((entry.decorationSize * dpr).toSize());
            picture.setDevicePixelRatio(dpr);
            // A new pixmap's contents are undefined, so it has to be cleared before a decoration
            // that may not cover it all.
            picture.fill(Qt::transparent);
            QPainter p(&picture);
            p.setRenderHint(QPainter::Antialiasing);
            entry.decoration(p, QRectF(QPointF(0, 0), entry.decorationSize));
            // Painting has to be finished before the pixmap is handed to the icon.
            p.end();
            action->setIcon(QIcon(picture));
        }
        // The index is captured by value because the loop is long over when the action fires.
        // Picking the entry already selected is reported too, unlike with the keys.
        connect(action, &QAction::triggered, this, [this, i] { choose(i); });
    }
    // Clears the pointer once the menu is gone; otherwise the check at the top would refuse every
    // later press.
    connect(menu_, &QObject::destroyed, this, [this] { menu_ = nullptr; });
    // popup returns at once, so the choice arrives later through triggered. The menu opens at the
    // control's bottom left corner.
    menu_->popup(mapToGlobal(QPoint(0, height())));
}

void PopUpPicker::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF all(rect());
    p.fillPath(Shapes::roundedRect(all, 5), Theme::panelRaised());
    Shapes::innerBorder(p, all, 5, Theme::hairline());
    // The left edge of the next item: the title starts at 7, or after a decoration 12 wide at 7 +
    // 12 + 6 = 25.
    double x = 7;
    if (selected_ >= 0 && selected_ < static_cast<int>(entries_.size())) {
        const Entry& entry = entries_[static_cast<std::size_t>(selected_)];
        if (entry.decoration) {
            const QSizeF d = entry.decorationSize;
            // The decoration draws from the origin, as it does for the menu icon, so the painter
            // is moved to it; restoring keeps that shift from reaching the title and chevrons.
            p.save();
            p.translate(x, (all.height() - d.height()) / 2);
            entry.decoration(p, QRectF(QPointF(0, 0), d));
            p.restore();
            x += d.width() + 6;
        }
        // The 16 points kept free on the right hold the chevrons, which are centred 9 points from
        // the edge.
        Typography::draw(p, QRectF(x, 0, all.width() - x - 16, all.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, entry.title, kPickerStyle,
                         Theme::textPrimary());
    }
    // The pop-up's up-and-down chevrons.
    const double cx = all.right() - 9, cy = all.center().y();
    QPen pen(Theme::textSecondary(), 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.drawPolyline(QPolygonF({QPointF(cx - 2.5, cy - 1.5), QPointF(cx, cy - 4), QPointF(cx + 2.5, cy - 1.5)}));
    p.drawPolyline(QPolygonF({QPointF(cx - 2.5, cy + 1.5), QPointF(cx, cy + 4), QPointF(cx + 2.5, cy + 1.5)}));
}

// --- TextButton ----------------------------------------------------------------------------

TextButton::TextButton(QString title, TextStyle style, QColor color, QWidget* parent)
    : QAbstractButton(parent), style_(style), color_(std::move(color)) {
    // The title is kept as the button's own text, which both sizeHint and paintEvent read back.
    setText(std::move(title));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    KeyboardFocus::install(this, 3);
}

// The two extra points leave a margin of at least one point on each side of the centred title.
QSize TextButton::sizeHint() const {
    return {ceilPoints(Typography::width(style_, text())) + 2, ceilPoints(Typography::lineHeight(style_)) + 2};
}

void TextButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    Typography::draw(p, QRectF(rect()), Qt::AlignCenter, text(), style_,
                     isDown() ? withOpacity(color_, 0.6) : color_);
}

} // namespace vessik
