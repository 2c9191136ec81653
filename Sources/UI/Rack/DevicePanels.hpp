#pragma once

#include "Audio/FXDeviceSettings.hpp"

class QWidget;

namespace vessik {

class AppModel;
class RackEars;

// The panel of the chain entry at `index` whose kind is `kind`, in its frame. The one place
// that knows which view shows which kind of device; a kind without a view of its own yet
// shows its frame around an empty body.
RackEars* makeDevicePanel(AppModel& model, FXDeviceKind kind, int index, QWidget* parent = nullptr);

} // namespace vessik
