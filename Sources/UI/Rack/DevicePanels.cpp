/*
 * Picks the view class for a chain entry by its kind and builds it under the given parent, with a
 * bare frame as the fallback.
 */
#include "UI/Rack/DevicePanels.hpp"

#include "App/AppModel.hpp"
#include "UI/Rack/DelayDeviceView.hpp"
#include "UI/Rack/EQDeviceView.hpp"
#include "UI/Rack/RV4View.hpp"
#include "UI/Rack/SpectrumDeviceView.hpp"
#include "UI/Rack/RackEars.hpp"

namespace vessik {
namespace {

// A frame around an empty body, for a kind whose view has not been built.
RackEars* emptyPanel(AppModel& model, int index, const char* title, QWidget* parent) {
    const bool open = model.deviceBinding(index).get().expanded;
    auto* frame = new RackEars(model, index, open ? 3 : 1, title, parent);
    // The frame is both sender and context, so the connection ends with it and the captured
    // pointer never dangles.
    QObject::connect(frame, &RackEars::deviceChanged, frame,
                     [frame] { frame->setUnits(frame->settings().expanded ? 3 : 1); });
    return frame;
}

} // namespace

RackEars* makeDevicePanel(AppModel& model, FXDeviceKind kind, int index, QWidget* parent) {
    switch (kind) {
    case FXDeviceKind::reverb:
        return new RV4View(model, index, parent);
    case FXDeviceKind::delay:
        return new DelayDeviceView(model, index, parent);
    case FXDeviceKind::eq:
        return new EQDeviceView(model, index, parent);
    case FXDeviceKind::analyzer:
        return new SpectrumDeviceView(model, index, parent);
    }
    // Reached only by a kind that matches no case above; its frame gets an empty title.
    return emptyPanel(model, index, "", parent);
}

} // namespace vessik
