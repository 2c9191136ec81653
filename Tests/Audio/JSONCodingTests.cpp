/*
 * Pins down how JSON numbers and keys turn into fields, from single values up to whole reverb
 * records. Decoding is lenient about size and absence: a missing or null key leaves the field
 * alone and an oversized number goes to the type's limit. It is strict about type, throwing an
 * error that carries the key. Range limits are a second step, normalized(), which relies on
 * decoding having saturated rather than wrapped.
 */
#include "Audio/JSONCoding.hpp"
#include "Audio/Reverb.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <gtest/gtest.h>

using namespace vessik;

TEST(JSONCoding, AbsentAndNullKeysKeepTheDefault) {
    float f = 2.5f;
    JSONCoding::decode(Json::parse(R"({"other": 1})"), "f", f);
    JSONCoding::decode(Json::parse(R"({"f": null})"), "f", f);
    EXPECT_EQ(f, 2.5f);
}

TEST(JSONCoding, NumbersBeyondAFloatReadAsInfinite) {
    float f = 0.0f;
    JSONCoding::decode(Json::parse(R"({"f": 1e300})"), "f", f);
    EXPECT_TRUE(std::isinf(f) && f > 0);
    JSONCoding::decode(Json::parse(R"({"f": -1e300})"), "f", f);
    EXPECT_TRUE(std::isinf(f) && f < 0);
}

TEST(JSONCoding, WrittenFloatsReadBackExactly) {
    for (float v : {0.1f, 1.0f / 3.0f, -123.456f, 1e-30f, 3.4e38f}) {
        const Json j = {{"v", JSONCoding::encode(v)}};
        float back = 0.0f;
        JSONCoding::decode(Json::parse(j.dump()), "v", back);
        EXPECT_EQ(back, v);
    }
    // JSON has no NaN, so it is written as null; on reading, null keeps the default.
    EXPECT_TRUE(JSONCoding::encode(std::nanf("")).is_null());
}

TEST(JSONCoding, WrongTypesNameTheKey) {
    bool b = false;
    int i = 0;
    try {
        JSONCoding::decode(Json::parse(R"({"b": 1})"), "b", b);
        ADD_FAILURE();
    } catch (const DecodingError& e) {
        EXPECT_EQ(e.key(), "b");
    }
    // A fraction is refused, but 2.0 below is accepted because its value is whole.
    EXPECT_THROW(JSONCoding::decode(Json::parse(R"({"i": 1.5})"), "i", i), DecodingError);
    EXPECT_THROW(JSONCoding::decode(Json::parse(R"({"i": "1"})"), "i", i), DecodingError);
    JSONCoding::decode(Json::parse(R"({"i": 2.0})"), "i", i);
    EXPECT_EQ(i, 2);
}

// Integers beyond the field's type saturate to its nearer end instead of failing the file or
// wrapping; the record's clamp then brings them into range.
TEST(JSONCoding, IntegersBeyondTheirTypeSaturate) {
    constexpr auto i64max = std::numeric_limits<std::int64_t>::max();
    constexpr auto i64min = std::numeric_limits<std::int64_t>::min();
    constexpr auto i32max = std::numeric_limits<std::int32_t>::max();
    constexpr auto i32min = std::numeric_limits<std::int32_t>::min();
    struct Case {
        const char* json;
        std::int64_t as64;
        std::int32_t as32;
    };
    // 3000000000 fits 64 bits but not 32, so only the narrow field saturates. 9223372036854775808
    // is one past the signed 64-bit maximum, and 18446744073709551615 is the unsigned one.
    const Case cases[] = {
        {"3000000000", 3000000000, i32max},
        {"-3000000000", -3000000000, i32min},
        {"9223372036854775807", i64max, i32max},
        {"9223372036854775808", i64max, i32max},
        {"18446744073709551615", i64max, i32max},
        {"-9223372036854775808", i64min, i32min},
        {"9223372036854775808.0", i64max, i32max},
        {"-9223372036854775808.0", i64min, i32min},
        {"-1e19", i64min, i32min},
        {"1e300", i64max, i32max},
        {"100000000000000000000000", i64max, i32max},
        {"-7", -7, -7},
        {"12.0", 12, 12},
    };
    for (const Case& c : cases) {
        // The number is spliced in as text, so the parser sees each spelling exactly as listed.
        const Json j = Json::parse(std::string(R"({"i": )") + c.json + "}");
        std::int64_t wide = 0;
        std::int32_t narrow = 0;
        JSONCoding::decode(j, "i", wide);
        JSONCoding::decode(j, "i", narrow);
        EXPECT_EQ(wide, c.as64) << c.json;
        EXPECT_EQ(narrow, c.as32) << c.json;
    }
}

TEST(JSONCoding, OutOfRangeTapCountLoadsClamped) {
    for (const char* json : {R"({"tapCount": 3000000000})", R"({"tapCount": 18446744073709551615})",
                             R"({"tapCount": 1e30})"}) {
        FXParameters p;
        fromJson(Json::parse(json), p);
        // Wrapping would land at the wrong end: 18446744073709551615 as a signed value is -1,
        // which clamps to 1 instead of 16.
        EXPECT_EQ(p.normalized().tapCount, 16) << json;
    }
    FXParameters p;
    fromJson(Json::parse(R"({"tapCount": -3000000000})"), p);
    EXPECT_EQ(p.normalized().tapCount, 1);
}

// Unlike a count, an algorithm number is not pulled to the nearest valid one; 9 must not quietly
// load as another algorithm.
TEST(JSONCoding, AlgorithmsOutsideTheListStillFail) {
    for (const char* json :
         {R"({"algorithm": 9})", R"({"algorithm": 18446744073709551615})",
          R"({"algorithm": -1})", R"({"algorithm": 1e30})", R"({"algorithm": 2.5})"}) {
        FXParameters p;
        EXPECT_THROW(fromJson(Json::parse(json), p), DecodingError) << json;
    }
    FXParameters p;
    // A whole number written with a decimal point still selects its algorithm.
    fromJson(Json::parse(R"({"algorithm": 7.0})"), p);
    EXPECT_EQ(p.algorithm, ReverbAlgorithm::multiTap);
}
