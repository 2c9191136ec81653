#include "App/MeterModel.hpp"
#include "Audio/FXChain.hpp"
#include "Audio/SharedState.hpp"
#include "UI/Foundation/Animations.hpp"
#include "UI/Foundation/BindingSupport.hpp"
#include "UI/Controls/ChannelStrip.hpp"
#include "UI/Controls/SourceStrip.hpp"
#include "UI/Controls/StripLayout.hpp"
#include "UI/Foundation/Surfaces.hpp"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include "BenchApplication.hpp"

using namespace vessik;

namespace {

// A full row at the narrowest widths the window gives: eight source strips (the System source
// first), two output strips, 15 points apart.
struct StripRow {
    static constexpr int kSources = 8;
    static constexpr double kSourceWidth = 78, kPairWidth = 104, kGap = 15;

    StripRow() {
        meters.resizeSources(kSources);
        sources.resize(kSources);
        pairs = PairSettings::defaults();
        const std::vector<QString> labels{"1\u20132", "3\u20134"};
        double x = kGap;
        for (int i = 0; i < kSources; ++i) {
            MixerSource source{i == 0 ? "system" : "dev#" + std::to_string(i - 1),
                               i == 0 ? "System" : "In " + std::to_string(i),
                               i == 0 ? "BlackHole 2ch" : "Studio Interface 4x4",
                               "dev",
                               i,
                               i == 0 ? 2 : 1};
            sources[static_cast<std::size_t>(i)].pan = 0.1f * static_cast<float>(i - 4);
            auto* strip = new SourceStrip(source, meters, i, kSourceWidth,
                                          referenceBinding(sources[static_cast<std::size_t>(i)]),
                                          labels, std::nullopt, std::nullopt, false, &row);
            StripLayout::place(strip, QRect(static_cast<int>(x), 12, static_cast<int>(kSourceWidth),
                                            static_cast<int>(strip->contentHeight())));
            x += kSourceWidth + kGap;
            height = std::max(height, strip->contentHeight());
        }
        const char* titles[] = {"MAIN OUT", "LINE OUT"};
        for (int p = 0; p < 2; ++p) {
            auto* strip = new ChannelStrip(
                titles[p], labels[static_cast<std::size_t>(p)], meters, p, kPairWidth,
                referenceBinding(pairs[static_cast<std::size_t>(p)]), &row);
            StripLayout::place(strip, QRect(static_cast<int>(x), 12, static_cast<int>(kPairWidth),
                                            static_cast<int>(strip->contentHeight())));
            x += kPairWidth + kGap;
            height = std::max(height, strip->contentHeight());
        }
        row.resize(static_cast<int>(x), static_cast<int>(height) + 24);
        row.setAttribute(Qt::WA_DontShowOnScreen);
        row.show();
    }

    // A new set of peaks every display tick, as the engine would raise them.
    void tick(int n) {
        for (int i = 0; i < kSources; ++i)
            for (int c = 0; c < 2; ++c)
                shared.sources[static_cast<std::size_t>(i)]
                    .peak[static_cast<std::size_t>(c)]
                    .raiseTo(0.5f + 0.45f * static_cast<float>(std::sin(0.37 * n + i + c)));
        for (int c = 0; c < 4; ++c)
            shared.channelPeak[static_cast<std::size_t>(c)].raiseTo(
                0.6f + 0.4f * static_cast<float>(std::sin(0.23 * n + c)));
        meters.update(shared, fx, kSources, 1.0 / 30.0);
    }

    QWidget row;
    MeterModel meters;
    SharedState shared;
    FXState fx;
    std::vector<SourceSettings> sources;
    std::vector<PairSettings> pairs;
    double height = 0;
};

// One full repaint of the strip row with new meter values, offscreen, at the given scale
// (2 is a high-density screen); ms_per_repaint is the time of one repaint.
void PaintStripRow(benchmark::State& state) {
    benchApplication();
    const int scale = static_cast<int>(state.range(0));
    StripRow strips;
    QImage image(strips.row.size() * scale, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    int n = 0;
    double seconds = 0;
    for (auto _ : state) {
        strips.tick(n++);
        const auto start = std::chrono::steady_clock::now();
        {
            QPainter p(&image);
            p.fillRect(QRectF(QPointF(), QSizeF(strips.row.size())), Surfaces::materialBase());
        }
        strips.row.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["ms_per_repaint"] = seconds * 1000.0 / static_cast<double>(state.iterations());
}

} // namespace

BENCHMARK(PaintStripRow)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
