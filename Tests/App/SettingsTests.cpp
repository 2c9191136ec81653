/*
 * Checks how the settings record travels between memory and settings.json, and where that file may
 * live. Most tests plant a file in a temporary folder, load it through a SettingsStore while
 * stderr is captured, and compare the record, the log and the folder's contents with what is
 * expected. Files that decode are normalised silently, files that do not decode are copied aside,
 * and places that cannot be read are left alone; the last two give the defaults. Later tests cover
 * saving, the choice of configuration folder and the access rights of folders, partly through
 * changed environment variables.
 */
#include "App/Settings.hpp"
#include "App/Support/Files.hpp"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <limits>
#include <optional>
#include <pwd.h>
#include <sstream>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vessik {

// Failures print the record as the file would hold it.
void PrintTo(const PersistedSettings& s, std::ostream* os) {
    *os << toJson(s).dump(2);
}

namespace {

namespace fs = std::filesystem;
using vessik::testing::entries;
using vessik::testing::readText;
using vessik::testing::whyNoFileForAnotherUser;

// Only the start of the message: the undecodable cases add the place of the error in parentheses
// and the end of the line.
const std::string kDecodeFailure =
    "[vessik] settings file could not be decoded; falling back to defaults";

// Rack ids are fresh on every load; compare everything else.
PersistedSettings withoutIds(PersistedSettings s) {
    // Gives every device the same id, so that two records differ only in their other fields. The
    // record is taken by value, so the caller's ids stay as they are.
    for (FXDeviceSettings& d : s.fxChain)
        d.id = UUID{};
    return s;
}

// Gives each test a fresh folder of its own and removes it with everything in it afterwards, so
// files left by one test cannot reach another.
class SettingsFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X in place, which is why the pattern is a modifiable string and
        // is read back only after the call succeeded.
        std::string pattern = (fs::temp_directory_path() / "vessik-settings-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
    }
    void TearDown() override { fs::remove_all(folder); }

    void writeSettings(const std::string& text) {
        // Binary mode keeps the bytes exactly as given, and the temporary stream closes at the end
        // of the statement, so the whole text is in the file before a load starts.
        std::ofstream(folder / "settings.json", std::ios::binary) << text;
    }

    // Loads `text` through a store in the test folder; `log` gets what was logged.
    PersistedSettings loadText(const std::string& text, std::string& log) {
        writeSettings(text);
        // The store is made before the capture begins, so the log holds only what load() itself
        // printed.
        const SettingsStore store = SettingsStore::inFolder(folder);
        ::testing::internal::CaptureStderr();
        PersistedSettings loaded = store.load();
        // Replaces what the string held before: after two loads it has the log of the second one
        // only.
        log = ::testing::internal::GetCapturedStderr();
        return loaded;
    }

    std::vector<fs::path> unreadableCopies() const {
        std::vector<fs::path> copies;
        for (const auto& e : fs::directory_iterator(folder))
            if (e.path().filename().string().starts_with("settings.json.unreadable-"))
                copies.push_back(e.path());
        // A directory is iterated in no set order; sorting lets two listings be compared directly.
        std::sort(copies.begin(), copies.end());
        return copies;
    }

    fs::path folder;
};

// Loading files that decode: each case turns the defaults record into the expected one.

struct LoadCase {
    const char* name;
    const char* json;
    // Edits a default record in place, so a case states only what its file changes. Whatever it
    // leaves alone is still compared, and must come out as the default.
    std::function<void(PersistedSettings&)> expect;
};

FXDeviceSettings device(FXDeviceKind kind) {
    return FXDeviceSettings(kind);
}

// The names become test names, so each must be unique and made of letters, digits or underscores.
const LoadCase kLoadCases[] = {
    {"EmptyObject", "{}", [](PersistedSettings&) {}},
    {"NullKeysAreMissingKeys",
     R"({"version":null,"selectedOutputUID":null,"pairs":null,"sources":null,"fxChain":null,
         "spectrum":null,"safetyMute":null,"borrowedVolumes":null,"fx":null})",
     [](PersistedSettings&) {}},
    {"ThreePairsKeepTheFirstTwo", R"({"pairs":[{"gainDB":12},{"muted":true},{"gainDB":-3}]})",
     [](PersistedSettings& s) {
         // The gain's upper limit is 6 dB, so 12 becomes 6. The third pair is dropped without an
         // error.
         s.pairs[0].gainDB = 6.0f;
         s.pairs[1].muted = true;
         s.pairs[1].toSpectrum = true; // a decoded pair without the key feeds the analyser
     }},
    {"OnePairThenTheSecondDefaultPair", R"({"pairs":[{"fxSend":0.5,"toSpectrum":false}]})",
     [](PersistedSettings& s) {
         // Keys absent from the pair keep their defaults, and the pair missing from the list is
         // the default second one, not a copy of the first.
         s.pairs[0].fxSend = 0.5f;
         s.pairs[0].toSpectrum = false;
     }},
    {"NoPairsGiveBothDefaultPairs", R"({"pairs":[]})", [](PersistedSettings&) {}},
    {"PairValuesAreClampedAndNonFiniteOnesTakeTheirDefault",
     R"({"pairs":[{"gainDB":-200,"fxSend":1.5,"fxReturn":-1,"fxDry":2},
                  {"gainDB":1e39,"fxSend":-1e39,"fxReturn":1e39,"fxDry":-1e39}]})",
     [](PersistedSettings& s) {
         // In order: gain, muted, send, return, to spectrum, dry. The gain goes from -200 to -80,
         // the send from 1.5 to 1, the return from -1 to 0 and the dry level from 2 to 1.
         s.pairs[0] = {-80.0f, false, 1.0f, 0.0f, true, 1.0f};
         // 1e39 is beyond the largest float, about 3.4e38, and so becomes infinite. Such a value
         // takes the field's default, not the nearest limit: the gain is 0 rather than 6, and a
         // return of -1e39 would likewise be 1.
         s.pairs[1] = {0.0f, false, 0.0f, 1.0f, true, 1.0f};
     }},
    {"SourceValuesAreClamped",
     R"({"sources":{"system":{"gainDB":-200,"pan":3,"fxSend":1.5,"muted":true},
                    "IF#2":{"gainDB":1e39,"pan":-1e39,"fxSend":-0.5}}})",
     [](PersistedSettings& s) {
         // In order: gain, pan, muted, the two sends, effect send. A finite pan of 3 is brought to
         // its limit of 1, while the infinite pan of the next source goes back to the centre.
         s.sources["system"] = {-80.0f, 1.0f, true, {true, true}, 1.0f};
         s.sources["IF#2"] = {0.0f, 0.0f, false, {true, true}, 0.0f};
     }},
    {"SendListsBecomeExactlyTwoFlags",
     R"({"sources":{"one":{"sends":[false]},"none":{"sends":[]},"three":{"sends":[true,false,false]},
                    "two":{"sends":[false,false]},"missing":{}}})",
     [](PersistedSettings& s) {
         // A flag the list does not give is filled in as true, so one false still leaves the
         // second send on. Flags after the second are ignored.
         s.sources["one"].sends = {false, true};
         s.sources["none"].sends = {true, true};
         s.sources["three"].sends = {true, false};
         s.sources["two"].sends = {false, false};
         s.sources["missing"].sends = {true, true};
     }},
    {"SixRackDevicesKeepTheFirstFour",
     R"({"fxChain":[{"kind":"analyzer"},{"kind":"delay"},{"kind":"eq"},{"kind":"reverb"},
                    {"kind":"delay"},{"kind":"eq"}]})",
     [](PersistedSettings& s) {
         // The first four in file order survive, whatever their kinds; the same kind may occur
         // more than once in a file.
         s.fxChain = {device(FXDeviceKind::analyzer), device(FXDeviceKind::delay),
                      device(FXDeviceKind::eq), device(FXDeviceKind::reverb)};
     }},
    {"AnEmptyRackStaysEmpty", R"({"fxChain":[]})", [](PersistedSettings& s) { s.fxChain.clear(); }},
    {"RackParametersAreBroughtIntoRange",
     R"({"fxChain":[{"kind":"delay","enabled":false,"editPage":"gate","expanded":false,
                     "delay":{"timeMs":3,"feedback":1.2,"pan":-3,"dampHz":50000,"level":2,
                              "pingPong":false},
                     "reverb":{"decaySeconds":1000},"eq":{"outputDB":100}}]})",
     [](PersistedSettings& s) {
         FXDeviceSettings d(FXDeviceKind::delay);
         d.enabled = false;
         d.editPage = FXEditPage::gate;
         d.expanded = false;
         // In order: time, feedback, ping-pong, damping, level, pan. 3 ms becomes 5, feedback 1.2
         // becomes 0.95, 50000 Hz becomes 18000, level 2 becomes 1 and pan -3 becomes -1.
         d.delay = {5.0f, 0.95f, false, 18000.0f, 1.0f, -1.0f};
         d.reverb.decaySeconds = 1000.0f;
         // The expected reverb and EQ come from normalized() itself, so their limits are not
         // repeated here. TheRackClampIsRealForTheFixtureAbove makes sure that the call does
         // change these values.
         d.reverb = d.reverb.normalized();
         d.eq.outputDB = 100.0f;
         d.eq.preset = EQPreset::custom; // what an EQ record without "preset" reads as
         d.eq = d.eq.normalized();
         s.fxChain = {d};
     }},
    {"LegacyReverbBecomesTheOneRackDevice", R"({"fx":{"decaySeconds":1000,"algorithm":1}})",
     [](PersistedSettings& s) {
         FXParameters legacy;
         legacy.decaySeconds = 1000.0f;
         legacy.algorithm = ReverbAlgorithm::room;
         // The legacy record stays in fx as it was read, with its 1000 seconds; only the copy that
         // goes into the rack is normalised.
         s.fx = legacy;
         FXDeviceSettings d(FXDeviceKind::reverb);
         d.reverb = legacy.normalized();
         s.fxChain = {d};
     }},
    {"TheRackWinsOverTheLegacyKeyEvenOfTheWrongType",
     R"({"fxChain":[{"kind":"eq"}],"fx":"not a reverb"})",
     [](PersistedSettings& s) { s.fxChain = {device(FXDeviceKind::eq)}; }},
    {"UnknownKeysAreIgnored",
     R"({"colour":"red","pairs":[{"loud":true}],"sources":{"system":{"extra":[1,2]}},
         "fxChain":[{"kind":"delay","wobble":1}]})",
     [](PersistedSettings& s) {
         // A source with nothing but unknown keys still gets an entry, filled with defaults.
         s.sources["system"] = SourceSettings{};
         s.fxChain = {device(FXDeviceKind::delay)};
     }},
    {"PlainValuesAreCopied",
     R"({"version":7,"selectedOutputUID":"IF-UID","safetyMute":false,
         "borrowedVolumes":{"IF-UID#1":0.42,"IF-UID#3":1}})",
     [](PersistedSettings& s) {
         s.version = 7;
         s.selectedOutputUID = "IF-UID";
         s.safetyMute = false;
         s.borrowedVolumes = {{"IF-UID#1", 0.42f}, {"IF-UID#3", 1.0f}};
     }},
    {"BorrowedVolumesThatCannotBeGivenBackAreLeftOut",
     R"({"borrowedVolumes":{"IF#1":null,"IF#2":1e39,"IF#3":0.5}})",
     [](PersistedSettings& s) {
         // A volume has no sensible default to fall back on, so a null or infinite one loses its
         // whole entry instead of being replaced.
         s.borrowedVolumes = {{"IF#3", 0.5f}};
     }},
    {"BorrowedVolumesAreScalarVolumes",
     R"({"borrowedVolumes":{"IF#1":1000,"IF#2":1e30,"IF#3":-3,"IF#4":0.25,"IF#5":-1e39}})",
     [](PersistedSettings& s) {
         // 1e30 is still a finite float and is clamped to 1, but -1e39 is not, so IF#5 is left out
         // rather than set to 0.
         s.borrowedVolumes = {{"IF#1", 1.0f}, {"IF#2", 1.0f}, {"IF#3", 0.0f}, {"IF#4", 0.25f}};
     }},
    {"BorrowedMutesKeepOnlyTheChannelsToMuteAgain",
     R"({"borrowedMutes":{"IF#1":true,"IF#2":false,"IF#3":null}})",
     [](PersistedSettings& s) { s.borrowedMutes = {"IF#1"}; }},
    {"SpectrumIsNormalised", R"({"spectrum":{"fftSize":3000,"bandCount":500,"style":"line"}})",
     [](PersistedSettings& s) {
         // 3000 goes up to 4096, although 2048 is nearer by difference; 500 bands are cut to 160.
         s.spectrum.fftSize = 4096;
         s.spectrum.bandCount = 160;
         s.spectrum.style = SpectrumStyle::line;
     }},
    {"IntegersBeyondTheirRangeSaturateThenClamp",
     R"({"version":9223372036854775808.0,
         "spectrum":{"fftSize":-3000000000,"bandCount":18446744073709551615},
         "fxChain":[{"kind":"reverb","reverb":{"tapCount":3000000000}}]})",
     [](PersistedSettings& s) {
         // The file's number is 2 to the power of 63, one more than this maximum. The band count
         // and the tap count are likewise too large and end at their limits of 160 and 16. No FFT
         // size is set here, so -3000000000 must end at the default one.
         s.version = std::numeric_limits<std::int64_t>::max();
         s.spectrum.bandCount = 160;
         FXDeviceSettings reverb = device(FXDeviceKind::reverb);
         reverb.reverb.tapCount = 16;
         s.fxChain = {reverb};
     }},
};

class SettingsLoadTest : public SettingsFileTest, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(SettingsLoadTest, LoadsTheNormalisedRecordSilently) {
    std::string log;
    const PersistedSettings loaded = loadText(GetParam().json, log);

    PersistedSettings expected;
    GetParam().expect(expected);
    // Ids are taken out on both sides, because the expected devices were made separately from the
    // loaded ones.
    EXPECT_EQ(withoutIds(loaded), withoutIds(expected));
    // Holds for every case, whether the file lists no pair, one, two or three.
    EXPECT_EQ(loaded.pairs.size(), 2u);
    EXPECT_EQ(log, "");
    // A file that decodes is never copied aside, even when values in it had to be clamped or
    // dropped.
    EXPECT_TRUE(unreadableCopies().empty());
}

INSTANTIATE_TEST_SUITE_P(Files, SettingsLoadTest, ::testing::ValuesIn(kLoadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsFileTest, TheRackClampIsRealForTheFixtureAbove) {
    // Guards the fixture: a normalisation that changed nothing would prove nothing.
    FXParameters p;
    p.decaySeconds = 1000.0f;
    EXPECT_NE(p.normalized().decaySeconds, 1000.0f);
    EQParameters eq;
    eq.outputDB = 100.0f;
    EXPECT_NE(eq.normalized().outputDB, 100.0f);
}

TEST_F(SettingsFileTest, EveryLoadMakesFreshRackIds) {
    std::string log;
    // An empty legacy object is enough to create a rack of one reverb, whose id cannot come from
    // the file. The ids must therefore differ between the two loads.
    const auto first = loadText(R"({"fx":{}})", log);
    const auto second = loadText(R"({"fx":{}})", log);
    ASSERT_EQ(first.fxChain.size(), 1u);
    ASSERT_EQ(second.fxChain.size(), 1u);
    EXPECT_NE(first.fxChain[0].id, second.fxChain[0].id);
    EXPECT_NE(first.fxChain[0].id, UUID{});
}

TEST_F(SettingsFileTest, NoFileGivesTheDefaultsSilentlyAndTheFirstSaveCreatesIt) {
    const fs::path nested = folder / "a" / "b";
    const SettingsStore store = SettingsStore::inFolder(nested);
    // The store creates its folder, with missing parents, as soon as it is made; the file itself
    // appears only with the first save, and loading does not create it.
    EXPECT_TRUE(fs::is_directory(nested));
    EXPECT_EQ(store.url(), nested / "settings.json");

    ::testing::internal::CaptureStderr();
    const PersistedSettings loaded = store.load();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(withoutIds(loaded), withoutIds(PersistedSettings{}));
    EXPECT_FALSE(fs::exists(store.url()));

    store.save(loaded);
    EXPECT_TRUE(fs::is_regular_file(store.url()));
}

// Things at the file's place that are not a settings file to read: each is left as it is,
// logged with its place, and never blocks or fills the memory.
struct UnreadableCase {
    const char* name;
    // Puts the obstacle at the very path the store will open, so it needs the store's folder to
    // exist already.
    std::function<void(const fs::path& file)> plant;
    const char* reason;
};

// Opening a FIFO for reading normally waits for a writer, and /dev/zero has no end. A load that
// did not look at the kind of file first would hang or keep on reading here.
const UnreadableCase kUnreadable[] = {
    {"AFolder", [](const fs::path& file) { fs::create_directory(file); }, "Is a directory"},
    {"AFifo", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); },
     "not a regular file"},
    {"ALinkToAnEndlessDevice", [](const fs::path& file) { fs::create_symlink("/dev/zero", file); },
     "not a regular file"},
    {"AFileAbove64MB",
     [](const fs::path& file) {
         // The file is made one byte longer than 64 * 1024 * 1024 = 67108864, the smallest size
         // above the bound.
         std::ofstream(file) << "{}";
         fs::resize_file(file, 64 * 1024 * 1024 + 1); // sparse: costs no disk
     },
     "larger than 64 MB"},
};

class SettingsUnreadableTest : public SettingsFileTest,
                               public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(SettingsUnreadableTest, GivesTheDefaultsAndSaysWhereItIs) {
    const SettingsStore store = SettingsStore::inFolder(folder);
    GetParam().plant(store.url());
    ::testing::internal::CaptureStderr();
    const SettingsStore::LoadResult loaded = store.loadResult();
    // Compares the whole output, so a second line or a message about a kept copy would fail as
    // well.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[vessik] settings file could not be read; falling back to defaults and leaving "
              "the file as it is: " +
                  std::string(GetParam().reason) + " (" + store.url().string() + ")\n");
    // This flag sets a file that could not be read apart from a missing one, which gives the same
    // default settings.
    EXPECT_TRUE(loaded.unreadable);
    EXPECT_EQ(withoutIds(loaded.settings), withoutIds(PersistedSettings{}));
    // No copy is put aside here, unlike for a file that was read but did not decode.
    EXPECT_EQ(entries(folder), std::vector<std::string>{"settings.json"});
}

INSTANTIATE_TEST_SUITE_P(Places, SettingsUnreadableTest, ::testing::ValuesIn(kUnreadable),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsFileTest, AFileThatGrowsPastTheBoundWhileItIsReadIsLeftAsItIs) {
    // A smaller bound than the usual 64 MB keeps the 50 possible attempts cheap, yet leaves a read
    // long enough for the writer to meet.
    constexpr std::size_t bound = 8 * 1024 * 1024;
    SettingsStore store = SettingsStore::inFolder(folder);
    store.setMaximumFileBytes(bound);
    // Settings that decode, padded with blanks up to the bound: fit to read as it stands.
    std::string text = R"({"safetyMute":false})";
    // Blanks after the closing brace are valid JSON, so the file decodes at exactly the bound,
    // 8388608 bytes.
    text.resize(bound, ' ');

    // A writer waits for the load's first read, then makes the file four times the bound, with
    // a letter right after the bound so that reading it all would not decode. When the read
    // had already ended by then, the file was read as it stood, and the case is tried again.
    for (int attempt = 0; attempt < 50; ++attempt) {
        // Opening the file for writing empties it first, which undoes the growth of an earlier
        // attempt.
        writeSettings(text);
        // Non-blocking, so that the writer's loop gets control back between tries and can look at
        // its deadline.
        const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        ASSERT_GE(watch, 0);
        // The watch must be in place before the load starts, or the first read could go unnoticed.
        // It reports reads only, so the write above does not set the writer off.
        ASSERT_GE(::inotify_add_watch(watch, store.url().c_str(), IN_ACCESS), 0);
        std::thread writer([&] {
            // Spins rather than sleeps: the read it must meet lasts milliseconds.
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            // Room for one event with the longest possible file name; a smaller buffer could make
            // the read fail.
            char event[sizeof(inotify_event) + NAME_MAX + 1];
            while (::read(watch, event, sizeof event) <= 0)
                if (std::chrono::steady_clock::now() > end) return;
            // Opened without truncation: the load must go on finding the original bytes up to the
            // bound.
            const int fd = ::open(store.url().c_str(), O_WRONLY | O_CLOEXEC);
            if (fd < 0) return;
            // Offsets count from 0, so the byte at the bound is the first one too many. The
            // truncate then extends the file to 32 MB, and the gap reads as zeros.
            if (::pwrite(fd, "x", 1, static_cast<off_t>(bound)) != 1 ||
                ::ftruncate(fd, static_cast<off_t>(4 * bound)) != 0)
                ADD_FAILURE() << "the file did not grow";
            ::close(fd);
        });
        ::testing::internal::CaptureStderr();
        const SettingsStore::LoadResult loaded = store.loadResult();
        const std::string log = ::testing::internal::GetCapturedStderr();
        // Joined before anything can leave this round: destroying a thread that is still joinable
        // ends the program, and the writer uses the watch until it returns.
        writer.join();
        ::close(watch);
        // The signs that the load missed the growth: nothing logged and safetyMute false, as only
        // the file says, since the default is true. Any other outcome goes to the checks below.
        if (!loaded.unreadable && log.empty() && !loaded.settings.safetyMute) continue;

        EXPECT_EQ(log, "[vessik] settings file could not be read; falling back to defaults and "
                       "leaving the file as it is: larger than 8 MB (" +
                           store.url().string() + ")\n");
        EXPECT_TRUE(loaded.unreadable);
        EXPECT_EQ(withoutIds(loaded.settings), withoutIds(PersistedSettings{}));
        EXPECT_EQ(entries(folder), std::vector<std::string>{"settings.json"});
        return;
    }
    // Reached only when all 50 attempts read the file before it grew; the test then fails instead
    // of passing without having tested anything.
    FAIL() << "the writer never met the read";
}

TEST_F(SettingsFileTest, NoFileIsNothingToKeepAndALinkToAFileIsReadThroughIt) {
    const SettingsStore store = SettingsStore::inFolder(folder);
    ::testing::internal::CaptureStderr();
    // A missing file does not count as unreadable, so there is nothing that a later save would
    // have to spare.
    EXPECT_FALSE(store.loadResult().unreadable);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    // False differs from the default, so finding it after the load proves that the linked file was
    // really read.
    std::ofstream(folder / "real.json") << R"({"safetyMute":false})";
    fs::create_symlink(folder / "real.json", store.url());
    const SettingsStore::LoadResult loaded = store.loadResult();
    EXPECT_FALSE(loaded.unreadable);
    EXPECT_FALSE(loaded.settings.safetyMute);
}

// Files that fail to decode: defaults, the message, and a copy of the file kept aside.

// Each with what the message says about where the file went wrong.
struct UndecodableCase {
    const char* json;
    // Either the byte at which parsing stopped or the path of the key that has the wrong type or
    // value, followed by what was expected.
    const char* where;
};

// The opening rows fail as JSON; those after them parse but do not fit the record. One wrong value
// anywhere rejects the whole file, so no settings are taken from its good parts.
const UndecodableCase kUndecodable[] = {
    {"", "not JSON at byte 1"},
    {"{", "not JSON at byte 2"},
    {"[]", "top level: expected an object"},
    {"42", "top level: expected an object"},
    {R"({"safetyMute":"yes"})", "safetyMute: expected a boolean"},
    {R"({"version":"1"})", "version: expected an integer"},
    {R"({"version":1.5})", "version: expected an integer"},
    {R"({"selectedOutputUID":5})", "selectedOutputUID: expected a string"},
    {R"({"previousSystemOutputUID":[]})", "previousSystemOutputUID: expected a string"},
    {R"({"pairs":{}})", "pairs: expected an array"},
    {R"({"pairs":[null]})", "pairs[0]: expected an object"},
    {R"({"pairs":[{"gainDB":"loud"}]})", "pairs[0].gainDB: expected a number"},
    {R"({"pairs":[{"muted":1}]})", "pairs[0].muted: expected a boolean"},
    {R"({"sources":[]})", "sources: expected an object"},
    {R"({"sources":{"system":{"sends":[1]}}})", "sources.system.sends[0]: expected a boolean"},
    {R"({"sources":{"system":{"pan":"left"}}})", "sources.system.pan: expected a number"},
    {R"({"fxChain":{}})", "fxChain: expected an array"},
    {R"({"fxChain":[{"kind":"flanger"}]})", "fxChain[0].kind: unknown device kind \"flanger\""},
    {R"({"fxChain":[{"enabled":"yes"}]})", "fxChain[0].enabled: expected a boolean"},
    {R"({"fxChain":[{"delay":{"timeMs":"slow"}}]})", "fxChain[0].delay.timeMs: expected a number"},
    {R"({"fxChain":[{},{"reverb":{"algorithm":42}}]})",
     "fxChain[1].reverb.algorithm: unknown algorithm 42"},
    {R"({"fx":3})", "fx: expected an object"},
    {R"({"spectrum":{"style":"blobs"}})", "spectrum.style: unknown style \"blobs\""},
    {R"({"spectrum":[]})", "spectrum: expected an object"},
    {R"({"borrowedVolumes":{"IF#1":"high"}})", "borrowedVolumes.IF#1: expected a number"},
    {R"({"borrowedMutes":{"IF#1":1}})", "borrowedMutes.IF#1: expected a boolean"},
    {R"({"borrowedVolumes":[]})", "borrowedVolumes: expected an object"},
};

// These cases have no names, so googletest prints the file's text to identify a failing one.
void PrintTo(const UndecodableCase& c, std::ostream* os) {
    *os << c.json;
}

class SettingsUndecodableTest : public SettingsFileTest,
                                public ::testing::WithParamInterface<UndecodableCase> {};

TEST_P(SettingsUndecodableTest, FallsBackToDefaultsAndKeepsTheFileAside) {
    std::string log;
    const PersistedSettings loaded = loadText(GetParam().json, log);

    EXPECT_EQ(withoutIds(loaded), withoutIds(PersistedSettings{}));
    const auto copies = unreadableCopies();
    ASSERT_EQ(copies.size(), 1u);
    // The copy holds the same bytes as the planted file, not a rewritten form of it.
    EXPECT_EQ(readText(copies[0]), GetParam().json);
    // Two lines in this order: why decoding failed, then the full path of the copy. The path has a
    // part that varies, so it is taken from the folder listing.
    EXPECT_EQ(log, kDecodeFailure + " (" + GetParam().where + ")\n" +
                       "[vessik] kept the unreadable settings file as " + copies[0].string() + "\n");
    // The file itself is untouched until the next save.
    EXPECT_EQ(readText(folder / "settings.json"), GetParam().json);
}

INSTANTIATE_TEST_SUITE_P(Files, SettingsUndecodableTest, ::testing::ValuesIn(kUndecodable));

TEST_F(SettingsFileTest, ASecondFailureNeverOverwritesAnEarlierCopy) {
    std::string log;
    loadText(R"({"safetyMute":"first"})", log);
    loadText(R"({"safetyMute":"second"})", log);

    const auto copies = unreadableCopies();
    ASSERT_EQ(copies.size(), 2u);
    std::vector<std::string> contents{readText(copies[0]), readText(copies[1])};
    // The copies are sorted by name, which need not be the order in which they were made, so the
    // contents are sorted as well.
    std::sort(contents.begin(), contents.end());
    EXPECT_EQ(contents, (std::vector<std::string>{R"({"safetyMute":"first"})",
                                                  R"({"safetyMute":"second"})"}));
    // The log is that of the second load alone, so this shows that the second failure was reported
    // with a copy of its own.
    EXPECT_NE(log.find(R"(kept the unreadable settings file as )"), std::string::npos);

    // The start-up save replaces the file and leaves the copies alone.
    SettingsStore::inFolder(folder).save(PersistedSettings{});
    EXPECT_EQ(unreadableCopies(), copies);
    // True is the default, which shows that the saved record took the place of the text that did
    // not decode.
    EXPECT_EQ(Json::parse(readText(folder / "settings.json"))["safetyMute"], true);
}

struct PathCase {
    const char* json;
    const char* key;
};

class SettingsErrorPathTest : public ::testing::TestWithParam<PathCase> {};

// Calls fromJson directly, without a store or a file. The path is checked apart from the message:
// list positions count from 0 in brackets, and object keys are joined with dots.
TEST_P(SettingsErrorPathTest, TheErrorNamesTheWholeKeyPath) {
    PersistedSettings out;
    try {
        fromJson(Json::parse(GetParam().json), out);
        // Reached only if decoding succeeds, which would be the failure here.
        FAIL() << "decoded " << GetParam().json;
    } catch (const DecodingError& e) {
        EXPECT_EQ(e.key(), GetParam().key);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, SettingsErrorPathTest,
    ::testing::Values(PathCase{R"({"safetyMute":"yes"})", "safetyMute"},
                    PathCase{R"({"pairs":[{},{"gainDB":"a"}]})", "pairs[1].gainDB"},
                    PathCase{R"({"sources":{"system":{"sends":[true,1]}}})",
                             "sources.system.sends[1]"},
                    PathCase{R"({"fxChain":[{},{"kind":"x"}]})", "fxChain[1].kind"},
                    PathCase{R"({"fx":{"decaySeconds":"long"}})", "fx.decaySeconds"},
                    PathCase{R"({"borrowedVolumes":{"IF#2":true}})", "borrowedVolumes.IF#2"}));

// Saving.

PersistedSettings richRecord() {
    // Nearly every field differs from its default, so one that is lost in saving or loading shows
    // up in a comparison.
    PersistedSettings s;
    s.version = 1;
    s.selectedOutputUID = "IF-UID";
    // Values such as -12.3 and 0.1 have no exact binary form, so they test that the decimal text
    // brings back the very same float.
    s.pairs[0] = {-12.3f, true, 0.1f, 0.7f, false, 0.25f};
    s.pairs[1] = {6.0f, false, 1e-7f, 0.0f, true, 1.0f};
    s.sources["system"] = {-80.0f, 0.0f, true, {false, true}, 0.33f};
    s.sources["IF-UID#3"] = {2.5f, -0.4f, false, {true, false}, 1.0f};
    FXDeviceSettings delay(FXDeviceKind::delay);
    delay.delay.timeMs = 123.4f;
    delay.enabled = false;
    FXDeviceSettings eq(FXDeviceKind::eq);
    eq.eq.outputDB = -3.3f;
    eq.editPage = FXEditPage::eq;
    eq.expanded = false;
    FXDeviceSettings reverb(FXDeviceKind::reverb);
    reverb.reverb.decaySeconds = 4.1f;
    reverb.reverb.algorithm = ReverbAlgorithm::plate;
    // Four devices, as many as a load keeps; a fifth would be cut off and the record would not
    // come back equal.
    s.fxChain = {delay, eq, reverb, FXDeviceSettings(FXDeviceKind::analyzer)};
    s.spectrum.style = SpectrumStyle::mirror;
    s.spectrum.palette = SpectrumPalette::ember;
    s.spectrum.glow = 0.9f;
    s.safetyMute = false;
    s.borrowedVolumes = {{"IF-UID#1", 0.42f}, {"IF-UID#2", 0.1f}};
    s.borrowedMutes = {"IF-UID#1", "IF-UID#3"};
    // Loading normalises, so only a record that is already normalised can be equal after the round
    // trip.
    return s.normalized();
}

TEST_F(SettingsFileTest, ASavedRecordLoadsBackEqual) {
    const SettingsStore store = SettingsStore::inFolder(folder);
    const PersistedSettings record = richRecord();
    store.save(record);
    // Compared directly, without withoutIds(): a rack that was saved comes back equal as it
    // stands.
    EXPECT_EQ(store.load(), record);

    PersistedSettings minimal;
    // An empty rack has to be written as an empty list. If the key were left out, the load would
    // take it as missing and fill in the default rack.
    minimal.fxChain.clear();
    store.save(minimal);
    EXPECT_EQ(store.load(), minimal);
}

TEST_F(SettingsFileTest, TheFileIsPrettyPrintedWithSortedKeysAndEveryKeyWritten) {
    const SettingsStore store = SettingsStore::inFolder(folder);
    store.save(richRecord());
    const std::string text = readText(store.url());

    std::size_t last = 0;
    for (const char* key : {"borrowedMutes", "borrowedVolumes", "fxChain", "pairs", "safetyMute",
                            "selectedOutputUID", "sources", "spectrum", "version"}) {
        // The line break and exactly two spaces match only keys of the top level, since nested
        // ones are indented further. Rising positions prove the sorted order.
        const std::size_t at = text.find("\n  \"" + std::string(key) + "\":");
        ASSERT_NE(at, std::string::npos) << key;
        EXPECT_GT(at, last) << key;
        last = at;
    }

    const Json j = Json::parse(text);
    // Nine keys, because this record has an output UID but neither a legacy reverb nor an output
    // to give back; each of those is left out when absent.
    EXPECT_EQ(j.size(), 9u);
    EXPECT_EQ(j["pairs"][0].size(), 6u);
    EXPECT_EQ(j["sources"]["system"].size(), 5u);
    EXPECT_EQ(j["fxChain"][0].size(), 8u);
    EXPECT_EQ(j["version"], 1);
    // Widened to double, 0.1f would be printed as 0.10000000149011612; the file must hold the
    // short form.
    EXPECT_EQ(j["pairs"][0]["fxSend"].dump(), "0.1");
}

TEST_F(SettingsFileTest, NoLegacyKeyAndNoAbsentInterfaceAreWritten) {
    const SettingsStore store = SettingsStore::inFolder(folder);
    PersistedSettings s;
    // The legacy reverb can be present in memory after a load, but save() must not write it back.
    s.fx = FXParameters{};
    s.selectedOutputUID.reset();
    store.save(s);
    const Json j = Json::parse(readText(store.url()));
    EXPECT_FALSE(j.contains("fx"));
    EXPECT_FALSE(j.contains("selectedOutputUID"));

    s.selectedOutputUID = "";
    store.save(s);
    EXPECT_EQ(Json::parse(readText(store.url()))["selectedOutputUID"], "");
}

// The output to give back is a key only while there is one, and reads back as written.
TEST_F(SettingsFileTest, TheOutputToGiveBackIsWrittenOnlyWhenThereIsOne) {
    const SettingsStore store = SettingsStore::inFolder(folder);
    PersistedSettings s = richRecord();
    store.save(s);
    EXPECT_FALSE(Json::parse(readText(store.url())).contains("previousSystemOutputUID"));
    // The same record is saved twice with only this field changed, so the key's appearance can
    // come from nothing else.
    s.previousSystemOutputUID = "Speakers-uid";
    store.save(s);
    EXPECT_EQ(Json::parse(readText(store.url()))["previousSystemOutputUID"], "Speakers-uid");
    EXPECT_EQ(store.load(), s);
}

TEST_F(SettingsFileTest, UnknownKeysDisappearAtTheNextSave) {
    writeSettings(R"({"colour":"red","pairs":[{"loud":true}]})");
    const SettingsStore store = SettingsStore::inFolder(folder);
    // The record has no place for unknown keys, so a load followed by a save is what removes them.
    store.save(store.load());
    const std::string text = readText(store.url());
    EXPECT_EQ(text.find("colour"), std::string::npos);
    EXPECT_EQ(text.find("loud"), std::string::npos);
}

TEST_F(SettingsFileTest, NothingNonFiniteIsWritten) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    PersistedSettings s;
    s.pairs[0].gainDB = nan;
    s.sources["system"].pan = inf;
    s.borrowedVolumes = {{"IF#1", nan}, {"IF#2", 0.5f}};
    const SettingsStore store = SettingsStore::inFolder(folder);
    store.save(s);

    const std::string text = readText(store.url());
    // Searches the whole text, so a key or name that contained one of these words would fail the
    // test as well.
    for (const char* word : {"nan", "NaN", "inf", "Infinity"})
        EXPECT_EQ(text.find(word), std::string::npos) << word;
    const PersistedSettings loaded = store.load();
    // Pair and source values come back as their defaults, while the NaN volume is gone together
    // with its key and its finite neighbour is kept.
    EXPECT_EQ(loaded.pairs[0].gainDB, 0.0f);
    EXPECT_EQ(loaded.sources.at("system").pan, 0.0f);
    EXPECT_EQ(loaded.borrowedVolumes, (std::map<std::string, float>{{"IF#2", 0.5f}}));
}

TEST_F(SettingsFileTest, AnAtomicWriteLeavesOnlyTheSettingsFile) {
    const SettingsStore store = SettingsStore::inFolder(folder);
    const PersistedSettings record = richRecord();
    store.save(PersistedSettings{});
    store.save(record);
    // The listing includes hidden files, so a temporary file left behind by either save would show
    // up here.
    EXPECT_EQ(entries(folder), std::vector<std::string>{"settings.json"});
    EXPECT_EQ(store.load(), record);
}

TEST_F(SettingsFileTest, ASaveRemovesTheTemporaryFilesOfEarlierKilledSaves) {
    // The pattern is a dot, the settings file's name, another dot and exactly six letters or
    // digits. The names that must stay each break it in one way: too short, a foreign character,
    // too long, another base name or no leading dot.
    const std::vector<std::string> leftovers = {".settings.json.Ab12Cd", ".settings.json.zzzzzz",
                                                ".settings.json.000000"};
    // Only mkostemp's own names, and only files: everything else in the folder stays.
    const std::vector<std::string> others = {".settings.json.abc", ".settings.json.Ab12C!",
                                             ".settings.json.Ab12Cde", ".other.json.Ab12Cd",
                                             "settings.json.Ab12Cd", "notes.txt"};
    for (const std::string& name : leftovers)
        std::ofstream(folder / name) << "{\"pairs\":[";
    for (const std::string& name : others)
        std::ofstream(folder / name) << "keep";
    // These two fit the pattern by name but are a folder and a link, so it is their kind that must
    // save them.
    fs::create_directory(folder / ".settings.json.DIR123");
    fs::create_symlink(folder / "notes.txt", folder / ".settings.json.LNK123");

    const SettingsStore store = SettingsStore::inFolder(folder);
    EXPECT_TRUE(store.save(PersistedSettings{}));

    std::vector<std::string> expected = others;
    expected.insert(expected.end(),
                    {"settings.json", ".settings.json.DIR123", ".settings.json.LNK123"});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entries(folder), expected);
    // The link was neither followed nor used to change the file it points to.
    EXPECT_EQ(readText(folder / "notes.txt"), "keep");
}

TEST_F(SettingsFileTest, AFailedWriteIsLoggedAndLeavesNoTemporaryFile) {
    fs::create_directory(folder / "settings.json"); // nothing can be renamed over a folder
    const SettingsStore store = SettingsStore::inFolder(folder);
    ::testing::internal::CaptureStderr();
    // A failed write is reported by the return value and one log line, not by an exception.
    const bool written = store.save(PersistedSettings{});
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(written);
    EXPECT_TRUE(log.starts_with("[vessik] could not write settings: ")) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
    EXPECT_EQ(entries(folder), std::vector<std::string>{"settings.json"});
    EXPECT_TRUE(fs::is_directory(folder / "settings.json"));
}

// Location.

// Sets or clears an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // Copied into a string at once, because the pointer from getenv may no longer be valid
        // after the variable is changed.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    // Puts back the earlier value, or removes the variable if there was none, so later tests in
    // the same process see the environment unchanged.
    ~ScopedEnv() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the callers here pass
    // literals.
    const char* name_;
    std::optional<std::string> old_;
};

struct LocationCase {
    // A null pointer here or in home means that the variable is not set at all.
    const char* configHome;
    const char* home;
    const char* expected; // "USER" stands for the home folder of the user database
};

class SettingsLocationTest : public ::testing::TestWithParam<LocationCase> {};

TEST_P(SettingsLocationTest, FollowsTheConfigurationFolderRules) {
    ScopedEnv config("XDG_CONFIG_HOME", GetParam().configHome);
    ScopedEnv home("HOME", GetParam().home);
    const std::string expected = GetParam().expected;
    // Looks the user up by the effective id, independently of HOME, to get the folder expected
    // when the environment offers none.
    const passwd* user = ::getpwuid(::geteuid());
    ASSERT_NE(user, nullptr);
    const fs::path want = expected == "USER" ? fs::path(user->pw_dir) / ".config" / "com.example.app"
                                             : fs::path(expected);
    EXPECT_EQ(SettingsStore::configurationFolder("com.example.app"), want);
}

// An absolute XDG_CONFIG_HOME comes first. A relative one is passed over for .config under HOME,
// and without a usable HOME the user database decides.
INSTANTIATE_TEST_SUITE_P(
    Env, SettingsLocationTest,
    ::testing::Values(LocationCase{"/cfg", "/home/u", "/cfg/com.example.app"},
                    LocationCase{"", "/home/u", "/home/u/.config/com.example.app"},
                    LocationCase{"relative/cfg", "/home/u", "/home/u/.config/com.example.app"},
                    LocationCase{nullptr, "/home/u", "/home/u/.config/com.example.app"},
                    LocationCase{nullptr, nullptr, "USER"}, LocationCase{"", "", "USER"}));

// Folders the application keeps its files in: made private when missing, refused when another
// user owns them or, unless they are the application's own, may write to them. An own folder
// loses the others' write access, with one log line.
struct FolderCase {
    const char* name;
    // Builds the starting state at the target path. A failed ASSERT inside it leaves only this
    // function, and the test goes on to its own checks.
    std::function<void(const fs::path& folder)> plant;
    bool followLink;
    const char* problem; // empty: fit to use
    // The defaults from here on keep the rows short: a row that stops at the problem describes a
    // shared folder and expects no log line.
    FolderUse use = FolderUse::shared;
    const char* madePrivate = ""; // the end of the log line that says so
    bool anotherUser = false;     // the plant gives the folder away
};

// Sets the mode in a separate step, because the mode of a newly created folder also depends on the
// process's umask.
std::function<void(const fs::path&)> folderWithMode(unsigned mode) {
    return [mode](const fs::path& f) {
        fs::create_directories(f);
        fs::permissions(f, static_cast<fs::perms>(mode));
    };
}

const FolderCase kFolders[] = {
    {"MissingWithItsParents", [](const fs::path&) {}, true, ""},
    {"OwnAndPrivate",
     [](const fs::path& f) {
         fs::create_directories(f);
         fs::permissions(f, fs::perms::owner_all);
     },
     true, ""},
    {"OwnAndReadableByAll",
     [](const fs::path& f) {
         fs::create_directories(f);
         // Mode 0755: others may read and enter the folder. Only write access counts against it.
         fs::permissions(f, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read |
                                fs::perms::group_exec | fs::perms::others_exec);
     },
     true, ""},
    {"WritableByAll",
     [](const fs::path& f) {
         fs::create_directories(f);
         fs::permissions(f, fs::perms::all);
     },
     true, "other users can write to it (mode 0777)"},
    {"WritableByTheGroup",
     [](const fs::path& f) {
         fs::create_directories(f);
         // 0700 for the owner plus 0020 for the group gives the 0720 named in the problem; write
         // access for the group alone is enough to refuse.
         fs::permissions(f, fs::perms::owner_all | fs::perms::group_write);
     },
     true, "other users can write to it (mode 0720)"},
    {"AnotherUsers",
     [](const fs::path& f) {
         fs::create_directories(f);
         // Giving a folder away needs special rights, so this row sets anotherUser and the test is
         // skipped where that is not possible.
         ASSERT_EQ(::chown(f.c_str(), 65534, 65534), 0);
     },
     true, "it belongs to another user (uid 65534)", FolderUse::shared, "", true},
    {"AFile",
     [](const fs::path& f) {
         fs::create_directories(f.parent_path());
         std::ofstream(f) << "x";
     },
     true, "it is not a folder"},
    {"ALinkFollowed",
     [](const fs::path& f) {
         fs::create_directories(f.parent_path() / "real");
         fs::create_directory_symlink(f.parent_path() / "real", f);
     },
     true, ""},
    {"ALinkRefused",
     [](const fs::path& f) {
         fs::create_directories(f.parent_path() / "real");
         // The same layout as in the row before; only followLink differs. Without following, the
         // link itself is looked at, and it is not a folder.
         fs::create_directory_symlink(f.parent_path() / "real", f);
     },
     false, "it is not a folder"},
    // The settings folder (links followed) and the lock folder in the temporary directory
    // (links refused).
    {"OwnPrivate", folderWithMode(0700), true, "", FolderUse::own},
    {"OwnWritableByTheGroup", folderWithMode(0775), true, "", FolderUse::own,
     "(mode 0775); its mode is now 0755"},
    {"OwnWritableByAll", folderWithMode(0777), true, "", FolderUse::own,
     "(mode 0777); its mode is now 0755"},
    {"OwnWritableByTheGroupNoLinks", folderWithMode(0775), false, "", FolderUse::own,
     "(mode 0775); its mode is now 0755"},
    {"OwnWritableByAllNoLinks", folderWithMode(0777), false, "", FolderUse::own,
     "(mode 0777); its mode is now 0755"},
    {"OwnButAnotherUsers",
     [](const fs::path& f) {
         // The folder is also writable by all, yet the expected problem is its owner: an own
         // folder is repaired only if it really belongs to the user.
         folderWithMode(0777)(f);
         ASSERT_EQ(::chown(f.c_str(), 65534, 65534), 0);
     },
     true, "it belongs to another user (uid 65534)", FolderUse::own, "", true},
    {"OwnButAnotherUsersNoLinks",
     [](const fs::path& f) {
         folderWithMode(0777)(f);
         ASSERT_EQ(::chown(f.c_str(), 65534, 65534), 0);
     },
     false, "it belongs to another user (uid 65534)", FolderUse::own, "", true},
    // What a link leads to is not changed through it.
    {"OwnReachedThroughALink",
     [](const fs::path& f) {
         // Reached directly, an own folder with mode 0775 would be repaired; behind a link it is
         // refused with its mode unchanged.
         folderWithMode(0775)(f.parent_path() / "real");
         fs::create_directory_symlink(f.parent_path() / "real", f);
     },
     true, "other users can write to it (mode 0775)", FolderUse::own},
};

class PrivateFolderTest : public SettingsFileTest, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(PrivateFolderTest, IsMadePrivateOrRefusedByName) {
    // Asked before planting, so a skipped case has changed nothing.
    if (GetParam().anotherUser)
        if (const std::string why = whyNoFileForAnotherUser(); !why.empty()) GTEST_SKIP() << why;
    // Two levels below the test folder, so the case that plants nothing also covers creating the
    // parent.
    const fs::path target = folder / "a" / "b";
    GetParam().plant(target);
    ::testing::internal::CaptureStderr();
    // An empty result means the folder can be used; otherwise it is the complete message, naming
    // the folder.
    const std::string problem = preparePrivateFolder(target, GetParam().followLink, GetParam().use);
    const std::string log = ::testing::internal::GetCapturedStderr();
    if (*GetParam().problem) {
        EXPECT_EQ(problem, "vessik cannot use the folder " + target.string() + ": " + GetParam().problem);
        // A refusal is only returned, not logged; the log line is kept for a folder whose mode was
        // changed.
        EXPECT_EQ(log, "");
        // Nothing was changed: a second look finds the same.
        EXPECT_EQ(preparePrivateFolder(target, GetParam().followLink, GetParam().use), problem);
        return;
    }
    EXPECT_EQ(problem, "");
    EXPECT_EQ(log, *GetParam().madePrivate
                       ? "[vessik] other users could write to the folder " + target.string() + " " +
                             GetParam().madePrivate + "\n"
                       : "");
    EXPECT_TRUE(fs::is_directory(target));
    struct stat info {};
    // stat follows links, so in the case with a followed link this looks at the real folder.
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    // 022 covers the write bits of group and others. Clearing them turns both 0775 and 0777 into
    // 0755, so read access stays.
    EXPECT_EQ(info.st_mode & 022, 0u);
    if (std::string(GetParam().name) == "MissingWithItsParents") {
        // Created folders must be 0700 at both levels, so the parent may not be left with the
        // usual wider mode.
        EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_all);
        EXPECT_EQ(fs::status(target.parent_path()).permissions(), fs::perms::owner_all);
    }
}

INSTANTIATE_TEST_SUITE_P(Folders, PrivateFolderTest, ::testing::ValuesIn(kFolders),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PrivateFolder, WithoutAnyHomeThereIsNoFolderToUse) {
    EXPECT_EQ(preparePrivateFolder(fs::path()),
              "vessik has no folder of its own to use: no home folder for this user");
}

TEST_F(SettingsFileTest, TheDefaultStoreCreatesItsFolderUnderTheConfigurationFolder) {
    // Set before the store is made, so that its default constructor works in the test folder and
    // not in the real settings of the user running the tests.
    ScopedEnv config("XDG_CONFIG_HOME", folder.c_str());
    const SettingsStore store;
    const fs::path expected = folder / std::string(kApplicationIdentifier);
    // The constructor alone has created the folder; nothing has been saved yet.
    EXPECT_TRUE(fs::is_directory(expected));
    EXPECT_EQ(store.url(), expected / "settings.json");
}

} // namespace
} // namespace vessik
