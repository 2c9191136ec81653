#include "App/Spectrum.hpp"
#include "Audio/SharedState.hpp"
#include "UI/Foundation/Animations.hpp"
#include "UI/Spectrum/SpectrumCanvas.hpp"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "BenchApplication.hpp"

using namespace vessik;

namespace {

// One frame of the main panel's canvas at its default size (756 x 128 points) at 2x, with 160
// bands, glow 0.5 and peaks on. The analyser takes a new block of programme before every
// frame (untimed), so the bands and peaks change every iteration; ms_per_frame is the paint.
void PaintSpectrum(benchmark::State& state) {
    benchApplication();
    SpectrumSettings settings;
    settings.bandCount = 160;
    settings.glow = 0.5f;
    settings.showPeaks = true;
    settings.style = kAllSpectrumStyles[static_cast<std::size_t>(state.range(0))];
    state.SetLabel(std::string(name(settings.style)));

    SpectrumTap tap;
    SpectrumAnalyzer analyzer;
    SpectrumCanvas canvas(analyzer, [&settings] { return settings; });
    const QSize size(756, 128);
    canvas.resize(size);
    QImage image(size * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);

    // A few partials over noise, their levels drifting from block to block.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
    std::vector<float> block(800);
    double phase = 0;
    auto feed = [&](int n) {
        for (std::size_t i = 0; i < block.size(); ++i, phase += 1.0 / 48000) {
            const double drift = 0.5 + 0.5 * std::sin(0.3 * n);
            block[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 110 * phase) +
                                          0.2 * drift * std::sin(2 * std::numbers::pi * 1800 * phase) +
                                          0.1 * std::sin(2 * std::numbers::pi * 7000 * phase)) +
                       noise(rng);
        }
        tap.write(block.data(), static_cast<int>(block.size()));
        analyzer.update(tap, settings, 48000, 1.0 / 60);
    };
    for (int n = 0; n < 12; ++n) feed(n);

    int n = 12;
    double seconds = 0;
    for (auto _ : state) {
        feed(n++);
        image.fill(Qt::transparent);
        const auto start = std::chrono::steady_clock::now();
        {
            QPainter p(&image);
            canvas.draw(p, QSizeF(size));
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["ms_per_frame"] = seconds * 1000.0 / static_cast<double>(state.iterations());
}

} // namespace

BENCHMARK(PaintSpectrum)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
