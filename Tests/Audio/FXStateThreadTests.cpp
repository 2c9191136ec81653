#include "Audio/FXChain.hpp"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace vessik;

// The render side keeps its previous copy while the main side holds the lock, and picks up
// the publish on its next try once the lock is free.
TEST(FXStateThreads, RenderSideNeverWaitsForTheLock) {
    FXState state;
    const std::vector<FXDeviceSettings> first{FXDeviceSettings(FXDeviceKind::eq)};
    state.publish(first);
    std::thread([&] { EXPECT_EQ(state.snapshot().count, 1); }).join();

    const std::vector<FXDeviceSettings> second{FXDeviceSettings(FXDeviceKind::delay),
                                               FXDeviceSettings(FXDeviceKind::delay)};
    {
        std::lock_guard held(state.storageLock());
        // A publish in progress: the new version is visible, the storage is locked.
        std::thread renderer([&] {
            for (int i = 0; i < 1000; ++i) EXPECT_EQ(state.snapshot().count, 1);
        });
        renderer.join(); // returns although the lock is held
    }
    state.publish(second);
    std::thread([&] { EXPECT_EQ(state.snapshot().count, 2); }).join();
}

// Under constant publishing, every snapshot the render side sees is one whole publish.
TEST(FXStateThreads, SnapshotsAreNeverTorn) {
    FXState state;
    std::atomic<bool> done{false}, seen{false};
    std::thread renderer([&] {
        while (!done.load()) {
            const FXChainSnapshot& s = state.snapshot();
            for (int i = 1; i < s.count; ++i) ASSERT_EQ(s.slots[i].id, s.slots[0].id);
            if (s.count > 0) seen.store(true);
        }
    });
    for (int n = 0; n < 3000; ++n) {
        std::vector<FXDeviceSettings> rack(static_cast<std::size_t>(1 + n % 4));
        for (auto& d : rack) d.id = rack[0].id;
        state.publish(rack);
    }
    while (!seen.load()) std::this_thread::yield();
    done.store(true);
    renderer.join();
}
