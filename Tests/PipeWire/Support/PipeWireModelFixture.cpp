/*
 * Runs the application model against the private server, each launch within a test reading the
 * same settings folder, so a later model finds what an earlier one saved. Teardown ends the model
 * while its world is still installed.
 */
#include "PipeWire/Support/PipeWireModelFixture.hpp"

#include <cstdlib>

namespace vessik::testing {

void PipeWireModelTest::SetUp() {
    PipeWireTest::SetUp();
    std::string pattern =
        (std::filesystem::temp_directory_path() / "vessik-pipewire-model-XXXXXX").string();
    ASSERT_TRUE(mkdtemp(pattern.data()));
    folder = pattern;
}

void PipeWireModelTest::TearDown() {
    if (model) model->onTerminate();
    model.reset();
    PipeWireTest::TearDown();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

AppModel& PipeWireModelTest::launch() {
    // The new model is built before the old one is destroyed, so reset `model` first when the two
    // must not overlap.
    model = std::make_unique<AppModel>(AppEnvironment{queue, scheduler},
                                       SettingsStore::inFolder(folder / "config"));
    model->onLaunch();
    queue.drain();
    return *model;
}

void PipeWireModelTest::advance(double seconds) {
    scheduler.advance(seconds, [&] { queue.drain(); });
    queue.drain();
}

void PipeWireModelTest::rescan() {
    model->refreshDevices();
    model->restartEngine();
    queue.drain();
}

} // namespace vessik::testing
