/*
 * Drives one RouterEngine through a long run of renders and asserts that the shared allocation
 * counter is still zero afterwards. Setup, the pseudo-random edits to the rack and the publish
 * call run outside the counting scope, so they may allocate; only render runs inside it. The count
 * adds up over the whole loop and is checked once, before a deliberate allocation proves that the
 * counter reacts.
 */
#include "Audio/RouterEngine.hpp"
#include "Audio/NoAlloc/Support/AllocationCounter.hpp"
#include "Audio/Support/Buffers.hpp"

#include <gtest/gtest.h>
#include <vector>

using namespace vessik;
using vessik::testing::AllocationCounter;
using vessik::testing::BufferSet;

// Ten thousand cycles with a full rack whose parameters, kinds and order change between
// cycles: the render thread's side must never touch the heap.
TEST(RenderAllocation, TenThousandCyclesWithAChangingRackAllocateNothing) {
    RouterEngine engine;
    BufferSet in({1, 1, 1, 1, 1, 1, 1, 2}, 256);
    BufferSet out({4, 2}, 256);
    std::vector<RouterEngine::SourceRoute> routes{{7, 2}};
    // With {7, 2} this makes eight routes, whose second numbers add up to 9, the channel total of
    // the input set.
    for (int ch = 0; ch < 7; ++ch) routes.push_back({ch, 1});
    engine.configureRun(routes, 0, 4, 0, 48000.0, true);
    for (int i = 0; i < 8; ++i) engine.fx.sourceSend[static_cast<std::size_t>(i)].setValue(0.5f);
    engine.fx.pairSend[0].setValue(0.3f);
    engine.fx.pairDry[1].setValue(0.5f);

    std::vector<FXDeviceSettings> rack{FXDeviceSettings(FXDeviceKind::reverb),
                                       FXDeviceSettings(FXDeviceKind::delay),
                                       FXDeviceSettings(FXDeviceKind::eq),
                                       FXDeviceSettings(FXDeviceKind::analyzer)};
    unsigned seed = 1;
    // The fixed seed makes each run repeat the same edits. The shift drops the low bits, which are
    // weak in this kind of generator: the lowest one just alternates, and next() % 2 would
    // alternate with it.
    auto next = [&] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
    for (int ch = 0; ch < 9; ++ch)
        in.generate(ch, [&](int) { return static_cast<float>(next() % 2000) / 1000.0f - 1.0f; });

    for (int cycle = 0; cycle < 10000; ++cycle) {
        if (cycle % 7 == 0) {
            FXDeviceSettings& d = rack[next() % 4];
            d.reverb.algorithm = static_cast<ReverbAlgorithm>(next() % 9);
            d.reverb.decaySeconds = static_cast<float>(next() % 100) / 5.0f;
            d.reverb.gateEnabled = next() % 2;
            d.reverb.eqEnabled = next() % 2;
            d.delay.timeMs = static_cast<float>(next() % 2000);
            d.delay.pingPong = next() % 2;
            d.eq.band(static_cast<int>(next() % 5)).gainDB = static_cast<float>(next() % 36) - 18.0f;
            d.enabled = next() % 5 != 0;
        }
        if (cycle % 50 == 0) rack[next() % 4].kind = static_cast<FXDeviceKind>(next() % 4);
        if (cycle % 130 == 0) std::swap(rack[next() % 4], rack[next() % 4]);
        if (cycle % 400 == 0) engine.shared.safetyMuted.setValue(true);
        // Cycles 0 to 849 of each 900 publish the full rack, the last 50 a random 0 to 3 devices,
        // so an empty rack is rendered too.
        const std::size_t count = cycle % 900 < 850 ? 4 : next() % 4;
        engine.fx.publish(std::span(rack.data(), count));
        engine.shared.sources[static_cast<std::size_t>(cycle % 8)].gain.setValue(static_cast<float>(cycle % 3) / 2.0f);

        // Opened after the publish and closed at the end of the loop body, so just the render is
        // counted.
        AllocationCounter::Scope counting;
        engine.render(in.list(), out.list());
    }
    EXPECT_EQ(AllocationCounter::allocations.load(), 0u);
    // The counter does count: one allocation made while counting shows up.
    {
        AllocationCounter::Scope counting;
        auto* p = new std::vector<int>(3);
        delete p;
    }
    // Only "more than zero" is asked, because one new may be counted twice where malloc is
    // replaced as well.
    EXPECT_GT(AllocationCounter::allocations.load(), 0u);
}
