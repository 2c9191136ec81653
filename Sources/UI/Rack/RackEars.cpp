/*
 * Frames one device's panel with two ears and a pill of power, move and remove controls that fades
 * in at the top right. The model's chain signal and setIndex() lead to check(), which compares the
 * record at index_ with the last one seen and emits deviceChanged() only on a difference.
 * setUnits() starts a fold whose steps pass through applyHeight() to layoutChildren(). Pointer
 * clicks land on the pill and key presses on its invisible buttons, but both end in act(), which
 * changes the model through the frame. Painting leans on cached pictures for whatever looks the
 * same each time.
 */
#include "UI/Rack/RackEars.hpp"

#include "App/AppModel.hpp"
#include "UI/Foundation/Animations.hpp"
#include "UI/Foundation/BindingSupport.hpp"
#include "UI/Foundation/KeyboardFocus.hpp"
#include "UI/Foundation/Layers.hpp"
#include "UI/Foundation/PaintCache.hpp"
#include "UI/Foundation/Shadow.hpp"
#include "UI/Foundation/Shapes.hpp"
#include "UI/Foundation/Theme.hpp"

#include <QEnterEvent>
#include <QImage>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QRadialGradient>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>

namespace vessik {
namespace {

constexpr double kButtonWidth = 15;
constexpr double kButtonHeight = 13;
constexpr double kButtonSpacing = 3;
constexpr double kPillPadding = 4;
constexpr double kPillInset = 4;
// The order here is the order on the pill from left to right; buttonRect() takes a control's place
// from it.
constexpr std::array<RackEars::Control, 4> kControls{
    RackEars::Control::power, RackEars::Control::up, RackEars::Control::down,
    RackEars::Control::remove};

// Four buttons, three gaps and the padding give 60 + 9 + 8 = 77 by 13 + 8 = 21.
QSizeF pillSize() {
    return {4 * kButtonWidth + 3 * kButtonSpacing + 2 * kPillPadding,
            kButtonHeight + 2 * kPillPadding};
}

// Blends all four channels, alpha included. At or beyond either end the given colour itself is
// returned, so a finished animation shows it exactly.
QColor mix(const QColor& from, const QColor& to, double amount) {
    if (amount <= 0) return from;
    if (amount >= 1) return to;
    auto lerp = [amount](float a, float b) { return a + (b - a) * static_cast<float>(amount); };
    return QColor::fromRgbF(lerp(from.redF(), to.redF()), lerp(from.greenF(), to.greenF()),
                            lerp(from.blueF(), to.blueF()), lerp(from.alphaF(), to.alphaF()));
}

} // namespace

// --- Ears, screws, chips -------------------------------------------------------------------

void RackScrew::paint(QPainter& painter, QPointF centre) const {
    const QRectF r(centre.x() - kDiameter / 2, centre.y() - kDiameter / 2, kDiameter, kDiameter);
    PaintCache::draw(
        painter, "rack-screw", r,
        [](QPainter& p, const QRectF& head) {
            Shadow::draw(p, {head, head.width() / 2}, QColor(0, 0, 0, 102), 1, {0, 0.5});
            QRadialGradient gradient(head.topLeft(), 9);
            gradient.setColorAt(0, white(0.62));
            gradient.setColorAt(1, white(0.26));
            QPainterPath circle;
            circle.addEllipse(head);
            p.fillPath(circle, gradient);
            p.save();
            // Moves the origin to the middle of the head so that the slot turns about its own
            // centre.
            p.translate(head.center());
            p.rotate(38);
            p.fillRect(QRectF(-3.5, -0.7, 7, 1.4), QColor(0, 0, 0, 140)); // black at 0.55
            p.restore();
        },
        3);
}

void RackEar::paint(QPainter& painter, const QRectF& rect) const {
    PaintCache::draw(painter, "rack-ear", rect, [](QPainter& p, const QRectF& r) {
        QLinearGradient gradient(r.topLeft(), r.bottomLeft());
        gradient.setColorAt(0, Rack::panel());
        gradient.setColorAt(1, Rack::panelDark());
        p.fillRect(r, gradient);
        p.fillRect(QRectF(r.right() - 1, r.top(), 1, r.height()), QColor(0, 0, 0, 89)); // 0.35
        const double x = r.center().x();
        // Distance from the ear's edge to a screw's centre: 7 points of space and the screw's
        // radius.
        const double inset = 7 + RackScrew::kDiameter / 2;
        RackScrew screw;
        screw.paint(p, {x, r.top() + inset});
        // On an ear lower than two insets the lower screw lands on the upper one instead of
        // climbing above it.
        screw.paint(p, {x, std::max(r.top() + inset, r.bottom() - inset)});
    });
}

// Gives the colours for any point between off (0) and on (1). The off glow is the on tint at zero
// alpha, so the fade changes only its strength and not its hue: at 0.5 the glow has alpha 0.25.
// The border is the same at both ends and needs no mixing.
RackChipStyle::Look RackChipStyle::look(double lit) {
    const Look off{QColor(0, 0, 0, 46), QColor(0, 0, 0, 89), withOpacity(Rack::engraved(), 0.9),
                   withOpacity(Rack::sendTint(), 0)};
    const Look on{Rack::sendTint(), QColor(0, 0, 0, 89), QColor(0, 0, 0, 217),
                  withOpacity(Rack::sendTint(), 0.5)};
    lit = std::clamp(lit, 0.0, 1.0);
    return {mix(off.fill, on.fill, lit), off.border, mix(off.text, on.text, lit),
            mix(off.glow, on.glow, lit)};
}

void RackChipStyle::paint(QPainter& painter, const QRectF& rect, bool pressed, double lit,
                          const QString& text, const TextStyle& style) const {
    const Look l = look(lit);
    auto draw = [&](QPainter& p, const QRectF& r) {
        if (l.glow.alpha() > 0) Shadow::draw(p, {r, kCornerRadius}, l.glow, kGlowRadius);
        p.fillPath(Shapes::roundedRect(r, kCornerRadius), l.fill);
        Shapes::innerBorder(p, r, kCornerRadius, l.border);
        Typography::draw(p, r, Qt::AlignCenter, text, style, l.text, 0.7);
    };
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Multiplies rather than sets, so an opacity the caller already put on the painter still
    // counts.
    if (pressed) painter.setOpacity(painter.opacity() * kPressedOpacity);
    if (lit <= 0 || lit >= 1) {
        // At rest a chip has two looks; each is drawn once per size and blitted.
        const QByteArray key = "rack-chip:" + QByteArray::number(lit >= 1) + ':' + text.toUtf8() +
                               '|' + Typography::styleKey(style);
        PaintCache::draw(painter, key, rect, draw, kGlowRadius * 2 + 1);
    } else {
        // Each step of a fade has its own colours, so caching these would store pictures that are
        // hardly used again.
        draw(painter, rect);
    }
    painter.restore();
}

RackChip::RackChip(QString text, TextStyle style, std::function<bool()> isOn, QWidget* parent)
    : SwitchButton(parent), style_(style) {
    // The state function must be in place before isOn() is read on the next line. Starting the
    // value at the current state keeps the first paint from animating. `this->` is needed there
    // because the parameter has the same name and has been moved from.
    setSwitch(std::move(isOn));
    lit_ = new AnimatedValue(this, this->isOn() ? 1.0 : 0.0);
    setText(std::move(text));
    KeyboardFocus::install(this, RackChipStyle::kCornerRadius);
}

double RackChip::lit() const {
    return lit_->value();
}

QSize RackChip::sizeHint() const {
    return {static_cast<int>(std::ceil(Typography::width(style_, text()))) + 8,
            static_cast<int>(std::ceil(Typography::lineHeight(style_))) + 4};
}

void RackChip::paintEvent(QPaintEvent*) {
    // The state is looked up at paint time, so a repaint is what starts the fade. The comparison
    // of targets keeps the repaints during a fade from starting it again.
    const double target = isOn() ? 1.0 : 0.0;
    if (lit_->target() != target)
        lit_->animate(target, RackGeometry::kHoverSeconds, Animations::easeOut());
    QPainter painter(this);
    RackChipStyle{isOn()}.paint(painter, QRectF(rect()), isDown(), lit_->value(), text(), style_);
}

// --- Hover controls ------------------------------------------------------------------------

namespace {

// What each control does to its frame's device.
void act(RackEars* frame, RackEars::Control control) {
    switch (control) {
    case RackEars::Control::power: {
        Binding<bool> enabled = frame->enabled();
        enabled.set(!enabled.get());
        break;
    }
    case RackEars::Control::up:
        frame->model().moveDevice(frame->index(), -1);
        break;
    case RackEars::Control::down:
        frame->model().moveDevice(frame->index(), 1);
        break;
    case RackEars::Control::remove:
        frame->model().removeDevice(frame->index());
        break;
    }
}

// A control of the pill as the keyboard and accessibility clients reach it. The pill draws
// it and takes its clicks; this only takes the focus and the keys.
class ControlButton final : public SwitchButton {
public:
    ControlButton(RackEars* frame, RackEars::Control control, QRectF box, QWidget* parent)
        : SwitchButton(parent), control_(control) {
        // Pointer events pass through to the pill underneath, which finds the control itself.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setGeometry(box.toAlignedRect());
        // The power button shows whether the device processes; the device says so, not a click.
        if (control == RackEars::Control::power) setSwitch([this] { return powerOn_; });
        // The name clients read for the symbol the pill shows.
        static const char* const names[] = {"Power", "Move up", "Move down", "Remove"};
        // Indexed by the enum's numeric value, not by the order in kControls, so each name must
        // sit at its control's value.
        setText(QString::fromLatin1(names[static_cast<int>(control)]));
        KeyboardFocus::install(this, 3);
        // Removing the device deletes this frame later, never inside this call.
        connect(this, &QAbstractButton::clicked, frame, [frame, control] { act(frame, control); });
    }
    RackEars::Control control() const { return control_; }
    // The value is stored before the announcement, so whoever reads the switch in response gets
    // the new state.
    void syncPower(bool enabled) {
        powerOn_ = enabled;
        announceStateChange();
    }

protected:
    void paintEvent(QPaintEvent*) override {}

private:
    RackEars::Control control_;
    bool powerOn_ = false;
};

} // namespace

// The dark pill of the four controls. It takes clicks only while it is shown.
class RackEars::Controls : public QWidget {
public:
    // Starts hidden and transparent to the pointer, matching an opacity of 0. The widget is larger
    // than the pill by the inset on each side: 77 + 8 = 85 by 21 + 8 = 29.
    explicit Controls(RackEars* frame) : QWidget(frame), frame_(frame), opacity_(new AnimatedValue(this, 0)) {
        setAttribute(Qt::WA_TransparentForMouseEvents, true);
        const QSizeF s = pillSize() + QSizeF(2 * kPillInset, 2 * kPillInset);
        resize(static_cast<int>(std::ceil(s.width())), static_cast<int>(std::ceil(s.height())));
        for (Control c : kControls) buttons_.push_back(new ControlButton(frame, c, buttonRect(c), this));
    }

    void syncPower(bool enabled) {
        for (ControlButton* b : buttons_)
            if (b->control() == Control::power) b->syncPower(enabled);
    }
    QAbstractButton* button(Control control) const {
        for (ControlButton* b : buttons_)
            if (b->control() == control) return b;
        return nullptr;
    }

    // Clicks are switched on or off at once, while the opacity takes its time, so a pill that is
    // fading out no longer reacts. Dropping the press keeps a release after hiding from acting.
    void reveal(bool shown) {
        setAttribute(Qt::WA_TransparentForMouseEvents, !shown);
        if (!shown) pressed_.reset();
        opacity_->animate(shown ? 1 : 0, RackGeometry::kHoverSeconds, Animations::easeOut());
    }
    double opacity() const { return opacity_->value(); }

    // A control's box in this widget's coordinates.
    static QRectF buttonRect(Control control) {
        const auto i = static_cast<double>(std::find(kControls.begin(), kControls.end(), control) -
                                           kControls.begin());
        return {kPillInset + kPillPadding + i * (kButtonWidth + kButtonSpacing),
                kPillInset + kPillPadding, kButtonWidth, kButtonHeight};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const double o = opacity_->value();
        // A fully faded pill paints nothing; the widget itself stays in place.
        if (o <= 0) return;
        QPainter p(this);
        p.setOpacity(o);
        const Symbol power = frame_->powerSymbol();
        // The pill is the same few pictures every time; only the power symbol changes.
        PaintCache::draw(p, "rack-controls:" + QByteArray::number(static_cast<int>(power)),
                         QRectF(kPillInset, kPillInset, pillSize().width(), pillSize().height()),
                         [power](QPainter& q, const QRectF& r) {
                             q.fillPath(Shapes::roundedRect(r, 4), QColor(0, 0, 0, 184)); // 0.72
                             for (Control c : kControls) {
                                 // buttonRect() counts from the widget's corner; the shift takes
                                 // the inset out, so the boxes count from the pill's corner inside
                                 // the picture.
                                 const QRectF b = buttonRect(c).translated(-kPillInset, -kPillInset);
                                 q.fillPath(Shapes::roundedRect(b, 3), white(1, 0.12));
                                 // Power is the starting value, and the three tests below replace
                                 // it for the other controls.
                                 Symbol s = power;
                                 if (c == Control::up) s = Symbol::chevronUp;
                                 if (c == Control::down) s = Symbol::chevronDown;
                                 if (c == Control::remove) s = Symbol::xmark;
                                 Icons::draw(q, s, b, 8, Rack::engraved(), true);
                             }
                         });
    }

    // A press in the gaps or the padding is not accepted, so Qt offers it to the frame behind.
    void mousePressEvent(QMouseEvent* event) override {
        pressed_ = controlAt(event->position());
        event->setAccepted(pressed_.has_value());
    }

    // Acts only if the release is over the control that was pressed, so sliding off cancels. The
    // press is cleared before act(), since that call changes the model and may lead back here
    // through its signals.
    void mouseReleaseEvent(QMouseEvent* event) override {
        const auto pressed = pressed_;
        pressed_.reset();
        if (!pressed || controlAt(event->position()) != pressed) return;
        act(frame_, *pressed);
    }

private:
    std::optional<Control> controlAt(QPointF point) const {
        for (Control c : kControls)
            if (buttonRect(c).contains(point)) return c;
        return std::nullopt;
    }

    RackEars* frame_;
    AnimatedValue* opacity_;
    std::optional<Control> pressed_;
    std::vector<ControlButton*> buttons_;
};

// --- Frame ---------------------------------------------------------------------------------

// An ear as a widget of its own: the frame's own region, around its opaque body, would clip
// every picture it draws to two separate rectangles, which the painter works through slowly.
class RackEars::Ear : public QWidget {
public:
    explicit Ear(QWidget* frame) : QWidget(frame) {
        // Tells Qt not to clear the background first, which obliges the ear picture to cover the
        // whole widget.
        setAttribute(Qt::WA_OpaquePaintEvent);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        RackEar{}.paint(painter, QRectF(rect()));
    }
};

// At least one unit is kept whatever is passed in. height_ is computed from units_, so units_ has
// to be declared before it in the class.
RackEars::RackEars(AppModel& model, int index, int units, QString title, QWidget* parent)
    : QWidget(parent), model_(model), index_(index), units_(std::max(1, units)),
      title_(std::move(title)), controls_(new Controls(this)),
      height_(units_ * RackGeometry::kUnitHeight), fold_(new QVariantAnimation(this)) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The controls at the top come before the panel below them, however they are stacked.
    KeyboardFocus::readByLayout(this);
    // The ears are created after the pill and so stack above it until layoutChildren() raises the
    // pill.
    for (auto& ear : ears_) ear = new Ear(this);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(static_cast<int>(height_));
    fold_->setEasingCurve(QEasingCurve::OutCubic);
    connect(fold_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { applyHeight(v.toDouble()); });
    // This signal concerns the whole chain; check() filters out the changes that leave this
    // device's record as it was.
    connect(&model_, &AppModel::fxChainChanged, this, &RackEars::check);
    // The controls show while the keyboard works inside the device, as while the pointer is over it.
    KeyboardFocus::onRingChange(this, [this](QWidget*) { revealControls(); });
    // Seeded here so that the first chain signal is compared with a real record and does not count
    // as a change by itself.
    seen_ = settings();
    controls_->syncPower(seen_->enabled);
}

RackEars::~RackEars() {
    // The registered callback calls into this frame, so it is withdrawn before the members go.
    KeyboardFocus::stopRingChanges(this);
}

void RackEars::setIndex(int index) {
    if (index == index_) return;
    index_ = index;
    // The new position may hold a different record. If the device merely moved together with its
    // frame, the records are equal and nothing is emitted.
    check();
}

Binding<FXDeviceSettings> RackEars::device() const {
    // Resolved on every call, so a move that changes the index is followed at once.
    const RackEars* self = this;
    // Both lambdas hold a bare pointer to the frame, so the binding must not be used after the
    // frame is gone.
    return {[self] { return self->model_.deviceBinding(self->index_).get(); },
            [self](const FXDeviceSettings& value) { self->model_.deviceBinding(self->index_).set(value); }};
}

FXDeviceSettings RackEars::settings() const {
    return device().get();
}

Binding<bool> RackEars::enabled() const {
    return fieldBinding(device(), &FXDeviceSettings::enabled);
}

void RackEars::check() {
    const FXDeviceSettings now = settings();
    if (seen_ && *seen_ == now) return;
    // Stored before the signal: a slot that causes another check() is then compared with this
    // record and does not set off the same signal again.
    seen_ = now;
    controls_->syncPower(now.enabled);
    controls_->update();
    Q_EMIT deviceChanged();
}

// units_ takes the new value at once while height_ travels there, and layoutChildren() depends on
// that difference.
void RackEars::setUnits(int units) {
    units = std::max(1, units);
    if (units == units_) return;
    units_ = units;
    const double target = units_ * RackGeometry::kUnitHeight;
    fold_->stop();
    if (!Animations::enabled()) {
        applyHeight(target);
        return;
    }
    // Starts from the present height, not from the old unit count, so a fold reversed halfway
    // turns round without a jump.
    fold_->setStartValue(height_);
    fold_->setEndValue(target);
    fold_->setDuration(static_cast<int>(RackGeometry::kFoldSeconds * 1000));
    fold_->start();
}

// height_ keeps the fraction while the widget gets whole points. Two steps can round to the same
// height, in which case no resize event comes, so the layout is called directly.
void RackEars::applyHeight(double height) {
    height_ = height;
    setFixedHeight(static_cast<int>(std::lround(height)));
    layoutChildren();
}

void RackEars::setContent(QWidget* content) {
    // Without this test, passing the current body again would delete it and then use it.
    if (content_ == content) return;
    // The frame owns its body: the old one is deleted here, and the new one becomes a child. Null
    // just empties the frame.
    delete content_;
    content_ = content;
    if (content_) {
        content_->setParent(this);
        // setParent() hides a widget, so the body has to be shown again.
        content_->show();
    }
    // The new child would otherwise lie over the pill.
    controls_->raise();
    layoutChildren();
}

double RackEars::controlsOpacity() const {
    return controls_->opacity();
}

QRectF RackEars::controlRect(Control control) const {
    // From the pill's coordinates to the frame's: in a frame 1000 wide the pill starts at 915, so
    // the power box starts at 923.
    return Controls::buttonRect(control).translated(width() - controls_->width(), 0);
}

Symbol RackEars::powerSymbol() const {
    return settings().enabled ? Symbol::power : Symbol::powerCircle;
}

QSize RackEars::sizeHint() const {
    return {static_cast<int>(2 * RackGeometry::kEarWidth) + 700,
            static_cast<int>(std::lround(height_))};
}

// Can be called on every refresh, because the opacity is touched only when the look has to change.
// The opacity itself serves as the flag, so there is no second state to keep in step.
void RackEars::setBypassed(QWidget* content, bool bypassed) {
    if (!content || isBypassedLook(content) == bypassed) return;
    Layers::setOpacity(content, bypassed ? RackGeometry::kBypassOpacity : 1.0);
}

bool RackEars::isBypassedLook(const QWidget* content) {
    return content && Layers::opacity(content) < 1;
}

QAbstractButton* RackEars::controlButton(Control control) const {
    return controls_->button(control);
}

void RackEars::setHovering(bool hovering) {
    // A disabled frame (the dimmed rack) offers no controls.
    hovering = hovering && isEnabled();
    if (hovering == hovering_) return;
    hovering_ = hovering;
    revealControls();
}

// Pointer and keyboard each suffice, so the pill stays when the pointer leaves while the focus
// ring is still inside. The stored state keeps repeated calls from restarting the fade.
void RackEars::revealControls() {
    const bool shown = hovering_ || (isEnabled() && KeyboardFocus::ringWithin(this));
    if (shown == controlsShown_) return;
    controlsShown_ = shown;
    controls_->reveal(shown);
}

void RackEars::enterEvent(QEnterEvent*) {
    setHovering(true);
}

void RackEars::leaveEvent(QEvent*) {
    setHovering(false);
}

void RackEars::changeEvent(QEvent* event) {
    // Enabling a frame under a resting pointer brings no enter event, so the pointer's place is
    // asked for. On disabling, setHovering() turns the answer into false.
    if (event->type() == QEvent::EnabledChange) setHovering(underMouse());
    QWidget::changeEvent(event);
}

void RackEars::resizeEvent(QResizeEvent*) {
    layoutChildren();
}

void RackEars::layoutChildren() {
    const int ear = static_cast<int>(RackGeometry::kEarWidth);
    if (content_) {
        // While folding, the body keeps the taller height and the frame clips it.
        const int h = static_cast<int>(
            std::ceil(std::max(height_, units_ * RackGeometry::kUnitHeight)));
        // When opening from one unit to three, the target wins in the maximum, so the body has its
        // full height from the first step and is gradually uncovered. When folding, height_ is the
        // larger and the body shrinks with it. Rounding up leaves no bare line at the bottom, and
        // the width stops at 0 in a frame narrower than its ears.
        content_->setGeometry(ear, 0, std::max(0, width() - 2 * ear), h);
    }
    ears_[0]->setGeometry(0, 0, ear, height());
    ears_[1]->setGeometry(width() - ear, 0, ear, height());
    // Repeated on each layout because children added later stack on top.
    controls_->raise();
    controls_->move(width() - controls_->width(), 0);
}

void RackEars::paintEvent(QPaintEvent*) {
    // The frame is marked opaque, so Qt clears nothing behind it and the middle must be filled
    // here whenever the body does not cover it. The ears paint their own strips.
    QPainter painter(this);
    const double h = height();
    const double ear = RackGeometry::kEarWidth;
    // An opaque body covers the middle; a dimmed or missing one shows the chassis through.
    if (!content_ || content_->graphicsEffect() || content_->isHidden())
        painter.fillRect(QRectF(ear, 0, width() - 2 * ear, h), Rack::chassis());
}

} // namespace vessik
