#pragma once

// Shared rules for the stored records: every key is optional and keeps the record's own
// default when absent (or null, which is also how a non-finite number is written); a value
// of the wrong type fails the whole decode with an error that names the key.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace vessik {

using Json = nlohmann::json;

class DecodingError : public std::runtime_error {
public:
    DecodingError(const std::string& key, const std::string& reason)
        : std::runtime_error("\"" + key + "\": " + reason), key_(key), reason_(reason) {}
    const std::string& key() const noexcept { return key_; }
    const std::string& reason() const noexcept { return reason_; }

private:
    std::string key_;
    std::string reason_;
};

namespace JSONCoding {

// Floats are written with the shortest text that reads back as the same 32-bit float
// ("0.1", not "0.10000000149011612").
inline Json encode(float v) {
    if (!std::isfinite(v)) return nullptr;
    char buf[32];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    double d = 0.0;
    std::from_chars(buf, res.ptr, d);
    return d;
}
inline Json encode(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

inline const Json* field(const Json& object, const char* key) {
    if (!object.is_object()) throw DecodingError("", "expected an object");
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

// A whole number read as 64 bits, saturating at both ends: integers of 2^63 and more, and
// integral floats beyond the range (where a cast would be undefined), take the nearer end.
inline std::int64_t integer(const Json& v, const char* key) {
    constexpr auto lo = std::numeric_limits<std::int64_t>::min();
    constexpr auto hi = std::numeric_limits<std::int64_t>::max();
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        return u > static_cast<std::uint64_t>(hi) ? hi : static_cast<std::int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    if (v.is_number_float()) {
        const double d = v.get<double>();
        if (!std::isfinite(d) || d != std::floor(d)) throw DecodingError(key, "expected an integer");
        // 2^63 itself is already out of range; -2^63 is the lowest value.
        if (d >= 9223372036854775808.0) return hi;
        if (d < -9223372036854775808.0) return lo;
        return static_cast<std::int64_t>(d);
    }
    throw DecodingError(key, "expected an integer");
}

template <class T> T saturated(std::int64_t i) noexcept {
    if constexpr (std::is_signed_v<T>) {
        return static_cast<T>(std::clamp<std::int64_t>(i, std::numeric_limits<T>::min(),
                                                       std::numeric_limits<T>::max()));
    } else {
        if (i < 0) return 0;
        return static_cast<std::uint64_t>(i) > std::numeric_limits<T>::max()
                   ? std::numeric_limits<T>::max()
                   : static_cast<T>(i);
    }
}

// Reads `key` into `out` when present; leaves `out` alone when absent.
template <class T> void decode(const Json& object, const char* key, T& out) {
    const Json* v = field(object, key);
    if (!v) return;
    if constexpr (std::is_same_v<T, bool>) {
        if (!v->is_boolean()) throw DecodingError(key, "expected a boolean");
        out = v->get<bool>();
    } else if constexpr (std::is_floating_point_v<T>) {
        if (!v->is_number()) throw DecodingError(key, "expected a number");
        const double d = v->get<double>();
        // Beyond the type's range reads as infinite (a cast would be undefined), so the
        // record's rule for non-finite values applies.
        if (std::fabs(d) > static_cast<double>(std::numeric_limits<T>::max()))
            out = std::copysign(std::numeric_limits<T>::infinity(), static_cast<T>(d > 0 ? 1 : -1));
        else
            out = static_cast<T>(d);
    } else if constexpr (std::is_integral_v<T>) {
        // Out-of-range integers never fail a load: they saturate to the type's ends and the
        // record's own clamp takes it from there.
        out = saturated<T>(integer(*v, key));
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!v->is_string()) throw DecodingError(key, "expected a string");
        out = v->get<std::string>();
    } else {
        // Records and enums supply `void fromJson(const Json&, T&)`; their errors get this key
        // in front so the message names the whole path.
        try {
            fromJson(*v, out);
        } catch (const DecodingError& e) {
            throw DecodingError(e.key().empty() ? std::string(key) : std::string(key) + "." + e.key(),
                                e.reason());
        }
    }
}

// A float key whose stored number is not finite (or beyond a float) keeps `fallback`.
inline void decodeFinite(const Json& object, const char* key, float& out, float fallback) {
    decode(object, key, out);
    if (!std::isfinite(out)) out = fallback;
}

} // namespace JSONCoding
} // namespace vessik
