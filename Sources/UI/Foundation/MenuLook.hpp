#pragma once

#include <QIcon>

class QMenu;

namespace vessik {
enum class Symbol;
}

namespace vessik::MenuLook {

// A menu row's icon: the symbol drawn in the menu's text colour.
QIcon symbolIcon(Symbol symbol);

// The tick of a row that is marked or switched on.
QIcon checkmark();

// Gives a menu the window's look: dividers that show on a dark menu, and one tick mark for
// the rows it marks and the toggles that are on (the desktop style draws toggles with a
// check box of its own). Toggles stay checkable, as a screen reader reads them.
void apply(QMenu& menu);

} // namespace vessik::MenuLook
