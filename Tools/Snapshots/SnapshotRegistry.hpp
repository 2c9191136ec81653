#pragma once

#include <QColor>
#include <QSize>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vessik::Snapshots {

// One picture: a view built in a given state, drawn at its size on the window's background.
struct Snapshot {
    std::string name; // the file name, without ".png"
    QSize size;       // in points; drawn at 2x; empty: the size the view was made at
    std::function<std::unique_ptr<QWidget>()> make;
};

// `base` drawn again, as `name`, with the keyboard's focus (and so its ring) on the control
// that `pick` finds in the view.
Snapshot withKeyboardFocus(std::string name, Snapshot base, std::function<QWidget*(QWidget&)> pick);

// The snapshots registered so far, in order of registration.
std::vector<Snapshot>& registry();

// Registers snapshots at start-up; one per file of views:
//   static const Snapshots::Registration r{{ {"fader-rest", {42, 160}, [] { ... }}, ... }};
struct Registration {
    explicit Registration(std::vector<Snapshot> snapshots);
};

} // namespace vessik::Snapshots
