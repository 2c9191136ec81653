#include <QApplication>
#include <benchmark/benchmark.h>

#include "BenchApplication.hpp"
#include "RepaintTiming.hpp"
#include "ViewWorkloads.hpp"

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
    bench::RackRig rig;
    const QRegion dirty = state.range(0) == 1 ? rig.changedViews() : rig.wholeRack();
    state.SetLabel(state.range(0) == 1 ? "changed views" : "whole rack");

    bench::timeRepaints(state, 12, [&](int n) { rig.tick(n); }, [&] { rig.repaint(dirty); });
}

} // namespace

BENCHMARK(PaintRack)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
