// Runs one workload with callgrind's collection switched on only around the measured calls,
// so `scripts/bench-instructions` can turn the instruction total into a count per frame.
// Outside valgrind the requests do nothing and the program just runs.

#include "Audio/DenormalGuard.hpp"
#include "Workloads.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <valgrind/callgrind.h>

using namespace vessik;
using namespace vessik::bench;

namespace {

constexpr int kCalls = 200;

volatile float sink = 0.0f;

template <class Rig> long measureInPlace(Rig& rig) {
    for (int i = 0; i < kCalls; ++i) {
        rig.refresh();
        CALLGRIND_TOGGLE_COLLECT;
        rig.process();
        CALLGRIND_TOGGLE_COLLECT;
        sink = rig.output()[0];
    }
    return long{kCalls} * Rig::kFrames;
}

template <class Rig> long measure(Rig& rig, int frames) {
    CALLGRIND_TOGGLE_COLLECT;
    for (int i = 0; i < kCalls; ++i) rig.process();
    CALLGRIND_TOGGLE_COLLECT;
    sink = rig.output()[0];
    return long{kCalls} * frames;
}

struct RenderAsProcess {
    RenderRig rig;
    void process() noexcept { rig.render(); }
    const float* output() const noexcept { return rig.output(); }
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s render [sources devices] | reverb | eq | delay\n", argv[0]);
        return 2;
    }
    const std::string what = argv[1];
    ScopedDenormalGuard denormals; // as on the render thread
    long frames = 0;
    if (what == "render") {
        const int sources = argc > 3 ? std::atoi(argv[2]) : 8;
        const int devices = argc > 3 ? std::atoi(argv[3]) : 4;
        RenderAsProcess r{RenderRig(256, sources, devices)};
        frames = measure(r, 256);
    } else if (what == "reverb") {
        ReverbRig rig(ReverbAlgorithm::hall);
        frames = measure(rig, ReverbRig::kFrames);
    } else if (what == "eq") {
        StereoRig<EQUnit, EQParameters> rig(fiveBandEQ(), 5, 0);
        frames = measureInPlace(rig);
    } else if (what == "delay") {
        StereoRig<DelayUnit, DelayParameters> rig(DelayParameters{}, 3, 400);
        frames = measureInPlace(rig);
    } else {
        std::fprintf(stderr, "unknown workload %s\n", what.c_str());
        return 2;
    }
    std::printf("%ld\n", frames);
    return 0;
}
