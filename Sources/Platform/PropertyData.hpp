/*
 * Moves property values between typed variables and a caller's raw buffer. When writing, the size
 * argument brings the buffer's capacity in and takes the bytes written out.
 */
#pragma once

#include "Platform/AudioObjectService.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// How every device world answers a property read or write: sizes checked, lists cut to fit.
namespace vessik::PropertyData {

template <typename T> OSStatus writeValue(std::uint32_t& size, void* data, const T& value) {
    if (!data || size < sizeof(T)) {
        size = 0;
        return kAudioStatusBadPropertySize;
    }
    std::memcpy(data, &value, sizeof(T));
    size = sizeof(T);
    return kAudioStatusOK;
}

template <typename T>
OSStatus writeList(std::uint32_t& size, void* data, const std::vector<T>& values) {
    // Whole elements only: a 10-byte buffer for 4-byte values gives a fit of 2, so 8 bytes are
    // written and reported.
    const std::size_t fit = data ? std::min<std::size_t>(size / sizeof(T), values.size()) : 0;
    if (fit) std::memcpy(data, values.data(), fit * sizeof(T));
    size = static_cast<std::uint32_t>(fit * sizeof(T));
    return kAudioStatusOK;
}

inline OSStatus writeString(std::uint32_t& size, void* data, const std::string& text) {
    // Checked before audioStringCreate, so no string is made that the caller cannot receive.
    if (!data || size < sizeof(AudioStringRef)) {
        size = 0;
        return kAudioStatusBadPropertySize;
    }
    return writeValue(size, data, audioStringCreate(text));
}

// Demands the exact size, where writeValue accepts a larger buffer; `value` keeps its content on
// failure.
template <typename T> bool readValue(std::uint32_t size, const void* data, T& value) {
    if (!data || size != sizeof(T)) return false;
    std::memcpy(&value, data, sizeof(T));
    return true;
}

} // namespace vessik::PropertyData
