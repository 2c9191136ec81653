/*
 * Feeds scripted IO cycles into a CycleFormatWatch and checks what it reports. A WatchCase is a
 * list of rounds, and a round is the cycles noted before one check plus the answer that check must
 * give. One watch lives through all the rounds of a case, so their order matters: later answers
 * depend on what earlier cycles left behind.
 */
#include "Platform/CycleFormatWatch.hpp"

#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

using namespace vessik;

namespace {

struct Cycle {
    std::uint32_t frames, rate;
};

// The cycles that ran before a check, and what the check must answer.
struct Round {
    std::vector<Cycle> cycles;
    CycleFormatWatch::Changes expected;
};

struct WatchCase {
    const char* name;
    std::vector<Round> rounds;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the parameter.
void PrintTo(const WatchCase& c, std::ostream* os) {
    *os << c.name;
}

constexpr CycleFormatWatch::Changes kNone{false, false}, kBoth{true, true}, kRate{false, true},
    kFrames{true, false};

class CycleFormatWatchRounds : public ::testing::TestWithParam<WatchCase> {};

// A change counts even if it is undone before the check. After a check at 44100, the cycles 48000
// and 44100 still report the rate, though the value ends where it was, so comparing only the
// values at two checks would miss it.
TEST_P(CycleFormatWatchRounds, EachCheckHearsWhatChangedSinceTheLastOne) {
    CycleFormatWatch watch;
    int round = 0;
    for (const Round& r : GetParam().rounds) {
        for (const Cycle& c : r.cycles)
            watch.note(c.frames, c.rate);
        const CycleFormatWatch::Changes got = watch.changes();
        EXPECT_EQ(got.frames, r.expected.frames) << "frames, check " << round;
        EXPECT_EQ(got.rate, r.expected.rate) << "rate, check " << round;
        ++round;
    }
}

INSTANTIATE_TEST_SUITE_P(
    , CycleFormatWatchRounds,
    ::testing::Values(
        WatchCase{"FirstCycles", {{{}, kNone}, {{{512, 48000}}, kBoth}, {{}, kNone}}},
        WatchCase{"NoChange", {{{{512, 48000}}, kBoth}, {{{512, 48000}, {512, 48000}}, kNone}}},
        // Reported 44.1 kHz, then back at 48 and at 44.1 again before the next check.
        WatchCase{"RateBackAndForthBetweenChecks",
                  {{{{512, 48000}}, kBoth},
                   {{{512, 44100}}, kRate},
                   {{{512, 48000}, {512, 44100}}, kRate},
                   {{{512, 44100}}, kNone}}},
        WatchCase{"RateThereAndBackBeforeACheck",
                  {{{{512, 48000}}, kBoth}, {{{512, 44100}, {512, 48000}}, kRate}}},
        WatchCase{"FramesOnly", {{{{512, 48000}}, kBoth}, {{{256, 48000}}, kFrames}}},
        WatchCase{"FramesBackAndForth",
                  {{{{512, 48000}}, kBoth},
                   {{{256, 48000}}, kFrames},
                   {{{512, 48000}, {256, 48000}}, kFrames}}},
        WatchCase{
            "ZeroIsUnknown",
            {{{{0, 0}}, kNone}, {{{512, 48000}, {0, 0}, {512, 48000}}, kBoth}, {{{0, 0}}, kNone}}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
