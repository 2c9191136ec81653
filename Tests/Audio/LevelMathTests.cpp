/*
 * Checks the level calculations behind meters and faders, and the format of the log line. The
 * meter tests feed a linear peak and the elapsed seconds into a small state of bar, hold line and
 * hold time, so each result depends on the updates before it. The fader and gain tests are
 * stateless conversions with a floor of -80 dB.
 */
#include "Audio/Diagnostics.hpp"
#include "Audio/LevelMath.hpp"

#include <cmath>
#include <gtest/gtest.h>

using namespace vessik;

TEST(MeterBallistics, RisesAtOnceThenFallsAndHolds) {
    MeterBallistics m;
    EXPECT_EQ(m, (MeterBallistics{-80.0f, -80.0f, 0.0}));
    m.update(1.0f, 0.033);
    EXPECT_EQ(m.displayDB, 0.0f);
    EXPECT_EQ(m.holdDB, 0.0f);
    EXPECT_EQ(m.holdRemaining, 1.5);

    m.update(0.0f, 0.1);
    // The bar falls 26 dB per second, so 0.1 s takes it from 0 to -2.6 dB while the hold line
    // stays put.
    EXPECT_NEAR(m.displayDB, -2.6f, 1e-5);
    EXPECT_EQ(m.holdDB, 0.0f);
    EXPECT_NEAR(m.holdRemaining, 1.4, 1e-12);

    // Run out the hold; then the line falls 12 dB/s until it meets the bar.
    for (int i = 0; i < 14; ++i) m.update(0.0f, 0.1);
    // Fourteen more steps of 0.1 s use up the remaining 1.4 s, give or take rounding.
    EXPECT_LE(m.holdRemaining, 1e-9);
    EXPECT_EQ(m.holdDB, 0.0f);
    float before = m.holdDB;
    m.update(0.0f, 0.1);
    if (m.holdRemaining > 0) m.update(0.0f, 0.1); // floating residue of the countdown
    EXPECT_NEAR(m.holdDB, before - 1.2f, 1e-4);
    // 20 s at 12 dB/s is far more than the 80 dB range, so both values must stop at the floor.
    for (int i = 0; i < 200; ++i) m.update(0.0f, 0.1);
    EXPECT_EQ(m.displayDB, -80.0f);
    EXPECT_EQ(m.holdDB, -80.0f);
}

TEST(MeterBallistics, APeakEqualToTheDisplayRestartsTheHold) {
    // Starting with 0.2 s left makes the restart to 1.5 s visible.
    MeterBallistics m{-20.0f, -20.0f, 0.2};
    m.update(0.1f, 0.033); // exactly -20 dB
    EXPECT_EQ(m.displayDB, -20.0f);
    EXPECT_EQ(m.holdRemaining, 1.5);
}

TEST(MeterBallistics, NegativeAndNaNPeaksAreSilence) {
    for (float p : {0.0f, -1.0f, std::nanf("")}) {
        MeterBallistics m;
        m.update(p, 0.033);
        EXPECT_EQ(m.displayDB, -80.0f);
    }
}

TEST(LevelMath, FaderLawBreakpoints) {
    struct Case { double position; float db; float tolerance; };
    // The law is linear between breakpoints. The lowest quarter runs from -60 to -36 dB, 96 dB per
    // unit, so 0.001 gives -60 + 0.096 = -59.904; position 0 itself drops to -80.
    const Case cases[] = {
        {-1.0, -80.0f, 0.0f}, {0.0, -80.0f, 0.0f}, {1e-50, -80.0f, 0.0f}, // 0 as a 32-bit float
        {0.001, -59.904f, 1e-3f}, {0.25, -36.0f, 0.0f}, {0.5, -12.0f, 0.0f},
        {0.75, 0.0f, 0.0f}, {1.0, 6.0f, 0.0f}, {1.2, 6.0f, 0.0f},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(LevelMath::faderDB(c.position), c.db, c.tolerance) << c.position;
}

TEST(LevelMath, FaderPositionsAndRoundTrip) {
    struct Case { float db; double position; };
    const Case cases[] = {{-80.0f, 0.0}, {-70.0f, 0.0}, {-60.0f, 0.0}, {-36.0f, 0.25},
                          {-12.0f, 0.5}, {0.0f, 0.75}, {6.0f, 1.0}, {12.0f, 1.0}};
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(LevelMath::faderPosition(c.db), c.position) << c.db;
    // Starts above -60 because that level maps to position 0, which reads back as -80.
    for (float db = -59.5f; db <= 6.0f; db += 0.5f)
        EXPECT_NEAR(LevelMath::faderDB(LevelMath::faderPosition(db)), db, 1e-4) << db;
}

TEST(LevelMath, GainAndDecibels) {
    EXPECT_EQ(LevelMath::gain(-80.0f), 0.0f);
    // At or below the floor the gain is exactly zero, not the tiny factor the formula would give.
    EXPECT_EQ(LevelMath::gain(-100.0f), 0.0f);
    EXPECT_FLOAT_EQ(LevelMath::gain(0.0f), 1.0f);
    EXPECT_NEAR(LevelMath::gain(-6.0f), 0.501187f, 1e-6);
    EXPECT_EQ(LevelMath::decibels(0.0f), -80.0f);
    EXPECT_EQ(LevelMath::decibels(1e-9f), -80.0f);
    EXPECT_FLOAT_EQ(LevelMath::decibels(1.0f), 0.0f);
}

TEST(Diagnostics, WritesOnePrefixedLineToStandardError) {
    testing::internal::CaptureStderr();
    Diagnostics::log("");
    Diagnostics::log("Engine started");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[vessik] \n[vessik] Engine started\n");
}
