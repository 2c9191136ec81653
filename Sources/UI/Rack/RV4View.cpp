/*
 * Puts the RV4 panel into a rack frame and routes both outside changes and the panel's own edits
 * to follow(), which refreshes the body, its dimming and the frame height from the record.
 */
#include "UI/Rack/RV4View.hpp"

#include "App/AppModel.hpp"
#include "UI/Rack/RV4Panel.hpp"

namespace vessik {

RV4View::RV4View(AppModel& model, int index, QWidget* parent)
    : RackEars(model, index, model.deviceBinding(index).get().expanded ? 3 : 1, "RV4", parent) {
    panel_ = new RV4Panel(device(), model.meterModel());
    setContent(panel_);
    connect(this, &RackEars::deviceChanged, this, &RV4View::follow);
    connect(panel_, &RV4Panel::edited, this, &RV4View::follow);
    // Neither signal fires for the initial state, so the first sync is made here.
    follow();
}

void RV4View::follow() {
    const FXDeviceSettings d = settings();
    panel_->refresh();
    setBypassed(panel_, !d.enabled);
    setUnits(d.expanded ? 3 : 1);
}

} // namespace vessik
