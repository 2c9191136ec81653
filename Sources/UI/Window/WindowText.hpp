#pragma once

#include "UI/Foundation/Typography.hpp"

namespace vessik {

// The title of the window's plain action buttons ("Rescan", "Copy", "Route here").
inline TextStyle actionTextStyle() {
    return {10, FontWeight::semibold, FontDesign::rounded};
}

} // namespace vessik
