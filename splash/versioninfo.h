#pragma once

// The binary layout of a Windows version resource (VS_VERSIONINFO, the 32-bit
// Unicode form): building one, and looking values up in one. Plain C++, so the
// build-time tool that writes the program's own version data can use it too.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelo {

// One node of the tree: a key, an optional value and child nodes. Each node is
// stored as wLength, wValueLength, wType (16-bit, little-endian), the key in
// UTF-16 with its terminating zero, padding to 32 bits, the value, padding,
// then the children, each starting on a 32-bit boundary.
struct VersionNode {
    std::u16string Key;
    // 1 for text (wValueLength counts UTF-16 units), 0 for binary (it counts bytes).
    uint16_t Type = 1;
    std::vector<uint8_t> Value;
    // Written as wValueLength; set by the helpers below.
    uint16_t ValueLength = 0;
    std::vector<VersionNode> Children;
};

// A text node whose value is `text` (Latin-1) followed by a terminating zero.
VersionNode VersionTextNode(std::string_view key, std::string_view text);
// A binary node holding `bytes`.
VersionNode VersionBinaryNode(std::string_view key, std::vector<uint8_t> bytes);
// A node with no value, grouping `children` ("StringFileInfo", a string table,
// "VarFileInfo").
VersionNode VersionGroupNode(std::string_view key, uint16_t type,
                             std::vector<VersionNode> children);

// Serialises the tree. Throws std::length_error when a node outgrows the 16-bit
// length field.
std::vector<uint8_t> SerializeVersionNode(const VersionNode& node);

// What a program's version resource says.
struct VersionResource {
    std::array<uint16_t, 4> FileVersion{};
    std::array<uint16_t, 4> ProductVersion{};
    uint32_t FileOS = 0x00000004;   // VOS__WINDOWS32
    uint32_t FileType = 0x00000001; // VFT_APP
    uint16_t Language = 0x0409;
    uint16_t CodePage = 0x04E4;
    // The string table, in order: key and text.
    std::vector<std::pair<std::string, std::string>> Strings;
};

// The VS_FIXEDFILEINFO structure (52 bytes) for `resource`.
std::vector<uint8_t> FixedFileInfo(const VersionResource& resource);

// The whole tree: "VS_VERSION_INFO" with the fixed file information, a
// "StringFileInfo" with one string table named after the translation
// ("040904E4"), and a "VarFileInfo" with a one-entry "Translation".
VersionNode VersionInfoTree(const VersionResource& resource);

// A value found in version data: the bytes that may be read at Data. Text is
// UTF-16, little-endian, normally ending with a zero unit inside Size.
struct VersionValue {
    const uint8_t* Data = nullptr;
    size_t Size = 0;
};

// Looks `subBlock` up in the version data `data` of `size` bytes, the way the
// system's version library does: "\" is the root's value (the fixed file
// information), "\VarFileInfo\Translation" the translation table,
// "\StringFileInfo\<table>\<name>" a string. Keys compare without regard to the
// case of ASCII letters. Returns false when the path is not there or the data
// is malformed; never reads outside the `size` bytes.
bool FindVersionValue(const uint8_t* data, size_t size, std::string_view subBlock,
                      VersionValue& value);

} // namespace tarvelo
