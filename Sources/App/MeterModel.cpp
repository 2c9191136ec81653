/*
 * Each update drains the peak cells into three groups of meters, outputs, sources and effects, and
 * emits a group's signal only after all its meters have moved. The source group is sized
 * separately: until resizeSources has been given the same count that update receives, that group
 * and its signal are skipped. The indexed getters return copies, so a caller's meter is unaffected
 * by later ticks.
 */
#include "App/MeterModel.hpp"

#include <algorithm>

namespace vessik {

MeterModel::MeterModel(QObject* parent) : QObject(parent) {}

void MeterModel::resizeSources(int count) {
    const std::size_t size = 2 * static_cast<std::size_t>(std::max(count, 0));
    if (sources_.size() == size) return;
    // Every source meter restarts idle, even for sources that remain: going from 2 to 3 replaces 4
    // meters with 6 fresh ones.
    sources_.assign(size, MeterBallistics{});
    Q_EMIT sourcesChanged();
}

void MeterModel::update(SharedState& shared, FXState& fxState, int sourceCount, double delta) {
    for (std::size_t c = 0; c < output_.size(); ++c)
        output_[c].update(shared.channelPeak[c].take(), delta);
    Q_EMIT outputChanged();

    // A count beyond the engine's slots has no cells to take from, so it never matches.
    if (sourceCount >= 0 && sourceCount <= SharedState::kMaxSources &&
        sources_.size() == 2 * static_cast<std::size_t>(sourceCount)) {
        for (std::size_t i = 0; i < static_cast<std::size_t>(sourceCount); ++i) {
            SourceState& source = shared.sources[i];
            sources_[2 * i].update(source.peak[0].take(), delta);
            sources_[2 * i + 1].update(source.peak[1].take(), delta);
        }
        Q_EMIT sourcesChanged();
    }

    for (std::size_t c = 0; c < fx_.size(); ++c)
        fx_[c].update(fxState.outputPeak[c].take(), delta);
    Q_EMIT fxChanged();
}

MeterBallistics MeterModel::outputMeter(std::size_t index) const noexcept {
    return index < output_.size() ? output_[index] : MeterBallistics{};
}

MeterBallistics MeterModel::sourceMeter(std::size_t index) const noexcept {
    return index < sources_.size() ? sources_[index] : MeterBallistics{};
}

} // namespace vessik
