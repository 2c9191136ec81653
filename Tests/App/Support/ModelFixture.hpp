#pragma once

// A model on a small device world of its own: a manual clock, the world's manual main queue,
// a settings folder in the temporary directory and a switch for the application's
// visibility. Time moves only through advance(), which drains the main queue after every
// timer and counts the settings files written on the way.

#include "App/AppModel.hpp"
#include "Audio/Support/TestWorld.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace vessik {

inline void PrintTo(const AppModel::Readiness& r, std::ostream* os) {
    static const char* const names[] = {"ready", "noLoopbackDevice", "noOutputDevice",
                                        "engineFailed"};
    *os << names[static_cast<int>(r.kind)];
    if (!r.message.empty()) *os << "(\"" << r.message << "\")";
}

} // namespace vessik

namespace vessik::testing {

class ModelFixture : public ::testing::Test {
public:
    ModelFixture();
    ~ModelFixture() override;

    // Devices of the usual world: a four-output interface with claimable volumes.
    AudioObjectID addInterface(const std::string& name, int inputs = 2, int outputs = 4);

    AppModel& makeModel();
    // makeModel(), onLaunch(), then the main queue drained.
    AppModel& launch();

    // Moves the clock, draining the queue after every timer; returns how many times the
    // settings file was written (each write is noticed and the file removed).
    int advance(double seconds);
    // The same for work already done: true when the file was written. The written file is
    // moved to lastSavePath(), so the next write is noticed too.
    bool takeSave();
    std::filesystem::path lastSavePath() const { return root / "last-save.json"; }
    Json lastSave() const;

    std::filesystem::path settingsFile() const { return folder / "settings.json"; }
    bool settingsFileExists() const { return std::filesystem::exists(settingsFile()); }
    // The file as the store reads it; the file stays.
    PersistedSettings readSettings() const;
    Json readSettingsJson() const;
    void writeSettings(const PersistedSettings& settings) const;

    std::size_t starts() { return world->callCount(AudioCall::startDevice); }
    std::uint64_t rackVersion() { return model->engine().fx.version(); }

    TestWorld world;
    ManualScheduler scheduler;
    bool visible = true;
    std::filesystem::path root;   // removed at the end
    std::filesystem::path folder; // the settings folder, made by the store
    std::unique_ptr<AppModel> model;
};

} // namespace vessik::testing
