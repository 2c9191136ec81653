// Snapshots of both strip kinds in representative states.

#include "App/MeterModel.hpp"
#include "Audio/FXChain.hpp"
#include "Audio/SharedState.hpp"
#include "Snapshots/SnapshotRegistry.hpp"
#include "UI/Foundation/BindingSupport.hpp"
#include "UI/Controls/ChannelStrip.hpp"
#include "UI/Controls/SourceStrip.hpp"
#include "UI/Controls/StripLayout.hpp"

#include <cmath>

namespace vessik {
namespace {

// A view that owns the meter model and the settings its strip is bound to.
struct StripHost : QWidget {
    MeterModel meters;
    SourceSettings source;
    PairSettings pair;
    double volume = 0.5;

    // Peaks at the given levels (dB) for sources and outputs, shown as after one tick.
    void levels(float sourceDB, float outputDB) {
        SharedState shared;
        FXState fx;
        meters.resizeSources(2);
        const auto linear = [](float db) { return std::pow(10.0f, db / 20.0f); };
        for (auto& s : shared.sources)
            for (auto& p : s.peak)
                p.raiseTo(linear(sourceDB));
        for (auto& c : shared.channelPeak)
            c.raiseTo(linear(outputDB));
        meters.update(shared, fx, 2, 1.0 / 30.0);
    }
};

constexpr QSize kSourceSize{98, 440};
constexpr QSize kPairSize{124, 470};
const std::vector<QString> kLabels{"1\u20132", "3\u20134"};

std::unique_ptr<QWidget> sourceStrip(int channels, std::function<void(StripHost&)> setUp,
                                     bool linked = false) {
    auto host = std::make_unique<StripHost>();
    setUp(*host);
    MixerSource source = channels == 2
                             ? MixerSource{"system", "System", "BlackHole 2ch", "loop", 0, 2}
                             : MixerSource{"dev#0", "Guitar", "Studio Interface 4x4", "dev", 0, 1};
    std::optional<Binding<double>> travel;
    std::optional<QString> readout;
    if (linked) {
        travel = referenceBinding(host->volume);
        readout = QString("-18.1");
    }
    auto* strip =
        new SourceStrip(source, host->meters, 0, 78, referenceBinding(host->source), kLabels,
                        travel, readout, linked && host->volume <= 1e-4, host.get());
    StripLayout::place(strip, QRect(10, 10, 78, static_cast<int>(strip->contentHeight())));
    return host;
}

std::unique_ptr<QWidget> pairStrip(std::function<void(StripHost&)> setUp) {
    auto host = std::make_unique<StripHost>();
    setUp(*host);
    auto* strip = new ChannelStrip("MAIN OUT", kLabels[0], host->meters, 0, 104,
                                   referenceBinding(host->pair), host.get());
    StripLayout::place(strip, QRect(10, 10, 104, static_cast<int>(strip->contentHeight())));
    return host;
}

const Snapshots::Registration registration{{
    {"strip-source-rest", kSourceSize, [] { return sourceStrip(1, [](StripHost&) {}); }},
    {"strip-source-playing", kSourceSize,
     [] {
         return sourceStrip(1, [](StripHost& h) {
             h.source.gainDB = -7.5f;
             h.source.pan = -0.4f;
             h.source.fxSend = 0.35f;
             h.levels(-9, -6);
         });
     }},
    {"strip-source-muted", kSourceSize,
     [] {
         return sourceStrip(1, [](StripHost& h) {
             h.source.muted = true;
             h.source.gainDB = -80;
             h.levels(-12, -80);
         });
     }},
    {"strip-source-blocked-no-send", kSourceSize,
     [] {
         return sourceStrip(1, [](StripHost& h) {
             h.source.sends = {false, false};
             h.levels(-3, -80);
         });
     }},
    {"strip-source-stereo", kSourceSize,
     [] {
         return sourceStrip(2, [](StripHost& h) {
             h.source.sends = {true, false};
             h.levels(-14, -10);
         });
     }},
    {"strip-source-system-linked", kSourceSize,
     [] {
         return sourceStrip(
             2, [](StripHost& h) { h.levels(-6, -6); }, true);
     }},
    {"strip-source-system-volume-zero", kSourceSize,
     [] {
         return sourceStrip(
             2, [](StripHost& h) { h.volume = 0; }, true);
     }},
    {"strip-pair-rest", kPairSize, [] { return pairStrip([](StripHost&) {}); }},
    {"strip-pair-clipping", kPairSize,
     [] {
         return pairStrip([](StripHost& h) {
             h.pair.gainDB = 4.2f;
             h.pair.fxSend = 0.6f;
             h.levels(-3, 0.5f);
         });
     }},
    {"strip-pair-muted", kPairSize,
     [] {
         return pairStrip([](StripHost& h) {
             h.pair.muted = true;
             h.pair.toSpectrum = false;
             h.pair.gainDB = -80;
             h.levels(-20, -24);
         });
     }},
}};

} // namespace
} // namespace vessik
