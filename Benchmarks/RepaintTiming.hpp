#pragma once

#include <benchmark/benchmark.h>
#include <chrono>

namespace vessik::bench {

// Times only `repaint`, after an untimed `tick(n)` that changes what it draws, and reports
// the mean as ms_per_repaint.
template <typename Tick, typename Repaint>
void timeRepaints(benchmark::State& state, int first, Tick tick, Repaint repaint) {
    int n = first;
    double seconds = 0;
    for (auto _ : state) {
        tick(n++);
        const auto start = std::chrono::steady_clock::now();
        repaint();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["ms_per_repaint"] = seconds * 1000.0 / static_cast<double>(state.iterations());
}

} // namespace vessik::bench
