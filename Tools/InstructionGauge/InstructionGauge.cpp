// Runs one workload with callgrind's collection switched on only around the measured calls,
// so `scripts/bench-instructions` can turn the instruction total into a count per frame.
// Outside valgrind the requests do nothing and the program just runs. The views repaint on
// the offscreen platform, as in the timing benchmarks.

#include "Audio/DenormalGuard.hpp"
#include "BenchApplication.hpp"
#include "ViewWorkloads.hpp"
#include "Workloads.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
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

// Repaints are far dearer than a render cycle; fewer of them give as steady a count.
constexpr int kRepaints = 20;

// Each repaint follows a tick that changes what it draws, outside the count.
template <class Repaint> long measureRepaints(Repaint&& tickAndRepaint) {
    for (int i = 0; i < kRepaints; ++i) tickAndRepaint(i);
    return kRepaints;
}

struct RenderAsProcess {
    RenderRig rig;
    void process() noexcept { rig.render(); }
    const float* output() const noexcept { return rig.output(); }
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s render [sources devices] | reverb | eq | delay | rack | strips\n",
                     argv[0]);
        return 2;
    }
    const std::string what = argv[1];
    // As on the render thread; the views paint on the main thread, which flushes nothing.
    std::optional<ScopedDenormalGuard> denormals;
    if (what != "rack" && what != "strips") denormals.emplace();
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
    } else if (what == "rack") {
        benchApplication();
        bench::RackRig rig;
        const QRegion whole = rig.wholeRack();
        frames = measureRepaints([&](int n) {
            rig.tick(12 + n);
            CALLGRIND_TOGGLE_COLLECT;
            rig.repaint(whole);
            CALLGRIND_TOGGLE_COLLECT;
        });
    } else if (what == "strips") {
        benchApplication();
        bench::StripRow strips;
        QImage image(strips.row.size() * 2, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(2);
        strips.repaint(image); // the first repaint makes the pictures that are kept
        frames = measureRepaints([&](int n) {
            strips.tick(n);
            CALLGRIND_TOGGLE_COLLECT;
            strips.repaint(image);
            CALLGRIND_TOGGLE_COLLECT;
        });
    } else {
        std::fprintf(stderr, "unknown workload %s\n", what.c_str());
        return 2;
    }
    std::printf("%ld\n", frames);
    // Deleted while Qt is still whole, as the benchmarks' own main does.
    delete benchApplicationObject();
    benchApplicationObject() = nullptr;
    return 0;
}
