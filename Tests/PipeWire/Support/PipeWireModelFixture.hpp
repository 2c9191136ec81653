#pragma once

// The application model on the private server: the world of PipeWireTest, a manual clock and
// a settings folder of its own in the temporary directory.

#include "App/AppModel.hpp"
#include "PipeWire/Support/PipeWireFixture.hpp"

#include <filesystem>
#include <memory>

namespace vessik::testing {

class PipeWireModelTest : public PipeWireTest {
protected:
    ManualScheduler scheduler;
    std::filesystem::path folder;
    std::unique_ptr<AppModel> model;

    void SetUp() override;
    void TearDown() override;
    // A model on the world, launched, its queue drained.
    AppModel& launch();
    // Moves the clock, draining the queue after every timer.
    void advance(double seconds);
    // What the card's Rescan does.
    void rescan();
};

} // namespace vessik::testing
