#include <QApplication>
#include <QImage>
#include <benchmark/benchmark.h>

#include "BenchApplication.hpp"
#include "RepaintTiming.hpp"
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
    bench::timeRepaints(state, 0, [&](int n) { strips.tick(n); }, [&] { strips.repaint(image); });
}

} // namespace

BENCHMARK(PaintStripRow)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
