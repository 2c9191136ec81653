/*
 * Checks the state shared between the audio side and its readers: the defaults of a new
 * SharedState, the atomic float cell and the spectrum ring. The ring's cursor counts samples
 * written since the start and does not wrap; only the buffer index does. A read asks for the
 * newest samples and fails if too few exist.
 */
#include "Audio/SharedState.hpp"

#include <bit>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

using namespace vessik;

TEST(SharedState, NewStateHasTheDocumentedInitialValues) {
    SharedState s;
    for (const auto& src : s.sources) {
        EXPECT_EQ(src.gain.value(), 1.0f);
        EXPECT_EQ(src.panLeft.value(), 1.0f);
        EXPECT_EQ(src.panRight.value(), 1.0f);
        EXPECT_FALSE(src.muted.value());
        EXPECT_TRUE(src.sends[0].value());
        EXPECT_TRUE(src.sends[1].value());
        EXPECT_EQ(src.peak[0].value(), 0.0f);
        EXPECT_EQ(src.peak[1].value(), 0.0f);
    }
    for (int p = 0; p < 2; ++p) {
        EXPECT_EQ(s.pairGain[p].value(), 1.0f);
        EXPECT_FALSE(s.pairMuted[p].value());
        EXPECT_TRUE(s.pairToSpectrum[p].value());
    }
    for (const auto& c : s.channelPeak) EXPECT_EQ(c.value(), 0.0f);
    EXPECT_FALSE(s.safetyMuted.value());
    EXPECT_EQ(s.spectrum.cursor(), 0u);
    // ASSERT stops at the first wrong sample, where EXPECT could report one failure per slot of
    // the ring.
    for (std::size_t i = 0; i < SpectrumTap::kCapacity; ++i) ASSERT_EQ(s.spectrum.buffer()[i], 0.0f);
}

// Compares bits because float equality cannot: NaN is unequal to itself, and -0.0 equals 0.0.
TEST(AtomicFloat, KeepsTheExactBitPatternOfNegativeZeroAndNaN) {
    const float nan = std::bit_cast<float>(0x7fc12345u);
    for (float v : {-0.0f, nan, std::numeric_limits<float>::infinity(), 1.5f}) {
        AtomicFloat a(0.0f);
        a.setValue(v);
        EXPECT_EQ(std::bit_cast<std::uint32_t>(a.value()), std::bit_cast<std::uint32_t>(v));
    }
}

// A lower value and a NaN both leave the cell alone, so one bad sample cannot spoil a peak. take()
// returns the peak and resets the cell to 0 for the next period.
TEST(AtomicFloat, PeakCellHoldsTheLargestUntilTaken) {
    AtomicFloat cell(0.5f);
    cell.raiseTo(0.3f);
    EXPECT_EQ(cell.value(), 0.5f);
    cell.raiseTo(0.8f);
    EXPECT_EQ(cell.value(), 0.8f);
    cell.raiseTo(std::nanf(""));
    EXPECT_EQ(cell.value(), 0.8f);
    EXPECT_EQ(cell.take(), 0.8f);
    EXPECT_EQ(cell.value(), 0.0f);
}

TEST(SpectrumTap, NonPositiveCountsChangeNothing) {
    SpectrumTap tap;
    const float one = 1.0f;
    tap.writeSilence(0);
    tap.write(&one, -3);
    tap.write(&one, 0);
    EXPECT_EQ(tap.cursor(), 0u);
    EXPECT_EQ(tap.buffer()[0], 0.0f);
}

TEST(SpectrumTap, WritesWrapAroundTheRing) {
    SpectrumTap tap;
    // Stops 5 samples short of the 32768-slot ring, so the next ten split evenly: 1 to 5 fill the
    // slots up to 32767, and 6 to 10 start again at slot 0.
    std::vector<float> fill(32763, 0.25f);
    tap.write(fill.data(), static_cast<int>(fill.size()));
    ASSERT_EQ(tap.cursor(), 32763u);
    float ten[10];
    for (int i = 0; i < 10; ++i) ten[i] = static_cast<float>(i + 1);
    tap.write(ten, 10);
    EXPECT_EQ(tap.cursor(), 32773u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(tap.buffer()[32763 + i], ten[i]);
    for (int i = 5; i < 10; ++i) EXPECT_EQ(tap.buffer()[i - 5], ten[i]);
    tap.writeSilence(3);
    EXPECT_EQ(tap.cursor(), 32776u);
    // Silence moves the cursor like samples do: it went to slots 5 to 7, since 32773 less 32768 is
    // 5.
    EXPECT_EQ(tap.buffer()[5], 0.0f);
}

// With 10 samples too many, the oldest ten, 0 to 9, are dropped, so the ring begins at 10.
TEST(SpectrumTap, AnOversizedWriteKeepsTheNewestRingful) {
    SpectrumTap tap;
    std::vector<float> big(SpectrumTap::kCapacity + 10);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<float>(i);
    tap.write(big.data(), static_cast<int>(big.size()));
    std::vector<float> out(SpectrumTap::kCapacity);
    ASSERT_TRUE(tap.readNewest(out.data(), out.size()));
    EXPECT_EQ(out.front(), 10.0f);
    EXPECT_EQ(out.back(), static_cast<float>(big.size() - 1));
}

// One sample short is a refusal that leaves the output untouched; the 4096th makes the same read
// succeed. Asking for more than the ring holds fails however much was written.
TEST(SpectrumTap, ReaderNeedsAsManySamplesAsItAsksFor) {
    SpectrumTap tap;
    std::vector<float> s(4095);
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<float>(i);
    tap.write(s.data(), 4095);
    std::vector<float> out(4096, -1.0f);
    EXPECT_FALSE(tap.readNewest(out.data(), 4096));
    EXPECT_EQ(out[0], -1.0f);
    const float last = 4095.0f;
    tap.write(&last, 1);
    ASSERT_TRUE(tap.readNewest(out.data(), 4096));
    for (int j = 0; j < 4096; ++j) ASSERT_EQ(out[j], static_cast<float>(j));
    EXPECT_FALSE(tap.readNewest(out.data(), SpectrumTap::kCapacity + 1));
}
