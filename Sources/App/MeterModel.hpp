#pragma once

#include "Audio/FXChain.hpp"
#include "Audio/LevelMath.hpp"
#include "Audio/SharedState.hpp"

#include <QObject>
#include <array>
#include <cstddef>
#include <vector>

namespace vessik {

// The meters the views draw: the engine's max-hold peak cells turned into ballistics on every
// display tick. Main thread only; the peak cells are taken by atomic exchange, never locked.
class MeterModel : public QObject {
    Q_OBJECT

public:
    explicit MeterModel(QObject* parent = nullptr);

    // Pair 0 left, pair 0 right, pair 1 left, pair 1 right.
    const std::array<MeterBallistics, 4>& output() const noexcept { return output_; }
    // Source i's left at 2i, right at 2i + 1.
    const std::vector<MeterBallistics>& sources() const noexcept { return sources_; }
    // The effects return, left and right.
    const std::array<MeterBallistics, 2>& fx() const noexcept { return fx_; }

    // Two idle meters per source, unless the size already fits (then they keep their state).
    void resizeSources(int count);

    // Takes every peak cell it meters and advances the ballistics by `delta` seconds. The
    // source meters move only while they match `sourceCount`; otherwise their cells keep
    // their peaks for a later tick.
    void update(SharedState& shared, FXState& fxState, int sourceCount, double delta);

    // An idle meter for an index past the end.
    MeterBallistics outputMeter(std::size_t index) const noexcept;
    MeterBallistics sourceMeter(std::size_t index) const noexcept;

Q_SIGNALS:
    void outputChanged();
    void sourcesChanged();
    void fxChanged();

private:
    std::array<MeterBallistics, 4> output_{};
    std::vector<MeterBallistics> sources_;
    std::array<MeterBallistics, 2> fx_{};
};

} // namespace vessik
