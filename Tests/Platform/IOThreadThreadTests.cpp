/*
 * Runs virtual devices on the real-time IO clock, where a thread drives the cycles, and checks
 * that none runs once the device is stopped, has lost a sub-device or its world is destroyed. Each
 * test waits for some cycles through Counter, ends the IO, notes the count and lets a device in a
 * second world run for a while before comparing. That device measures the time by the same kind of
 * clock, so no test relies on a fixed sleep.
 */
#include "Platform/VirtualDeviceWorld.hpp"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using namespace vessik;

namespace {

// Counts cycles and plays the cycle number, so a test can tell the thread ran and stopped.
struct Counter {
    // Written on the IO thread and read on the test thread, hence atomic.
    std::atomic<int> cycles{0};
    static int proc(std::uint32_t, const AudioTimeStamp*, const AudioBufferList*,
                    const AudioTimeStamp*, AudioBufferList* out, const AudioTimeStamp*,
                    void* client) {
        auto& c = *static_cast<Counter*>(client);
        const int n = c.cycles.fetch_add(1, std::memory_order_relaxed) + 1;
        auto* samples = static_cast<float*>(out->buffers[0].data);
        // byteSize covers all interleaved channels and a float takes 4 bytes, so 48 stereo frames
        // are 384 bytes and 96 samples.
        for (std::uint32_t k = 0; k < out->buffers[0].byteSize / 4; ++k)
            samples[k] = static_cast<float>(n);
        return 0;
    }
    // Blocks until the count reaches n, with no time limit, so the device must already be started.
    void waitFor(int n) const {
        while (cycles.load(std::memory_order_relaxed) < n)
            std::this_thread::yield();
    }
};

VirtualDeviceDescription device(std::string uid, std::uint32_t frames) {
    VirtualDeviceDescription d;
    d.name = uid;
    d.uid = uid;
    d.inputStreams = {2};
    d.outputStreams = {2};
    d.bufferFrameSize = frames;
    return d;
}

// Lets a device of its own run `cycles` cycles of `frames` on its IO thread: by the IO clock,
// time for as many cycles of a device that kept running when it should not.
void letCyclesPass(std::uint32_t frames, int cycles) {
    ManualMainQueue queue;
    VirtualDeviceWorld world(queue, IOClock::realtime);
    const AudioObjectID id = world.addDevice(device("witness", frames));
    Counter witness;
    AudioIOProcID proc = 0;
    // A failed ASSERT leaves only this helper; the calling test carries on.
    ASSERT_EQ(world.createIOProcID(id, &Counter::proc, &witness, proc), 0);
    ASSERT_EQ(world.startDevice(id, proc), 0);
    witness.waitFor(cycles);
    ASSERT_EQ(world.stopDevice(id, proc), 0);
}

TEST(IOThread, StartsRunsCyclesAndIsGoneWhenStopReturns) {
    ManualMainQueue queue;
    VirtualDeviceWorld world(queue, IOClock::realtime);
    const AudioObjectID id = world.addDevice(device("dev", 48)); // 1 ms cycles
    LatenessLog lateness(4096);
    world.setLatenessLog(&lateness);
    Counter counter;
    AudioIOProcID proc = 0;
    ASSERT_EQ(world.createIOProcID(id, &Counter::proc, &counter, proc), 0);

    for (int round = 0; round < 3; ++round) {
        // The count runs on across rounds, so each round waits for 20 cycles beyond its own start.
        // Three rounds give the 60 or more entries expected in the lateness log.
        const int before = counter.cycles.load();
        ASSERT_EQ(world.startDevice(id, proc), 0);
        counter.waitFor(before + 20);
        ASSERT_EQ(world.stopDevice(id, proc), 0);
        const int stopped = counter.cycles.load();
        letCyclesPass(48, 10);
        EXPECT_EQ(counter.cycles.load(), stopped) << "a cycle ran after stop returned";
        // What the last cycle played is readable once the thread is gone.
        EXPECT_EQ(world.lastOutput(id, 1), std::vector<float>(48, static_cast<float>(stopped)));
    }
    EXPECT_GE(lateness.count(), 60u);
    EXPECT_EQ(world.destroyIOProcID(id, proc), 0);
}

TEST(IOThread, RemovingARunningDeviceStopsItsThread) {
    ManualMainQueue queue;
    VirtualDeviceWorld world(queue, IOClock::realtime);
    world.addDevice(device("a", 64));
    const AudioObjectID b = world.addDevice(device("b", 64));
    AudioDictionary description{
        {{"name", std::string("agg")},
         {"uid", std::string("agg")},
         {"master", std::string("a")},
         {"subdevices",
          AudioDictionaryList{{{{"uid", std::string("a")}}}, {{{"uid", std::string("b")}}}}}}};
    AudioObjectID agg = 0;
    ASSERT_EQ(world.createAggregateDevice(description, agg), 0);
    Counter counter;
    AudioIOProcID proc = 0;
    world.createIOProcID(agg, &Counter::proc, &counter, proc);
    ASSERT_EQ(world.startDevice(agg, proc), 0);
    counter.waitFor(10);

    // Only a sub-device is removed, not the aggregate itself, yet the aggregate's IO must end.
    // Stopping and destroying the proc afterwards must still return 0.
    ASSERT_TRUE(world.removeDevice(b));
    EXPECT_FALSE(world.isRunning(agg));
    const int stopped = counter.cycles.load();
    letCyclesPass(64, 10);
    EXPECT_EQ(counter.cycles.load(), stopped);
    EXPECT_EQ(world.stopDevice(agg, proc), 0);
    EXPECT_EQ(world.destroyIOProcID(agg, proc), 0);
    EXPECT_EQ(world.destroyAggregateDevice(agg), 0);
}

TEST(IOThread, TheWorldStopsItsThreadsWhenItGoes) {
    ManualMainQueue queue;
    // Declared outside the block so that it outlives the world, whose IO thread writes to it until
    // the world is destroyed.
    Counter counter;
    {
        VirtualDeviceWorld world(queue, IOClock::realtime);
        const AudioObjectID id = world.addDevice(device("dev", 32));
        AudioIOProcID proc = 0;
        world.createIOProcID(id, &Counter::proc, &counter, proc);
        world.startDevice(id, proc);
        counter.waitFor(5);
    }
    const int stopped = counter.cycles.load();
    letCyclesPass(32, 10);
    EXPECT_EQ(counter.cycles.load(), stopped);
}

} // namespace
