/*
 * These tests pin down the spectrum settings and their JSON form, the colour mixing behind the
 * palettes, and the analyser that turns recent audio into band levels. The analyser tests share
 * one path: samples go into a tap, update() reads the tap with the settings, a sample rate and a
 * time step, and the results are read back through getters or recorded signals. The time step is
 * passed in, so attack, release and peak hold are checked against exact figures without waiting.
 * An analyser carries its levels and layout from one update to the next, so the order of calls
 * within a test matters.
 */
#include "App/Spectrum.hpp"
#include "Audio/SharedState.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

namespace vessik {
namespace {

// ---- Settings ----

struct NormalizeCase {
    // Both functions edit a default-constructed SpectrumSettings, so a row states only what
    // differs from the defaults. They are plain function pointers, which means the lambdas in the
    // table cannot capture anything.
    const char* name;
    void (*given)(SpectrumSettings&);
    void (*expected)(SpectrumSettings&);
};

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// For a value off a list, 3000 lies nearer to 2048 (952 away) than to 4096 (1096 away), so the
// expected 4096 rules out picking the nearest power of two. Finite values outside a range stop at
// its end, as 500 bands become 160.
const NormalizeCase kNormalizeCases[] = {
    {"fft size off the list", [](auto& s) { s.fftSize = 3000; }, [](auto& s) { s.fftSize = 4096; }},
    {"fft size on the list", [](auto& s) { s.fftSize = 1024; }, [](auto& s) { s.fftSize = 1024; }},
    {"refresh off the list", [](auto& s) { s.refreshHz = 45; }, [](auto& s) { s.refreshHz = 60; }},
    {"refresh on the list", [](auto& s) { s.refreshHz = 15; }, [](auto& s) { s.refreshHz = 15; }},
    {"refresh NaN", [](auto& s) { s.refreshHz = kNaN; }, [](auto& s) { s.refreshHz = 60; }},
    {"few bands", [](auto& s) { s.bandCount = 4; }, [](auto& s) { s.bandCount = 8; }},
    {"many bands", [](auto& s) { s.bandCount = 500; }, [](auto& s) { s.bandCount = 160; }},
    {"low minimum", [](auto& s) { s.minHz = 5; }, [](auto& s) { s.minHz = 10; }},
    {"high maximum", [](auto& s) { s.maxHz = 30000; }, [](auto& s) { s.maxHz = 24000; }},
    {"NaN floor", [](auto& s) { s.floorDB = kNaN; }, [](auto& s) { s.floorDB = -78; }},
    // A non-finite value takes its default, not the end of the range it points at.
    {"infinite attack", [](auto& s) { s.attackMS = kInf; }, [](auto& s) { s.attackMS = 25; }},
    {"-inf glow", [](auto& s) { s.glow = -kInf; }, [](auto& s) { s.glow = 0.5f; }},
    {"short release", [](auto& s) { s.releaseMS = 1; }, [](auto& s) { s.releaseMS = 20; }},
    {"negative hold", [](auto& s) { s.peakHoldSeconds = -1; },
     [](auto& s) { s.peakHoldSeconds = 0; }},
    {"steep slope", [](auto& s) { s.slopeDBPerOctave = 12; },
     [](auto& s) { s.slopeDBPerOctave = 9; }},
    {"wide gap", [](auto& s) { s.barGap = 0.9f; }, [](auto& s) { s.barGap = 0.7f; }},
    {"NaN height", [](auto& s) { s.height = kNaN; }, [](auto& s) { s.height = 128; }},
    {"tall", [](auto& s) { s.height = 1000; }, [](auto& s) { s.height = 320; }},
    {"negative smoothing", [](auto& s) { s.neighbourSmoothing = -1; },
     [](auto& s) { s.neighbourSmoothing = 0; }},
    {"wide smoothing", [](auto& s) { s.neighbourSmoothing = 9; },
     [](auto& s) { s.neighbourSmoothing = 4; }},
    {"choices untouched",
     [](auto& s) {
         // Switches and enum choices have no range to be held to, so given and expected make the
         // same edits and normalized() must hand them back as they were.
         s.isVisible = false;
         s.style = SpectrumStyle::mirror;
         s.palette = SpectrumPalette::sunset;
         s.showGrid = false;
     },
     [](auto& s) {
         s.isVisible = false;
         s.style = SpectrumStyle::mirror;
         s.palette = SpectrumPalette::sunset;
         s.showGrid = false;
     }},
};

TEST(SpectrumSettings, NormalizedLimitsEachFieldToItsRangeOrList) {
    for (const auto& c : kNormalizeCases) {
        // Only given is normalised. Because the whole objects are compared, a row also fails if
        // normalized() alters a field the row doesn't name, or if a default lies outside its own
        // range.
        SpectrumSettings given, expected;
        c.given(given);
        c.expected(expected);
        EXPECT_EQ(given.normalized(), expected) << c.name;
    }
}

TEST(SpectrumSettings, AnEmptyObjectDecodesToTheDefaults) {
    // The target starts with two values that are not the defaults, so the test fails if a missing
    // key leaves the old value in place instead of resetting it.
    SpectrumSettings s;
    s.fftSize = 1024;
    s.style = SpectrumStyle::line;
    fromJson(Json::object(), s);
    EXPECT_EQ(s, SpectrumSettings{});
}

// Values such as 10.1f and 0.1f have no exact binary form, and the final comparison is exact. The
// JSON text must therefore carry enough digits to give back the very same float.
TEST(SpectrumSettings, EveryFieldSurvivesAWriteAndARead) {
    SpectrumSettings s;
    s.isVisible = false;
    s.isCollapsed = true;
    s.fftSize = 8192;
    s.bandCount = 33;
    s.minHz = 10.1f;
    s.maxHz = 17777.7f;
    s.floorDB = -99.9f;
    s.ceilingDB = 0.1f;
    s.slopeDBPerOctave = 4.5f;
    s.attackMS = 3.3f;
    s.releaseMS = 777.7f;
    s.refreshHz = 30;
    s.style = SpectrumStyle::columns;
    s.palette = SpectrumPalette::ice;
    s.showPeaks = false;
    s.peakHoldSeconds = 0.3f;
    s.peakFallDBPerSecond = 66.6f;
    s.showGrid = false;
    s.showLabels = false;
    s.neighbourSmoothing = 3;
    s.glow = 0.7f;
    s.barGap = 0.1f;
    s.height = 99.5;

    const Json j = toJson(s);
    // One key for each field set above. A new key in toJson() breaks this count, which is the
    // reminder to give the new field a value in this test too.
    EXPECT_EQ(j.size(), 23u);
    EXPECT_EQ(j["style"], "columns");
    EXPECT_EQ(j["palette"], "ice");
    SpectrumSettings back;
    // Going through dump() and parse() tests the written text, not just the Json value in memory.
    fromJson(Json::parse(j.dump()), back);
    EXPECT_EQ(back, s);
}

TEST(SpectrumSettings, DecodingFailsOnWrongTypesAndUnknownNamesNamingTheKey) {
    // Each row breaks one value and names the full dotted path the error must report. Numbers and
    // booleans are no substitute for enum names, 4096.5 is not cut down to an integer, and 1 does
    // not pass for true. In the last row the object itself has the wrong type, so the path stops
    // at "spectrum".
    const struct {
        const char* json;
        const char* key;
    } cases[] = {
        {R"({"spectrum": {"style": "wavy"}})", "spectrum.style"},
        {R"({"spectrum": {"palette": "neon"}})", "spectrum.palette"},
        {R"({"spectrum": {"style": 5}})", "spectrum.style"},
        {R"({"spectrum": {"style": 0}})", "spectrum.style"},
        {R"({"spectrum": {"palette": 2}})", "spectrum.palette"},
        {R"({"spectrum": {"palette": 1.0}})", "spectrum.palette"},
        {R"({"spectrum": {"palette": true}})", "spectrum.palette"},
        {R"({"spectrum": {"fftSize": "4096"}})", "spectrum.fftSize"},
        {R"({"spectrum": {"fftSize": 4096.5}})", "spectrum.fftSize"},
        {R"({"spectrum": {"showGrid": 1}})", "spectrum.showGrid"},
        {R"({"spectrum": {"minHz": "20"}})", "spectrum.minHz"},
        {R"({"spectrum": {"height": [128]}})", "spectrum.height"},
        {R"({"spectrum": []})", "spectrum"},
    };
    for (const auto& c : cases) {
        SpectrumSettings s;
        try {
            JSONCoding::decode(Json::parse(c.json), "spectrum", s);
            // Reached only when decode() didn't throw. An exception of another type is not caught
            // below and fails the test through GoogleTest.
            ADD_FAILURE() << c.json << " decoded";
        } catch (const DecodingError& e) {
            EXPECT_EQ(e.key(), c.key) << c.json;
        }
    }
}

TEST(SpectrumSettings, StylesAndPalettesReadTheirNamesOnly) {
    for (std::size_t i = 0; i < kAllSpectrumStyles.size(); ++i) {
        SpectrumStyle byName{};
        fromJson(toJson(kAllSpectrumStyles[i]), byName);
        EXPECT_EQ(byName, kAllSpectrumStyles[i]);
        SpectrumStyle byIndex{};
        // Every index tried here is that of an existing style, so the throw comes from the value
        // being a number and not from it being out of range.
        EXPECT_THROW(fromJson(Json(i), byIndex), DecodingError) << "style index " << i;
    }
    for (std::size_t i = 0; i < kAllSpectrumPalettes.size(); ++i) {
        SpectrumPalette byName{};
        fromJson(toJson(kAllSpectrumPalettes[i]), byName);
        EXPECT_EQ(byName, kAllSpectrumPalettes[i]);
        SpectrumPalette byIndex{};
        EXPECT_THROW(fromJson(Json(i), byIndex), DecodingError) << "palette index " << i;
    }
    // The stored name and the title shown are separate texts: area is written as "area" but shown
    // as "Filled curve". Rewording a title must not change what is written.
    EXPECT_EQ(toJson(SpectrumStyle::area), "area");
    EXPECT_EQ(title(SpectrumStyle::columns), "LED columns");
    EXPECT_EQ(title(SpectrumStyle::area), "Filled curve");
    EXPECT_EQ(title(SpectrumPalette::aurora), "Aurora");
}

// ---- Colours ----

void expectColour(const RGBA& got, const RGBA& want, const std::string& what) {
    EXPECT_NEAR(got.r, want.r, 1e-6) << what;
    EXPECT_NEAR(got.g, want.g, 1e-6) << what;
    EXPECT_NEAR(got.b, want.b, 1e-6) << what;
    // The colour channels allow for float rounding, but every caller expects an alpha of 1, which
    // mixing must give exactly.
    EXPECT_EQ(got.a, want.a) << what;
}

TEST(SpectrumColours, MixingMovesTowardsTheOtherColourAndIsOpaque) {
    const RGBA red{1, 0, 0, 1}, blue{0, 0, 1, 1};
    // The amount is the share of the other colour: at 0.25 red keeps 0.75 and blue gets 0.25.
    // Amounts outside 0 to 1 stop at the nearer end, and NaN counts as 0. Alpha isn't mixed:
    // inputs of 0.5 and 0.2 still give 1, not 0.35.
    expectColour(red.mixed(blue, 0.25), {0.75f, 0, 0.25f, 1}, "0.25");
    expectColour(red.mixed(blue, -1), red, "below 0");
    expectColour(red.mixed(blue, 2), blue, "above 1");
    expectColour(red.mixed(blue, std::nan("")), red, "NaN");
    expectColour(RGBA{1, 0, 0, 0.5f}.mixed({0, 1, 0, 0.2f}, 0.5), {0.5f, 0.5f, 0, 1},
                 "half-transparent inputs");
}

TEST(SpectrumColours, BlendPlacesTheStopsEvenlyFromZeroToOne) {
    const RGBA a{1, 0, 0, 1}, b{0, 1, 0, 1}, c{0, 0, 1, 1}, d{1, 1, 1, 1};
    const std::vector<RGBA> three{a, b, c}, four{a, b, c, d};
    // With n stops, position * (n - 1) gives the pair and the amount within it. Four stops at 0.5
    // give 1.5, halfway from b to c; three stops at 0.25 give 0.5, halfway from a to b. Positions
    // outside 0 to 1 give the first or last stop.
    const struct {
        const std::vector<RGBA>* stops;
        double position;
        RGBA expected;
    } cases[] = {
        {&three, 0.0, a},
        {&three, 0.5, b},
        {&three, 1.0, c}, // the last pair at amount 1
        {&three, 0.25, {0.5f, 0.5f, 0, 1}},
        {&three, 0.75, {0, 0.5f, 0.5f, 1}},
        {&four, 0.5, {0, 0.5f, 0.5f, 1}},
        {&four, 1.0, d},
        {&four, -0.5, a},
        {&four, 1.5, d},
    };
    for (const auto& t : cases)
        expectColour(blend(*t.stops, t.position), t.expected,
                     std::to_string(t.stops->size()) + " stops at " + std::to_string(t.position));

    // A single stop has no pair to mix, so it comes back unchanged and keeps its alpha of 0.5,
    // unlike a mixed colour.
    const RGBA halfClear{0.2f, 0.4f, 0.6f, 0.5f};
    EXPECT_EQ(blend(std::vector<RGBA>{halfClear}, 0.7), halfClear);
}

// ---- Analyser ----

void writeTones(SpectrumTap& tap, const std::vector<double>& hz, double sampleRate, int count,
                double amplitude = 1.0) {
    std::vector<float> block(static_cast<std::size_t>(count));
    // The phase counts from the tap's cursor, read before the write, so a second call with the
    // same tone continues the sine without a jump. A jump would spread energy into other bins.
    const std::uint64_t start = tap.cursor();
    for (int k = 0; k < count; ++k) {
        // The tones are added without scaling, so callers choose an amplitude that suits their
        // number: four tones at 0.25 can't exceed 1.
        double v = 0.0;
        for (double f : hz)
            v += amplitude *
                 std::sin(2.0 * std::numbers::pi * f * static_cast<double>(start + k) / sampleRate);
        block[static_cast<std::size_t>(k)] = static_cast<float>(v);
    }
    tap.write(block.data(), count);
}

// Records the analyser's signals by name, in order.
struct SignalLog {
    explicit SignalLog(SpectrumAnalyzer& a) {
        auto add = [&](void (SpectrumAnalyzer::*signal)(), const char* name) {
            // Passing context as the receiver ties each connection to this log's lifetime. Once
            // the log is destroyed, the analyser no longer calls a lambda that holds its this
            // pointer, so a test can use several logs on one analyser.
            QObject::connect(&a, signal, &context, [this, name] { names.emplace_back(name); });
        };
        add(&SpectrumAnalyzer::bandsChanged, "bands");
        add(&SpectrumAnalyzer::peaksChanged, "peaks");
        add(&SpectrumAnalyzer::peakLevelDBChanged, "peakLevelDB");
        add(&SpectrumAnalyzer::peakFrequencyChanged, "peakFrequency");
        add(&SpectrumAnalyzer::isLiveChanged, "isLive");
    }
    QObject context;
    std::vector<std::string> names;
};

using Names = std::vector<std::string>;

// Unsmoothed so a band reads its own loudest bin.
SpectrumSettings plainSettings() {
    SpectrumSettings s;
    s.neighbourSmoothing = 0;
    return s;
}

// Returns the first band when several are equally loud. An empty vector gives 0, so the result is
// a valid index only once the bands have been laid out.
std::size_t loudestBand(const std::vector<float>& bands) {
    return static_cast<std::size_t>(std::max_element(bands.begin(), bands.end()) - bands.begin());
}

// A rate at which 1 kHz and 2 kHz fall on bin centres for every offered FFT size.
constexpr double kBinRate = 32000.0;
// At this rate 1 kHz falls between bins: 1000 * 4096 / 48000 is about 85.3. Tests using it compare
// levels with each other or with peakLevelDB() instead of expecting exactly 0 dB.
constexpr double kRate = 48000.0;
// Long enough that every band reaches its target in one update.
constexpr double kSettle = 10.0;

// GoogleTest builds a new fixture for each test, so analyser and tap start empty. Tests that loop
// over cases create their own analyser inside the loop, because levels would otherwise carry over
// from one case to the next.
class SpectrumAnalyzerTest : public testing::Test {
protected:
    SpectrumAnalyzer analyzer;
    SpectrumTap tap;
    SpectrumSettings settings = plainSettings();
};

TEST_F(SpectrumAnalyzerTest, FewerSamplesThanTheFFTSizeChangeNothing) {
    // One sample short of the default FFT size of 4096, the largest count that must not be
    // analysed.
    writeTones(tap, {1000}, kRate, 4095);
    analyzer.update(tap, settings, kRate, kSettle);
    // The first update still lays out the bands; it analyses nothing.
    EXPECT_EQ(analyzer.bands(), std::vector<float>(72, -200.0f));
    EXPECT_EQ(analyzer.peakLevelDB(), -200.0f);
    EXPECT_FALSE(analyzer.isLive());

    writeTones(tap, {1000}, kRate, 4096);
    analyzer.update(tap, settings, kRate, kSettle);
    ASSERT_TRUE(analyzer.isLive());
    const auto bands = analyzer.bands();
    const auto peaks = analyzer.peaks();
    const float level = analyzer.peakLevelDB();
    const float frequency = analyzer.peakFrequency();

    // A second tap with too little history stands in for a source that has just started. The
    // analyser must keep the old tone's results and send no signals, instead of falling back to
    // silence.
    SpectrumTap shortTap;
    writeTones(shortTap, {5000}, kRate, 4095);
    SignalLog log(analyzer);
    analyzer.update(shortTap, settings, kRate, kSettle);
    EXPECT_TRUE(log.names.empty());
    EXPECT_EQ(analyzer.bands(), bands);
    EXPECT_EQ(analyzer.peaks(), peaks);
    EXPECT_EQ(analyzer.peakLevelDB(), level);
    EXPECT_EQ(analyzer.peakFrequency(), frequency);
    EXPECT_TRUE(analyzer.isLive());
}

TEST_F(SpectrumAnalyzerTest, SilenceSettlesTwelveDecibelsBelowTheFloor) {
    for (float floorDB : {-78.0f, -100.0f}) {
        SpectrumAnalyzer a;
        SpectrumSettings s = plainSettings();
        s.floorDB = floorDB;
        // Eight steps of 0.25 s make 2 s, ample for bands that start at -200 dB to reach their
        // target: -90 dB for a floor of -78, and -112 dB for a floor of -100.
        tap.writeSilence(8192);
        for (int i = 0; i < 8; ++i)
            a.update(tap, s, kRate, 0.25);
        ASSERT_EQ(a.bands().size(), 72u);
        for (float b : a.bands())
            EXPECT_NEAR(b, floorDB - 12.0f, 1e-3) << floorDB;
        EXPECT_FALSE(a.isLive());
        // The readout stops at the floor itself, while the bands rest 12 dB lower. The frequency
        // is still 0 because this analyser has never heard a tone.
        EXPECT_EQ(a.peakLevelDB(), floorDB);
        EXPECT_EQ(a.peakFrequency(), 0.0f);
    }
}

TEST_F(SpectrumAnalyzerTest, AFullScaleSineOnABinReadsZeroDecibelsPlusTheTilt) {
    // The expected level is 20 * log10(amplitude): 0.5 gives -6.02 dB and 0.1 gives -20 dB. In the
    // last row the tilt of 9 dB per octave, one octave below 1 kHz, takes off roughly another 9
    // dB.
    const struct {
        int fftSize;
        double hz;
        double amplitude;
        float slope;
        double expectedDB; // before the tilt of the band's centre
    } cases[] = {
        {4096, 1000, 1.0, 3, 0.0}, {4096, 2000, 1.0, 3, 0.0},   {1024, 1000, 1.0, 3, 0.0},
        {8192, 2000, 1.0, 3, 0.0}, {2048, 1000, 0.5, 0, -6.02}, {8192, 500, 0.1, 9, -20.0},
    };
    for (const auto& c : cases) {
        SpectrumAnalyzer a;
        SpectrumTap t;
        SpectrumSettings s = plainSettings();
        s.fftSize = c.fftSize;
        s.slopeDBPerOctave = c.slope;
        writeTones(t, {c.hz}, kBinRate, c.fftSize, c.amplitude);
        a.update(t, s, kBinRate, kSettle);

        const std::string what = std::to_string(c.fftSize) + " @ " + std::to_string(c.hz);
        ASSERT_TRUE(a.isLive()) << what;
        const float centre = a.peakFrequency();
        // The loudest band holds the tone: its centre is within a band's width of it.
        EXPECT_LT(std::abs(std::log2(centre / c.hz)), std::log2(1000.0) / 72.0) << what;
        // The tilt is zero at 1 kHz and is taken at the centre of the band, not at the tone.
        // Working from the reported centre is what allows the tight 0.02 dB tolerance; the check
        // against a fixed 3 dB below needs 0.3.
        const double tilt = c.slope * std::log2(centre / 1000.0);
        EXPECT_NEAR(a.peakLevelDB(), c.expectedDB + tilt, 0.02) << what;
        EXPECT_NEAR(a.bands()[loudestBand(a.bands())], a.peakLevelDB(), 1e-3) << what;
    }
    // With the default tilt: about 0 dB at 1 kHz and +3 dB an octave up.
    SpectrumAnalyzer a;
    writeTones(tap, {2000}, kBinRate, 4096);
    a.update(tap, settings, kBinRate, kSettle);
    EXPECT_NEAR(a.peakLevelDB(), 3.0, 0.3);
}

TEST_F(SpectrumAnalyzerTest, BandsMoveByTheAttackAndReleaseTimes) {
    tap.writeSilence(4096);
    analyzer.update(tap, settings, kRate, kSettle);
    ASSERT_EQ(analyzer.bands(), std::vector<float>(72, -90.0f));

    writeTones(tap, {1000}, kRate, 4096);
    // A step of 0 still analyses the new tone, so peakLevelDB() already gives the level the
    // loudest band is heading for while the bands stay at -90 dB.
    analyzer.update(tap, settings, kRate, 0.0);
    EXPECT_EQ(analyzer.bands(), std::vector<float>(72, -90.0f)) << "delta 0 moves nothing";
    const float target = analyzer.peakLevelDB();

    analyzer.update(tap, settings, kRate, 1.0 / 60.0);
    // All bands start at -90 dB and close the same fraction of their gap, so the loudest band now
    // is also the one with the loudest target.
    const std::size_t h = loudestBand(analyzer.bands());
    const double closed = (analyzer.bands()[h] + 90.0) / (target + 90.0);
    // The fraction closed is 1 - exp(-dt / time). With dt of 1/60 s and the default attack of 25
    // ms that is 1 - exp(-0.667), about 0.487.
    EXPECT_NEAR(closed, 1.0 - std::exp(-1.0 / 60.0 / 0.025), 1e-4);
    EXPECT_NEAR(closed, 0.49, 0.005);

    analyzer.update(tap, settings, kRate, kSettle);
    ASSERT_NEAR(analyzer.bands()[h], target, 1e-3);
    tap.writeSilence(4096);
    analyzer.update(tap, settings, kRate, 0.1);
    const double fell = (target - analyzer.bands()[h]) / (target + 90.0);
    // Falling levels use the release time instead: 0.1 s against 300 ms closes about 0.28 of the
    // gap.
    EXPECT_NEAR(fell, 1.0 - std::exp(-0.1 / 0.3), 1e-4);
}

TEST_F(SpectrumAnalyzerTest, APeakHoldsThenFallsButNeverBelowItsBand) {
    settings.peakHoldSeconds = 1.0f;
    settings.peakFallDBPerSecond = 20.0f;
    // With a 20 ms release the band drops to the bottom within one 0.25 s step, so the peak's hold
    // and fall can be seen apart from the band.
    settings.releaseMS = 20.0f;
    writeTones(tap, {1000}, kRate, 4096);
    analyzer.update(tap, settings, kRate, kSettle);
    const std::size_t h = loudestBand(analyzer.bands());
    const float top = analyzer.peaks()[h];
    ASSERT_EQ(top, analyzer.bands()[h]);

    tap.writeSilence(4096);
    // Four steps use up exactly the 1 s hold, and the peak must still be in place at the end of
    // the fourth. The fifth step then falls by 20 * 0.25 = 5 dB.
    for (int i = 1; i <= 4; ++i) {
        analyzer.update(tap, settings, kRate, 0.25);
        EXPECT_EQ(analyzer.peaks()[h], top) << "held after " << i * 0.25 << " s";
        EXPECT_NEAR(analyzer.bands()[h], -90.0f, 0.01);
    }
    analyzer.update(tap, settings, kRate, 0.25);
    EXPECT_NEAR(analyzer.peaks()[h], top - 5.0f, 1e-4);
    analyzer.update(tap, settings, kRate, 0.25);
    EXPECT_NEAR(analyzer.peaks()[h], top - 10.0f, 1e-4);
    // Forty steps could fall 200 dB, far more than the gap that is left, so only the band itself
    // can stop the peak.
    for (int i = 0; i < 40; ++i)
        analyzer.update(tap, settings, kRate, 0.25);
    EXPECT_EQ(analyzer.peaks()[h], analyzer.bands()[h]);

    // A louder value takes the peak at once and restarts the hold.
    writeTones(tap, {1000}, kRate, 4096);
    analyzer.update(tap, settings, kRate, kSettle);
    EXPECT_EQ(analyzer.peaks()[h], analyzer.bands()[h]);
}

TEST_F(SpectrumAnalyzerTest, PeaksOffReadSilence) {
    settings.showPeaks = false;
    writeTones(tap, {1000}, kRate, 4096);
    analyzer.update(tap, settings, kRate, kSettle);
    // With peaks off the list keeps one entry per band, so its size still matches bands().
    EXPECT_EQ(analyzer.peaks(), std::vector<float>(72, -200.0f));
    EXPECT_TRUE(analyzer.isLive());
}

TEST_F(SpectrumAnalyzerTest, SmoothingIsATriangleOverTheBandsThatExist) {
    writeTones(tap, {60, 300, 1000, 7000}, kRate, 4096, 0.25);
    auto bandsWithRadius = [&](int radius) {
        SpectrumAnalyzer a;
        SpectrumSettings s = plainSettings();
        s.bandCount = 8;
        s.neighbourSmoothing = radius;
        a.update(tap, s, kRate, kSettle);
        return a.bands();
    };
    const auto raw = bandsWithRadius(0);
    ASSERT_EQ(raw.size(), 8u);
    EXPECT_EQ(bandsWithRadius(4), raw) << "2R >= 8 leaves the bands alone";

    // With radius R a band at distance d weighs R + 1 - d, and the sum is divided by the weights
    // of the bands that exist. For R = 1 a middle band divides by 1 + 2 + 1 = 4, but an end band
    // by 3, so the ends aren't pulled down by missing neighbours.
    const auto one = bandsWithRadius(1);
    EXPECT_NEAR(one[0], (2 * raw[0] + raw[1]) / 3.0, 1e-3);
    EXPECT_NEAR(one[3], (raw[2] + 2 * raw[3] + raw[4]) / 4.0, 1e-3);
    EXPECT_NEAR(one[7], (raw[6] + 2 * raw[7]) / 3.0, 1e-3);

    const auto three = bandsWithRadius(3);
    EXPECT_NEAR(three[0], (4 * raw[0] + 3 * raw[1] + 2 * raw[2] + raw[3]) / 10.0, 1e-3);
    EXPECT_NEAR(three[3],
                (raw[0] + 2 * raw[1] + 3 * raw[2] + 4 * raw[3] + 3 * raw[4] + 2 * raw[5] + raw[6]) /
                    16.0,
                1e-3);
}

TEST_F(SpectrumAnalyzerTest, AShapeChangeResetsBandsAndPeaks) {
    // Settings that alter which bins a band covers must start the bands afresh; drawing and timing
    // settings must not. The rate of 48000.6 would round to 48001, so the layout must not be
    // redone for a rate compared to the nearest hertz.
    const struct {
        const char* name;
        void (*change)(SpectrumSettings&);
        double sampleRate;
        bool resets;
    } cases[] = {
        {"fft size", [](auto& s) { s.fftSize = 2048; }, kRate, true},
        {"band count", [](auto& s) { s.bandCount = 64; }, kRate, true},
        {"lowest frequency", [](auto& s) { s.minHz = 30; }, kRate, true},
        {"highest frequency", [](auto& s) { s.maxHz = 16000; }, kRate, true},
        {"sample rate", [](auto&) {}, 44100.0, true},
        {"fraction of a hertz", [](auto&) {}, kRate + 0.6, false},
        {"a drawing setting", [](auto& s) { s.style = SpectrumStyle::line; }, kRate, false},
        {"the timing", [](auto& s) { s.attackMS = 200; }, kRate, false},
    };
    writeTones(tap, {1000}, kRate, 8192);
    for (const auto& c : cases) {
        SpectrumAnalyzer a;
        SpectrumSettings s = plainSettings();
        a.update(tap, s, kRate, kSettle);
        const auto before = a.bands();
        c.change(s);
        a.update(tap, s, c.sampleRate, 0.0); // delta 0: bands stay where the layout left them
        const auto n = static_cast<std::size_t>(s.bandCount);
        if (c.resets) {
            EXPECT_EQ(a.bands(), std::vector<float>(n, -200.0f)) << c.name;
            EXPECT_EQ(a.peaks(), std::vector<float>(n, -200.0f)) << c.name;
        } else {
            EXPECT_EQ(a.bands(), before) << c.name;
        }
    }
}

TEST_F(SpectrumAnalyzerTest, BandsCoverAtLeastOneBinAndStayInsideTheSpectrum) {
    settings.fftSize = 1024;
    settings.bandCount = 160;
    settings.maxHz = 24000;
    for (double rate : {kRate, 44100.0}) {
        SpectrumAnalyzer a;
        SpectrumTap t;
        t.writeSilence(1024);
        a.update(t, settings, rate, kSettle);
        const auto& ranges = a.binRanges();
        ASSERT_EQ(ranges.size(), 160u);
        for (const auto& r : ranges) {
            // Bin 0 (the constant part) and bin 512 (the Nyquist frequency) of a 1024-point FFT
            // belong to no band, which leaves bins 1 to 511.
            EXPECT_GE(r.lower, 1);
            EXPECT_LE(r.lower, r.upper);
            EXPECT_LE(r.upper, 511);
        }
        EXPECT_EQ(ranges.back().upper, 511) << rate;
        // The lowest bands are narrower than a bin and share bin 1.
        EXPECT_EQ(ranges[0], (SpectrumAnalyzer::BinRange{1, 1})) << rate;
        EXPECT_EQ(ranges[1], (SpectrumAnalyzer::BinRange{1, 1})) << rate;
    }
    // Above the Nyquist frequency the top band holds only the last bin.
    SpectrumAnalyzer a;
    tap.writeSilence(1024);
    a.update(tap, settings, 44100.0, kSettle);
    EXPECT_EQ(a.binRanges().back(), (SpectrumAnalyzer::BinRange{511, 511}));

    // A tone on bin 1 lights every band that shares it alike (untilted, to compare them).
    settings.slopeDBPerOctave = 0;
    SpectrumAnalyzer low;
    SpectrumTap lowTap;
    // 48000 / 1024 = 46.875 Hz is exactly the centre of bin 1, so the level is 0 dB. Bands sharing
    // that bin read the same value, hence the exact comparison below.
    writeTones(lowTap, {kRate / 1024}, kRate, 1024);
    low.update(lowTap, settings, kRate, kSettle);
    EXPECT_NEAR(low.bands()[0], 0.0f, 0.05);
    EXPECT_EQ(low.bands()[0], low.bands()[1]);
}

TEST_F(SpectrumAnalyzerTest, ClearSilencesAnAnalysedAnalyserAndLeavesAFreshOneAlone) {
    {
        SignalLog log(analyzer);
        // Before any update there is no layout, so clear() must leave the lists empty instead of
        // filling them, and send nothing.
        analyzer.clear();
        EXPECT_TRUE(log.names.empty());
        EXPECT_TRUE(analyzer.bands().empty());
        EXPECT_TRUE(analyzer.peaks().empty());
        EXPECT_EQ(analyzer.peakLevelDB(), -200.0f);
        EXPECT_EQ(analyzer.peakFrequency(), 0.0f);
    }
    writeTones(tap, {1000}, kRate, 4096);
    analyzer.update(tap, settings, kRate, kSettle);
    ASSERT_TRUE(analyzer.isLive());

    SignalLog log(analyzer);
    analyzer.clear();
    // The order is part of what is tested. After clear() the lists keep their 72 entries at -200
    // dB, and the frequency returns to 0, which silence alone doesn't do.
    EXPECT_EQ(log.names, (Names{"bands", "peaks", "peakLevelDB", "peakFrequency", "isLive"}));
    EXPECT_EQ(analyzer.bands(), std::vector<float>(72, -200.0f));
    EXPECT_EQ(analyzer.peaks(), std::vector<float>(72, -200.0f));
    EXPECT_EQ(analyzer.peakLevelDB(), -200.0f);
    EXPECT_EQ(analyzer.peakFrequency(), 0.0f);
    EXPECT_FALSE(analyzer.isLive());
}

TEST_F(SpectrumAnalyzerTest, EachUpdatePublishesEachValueOnce) {
    writeTones(tap, {1000}, kRate, 4096);
    analyzer.update(tap, settings, kRate, kSettle);

    // Also when nothing changed.
    for (int i = 0; i < 2; ++i) {
        SignalLog log(analyzer);
        analyzer.update(tap, settings, kRate, kSettle);
        EXPECT_EQ(log.names, (Names{"bands", "peaks", "peakLevelDB", "peakFrequency", "isLive"}));
    }
    // Below the floor the readout shows the floor and the frequency keeps its value.
    const float frequency = analyzer.peakFrequency();
    // This much silence fills the whole FFT window, so nothing of the tone is left in the
    // analysis.
    tap.writeSilence(4096);
    SignalLog log(analyzer);
    analyzer.update(tap, settings, kRate, kSettle);
    // peakFrequency is missing here: below the floor there is no new frequency to report, so the
    // old one stays and no signal is sent.
    EXPECT_EQ(log.names, (Names{"bands", "peaks", "peakLevelDB", "isLive"}));
    EXPECT_EQ(analyzer.peakFrequency(), frequency);
    EXPECT_EQ(analyzer.peakLevelDB(), settings.floorDB);
}

TEST_F(SpectrumAnalyzerTest, NothingHappensWithoutASampleRate) {
    writeTones(tap, {1000}, kRate, 4096);
    // NaN is neither above nor below 0, so a guard written as rate <= 0 would let it through. The
    // bands stay empty because an unusable rate stops the update before the layout, unlike a tap
    // that is merely short of samples.
    for (double rate : {0.0, -48000.0, std::nan("")}) {
        SignalLog log(analyzer);
        analyzer.update(tap, settings, rate, kSettle);
        EXPECT_TRUE(log.names.empty()) << rate;
        EXPECT_TRUE(analyzer.bands().empty()) << rate;
    }
}

} // namespace
} // namespace vessik
