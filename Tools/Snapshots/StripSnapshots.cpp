// Snapshots of both strip kinds in representative states, on the live model: the built-in
// world's demo programme and interface inputs drive the meters, and every setting goes
// through the model as the views set it.

#include "Platform/BuiltInDeviceWorld.hpp"
#include "Snapshots/LiveModel.hpp"
#include "Snapshots/SnapshotRegistry.hpp"
#include "UI/Foundation/ToggleChip.hpp"
#include "UI/Controls/Knob.hpp"
#include "UI/Controls/Fader.hpp"
#include "UI/Controls/ChannelStrip.hpp"
#include "UI/Controls/SourceStrip.hpp"
#include "UI/Controls/StripLayout.hpp"

#include <functional>

namespace vessik {
namespace {

using Snapshots::LiveModel;
using Snapshots::LiveView;

// The panels with room for their shadows on every side.
constexpr int kMargin = StripLayout::kShadowMargin;
// The widths 78 and 104 appear again where the strips are built and placed below, so a change here
// must be made there too.
constexpr QSize kSourceSize{78 + 2 * kMargin, 420 + 2 * kMargin};
constexpr QSize kPairSize{104 + 2 * kMargin, 450 + 2 * kMargin};
constexpr double kSettle = 1.5; // seconds of programme before the picture

// The ids that sourceIndex looks up. The system id also selects the volume handling in
// sourceStrip.
const std::string kSystem = "system";
// Channels count from zero, so "#0" is the same input that playFirstInput drives as channel 0.
const std::string kFirstInput = std::string(BuiltInDeviceWorld::kInterfaceUID) + "#0";

// A guitar-like tone on the interface's first input.
void playFirstInput(LiveModel& live) {
    // Without the interface in the world no tone is set, and the strip is still built if its
    // source exists.
    if (auto id = live.world().deviceWithUID(BuiltInDeviceWorld::kInterfaceUID))
        live.world().setInputSignal(*id, 0, TestSignal{0.35f, 196.0});
}

// The labels keep the order of pairChannels(), so label i belongs to the pair that pairStrip shows
// for index i.
std::vector<QString> pairLabels(AppModel& m) {
    std::vector<QString> labels;
    for (const auto& c : m.pairChannels())
        labels.push_back(QString::fromStdString(c));
    return labels;
}

// The source's strip as the strip row builds it, after `setUp` has put the model in its state.
std::unique_ptr<QWidget> sourceStrip(const std::string& id, const std::function<void(LiveModel&)>& setUp) {
    auto view = std::make_unique<LiveView>();
    LiveModel& live = view->live();
    setUp(live);
    AppModel& m = live.model();
    // Looked up after setUp, so the index fits the source list as setUp left it.
    const int index = live.sourceIndex(id);
    // An unknown id gives an empty view. Cast to size_t, -1 would become a huge index into
    // sources().
    if (index < 0) return view;
    std::optional<Binding<double>> travel;
    std::optional<QString> readout;
    bool silent = false;
    // Only the system source with its volume linked gets an outside travel and readout; for other
    // strips both stay empty. The small threshold treats a volume of almost zero as silent: when
    // linked, 0.5 gives false and 0.0 gives true.
    if (id == kSystem && m.systemVolumeIsLinked()) {
        travel = m.systemVolumeTravel();
        readout = QString::fromStdString(m.systemVolumeReadout());
        silent = m.systemVolume() <= 0.0001f;
    }
    // The same index picks the source, its meter and its binding. They must agree, or the strip
    // would show one source's level and edit another's settings. The view is the strip's parent
    // and also owns the model behind these references.
    auto* strip = new SourceStrip(m.sources()[static_cast<std::size_t>(index)], m.meterModel(), index, 78,
                                  m.sourceBinding(index), pairLabels(m), travel, readout, silent, view.get());
    // The strip takes the height its content asks for, not the picture's, so the 420 points in
    // kSourceSize must be enough to hold it.
    StripLayout::place(strip, QRect(kMargin, kMargin, 78, static_cast<int>(strip->contentHeight())));
    return view;
}

// The pair number indexes the names, channels, meters and binding with no range check, so it must
// be a valid pair; the shots below use 0.
std::unique_ptr<QWidget> pairStrip(int pair, const std::function<void(LiveModel&)>& setUp) {
    auto view = std::make_unique<LiveView>();
    LiveModel& live = view->live();
    setUp(live);
    AppModel& m = live.model();
    const auto p = static_cast<std::size_t>(pair);
    auto* strip = new ChannelStrip(QString::fromStdString(m.pairNames()[p]), QString::fromStdString(m.pairChannels()[p]),
                                   m.meterModel(), pair, 104, m.pairBinding(pair), view.get());
    StripLayout::place(strip, QRect(kMargin, kMargin, 104, static_cast<int>(strip->contentHeight())));
    return view;
}

// The set-up for strips at rest: it neither edits the model nor runs audio, so the strip shows the
// state right after launch.
void nothing(LiveModel&) {}

// Shared by four shots: itself and the three focus shots, which each wrap a copy. It must stay
// above both registrations, because objects in one file are initialised from top to bottom.
const Snapshots::Snapshot kSourceRest{"strip-source-rest", kSourceSize,
                                      [] { return sourceStrip(kFirstInput, nothing); }};

// Chips share one type, so the right one is found by its text. The match is exact: if the label
// changes, this returns null and "focus-chip" is drawn without a ring, with no error.
ToggleChip* muteChip(QWidget& view) {
    for (ToggleChip* chip : view.findChildren<ToggleChip*>())
        if (chip->label().text == QStringLiteral("MUTE")) return chip;
    return nullptr;
}

// The keyboard's ring on the fader, the effects knob and the MUTE chip of a source strip.
const Snapshots::Registration focusRegistration{{
    Snapshots::withKeyboardFocus("focus-fader", kSourceRest, [](QWidget& v) { return v.findChild<Fader*>(); }),
    Snapshots::withKeyboardFocus("focus-knob", kSourceRest, [](QWidget& v) { return v.findChild<StripKnob*>(); }),
    Snapshots::withKeyboardFocus("focus-chip", kSourceRest, muteChip),
}};

// Initialised after focusRegistration, so these shots follow the focus shots in the registry.
const Snapshots::Registration registration{{
    kSourceRest,
    {"strip-source-playing", kSourceSize,
     [] {
         return sourceStrip(kFirstInput, [](LiveModel& live) {
             playFirstInput(live);
             // Edits come before the run in these shots, so the meters measure the programme with
             // the new settings already in force.
             live.editSource(live.sourceIndex(kFirstInput), [](SourceSettings& s) {
                 s.muted = false;
                 s.gainDB = -7.5f;
                 s.pan = -0.4f;
                 s.fxSend = 0.35f;
             });
             live.run(kSettle);
         });
     }},
    {"strip-source-muted", kSourceSize,
     [] {
         // Nothing is edited here, so the mute state is the one the model launches with, while the
         // tone plays on the input.
         return sourceStrip(kFirstInput, [](LiveModel& live) {
             playFirstInput(live);
             live.run(kSettle);
         });
     }},
    {"strip-source-blocked-no-send", kSourceSize,
     [] {
         return sourceStrip(kFirstInput, [](LiveModel& live) {
             playFirstInput(live);
             live.editSource(live.sourceIndex(kFirstInput), [](SourceSettings& s) {
                 // Unmuted on purpose: with both sends off, it is the missing route that blocks
                 // the source, not its mute.
                 s.muted = false;
                 s.gainDB = 0;
                 s.sends = {false, false};
             });
             live.run(kSettle);
         });
     }},
    {"strip-source-stereo", kSourceSize,
     [] {
         return sourceStrip(kSystem, [](LiveModel& live) {
             live.routeSystemAudio();
             live.editSource(live.sourceIndex(kSystem), [](SourceSettings& s) {
                 // One entry per output pair: the source feeds the first pair and not the second.
                 s.sends = {true, false};
                 s.fxSend = 0.2f;
             });
             live.run(kSettle);
         });
     }},
    {"strip-source-system-linked", kSourceSize,
     [] {
         return sourceStrip(kSystem, [](LiveModel& live) {
             live.routeSystemAudio();
             // The level is set through the system volume, not the source's gain; sourceStrip
             // reads it back as travel and readout when the volume is linked.
             live.setSystemVolume(0.5f);
             live.run(kSettle);
         });
     }},
    {"strip-source-system-volume-zero", kSourceSize,
     [] {
         return sourceStrip(kSystem, [](LiveModel& live) {
             live.routeSystemAudio();
             // At 0.0 the volume is under sourceStrip's threshold, so a linked strip is built as
             // silent.
             live.setSystemVolume(0.0f);
             live.run(kSettle);
         });
     }},
    {"strip-pair-rest", kPairSize, [] { return pairStrip(0, nothing); }},
    {"strip-pair-clipping", kPairSize,
     [] {
         return pairStrip(0, [](LiveModel& live) {
             live.routeSystemAudio();
             // The gains of source and pair add up. The input's tone of 0.35 gets 6 + 6 = 12 dB,
             // about 3.98 times, which makes roughly 1.39 by the gains alone and so is above full
             // scale; the system source gets 12 + 6 = 18 dB on top.
             live.editSource(live.sourceIndex(kSystem), [](SourceSettings& s) { s.gainDB = 12.0f; });
             playFirstInput(live);
             live.editSource(live.sourceIndex(kFirstInput), [](SourceSettings& s) {
                 s.muted = false;
                 s.gainDB = 6.0f;
             });
             live.editPair(0, [](PairSettings& p) {
                 p.gainDB = 6.0f;
                 p.fxSend = 0.6f;
             });
             live.run(kSettle);
         });
     }},
    {"strip-pair-muted", kPairSize,
     [] {
         return pairStrip(0, [](LiveModel& live) {
             live.routeSystemAudio();
             // The programme stays routed to the pair, so the picture shows a mute over running
             // audio, with the spectrum switch off as well.
             live.editPair(0, [](PairSettings& p) {
                 p.muted = true;
                 p.toSpectrum = false;
             });
             live.run(kSettle);
         });
     }},
}};

} // namespace
} // namespace vessik
