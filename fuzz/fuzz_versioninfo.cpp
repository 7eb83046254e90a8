// The version data reader of the splash window, on any bytes and any path:
// it reads nothing outside the data, and what it finds lies inside it. And
// version data built from the input is read back as it was built.
//
// Input: a path, a zero byte, then the version data. When the path is empty
// the bytes after the zero describe a version resource instead: 8 version
// words, language and code page, then strings as "key\x01text\x02...".

#include "check.h"

#include "splash/versioninfo.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

using namespace tarvelo;

namespace {

uint16_t Little16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Looks `path` up in a copy of exactly the data's size (never null, even when
// empty), so that any read beyond it is seen; the value found is handed back
// as it lies in `bytes`.
bool Find(const std::vector<uint8_t>& bytes, const std::string& path, VersionValue& value) {
    const std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes.size()]);
    if (!bytes.empty())
        std::memcpy(copy.get(), bytes.data(), bytes.size());
    value = VersionValue{};
    if (!FindVersionValue(copy.get(), bytes.size(), path, value))
        return false;
    const uint8_t* begin = copy.get();
    FUZZ_CHECK(value.Data >= begin && value.Data <= begin + bytes.size());
    FUZZ_CHECK(value.Size <= static_cast<size_t>(begin + bytes.size() - value.Data));
    value.Data = bytes.data() + (value.Data - begin);
    return true;
}

std::u16string Utf16(const std::string& latin1) {
    std::u16string out;
    for (unsigned char c : latin1)
        out.push_back(c);
    out.push_back(0);
    return out;
}

// Builds version data from the fields the input spells out and reads every part back.
void RoundTrip(const uint8_t* data, size_t size) {
    if (size < 20)
        return;
    VersionResource r;
    for (int i = 0; i < 4; ++i) {
        r.FileVersion[static_cast<size_t>(i)] = Little16(data + 2 * i);
        r.ProductVersion[static_cast<size_t>(i)] = Little16(data + 8 + 2 * i);
    }
    r.Language = Little16(data + 16);
    r.CodePage = Little16(data + 18);
    // Keys of letters, digits and blanks, distinct without regard to case;
    // texts of any bytes but the separators and zero.
    std::set<std::string> keys;
    std::string key, text;
    bool inText = false;
    for (size_t i = 20; i <= size; ++i) {
        const char c = i < size ? static_cast<char>(data[i]) : '\x02';
        if (c == '\x01' && !inText) {
            inText = true;
        } else if (c == '\x02') {
            std::string folded = key;
            for (char& k : folded)
                k = static_cast<char>(std::tolower(static_cast<unsigned char>(k)));
            if (!key.empty() && keys.insert(folded).second)
                r.Strings.emplace_back(key, text);
            key.clear();
            text.clear();
            inText = false;
        } else if (inText) {
            if (c != 0)
                text.push_back(c);
        } else if (std::isalnum(static_cast<unsigned char>(c)) || c == ' ') {
            key.push_back(c);
        }
    }

    std::vector<uint8_t> bytes;
    try {
        bytes = SerializeVersionNode(VersionInfoTree(r));
    } catch (const std::length_error&) {
        return; // more than a 16-bit length can hold
    }
    VersionValue v;
    FUZZ_CHECK(Find(bytes, "\\", v));
    const std::vector<uint8_t> fixed = FixedFileInfo(r);
    FUZZ_CHECK(v.Size == fixed.size() && std::memcmp(v.Data, fixed.data(), v.Size) == 0);
    FUZZ_CHECK(Find(bytes, "\\VarFileInfo\\Translation", v));
    FUZZ_CHECK(v.Size == 4 && Little16(v.Data) == r.Language && Little16(v.Data + 2) == r.CodePage);
    char table[9];
    std::snprintf(table, sizeof table, "%04X%04X", r.Language, r.CodePage);
    for (const auto& [k, t] : r.Strings) {
        FUZZ_CHECK(Find(bytes, std::string("\\StringFileInfo\\") + table + "\\" + k, v));
        const std::u16string expected = Utf16(t);
        FUZZ_CHECK(v.Size == expected.size() * 2);
        for (size_t i = 0; i < expected.size(); ++i)
            FUZZ_CHECK(Little16(v.Data + 2 * i) == expected[i]);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t* zero = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    if (zero == nullptr)
        return 0;
    const std::string path(reinterpret_cast<const char*>(data), static_cast<size_t>(zero - data));
    const uint8_t* rest = zero + 1;
    const size_t restSize = size - static_cast<size_t>(rest - data);
    if (path.empty()) {
        RoundTrip(rest, restSize);
        return 0;
    }
    VersionValue value;
    Find(std::vector<uint8_t>(rest, rest + restSize), path, value);
    return 0;
}
