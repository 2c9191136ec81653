#pragma once

#include "UI/Foundation/Typography.hpp"

#include <QAbstractButton>
#include <QColor>

namespace vessik {

// A plain text button: its title in one style and colour, no frame; it dims while pressed.
class TextButton : public QAbstractButton {
    Q_OBJECT

public:
    TextButton(const QString& title, TextStyle style, QColor color, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TextStyle style_;
    QColor color_;
};

// The 10-point semibold rounded accent title of the window's text buttons.
TextStyle actionTextStyle();

} // namespace vessik
