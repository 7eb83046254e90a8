#pragma once

// Fuzz input bytes as the text of an edit field: UTF-8 (invalid sequences
// become U+FFFD, as when pasted) or raw UTF-16 code units (lone surrogates
// and all).

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

inline QString TextFromBytes(const uint8_t* data, size_t size, bool utf16) {
    if (!utf16)
        return QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    std::vector<char16_t> units(size / 2);
    if (!units.empty())
        std::memcpy(units.data(), data, units.size() * sizeof(char16_t));
    return QString::fromUtf16(units.data(), static_cast<qsizetype>(units.size()));
}
