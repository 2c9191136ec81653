// The settings file's decoder on arbitrary bytes. What a load yields must already be
// normalised (normalising again changes nothing) and must survive a save and a reload
// unchanged; anything else, or a crash, is a fault.

#include "App/Settings.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

[[noreturn]] void fail(const char* what, const vessik::PersistedSettings& settings) {
    std::fprintf(stderr, "settings decoder: %s\n%s\n", what, vessik::toJson(settings).dump(2).c_str());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vessik;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::string failure;
    const std::optional<PersistedSettings> loaded = decodeSettingsFile(bytes, &failure);
    if (!loaded) {
        // A file that does not decode gives the defaults, which is fine; the log says why.
        if (failure.empty()) fail("a file failed to decode without a reason", PersistedSettings{});
        return 0;
    }
    const PersistedSettings& settings = *loaded;

    if (!(settings.normalized() == settings)) fail("a loaded record changes when normalised again", settings);

    // The legacy reverb is read, never written back.
    PersistedSettings expected = settings;
    expected.fx.reset();
    PersistedSettings reread;
    try {
        fromJson(Json::parse(encodeSettingsFile(settings)), reread);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "settings decoder: %s\n", e.what());
        fail("a saved record does not read back", settings);
    }
    if (!(reread == expected)) fail("a saved record reads back different", settings);
    return 0;
}
