/*
 * Gives each test an AppModel over a simulated device world and turns settings writes into
 * something countable. A write is noticed because the settings file exists; takeSave() moves it
 * aside so that the next one shows again, and advance() adds these up. launch() builds a model
 * only when there is none, so a test may call makeModel() first and prepare it.
 */
#include "App/Support/ModelFixture.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace vessik::testing {

namespace fs = std::filesystem;

ModelFixture::ModelFixture() {
    std::string pattern = (fs::temp_directory_path() / "vessik-model-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "no temporary folder";
    root = pattern;
    folder = root / "config";
}

ModelFixture::~ModelFixture() {
    // The model reaches the world while it goes; drop it first.
    model.reset();
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

AudioObjectID ModelFixture::addInterface(const std::string& name, int inputs, int outputs) {
    std::vector<float> volumes(static_cast<std::size_t>(outputs), 0.5f);
    return world.add(TestDevice(name, inputs, outputs).volumes(volumes));
}

AppModel& ModelFixture::makeModel() {
    // The visibility callback captures this fixture, so the model must not outlive it. On a second
    // call the new model is constructed before the old one is destroyed.
    model = std::make_unique<AppModel>(
        AppEnvironment{world.queue, scheduler, [this] { return visible; }},
        SettingsStore::inFolder(folder));
    return *model;
}

AppModel& ModelFixture::launch() {
    if (!model) makeModel();
    model->onLaunch();
    world.drain();
    return *model;
}

bool ModelFixture::takeSave() {
    if (!fs::exists(settingsFile())) return false;
    // The rename replaces an earlier saved copy, so lastSave() sees just the newest.
    fs::rename(settingsFile(), lastSavePath());
    return true;
}

Json ModelFixture::lastSave() const {
    std::ifstream in(lastSavePath(), std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return Json::parse(text);
}

int ModelFixture::advance(double seconds) {
    int saves = 0;
    scheduler.advance(seconds, [&] {
        world.drain();
        if (takeSave()) ++saves;
    });
    // Catches work queued outside a timer, even when none fell due.
    world.drain();
    if (takeSave()) ++saves;
    return saves;
}

PersistedSettings ModelFixture::readSettings() const {
    return SettingsStore::inFolder(folder).load();
}

Json ModelFixture::readSettingsJson() const {
    std::ifstream in(settingsFile(), std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return Json::parse(text);
}

void ModelFixture::writeSettings(const PersistedSettings& settings) const {
    SettingsStore::inFolder(folder).save(settings);
}

} // namespace vessik::testing
