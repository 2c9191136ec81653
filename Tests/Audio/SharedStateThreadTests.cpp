#include "Audio/SharedState.hpp"

#include <gtest/gtest.h>
#include <atomic>
#include <thread>
#include <vector>

using namespace vessik;

// A reader that sees a cursor also sees every sample written before it.
TEST(SpectrumTapThreads, ReaderSeesEverySampleBeforeThePublishedCursor) {
    SpectrumTap tap;
    constexpr int kBlocks = 4000, kBlock = 64; // sample n holds the value n (exact in float)
    std::atomic<bool> go{false};
    std::thread writer([&] {
        while (!go.load()) std::this_thread::yield();
        float block[kBlock];
        std::uint64_t n = 0;
        for (int b = 0; b < kBlocks; ++b) {
            for (float& v : block) v = static_cast<float>(n++);
            tap.write(block, kBlock);
            std::this_thread::yield();
        }
    });
    go.store(true);
    // Each cursor is checked once: a reader spinning on one it has seen would only starve the
    // writer on a loaded machine (and once counted past what an int holds).
    std::uint64_t checks = 0;
    std::uint64_t seen = 0;
    for (std::uint64_t c = 0; c < static_cast<std::uint64_t>(kBlocks * kBlock); c = tap.cursor()) {
        if (c == seen) {
            std::this_thread::yield();
            continue;
        }
        seen = c;
        float& slot = const_cast<float&>(tap.buffer()[(c - 1) & SpectrumTap::kMask]);
        const float v = std::atomic_ref<float>(slot).load(std::memory_order_relaxed);
        // Either the sample itself or a newer one that has already overwritten it.
        ASSERT_GE(static_cast<std::uint64_t>(v), c - 1);
        ++checks;
    }
    writer.join();
    EXPECT_GT(checks, 0u);
}

TEST(AtomicFloatThreads, ConcurrentRaisesKeepTheMaximumAndTakesLoseNothing) {
    AtomicFloat cell(0.0f);
    constexpr int kN = 20000;
    float taken = 0.0f;
    std::thread raiser([&] {
        for (int i = 1; i <= kN; ++i) cell.raiseTo(static_cast<float>(i));
    });
    for (int i = 0; i < kN; ++i) taken = std::max(taken, cell.take());
    raiser.join();
    taken = std::max(taken, cell.take());
    EXPECT_EQ(taken, static_cast<float>(kN));
}
