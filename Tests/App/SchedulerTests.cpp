#include "App/Scheduler.hpp"

#include <cmath>
#include <gtest/gtest.h>

namespace vessik {
namespace {

// A precise timer that fires each whole-millisecond wait exactly, a little late by a fixed
// pattern of jitter: the grid keeps the nominal rate where one rounded interval would not
// (1/60 s rounds to 17 ms, which is 58.8 Hz).
TEST(RepeatingGrid, KeepsTheNominalRateOnAverage) {
    const double rates[] = {60.0, 30.0, 15.0, 1.0 / 0.75, 1000.0 / 7.3};
    const double jitter[] = {0.0, 0.0003, 0.0011, 0.0, 0.0007};
    for (double rate : rates) {
        const double start = 1234.5;
        RepeatingGrid grid(start, 1.0 / rate);
        double now = start + grid.firstWaitMilliseconds() / 1000.0;
        const int ticks = 3000;
        for (int i = 1; i < ticks; ++i)
            now += grid.nextWaitMilliseconds(now) / 1000.0 + jitter[i % 5];
        const double measured = (ticks - 1) / (now - (start + 1.0 / rate));
        EXPECT_NEAR(measured, rate, rate * 0.002) << rate << " Hz";
    }
}

TEST(RepeatingGrid, ALateTickSkipsWhatItMissedInsteadOfBursting) {
    RepeatingGrid grid(0.0, 1.0 / 60.0);
    double now = grid.firstWaitMilliseconds() / 1000.0;
    now += grid.nextWaitMilliseconds(now) / 1000.0; // tick 2 on time
    now += 0.1;                                     // the main thread was busy
    // One tick for the stall (on the next grid point), then a whole period again: the six
    // missed ticks do not follow in a burst.
    const int wait = grid.nextWaitMilliseconds(now);
    EXPECT_LE(wait, 17);
    now += wait / 1000.0;
    EXPECT_NEAR(now * 60.0, std::round(now * 60.0), 0.06); // on the grid
    EXPECT_GE(grid.nextWaitMilliseconds(now), 16);
}

TEST(RepeatingGrid, ATickThatFiresAFractionEarlyStillWaitsAWholePeriod) {
    RepeatingGrid grid(0.0, 0.010);
    EXPECT_EQ(grid.firstWaitMilliseconds(), 10);
    EXPECT_EQ(grid.nextWaitMilliseconds(0.0096), 10); // tick 1, 0.4 ms early: tick 2 is next
    EXPECT_EQ(grid.nextWaitMilliseconds(0.0200), 10);
}

} // namespace
} // namespace vessik
