#pragma once

#include <string>

namespace vessik {

// The displays the environment names, and whether each answers. Qt aborts when none of the
// platforms it tries gets a display, so this is found out before Qt is asked for one.
struct DisplayOffer {
    std::string forcedPlatform; // QT_QPA_PLATFORM: the user's choice, taken as it is
    std::string wayland;        // WAYLAND_DISPLAY
    std::string x11;            // DISPLAY
    bool waylandAnswers = false;
    bool waylandPluginInstalled = false;
    bool x11Answers = false;
};

// Reads the environment and connects to the displays it names (and lets go at once): to X
// only where Wayland does not serve.
DisplayOffer probeDisplays();

// The one line that says why no window can be shown; empty when one can.
std::string displayRefusal(const DisplayOffer& offer);

} // namespace vessik
