#include "App/AppModel.hpp"
#include "Audio/FXChain.hpp"
#include "Audio/SharedState.hpp"
#include "Platform/MainQueue.hpp"
#include "UI/Foundation/Animations.hpp"
#include "UI/Controls/MeterViews.hpp"
#include "UI/Rack/RackView.hpp"
#include "UI/Rack/SpectrumDeviceView.hpp"
#include "UI/Spectrum/SpectrumCanvas.hpp"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <random>
#include <vector>

#include "BenchApplication.hpp"

using namespace vessik;

namespace {

// A repaint of the rack with its four devices open (RV4, DL1, EQ5, SA1), offscreen at 2x.
// Before every repaint (untimed) the effects return meter moves and the SA1's analyser takes
// a new block of programme, so the ladders and the spectrum change every time;
// ms_per_repaint is the time of one repaint. Argument 0 repaints the whole rack; 1 repaints
// what those changes dirty (the spectrum views, the readout and the ladders), as a display
// tick does.
void PaintRack(benchmark::State& state) {
    benchApplication();
    ManualMainQueue queue;
    ManualScheduler scheduler;
    const auto folder = std::filesystem::temp_directory_path() / "vessik-bench-rack";
    {
        AppModel model(AppEnvironment{queue, scheduler}, SettingsStore::inFolder(folder));
        model.setFxChain({FXDeviceSettings(FXDeviceKind::reverb), FXDeviceSettings(FXDeviceKind::delay),
                          FXDeviceSettings(FXDeviceKind::eq), FXDeviceSettings(FXDeviceKind::analyzer)});
        RackView rack(model);
        rack.resize(800, rack.sizeHint().height());
        rack.setAttribute(Qt::WA_DontShowOnScreen);
        rack.show();
        QImage image(rack.size() * 2, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(2);

        SharedState shared;
        FXState fx;
        SpectrumTap tap;
        std::mt19937 rng(11);
        std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
        std::vector<float> block(800);
        double phase = 0;
        auto tick = [&](int n) {
            for (std::size_t i = 0; i < block.size(); ++i, phase += 1.0 / 48000)
                block[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 110 * phase) +
                                              0.2 * std::sin(2 * std::numbers::pi * 1800 * phase)) +
                           noise(rng);
            tap.write(block.data(), static_cast<int>(block.size()));
            model.rackSpectrum(3).update(tap, model.spectrumSettings(), 48000, 1.0 / 60);
            for (int c = 0; c < 2; ++c)
                fx.outputPeak[static_cast<std::size_t>(c)].raiseTo(
                    0.5f + 0.45f * static_cast<float>(std::sin(0.37 * n + c)));
            model.meterModel().update(shared, fx, 0, 1.0 / 30.0);
        };
        for (int n = 0; n < 12; ++n) tick(n);
        // Pictures that never move are drawn once and kept; the first repaint makes them.
        rack.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);

        QRegion dirty;
        if (state.range(0) == 1) {
            auto add = [&](QWidget* w) {
                if (w->isVisible()) dirty += QRect(w->mapTo(&rack, QPoint(0, 0)), w->size());
            };
            for (auto* w : rack.findChildren<SpectrumCanvas*>()) add(w);
            for (auto* w : rack.findChildren<SpectrumPeakReadout*>()) add(w);
            for (auto* w : rack.findChildren<FXLadder*>()) add(w);
        } else {
            dirty = QRegion(rack.rect());
        }
        state.SetLabel(state.range(0) == 1 ? "changed views" : "whole rack");

        int n = 12;
        double seconds = 0;
        for (auto _ : state) {
            tick(n++);
            const auto start = std::chrono::steady_clock::now();
            rack.render(&image, QPoint(), dirty, QWidget::DrawChildren);
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
        state.counters["ms_per_repaint"] = seconds * 1000.0 / static_cast<double>(state.iterations());
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

} // namespace

BENCHMARK(PaintRack)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
