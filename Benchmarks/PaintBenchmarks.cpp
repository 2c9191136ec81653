#include <QApplication>
#include <QImage>
#include <benchmark/benchmark.h>
#include <chrono>

#include "BenchApplication.hpp"
#include "ViewWorkloads.hpp"

using namespace vessik;

namespace {

// One full repaint of the strip row with new meter values, offscreen, at the given scale
// (2 is a high-density screen); ms_per_repaint is the time of one repaint.
void PaintStripRow(benchmark::State& state) {
    benchApplication();
    const int scale = static_cast<int>(state.range(0));
    bench::StripRow strips;
    QImage image(strips.row.size() * scale, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    int n = 0;
    double seconds = 0;
    for (auto _ : state) {
        strips.tick(n++);
        const auto start = std::chrono::steady_clock::now();
        strips.repaint(image);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["ms_per_repaint"] = seconds * 1000.0 / static_cast<double>(state.iterations());
}

} // namespace

BENCHMARK(PaintStripRow)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
