#pragma once

#include "UI/Rack/RackEars.hpp"

namespace vessik {

class RV4Panel;

// The front panel of an RV4 reverb device in its rack frame: one unit folded, three open. The
// frame follows the device record: its height, the bypassed look of the body, and the body's
// controls and readouts.
class RV4View : public RackEars {
    Q_OBJECT

public:
    RV4View(AppModel& model, int index, QWidget* parent = nullptr);

    RV4Panel* panel() const { return panel_; }

private:
    void follow();

    RV4Panel* panel_;
};

} // namespace vessik
