/*
 * Provides a button that consists of its coloured title alone and sizes itself to that title.
 */
#include "UI/Window/TextButton.hpp"

#include <QPainter>
#include <cmath>

namespace vessik {

TextStyle actionTextStyle() {
    return {10, FontWeight::semibold, FontDesign::rounded};
}

TextButton::TextButton(const QString& title, TextStyle style, QColor color, QWidget* parent)
    : QAbstractButton(parent), style_(style), color_(color) {
    setText(title);
    setCursor(Qt::PointingHandCursor);
    // The Tab key can reach the button, but a click does not take the focus away from another
    // widget.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::pressed, this, qOverload<>(&QWidget::update));
    connect(this, &QAbstractButton::released, this, qOverload<>(&QWidget::update));
}

// Follows the current title, so an owner that positions the button by hand must place it again
// after setText(). Rounding up keeps the last letter from being cut.
QSize TextButton::sizeHint() const {
    return {static_cast<int>(std::ceil(Typography::width(style_, text()))),
            static_cast<int>(std::ceil(Typography::lineHeight(style_)))};
}

void TextButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (isDown()) painter.setOpacity(0.6);
    Typography::draw(painter, rect(), Qt::AlignLeft | Qt::AlignVCenter, text(), style_, color_);
}

} // namespace vessik
