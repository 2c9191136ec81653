#include "Snapshots/SnapshotRegistry.hpp"

namespace vessik::Snapshots {

std::vector<Snapshot>& registry() {
    static std::vector<Snapshot> snapshots;
    return snapshots;
}

Registration::Registration(std::vector<Snapshot> snapshots) {
    for (auto& s : snapshots)
        registry().push_back(std::move(s));
}

} // namespace vessik::Snapshots
