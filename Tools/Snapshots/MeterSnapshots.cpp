// Snapshots of the bar meters, the scale, the CLIP lamp and the effects ladders.

#include "App/MeterModel.hpp"
#include "Audio/FXChain.hpp"
#include "Audio/SharedState.hpp"
#include "Snapshots/SnapshotRegistry.hpp"
#include "UI/Controls/MeterViews.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace vessik {
namespace {

constexpr double kTick = 1.0 / 30;

// A view holding its own meter model, driven through the engine's peak cells.
class MeterBench : public QWidget {
public:
    MeterModel meters;

    explicit MeterBench(int sourceCount = 0) : sources_(sourceCount) {
        meters.resizeSources(sourceCount);
    }

    void source(int index, int channel, float barDB, float holdDB) {
        targets_.push_back({&shared_.sources[index].peak[channel], barDB, holdDB});
    }
    void output(int channel, float barDB, float holdDB) {
        targets_.push_back({&shared_.channelPeak[channel], barDB, holdDB});
    }
    void fx(int channel, float db) { targets_.push_back({&fx_.outputPeak[channel], db, db}); }

    // Brings every meter set above to a bar at its level under a hold at its own: a peak at
    // the hold level, then the bar's level until the bar has fallen to it, well inside the
    // hold time.
    void settle() {
        float gap = 0;
        for (const Target& t : targets_) {
            t.cell->raiseTo(LevelMath::gain(t.holdDB));
            gap = std::max(gap, t.holdDB - t.barDB);
        }
        meters.update(shared_, fx_, sources_, kTick);
        const int falls = static_cast<int>(std::ceil(gap / (26 * kTick))) + 1;
        for (int i = 0; i < falls; ++i) {
            for (const Target& t : targets_)
                t.cell->raiseTo(LevelMath::gain(t.barDB));
            meters.update(shared_, fx_, sources_, kTick);
        }
    }

private:
    struct Target {
        AtomicFloat* cell;
        float barDB, holdDB;
    };
    SharedState shared_;
    FXState fx_;
    int sources_;
    std::vector<Target> targets_;
};

// Mono and stereo pairs at -20, -3 and +2 dB, each with its hold a little above the bar.
std::unique_ptr<QWidget> sourcePairs(bool isPassing) {
    auto bench = std::make_unique<MeterBench>(6);
    const float levels[] = {-20.0f, -3.0f, 2.0f};
    double x = 12;
    for (int i = 0; i < 6; ++i) {
        const bool stereo = i >= 3;
        const float db = levels[i % 3];
        bench->source(i, 0, db, db + 3);
        if (stereo) bench->source(i, 1, db - 4, db + 1);
    }
    bench->settle();
    for (int i = 0; i < 6; ++i) {
        const bool stereo = i >= 3;
        auto* pair = new SourceMeterPair(bench->meters, i, stereo, isPassing, 148, bench.get());
        pair->move(static_cast<int>(x), 12);
        x += SourceMeterPair::widthFor(stereo) + 14;
    }
    return bench;
}

std::unique_ptr<QWidget> outputPairs() {
    auto bench = std::make_unique<MeterBench>();
    bench->output(0, -24.0f, -18.0f);
    bench->output(1, -14.0f, -9.0f);
    bench->output(2, -2.0f, 0.5f);
    bench->output(3, 4.0f, 6.0f);
    bench->settle();
    for (int pair = 0; pair < 2; ++pair) {
        auto* view = new OutputMeterPair(bench->meters, pair, 148, bench.get());
        view->move(12 + pair * 64, 12);
    }
    return bench;
}

std::unique_ptr<QWidget> clipLamps() {
    auto bench = std::make_unique<MeterBench>();
    bench->output(0, -8.0f, -0.11f);
    bench->output(3, -3.0f, -0.1f);
    bench->settle();
    for (int pair = 0; pair < 2; ++pair) {
        auto* lamp = new ClipIndicator(bench->meters, pair, bench.get());
        lamp->setGeometry(12 + pair * 76, 12, 64, static_cast<int>(ClipIndicator::height));
    }
    return bench;
}

// The power section's, the output meter's and the rack header's ladders.
std::unique_ptr<QWidget> ladders() {
    auto bench = std::make_unique<MeterBench>();
    bench->fx(0, -12.0f);
    bench->fx(1, -20.0f);
    bench->settle();
    auto* power = new FXLadder(bench->meters, {0}, 8, 8, bench.get());
    power->move(12, 12);
    auto* output = new FXLadder(bench->meters, {0, 1}, 10, 5, bench.get());
    output->move(36, 12);
    auto* header = new FXLadder(bench->meters, {0, 1}, 6, 4, bench.get());
    header->move(64, 12);
    return bench;
}

const Snapshots::Registration registration{{
    {"meters-source-passing", {174, 172}, [] { return sourcePairs(true); }},
    {"meters-source-blocked", {174, 172}, [] { return sourcePairs(false); }},
    {"meters-output", {134, 172}, [] { return outputPairs(); }},
    {"meters-clip", {164, 40}, [] { return clipLamps(); }},
    {"meters-fx-ladders", {88, 64}, [] { return ladders(); }},
}};

} // namespace
} // namespace vessik
