#include "UI/Foundation/MenuLook.hpp"

#include "UI/Foundation/Icons.hpp"
#include "UI/Foundation/Theme.hpp"

#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOptionMenuItem>

namespace vessik::MenuLook {
namespace {

// The desktop style's menu rows, with our dividers and our tick.
class Style final : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
        const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
        if (element != CE_MenuItem || !item) {
            QProxyStyle::drawControl(element, option, painter, widget);
            return;
        }
        if (item->menuItemType == QStyleOptionMenuItem::Separator) {
            // The text colour faintly, so the line shows on a dark menu as on a light one.
            const QRect r = item->rect;
            const int margin = 5;
            painter->fillRect(QRect(r.left() + margin, r.center().y(), r.width() - 2 * margin, 1),
                              withOpacity(item->palette.text().color(), 0.2));
            return;
        }
        if (item->checkType == QStyleOptionMenuItem::NonExclusive && item->icon.isNull()) {
            // A toggle draws as a marked row does: the tick as its icon while it is on.
            QStyleOptionMenuItem row = *item;
            row.checkType = QStyleOptionMenuItem::NotCheckable;
            row.checked = false;
            if (item->checked) row.icon = checkmark();
            QProxyStyle::drawControl(element, &row, painter, widget);
            return;
        }
        QProxyStyle::drawControl(element, option, painter, widget);
    }
};

} // namespace

QIcon symbolIcon(Symbol symbol) {
    constexpr int size = 16;
    constexpr double ratio = 2;
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    {
        QPainter painter(&pixmap);
        Icons::draw(painter, symbol, QRectF(0, 0, size, size), 11, Theme::textPrimary(), true);
    }
    return QIcon(pixmap);
}

QIcon checkmark() {
    return symbolIcon(Symbol::checkmark);
}

void apply(QMenu& menu) {
    // One style for every menu, over the application's own; it goes with the application.
    static QPointer<Style> style;
    if (!style) {
        style = new Style(QStyleFactory::create(QApplication::style()->name()));
        style->setParent(qApp);
    }
    menu.setStyle(style);
}

} // namespace vessik::MenuLook
