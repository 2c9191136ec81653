#include "Audio/JSONCoding.hpp"

#include <cmath>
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
    EXPECT_THROW(JSONCoding::decode(Json::parse(R"({"i": 1.5})"), "i", i), DecodingError);
    EXPECT_THROW(JSONCoding::decode(Json::parse(R"({"i": "1"})"), "i", i), DecodingError);
    JSONCoding::decode(Json::parse(R"({"i": 2.0})"), "i", i);
    EXPECT_EQ(i, 2);
}
