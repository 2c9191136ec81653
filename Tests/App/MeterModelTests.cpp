/*
 * Feeds peaks by hand into the cells of a SharedState and an FXState, calls update() with a step
 * of 33 ms, and checks what the MeterModel shows and signals afterwards. An update takes the peaks
 * out of the cells, turns them into decibels with a fall and a hold, and emits one signal per
 * meter array. Source meters lie in one flat list, two per source, and are updated only when the
 * count passed to update() equals the one set by resizeSources().
 */
#include "App/MeterModel.hpp"
#include "Audio/FXChain.hpp"
#include "Audio/SharedState.hpp"

#include <gtest/gtest.h>

namespace vessik {
namespace {

const MeterBallistics kIdle{};

// Counts the emissions of one signal.
struct SignalCount {
    // Counting starts here, so signals emitted before the counter was made are not included. The
    // lambda holds this object's address; the QObject member rules out copying it to another
    // place.
    template <class Signal> SignalCount(MeterModel& model, Signal signal) {
        QObject::connect(&model, signal, &context, [this] { ++count; });
    }
    QObject context; // disconnects when the counter goes
    int count = 0;
};

// A meter that has just seen 0 dB: bar and hold at the top, hold time running.
const MeterBallistics kFullScale{0.0f, 0.0f, 1.5};

class MeterModelTest : public testing::Test {
protected:
    MeterModel meters;
    SharedState shared;
    FXState fx;
};

TEST_F(MeterModelTest, ANewModelShowsIdleMetersAndAnswersIdlePastTheEnd) {
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(meters.outputMeter(i), kIdle) << i;
    // Four outputs exist, 0 to 3, so 4 is the first index past the end. The accessor answers with
    // an idle meter there instead of reading beyond the array.
    EXPECT_EQ(meters.outputMeter(4), kIdle);
    EXPECT_EQ(meters.outputMeter(1000), kIdle);
    EXPECT_TRUE(meters.sources().empty());
    EXPECT_EQ(meters.sourceMeter(0), kIdle);
    EXPECT_EQ(meters.fx()[0], kIdle);
    EXPECT_EQ(meters.fx()[1], kIdle);
}

TEST_F(MeterModelTest, ResizingToTheSameCountKeepsStateAndAnotherCountResets) {
    SignalCount changed(meters, &MeterModel::sourcesChanged);
    meters.resizeSources(3);
    ASSERT_EQ(meters.sources().size(), 6u);
    EXPECT_EQ(changed.count, 1);

    // Source 2, right side, is meter 2 * 2 + 1 = 5 in the flat list checked below.
    shared.sources[2].peak[1].raiseTo(1.0f);
    meters.update(shared, fx, 3, 0.033);
    ASSERT_EQ(meters.sourceMeter(5), kFullScale);
    // The update above also emitted sourcesChanged, so the count starts again before the resizes.
    changed.count = 0;

    meters.resizeSources(3);
    EXPECT_EQ(meters.sourceMeter(5), kFullScale);
    EXPECT_EQ(changed.count, 0);

    // A real change of count drops every old level, even those of sources that remain: all four
    // meters must be idle.
    meters.resizeSources(2);
    ASSERT_EQ(meters.sources().size(), 4u);
    for (const MeterBallistics& m : meters.sources())
        EXPECT_EQ(m, kIdle);
    EXPECT_EQ(changed.count, 1);

    meters.resizeSources(0);
    EXPECT_TRUE(meters.sources().empty());
}

TEST_F(MeterModelTest, AnUpdateTakesThePeakAndTheNextOneFallsAtTwentySixDBPerSecond) {
    shared.channelPeak[1].raiseTo(1.0f);
    meters.update(shared, fx, 0, 0.033);
    EXPECT_EQ(meters.outputMeter(1), kFullScale);
    EXPECT_EQ(shared.channelPeak[1].value(), 0.0f);
    // A silent channel is updated too: it sits at the -80 dB floor, with its full hold time.
    EXPECT_EQ(meters.outputMeter(0), (MeterBallistics{-80.0f, -80.0f, 1.5}));

    meters.update(shared, fx, 0, 0.033);
    // 26 dB per second for 0.033 s is a fall of 0.858 dB from 0 dB. The hold stays at the top
    // while its time runs down to 1.467 s.
    EXPECT_FLOAT_EQ(meters.outputMeter(1).displayDB, -0.858f);
    EXPECT_EQ(meters.outputMeter(1).holdDB, 0.0f);
    EXPECT_NEAR(meters.outputMeter(1).holdRemaining, 1.5 - 0.033, 1e-12);
}

TEST_F(MeterModelTest, EveryMeteredCellIsTakenIntoItsOwnMeter) {
    meters.resizeSources(2);
    // Four distinct levels, so a cell read into the wrong meter shows up; 0.1 is -20 dB and 1.0 is
    // 0 dB.
    const float cell[4] = {0.1f, 0.2f, 0.5f, 1.0f};
    for (int c = 0; c < 4; ++c)
        shared.channelPeak[c].raiseTo(cell[c]);
    shared.sources[0].peak[0].raiseTo(cell[0]);
    shared.sources[0].peak[1].raiseTo(cell[1]);
    shared.sources[1].peak[0].raiseTo(cell[2]);
    shared.sources[1].peak[1].raiseTo(cell[3]);
    fx.outputPeak[0].raiseTo(cell[3]);
    fx.outputPeak[1].raiseTo(cell[0]);

    meters.update(shared, fx, 2, 0.033);

    for (int c = 0; c < 4; ++c) {
        EXPECT_FLOAT_EQ(meters.outputMeter(c).displayDB, LevelMath::decibels(cell[c])) << c;
        EXPECT_FLOAT_EQ(meters.sourceMeter(c).displayDB, LevelMath::decibels(cell[c])) << c;
        EXPECT_EQ(shared.channelPeak[c].value(), 0.0f) << c;
    }
    EXPECT_FLOAT_EQ(meters.fx()[0].displayDB, 0.0f);
    EXPECT_FLOAT_EQ(meters.fx()[1].displayDB, -20.0f);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(shared.sources[i].peak[0].value(), 0.0f);
        EXPECT_EQ(shared.sources[i].peak[1].value(), 0.0f);
        EXPECT_EQ(fx.outputPeak[i].value(), 0.0f);
    }
}

TEST_F(MeterModelTest, AMismatchedSourceCountLeavesSourceMetersAndTheirCellsAlone) {
    meters.resizeSources(2);
    shared.sources[0].peak[0].raiseTo(0.5f);
    shared.sources[2].peak[0].raiseTo(0.5f);
    shared.channelPeak[0].raiseTo(0.5f);
    fx.outputPeak[0].raiseTo(0.5f);
    SignalCount output(meters, &MeterModel::outputChanged);
    SignalCount sources(meters, &MeterModel::sourcesChanged);
    SignalCount fxChanged(meters, &MeterModel::fxChanged);

    // None of these equals the two sources set above; 9 and -1 also lie outside the range of
    // slots. Outputs and effects must still be served on all four calls.
    for (int count : {1, 3, 9, -1})
        meters.update(shared, fx, count, 0.033);

    EXPECT_EQ(shared.sources[0].peak[0].value(), 0.5f);
    EXPECT_EQ(shared.sources[2].peak[0].value(), 0.5f);
    for (const MeterBallistics& m : meters.sources())
        EXPECT_EQ(m, kIdle);
    EXPECT_EQ(sources.count, 0);
    EXPECT_EQ(output.count, 4);
    EXPECT_EQ(fxChanged.count, 4);
    EXPECT_EQ(shared.channelPeak[0].value(), 0.0f);
    EXPECT_EQ(fx.outputPeak[0].value(), 0.0f);
}

TEST_F(MeterModelTest, EachUpdatePublishesEveryArrayOnceEvenWhenNothingMoved) {
    meters.resizeSources(1);
    SignalCount output(meters, &MeterModel::outputChanged);
    SignalCount sources(meters, &MeterModel::sourcesChanged);
    SignalCount fxChanged(meters, &MeterModel::fxChanged);

    meters.update(shared, fx, 1, 0.033);

    EXPECT_EQ(output.count, 1);
    EXPECT_EQ(sources.count, 1);
    EXPECT_EQ(fxChanged.count, 1);
}

TEST_F(MeterModelTest, EightSourcesUseEverySourceSlot) {
    meters.resizeSources(SharedState::kMaxSources);
    // The last cell of the last slot: 7 * 2 + 1 = 15.
    shared.sources[7].peak[1].raiseTo(1.0f);
    meters.update(shared, fx, SharedState::kMaxSources, 0.033);
    EXPECT_EQ(meters.sourceMeter(15), kFullScale);
    EXPECT_EQ(shared.sources[7].peak[1].value(), 0.0f);
}

} // namespace
} // namespace vessik
