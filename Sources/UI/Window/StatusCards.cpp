/*
 * Builds the two cards that can stand above the mixer: a general message with an optional action,
 * and the guide for installing the loopback driver. Both cards derive their height from their
 * width, because their texts wrap, and both paint and place their buttons from the same
 * measurements that heightForWidth() uses; changing a gap in one place without the other would cut
 * text or leave a hole. MessageCard spreads these measurements over small helpers, while
 * LoopbackSetupCard gathers them in geometry(). Neither card paints its own panel; it announces a
 * corner radius through a property instead.
 */
#include "UI/Window/StatusCards.hpp"

#include "App/AppModel.hpp"
#include "App/Scheduler.hpp"
#include "Platform/DeviceWorldChoice.hpp"
#include "UI/Foundation/Surfaces.hpp"
#include "UI/Foundation/Theme.hpp"
#include "UI/Foundation/Typography.hpp"
#include "UI/Controls/MiniControls.hpp"
#include "UI/Window/WindowText.hpp"

#include <QClipboard>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QMimeData>
#include <QPainter>
#include <QTextOption>
#include <algorithm>
#include <cmath>

namespace vessik {
namespace {

constexpr double kPadding = 11;

const TextStyle kTitle{12, FontWeight::semibold, FontDesign::rounded};
const TextStyle kMessage{10, FontWeight::medium, FontDesign::rounded};
const TextStyle kCommand{10, FontWeight::regular, FontDesign::monospaced};

QTextOption wrapping(QTextOption::WrapMode mode = QTextOption::WordWrap) {
    QTextOption option(Qt::AlignLeft | Qt::AlignTop);
    option.setWrapMode(mode);
    return option;
}

// The height of `text` wrapped into `width`; never truncated.
double wrappedHeight(const TextStyle& style, const QString& text, double width,
                     QTextOption::WrapMode mode = QTextOption::WordWrap) {
    // The box is a million units tall, so the width alone decides where lines break. The flag
    // chosen here has to match the wrap mode later given to drawWrapped(), or the painted lines
    // would not fit the measured height.
    const QFontMetricsF metrics(Typography::font(style));
    const int flags = mode == QTextOption::WordWrap ? Qt::TextWordWrap : Qt::TextWrapAnywhere;
    return metrics.boundingRect(QRectF(0, 0, std::max(1.0, width), 1e6), flags, text).height();
}

void drawWrapped(QPainter& painter, const QRectF& rect, const QString& text, const TextStyle& style,
                 const QColor& color, QTextOption::WrapMode mode = QTextOption::WordWrap) {
    painter.save();
    painter.setFont(Typography::font(style));
    painter.setPen(color);
    painter.drawText(rect, text, wrapping(mode));
    painter.restore();
}

constexpr double kIconSize = 14;

} // namespace

// --- MessageCard -----------------------------------------------------------------------------

MessageCard::MessageCard(Symbol icon, QColor tint, QString title, QString message,
                         std::optional<QString> actionTitle, std::function<void()> action,
                         QWidget* parent)
    : QWidget(parent), icon_(icon), tint_(std::move(tint)), title_(std::move(title)),
      message_(std::move(message)), action_(std::move(action)) {
    setProperty(kPanelRadiusProperty, 8.0);
    // Height-for-width has to be set on the policy as well as overridden, since layouts consult
    // the policy's flag; the fixed vertical policy then holds the card to that height.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // Tests the member and not the parameter, which has already been moved from. Without both a
    // title and a callable action, button_ stays null and the text takes the full width.
    if (actionTitle && action_) {
        button_ = new TextButton(*actionTitle, actionTextStyle(), Theme::accent(), this);
        connect(button_, &QAbstractButton::clicked, this, [this] { action_(); });
    }
}

double MessageCard::textLeft() const {
    return kPadding + Icons::width(icon_, kIconSize) + 10;
}

// The space between the icon and the button, or the right padding when there is no button. For a
// card 400 wide with an icon of 16 and a button of 50, the text starts at 11 + 16 + 10 = 37 and
// ends at 389 - 60 = 329, which leaves 292. The floor of 1 keeps a very narrow card from producing
// a negative width.
double MessageCard::textWidth(double width) const {
    double right = width - kPadding;
    if (button_) right -= button_->sizeHint().width() + 10;
    return std::max(1.0, right - textLeft());
}

QRectF MessageCard::iconRect() const {
    return {kPadding, kPadding, Icons::width(icon_, kIconSize),
            Typography::lineHeight({kIconSize})};
}

// The tallest of text, icon and button decides the height, since they stand side by side. A title
// of 15 and a message of 26 give 15 + 3 + 26 = 44, plus 22 of padding makes 66.
int MessageCard::heightForWidth(int width) const {
    const double text = Typography::lineHeight(kTitle) + 3 +
                        wrappedHeight(kMessage, message_, textWidth(width));
    double inner = std::max(text, Typography::lineHeight({kIconSize}));
    if (button_) inner = std::max(inner, static_cast<double>(button_->sizeHint().height()));
    return static_cast<int>(std::ceil(inner + 2 * kPadding));
}

QSize MessageCard::sizeHint() const {
    // 400 stands in while the card has no width yet, because the height cannot be computed without
    // one.
    const int w = width() > 0 ? width() : 400;
    return {w, heightForWidth(w)};
}

QSize MessageCard::minimumSizeHint() const {
    return {200, heightForWidth(width() > 0 ? width() : 400)};
}

void MessageCard::resizeEvent(QResizeEvent*) {
    if (button_) {
        const QSize s = button_->sizeHint();
        button_->setGeometry(width() - static_cast<int>(kPadding) - s.width(),
                             static_cast<int>(kPadding), s.width(), s.height());
    }
}

void MessageCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF icon = iconRect();
    Icons::draw(painter, icon_, icon, kIconSize * 0.9, tint_);
    const double left = textLeft();
    const double w = textWidth(width());
    const double titleHeight = Typography::lineHeight(kTitle);
    Typography::draw(painter, QRectF(left, kPadding, w, titleHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     title_, kTitle, Theme::textPrimary());
    // Repeats the title height and the gap of 3 from heightForWidth(). The message rectangle runs
    // to the card's bottom edge, so the bottom padding absorbs small differences between measuring
    // and drawing.
    const double top = kPadding + titleHeight + 3;
    drawWrapped(painter, QRectF(left, top, w, height() - top), message_, kMessage,
                Theme::textSecondary());
}

// --- LoopbackSetupCard -----------------------------------------------------------------------

LoopbackSetupCard::LoopbackSetupCard(AppModel& model, Scheduler& scheduler, QWidget* parent)
    : QWidget(parent), model_(model), scheduler_(scheduler),
      command_(QString::fromUtf8(loopbackInstallCommand())) {
    setProperty(kPanelRadiusProperty, 8.0);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    copy_ = new TextButton(QStringLiteral("Copy"), actionTextStyle(), Theme::accent(), this);
    rescan_ = new TextButton(QStringLiteral("Rescan"), actionTextStyle(), Theme::accent(), this);
    connect(copy_, &QAbstractButton::clicked, this, &LoopbackSetupCard::copy);
    // Devices are looked up again before the engine restarts, so that a driver installed in the
    // meantime can be noticed first.
    connect(rescan_, &QAbstractButton::clicked, this, [this] {
        model_.refreshDevices();
        model_.restartEngine();
    });
}

// Defined here because the header only declares TimerHandle, and destroying the unique_ptrs in
// resets_ needs the complete type.
LoopbackSetupCard::~LoopbackSetupCard() = default;

QString LoopbackSetupCard::explanation() {
    return QStringLiteral("The system will not hand an app its own system audio. BlackHole provides "
                          "a virtual output that this app reads from. Install it, then relaunch.");
}

// Puts the command on the clipboard and shows "Copied" for a while. The clipboard takes ownership
// of the mime data, so it must not be deleted here. Handles that are no longer valid are dropped
// before the new one is stored, which keeps resets_ from growing with every click.
void LoopbackSetupCard::copy() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    auto* data = new QMimeData;
    data->setText(command_);
    clipboard->setMimeData(data);
    setCopied(true);
    // Every click schedules its own reset and none is cancelled, so the button returns to
    // "Copy" 1.6 s after the first. The handles go with the card, so a reset that falls due
    // after the card was removed never runs.
    std::erase_if(resets_, [](const auto& handle) { return !handle->isValid(); });
    resets_.push_back(scheduler_.schedule(kCopiedSeconds, false, [this] { setCopied(false); }));
}

void LoopbackSetupCard::setCopied(bool copied) {
    copied_ = copied;
    copy_->setText(copied ? QStringLiteral("Copied") : QStringLiteral("Copy"));
    // The new title changes the button's width but not the card's size, so Qt would send no resize
    // event by itself. The handler ignores its argument, which is why null is acceptable.
    resizeEvent(nullptr);
}

// Stacks title, explanation and command well from top to bottom and returns their rectangles with
// the total height. It reads the buttons' current size hints, so it has to be called again after a
// title change instead of being stored.
LoopbackSetupCard::Geometry LoopbackSetupCard::geometry(double width) const {
    Geometry g;
    const double inner = std::max(1.0, width - 2 * kPadding);
    double y = kPadding;
    const double titleHeight = std::max(Typography::lineHeight(kTitle), 13.0);
    g.titleRow = QRectF(kPadding, y, inner, titleHeight);
    y += titleHeight + 8;
    const double text = wrappedHeight(kMessage, explanation(), inner);
    g.explanation = QRectF(kPadding, y, inner, text);
    y += text + 8;
    const double buttons = copy_->sizeHint().width() + 8 + rescan_->sizeHint().width();
    // The width of "Copied", so the well does not jump when the button's title changes.
    const double copyWidth = std::ceil(Typography::width(actionTextStyle(), QStringLiteral("Copied")));
    // Reserves room for the wider of the present buttons and the pair with "Copied". With "Copy"
    // 24, "Copied" 36 and "Rescan" 38 wide, that is max(70, 82) = 82 in both states; a card 400
    // wide has 378 inside its padding and gets a well of 378 - 82 - 8 = 288.
    const double reserved = std::max(buttons, copyWidth + 8 + rescan_->sizeHint().width());
    const double wellWidth = std::max(40.0, inner - reserved - 8);
    // The 16 taken off here and the 12 added below are the well's inner margins, 8 at the sides
    // and 6 above and below; they must agree with the adjustment that yields commandText.
    const double textHeight = wrappedHeight(kCommand, command_, wellWidth - 16, QTextOption::WrapAnywhere);
    g.commandWell = QRectF(kPadding, y, wellWidth, textHeight + 12);
    g.commandText = g.commandWell.adjusted(8, 6, -8, -6);
    y += g.commandWell.height() + kPadding;
    g.height = y;
    return g;
}

int LoopbackSetupCard::heightForWidth(int width) const {
    return static_cast<int>(std::ceil(geometry(width).height));
}

QSize LoopbackSetupCard::sizeHint() const {
    const int w = width() > 0 ? width() : 400;
    return {w, heightForWidth(w)};
}

QSize LoopbackSetupCard::minimumSizeHint() const {
    return {240, heightForWidth(width() > 0 ? width() : 400)};
}

// Places both buttons to the right of the well, centred on its height, so they follow when the
// command wraps over more lines.
void LoopbackSetupCard::resizeEvent(QResizeEvent*) {
    const Geometry g = geometry(width());
    double x = g.commandWell.right() + 8;
    const double cy = g.commandWell.center().y();
    for (TextButton* b : {copy_, rescan_}) {
        const QSize s = b->sizeHint();
        b->setGeometry(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(cy - s.height() / 2.0)),
                       s.width(), s.height());
        x += s.width() + 8;
        if (b == copy_) {
            // Holds "Rescan" in place while the first button's title changes. With the widths 24
            // and 36, "Copy" would put it 40 past the well and "Copied" 52, so the larger value
            // applies in both states.
            x = std::max(x, g.commandWell.right() + 8 +
                                std::ceil(Typography::width(actionTextStyle(), QStringLiteral("Copied"))) +
                                8);
        }
    }
}

void LoopbackSetupCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Geometry g = geometry(width());
    const double iconWidth = Icons::width(Symbol::arrowTriangleBranch, 13);
    Icons::draw(painter, Symbol::arrowTriangleBranch,
                QRectF(g.titleRow.left(), g.titleRow.top(), iconWidth, g.titleRow.height()), 12,
                Theme::meterAmber());
    Typography::draw(painter, g.titleRow.adjusted(iconWidth + 8, 0, 0, 0),
                     Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Loopback driver required"),
                     kTitle, Theme::textPrimary());
    // Two extra units below the measured text guard its last line against rounding; they fall into
    // the gap of 8 before the well.
    drawWrapped(painter, g.explanation.adjusted(0, 0, 0, 2), explanation(), kMessage,
                Theme::textSecondary());
    WellBackground{5}.paint(painter, g.commandWell);
    // Must break anywhere, as geometry() measured it. The well is painted first because the
    // command lies on top of it.
    drawWrapped(painter, g.commandText.adjusted(0, 0, 0, 2), command_, kCommand, Theme::textPrimary(),
                QTextOption::WrapAnywhere);
}

} // namespace vessik
