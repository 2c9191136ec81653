/*
 * Checks the reverb's parameter record without rendering any audio. The tests cover the
 * algorithm's raw values and titles, the limits that normalized() puts on each number, and the
 * trip through JSON. The rule for bad input differs by kind: out-of-range numbers are clamped, NaN
 * and missing or null keys take the default, and a value of the wrong type makes decoding throw an
 * error that names its key.
 */
#include "Audio/Reverb.hpp"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <string>

using namespace vessik;

TEST(ReverbAlgorithm, RawValuesAndTitlesFollowTheTable) {
    const struct {
        int raw;
        ReverbAlgorithm algorithm;
        const char* title;
    } cases[] = {
        {0, ReverbAlgorithm::smallSpace, "Small Space"},
        {1, ReverbAlgorithm::room, "Room"},
        {2, ReverbAlgorithm::hall, "Hall"},
        {3, ReverbAlgorithm::arena, "Arena"},
        {4, ReverbAlgorithm::plate, "Plate"},
        {5, ReverbAlgorithm::spring, "Spring"},
        {6, ReverbAlgorithm::echo, "Echo"},
        {7, ReverbAlgorithm::multiTap, "Multi Tap"},
        {8, ReverbAlgorithm::reverse, "Reverse"},
    };
    // ASSERT rather than EXPECT, since the loop below uses one index for both arrays and would
    // read past the shorter one.
    ASSERT_EQ(allReverbAlgorithms.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(allReverbAlgorithms[i], c.algorithm);
        EXPECT_EQ(reverbAlgorithmFromRawValue(c.raw), c.algorithm);
        EXPECT_EQ(rawValue(c.algorithm), c.raw);
        EXPECT_EQ(title(c.algorithm), c.title);
    }
    // -1 and 9 lie just outside the valid 0 to 8, so an unknown number gives an empty optional and
    // not a neighbouring algorithm.
    EXPECT_EQ(reverbAlgorithmFromRawValue(-1), std::nullopt);
    EXPECT_EQ(reverbAlgorithmFromRawValue(9), std::nullopt);
}

// Every number is set below its range in the first record and above it in the second. Exact float
// comparison works because a clamped value is the limit itself.
TEST(FXParametersNormalized, LimitsEveryNumberToItsRange) {
    FXParameters low;
    low.decaySeconds = 0.0f;
    low.hfDamp = -1.0f;
    low.hiEQDB = -40.0f;
    low.dryWet = -0.5f;
    low.diffusion = -2.0f;
    low.lfDampHz = 1.0f;
    low.predelayMs = -5.0f;
    low.echoTimeMs = 1.0f;
    low.echoFeedback = -0.1f;
    low.tapCount = 0;
    low.eqLowFrequency = 5.0f;
    low.eqLowGainDB = -100.0f;
    low.eqHighFrequency = 10.0f;
    low.eqHighGainDB = -19.0f;
    low.gateThresholdDB = -90.0f;
    low.gateDecayMs = 0.0f;
    low.gateHoldMs = -1.0f;
    const FXParameters lo = low.normalized();
    EXPECT_EQ(lo.decaySeconds, 0.1f);
    EXPECT_EQ(lo.hfDamp, 0.0f);
    EXPECT_EQ(lo.hiEQDB, -18.0f);
    EXPECT_EQ(lo.dryWet, 0.0f);
    EXPECT_EQ(lo.diffusion, 0.0f);
    EXPECT_EQ(lo.lfDampHz, 20.0f);
    EXPECT_EQ(lo.predelayMs, 0.0f);
    EXPECT_EQ(lo.echoTimeMs, 10.0f);
    EXPECT_EQ(lo.echoFeedback, 0.0f);
    EXPECT_EQ(lo.tapCount, 1);
    EXPECT_EQ(lo.eqLowFrequency, 20.0f);
    EXPECT_EQ(lo.eqLowGainDB, -18.0f);
    EXPECT_EQ(lo.eqHighFrequency, 200.0f);
    EXPECT_EQ(lo.eqHighGainDB, -18.0f);
    EXPECT_EQ(lo.gateThresholdDB, -60.0f);
    EXPECT_EQ(lo.gateDecayMs, 5.0f);
    EXPECT_EQ(lo.gateHoldMs, 0.0f);

    FXParameters high;
    // The switches and the algorithm have no numeric range and must come through unchanged.
    high.enabled = false;
    high.algorithm = ReverbAlgorithm::reverse;
    high.eqEnabled = true;
    high.gateEnabled = true;
    high.decaySeconds = 100.0f;
    high.hfDamp = 2.0f;
    high.hiEQDB = 30.0f;
    high.dryWet = 1.5f;
    high.diffusion = 1.2f;
    high.lfDampHz = 5000.0f;
    high.predelayMs = 300.0f;
    high.echoTimeMs = 5000.0f;
    high.echoFeedback = 1.0f;
    high.tapCount = 40;
    high.eqLowFrequency = 3000.0f;
    high.eqLowGainDB = 24.0f;
    high.eqHighFrequency = 20000.0f;
    // Infinity still has an order, so it clamps to 18 here; NaN has none and takes the default
    // instead.
    high.eqHighGainDB = std::numeric_limits<float>::infinity();
    high.gateThresholdDB = 3.0f;
    high.gateDecayMs = 9000.0f;
    high.gateHoldMs = 2500.0f;
    const FXParameters hi = high.normalized();
    EXPECT_FALSE(hi.enabled);
    EXPECT_EQ(hi.algorithm, ReverbAlgorithm::reverse);
    EXPECT_TRUE(hi.eqEnabled);
    EXPECT_TRUE(hi.gateEnabled);
    EXPECT_EQ(hi.decaySeconds, 60.0f);
    EXPECT_EQ(hi.hfDamp, 1.0f);
    EXPECT_EQ(hi.hiEQDB, 18.0f);
    EXPECT_EQ(hi.dryWet, 1.0f);
    EXPECT_EQ(hi.diffusion, 1.0f);
    EXPECT_EQ(hi.lfDampHz, 1000.0f);
    EXPECT_EQ(hi.predelayMs, 250.0f);
    EXPECT_EQ(hi.echoTimeMs, 2000.0f);
    // The ceiling stays below 1, so an echo fed back on itself loses level on each pass.
    EXPECT_EQ(hi.echoFeedback, 0.95f);
    EXPECT_EQ(hi.tapCount, 16);
    EXPECT_EQ(hi.eqLowFrequency, 2000.0f);
    EXPECT_EQ(hi.eqLowGainDB, 18.0f);
    EXPECT_EQ(hi.eqHighFrequency, 18000.0f);
    EXPECT_EQ(hi.eqHighGainDB, 18.0f);
    EXPECT_EQ(hi.gateThresholdDB, 0.0f);
    EXPECT_EQ(hi.gateDecayMs, 4000.0f);
    EXPECT_EQ(hi.gateHoldMs, 2000.0f);
}

TEST(FXParametersNormalized, KeepsValuesInsideTheRange) {
    // The defaults must lie inside their own limits, or a NaN replaced by a default would give a
    // record that changes when normalized again.
    EXPECT_EQ(FXParameters{}.normalized(), FXParameters{});
    FXParameters p;
    // These three sit exactly on a limit, which shows that the limits are inclusive.
    p.tapCount = 16;
    p.predelayMs = 250.0f;
    p.decaySeconds = 0.1f;
    EXPECT_EQ(p.normalized(), p);
}

// A NaN would pass a plain clamp and then fill the network with NaN for good.
TEST(FXParametersNormalized, NaNTakesTheDefault) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    FXParameters p;
    p.decaySeconds = nan;
    p.echoTimeMs = nan;
    p.gateThresholdDB = nan;
    const FXParameters n = p.normalized();
    // NaN is unequal to itself, so comparing the whole record also fails if one is left in any
    // field.
    EXPECT_EQ(n, FXParameters{});
}

TEST(FXParametersJSON, WritesAll21KeysAndReadsTheSameRecordBack) {
    FXParameters p;
    p.enabled = false;
    p.algorithm = ReverbAlgorithm::multiTap;
    p.decaySeconds = 7.3f;
    p.hfDamp = 0.1f;
    p.hiEQDB = -3.3f;
    p.dryWet = 0.7f;
    p.diffusion = 0.33f;
    p.lfDampHz = 123.4f;
    p.predelayMs = 12.5f;
    p.echoTimeMs = 777.7f;
    p.echoFeedback = 0.9f;
    p.tapCount = 11;
    p.eqEnabled = true;
    p.eqLowFrequency = 99.9f;
    p.eqLowGainDB = 4.4f;
    p.eqHighFrequency = 6543.2f;
    p.eqHighGainDB = -7.1f;
    p.gateEnabled = true;
    p.gateThresholdDB = -41.0f;
    p.gateDecayMs = 55.5f;
    p.gateHoldMs = 0.3f;

    // A new field needs its key in both directions: the size check catches one that is not
    // written, and the comparison at the end one that is not read back, provided its value here
    // differs from the default.
    const Json j = toJson(p);
    EXPECT_EQ(j.size(), 21u);
    EXPECT_TRUE(j.at("algorithm").is_number_integer());
    EXPECT_EQ(j.at("algorithm").get<int>(), 7);
    EXPECT_EQ(j.at("tapCount").get<int>(), 11);
    // 0.1f widened to double is about 0.10000000149; the text must be the short decimal, which
    // still reads back as the same float.
    EXPECT_EQ(j.at("hfDamp").dump(), "0.1");

    FXParameters back;
    // Goes through text, so printing and parsing must keep each float exactly.
    fromJson(Json::parse(j.dump()), back);
    EXPECT_EQ(back, p);
}

TEST(FXParametersJSON, MissingKeysAndNonFiniteNumbersGiveTheDefaults) {
    FXParameters fromEmpty;
    fromEmpty.algorithm = ReverbAlgorithm::echo; // overwritten by decoding
    // Decoding resets absent keys to their defaults and does not keep what the record held before.
    fromJson(Json::object(), fromEmpty);
    EXPECT_EQ(fromEmpty, FXParameters{});

    Json j = toJson(FXParameters{});
    j.erase("algorithm");
    j["decaySeconds"] = std::numeric_limits<double>::infinity();
    j["hfDamp"] = std::numeric_limits<double>::quiet_NaN();
    j["echoTimeMs"] = 1e300; // finite in the file, beyond a 32-bit float
    j["predelayMs"] = nullptr;
    // One good value among the bad ones shows that the fallback works key by key and does not
    // discard the record.
    j["tapCount"] = 3;
    FXParameters p;
    fromJson(j, p);
    FXParameters expected;
    expected.tapCount = 3;
    EXPECT_EQ(p, expected);
    EXPECT_EQ(p.algorithm, ReverbAlgorithm::hall);
}

TEST(FXParametersJSON, WrongTypesAndUnknownAlgorithmsFailNamingTheKey) {
    // The cases include near misses: 2.5 is a number but not an integer, and 1 is not accepted as
    // a boolean. An array is an error where null, in the test above, means the default.
    const struct {
        const char* key;
        Json value;
    } cases[] = {
        {"algorithm", 9},         {"algorithm", -1},
        {"algorithm", "hall"},    {"algorithm", 2.5},
        {"decaySeconds", "long"}, {"enabled", 1},
        {"tapCount", 2.5},        {"tapCount", "six"},
        {"gateEnabled", "yes"},   {"eqHighGainDB", Json::array()},
    };
    for (const auto& c : cases) {
        // Holds just the key under test; the absent ones decode to defaults, so only this value
        // can cause the failure.
        Json j = Json::object();
        j[c.key] = c.value;
        FXParameters p;
        try {
            // Nested under "reverb" to decode as a member of a larger document. The check below
            // searches within the reported key, so an outer path around the name is allowed.
            JSONCoding::decode(Json{{"reverb", j}}, "reverb", p);
            // Reached only if nothing was thrown; without it, a value that is wrongly accepted
            // would pass unnoticed.
            ADD_FAILURE() << c.key << " = " << c.value.dump() << " decoded";
        } catch (const DecodingError& e) {
            EXPECT_NE(e.key().find(c.key), std::string::npos) << e.what();
        }
    }
}

TEST(FXParametersJSON, AlgorithmReadsFromItsInteger) {
    for (const auto a : allReverbAlgorithms) {
        FXParameters p;
        // A document with this single key is enough, and going through rawValue ties the stored
        // integer to the table checked at the top.
        fromJson(Json{{"algorithm", rawValue(a)}}, p);
        EXPECT_EQ(p.algorithm, a);
    }
}
