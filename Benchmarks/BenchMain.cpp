// The benchmarks' entry: Google Benchmark's own, then the application object goes while Qt is
// still whole.

#include "BenchApplication.hpp"

#include <benchmark/benchmark.h>

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete vessik::benchApplicationObject();
    vessik::benchApplicationObject() = nullptr;
    return 0;
}
