/*
 * Builds a tree of version nodes, turns it into bytes, and finds values in such bytes again. Both
 * directions share one layout: a six-byte header, a zero-terminated UTF-16 key, padding to four
 * bytes, the value, then the children, each on a four-byte boundary, with numbers stored low byte
 * first. Writing runs from VersionInfoTree through SerializeVersionNode into the recursive
 * Serialize. Reading starts in FindVersionValue, which goes down one path segment at a time with
 * FindChild and ReadNode, working on offsets into the caller's data.
 */
#include "versioninfo.h"

#include <stdexcept>

namespace tarvelo {
namespace {

std::u16string Widen(std::string_view text) {
    std::u16string wide;
    wide.reserve(text.size());
    // Going through unsigned char keeps a byte above 0x7F from being sign-extended: 0xE9 becomes
    // 0x00E9, not 0xFFE9.
    for (char c : text)
        wide.push_back(static_cast<unsigned char>(c));
    return wide;
}

void Append16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value & 0xFF));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void Append32(std::vector<uint8_t>& out, uint32_t value) {
    Append16(out, static_cast<uint16_t>(value & 0xFFFF));
    Append16(out, static_cast<uint16_t>(value >> 16));
}

// Pads relative to the start of the whole output, not of the node. The two agree because the root
// starts at 0 and each child on a multiple of four.
void Pad4(std::vector<uint8_t>& out) {
    while (out.size() % 4 != 0)
        out.push_back(0);
}

// A "Translation" node with a four-byte value takes 6 + 22 + 2 = 30 bytes, is padded to 32, and
// ends with length 36.
void Serialize(const VersionNode& node, std::vector<uint8_t>& out) {
    const size_t begin = out.size();
    Append16(out, 0); // wLength, filled in below
    Append16(out, node.ValueLength);
    Append16(out, node.Type);
    for (char16_t unit : node.Key)
        Append16(out, static_cast<uint16_t>(unit));
    Append16(out, 0);
    Pad4(out);
    out.insert(out.end(), node.Value.begin(), node.Value.end());
    for (const VersionNode& child : node.Children) {
        // This padding counts in the parent's length but not in that of the child before it, which
        // is why FindChild rounds a child's end up.
        Pad4(out);
        Serialize(child, out);
    }
    // Known only once the children are written. The field has 16 bits, so a longer node throws
    // instead of storing a cut-off length.
    const size_t length = out.size() - begin;
    if (length > 0xFFFF)
        throw std::length_error("version node too long");
    out[begin] = static_cast<uint8_t>(length & 0xFF);
    out[begin + 1] = static_cast<uint8_t>(length >> 8);
}

uint32_t HighLow(uint16_t high, uint16_t low) {
    return (uint32_t{high} << 16) | low;
}

// --- reading -------------------------------------------------------------

uint16_t Read16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

size_t Align4(size_t offset) {
    return (offset + 3) & ~size_t{3};
}

// Where the parts of one node lie in the data, as offsets. A node is
// [Begin, End); its children lie in [ChildrenBegin, End).
struct NodeView {
    size_t Begin = 0;
    size_t End = 0;
    size_t KeyBegin = 0;
    size_t KeyUnits = 0;
    size_t ValueBegin = 0;
    size_t ValueSize = 0;
    size_t ChildrenBegin = 0;
};

// Reads the header of the node at `offset`, which must end by `limit`.
bool ReadNode(const uint8_t* data, size_t offset, size_t limit, NodeView& node) {
    // The first test keeps the subtraction in the second from wrapping around.
    if (offset > limit || limit - offset < 6)
        return false;
    const size_t length = Read16(data + offset);
    if (length < 6 || length > limit - offset)
        return false;
    const uint16_t valueLength = Read16(data + offset + 2);
    const uint16_t type = Read16(data + offset + 4);
    node.Begin = offset;
    node.End = offset + length;
    node.KeyBegin = offset + 6;

    size_t p = node.KeyBegin;
    for (;;) {
        // Cannot wrap: the length is at least 6, and `p` moves on by two only after two bytes were
        // found to remain.
        if (node.End - p < 2)
            return false; // key without its terminating zero
        if (Read16(data + p) == 0)
            break;
        p += 2;
    }
    node.KeyUnits = (p - node.KeyBegin) / 2;

    const size_t valueAt = Align4(p + 2);
    // Text values are counted in characters, others in bytes: a text "1.0" has the count 4, with
    // its zero, and takes 8 bytes.
    const size_t valueSize = type == 1 ? size_t{valueLength} * 2 : size_t{valueLength};
    if (valueSize == 0) {
        // A node without value may end right after its key, before the padding.
        node.ValueBegin = valueAt < node.End ? valueAt : node.End;
        node.ValueSize = 0;
    } else {
        if (valueAt > node.End || valueSize > node.End - valueAt)
            return false;
        node.ValueBegin = valueAt;
        node.ValueSize = valueSize;
    }
    // May lie past End when nothing follows the value; FindChild tests for that before it
    // subtracts.
    node.ChildrenBegin = Align4(node.ValueBegin + node.ValueSize);
    return true;
}

char FoldAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool KeyEquals(const uint8_t* data, const NodeView& node, std::string_view key) {
    if (node.KeyUnits != key.size())
        return false;
    for (size_t i = 0; i < key.size(); ++i) {
        const uint16_t unit = Read16(data + node.KeyBegin + 2 * i);
        const auto wanted = static_cast<unsigned char>(key[i]);
        // Case is ignored for ASCII letters only; any other unit must match exactly.
        if (unit < 0x80 && wanted < 0x80) {
            if (FoldAscii(static_cast<char>(unit)) != FoldAscii(static_cast<char>(wanted)))
                return false;
        } else if (unit != wanted) {
            return false;
        }
    }
    return true;
}

// Takes the first match. A malformed child ends the search with false, since its length cannot
// lead to the next one.
bool FindChild(const uint8_t* data, const NodeView& parent, std::string_view key, NodeView& found) {
    size_t offset = parent.ChildrenBegin;
    while (offset < parent.End && parent.End - offset >= 6) {
        NodeView child;
        if (!ReadNode(data, offset, parent.End, child))
            return false;
        if (KeyEquals(data, child, key)) {
            found = child;
            return true;
        }
        offset = Align4(child.End); // child.End >= offset + 6: always moves on
    }
    return false;
}

} // namespace

VersionNode VersionTextNode(std::string_view key, std::string_view text) {
    VersionNode node;
    node.Key = Widen(key);
    node.Type = 1;
    for (char16_t unit : Widen(text))
        Append16(node.Value, static_cast<uint16_t>(unit));
    Append16(node.Value, 0);
    // Counts characters, including the terminating zero. A text too long for this cast also
    // exceeds the node limit, so Serialize throws before a wrong count can be used.
    node.ValueLength = static_cast<uint16_t>(text.size() + 1);
    return node;
}

VersionNode VersionBinaryNode(std::string_view key, std::vector<uint8_t> bytes) {
    VersionNode node;
    node.Key = Widen(key);
    node.Type = 0;
    // Taken before the move, which may leave `bytes` empty.
    node.ValueLength = static_cast<uint16_t>(bytes.size());
    node.Value = std::move(bytes);
    return node;
}

VersionNode VersionGroupNode(std::string_view key, uint16_t type,
                             std::vector<VersionNode> children) {
    VersionNode node;
    node.Key = Widen(key);
    node.Type = type;
    node.Children = std::move(children);
    return node;
}

std::vector<uint8_t> SerializeVersionNode(const VersionNode& node) {
    std::vector<uint8_t> out;
    Serialize(node, out);
    return out;
}

std::vector<uint8_t> FixedFileInfo(const VersionResource& resource) {
    const auto& file = resource.FileVersion;
    const auto& product = resource.ProductVersion;
    std::vector<uint8_t> out;
    Append32(out, 0xFEEF04BD); // dwSignature
    Append32(out, 0x00010000); // dwStrucVersion
    Append32(out, HighLow(file[0], file[1]));
    Append32(out, HighLow(file[2], file[3]));
    Append32(out, HighLow(product[0], product[1]));
    Append32(out, HighLow(product[2], product[3]));
    Append32(out, 0x0000003F); // dwFileFlagsMask
    Append32(out, 0);          // dwFileFlags
    Append32(out, resource.FileOS);
    Append32(out, resource.FileType);
    Append32(out, 0); // dwFileSubtype
    Append32(out, 0); // dwFileDateMS
    Append32(out, 0); // dwFileDateLS
    return out;
}

VersionNode VersionInfoTree(const VersionResource& resource) {
    static const char digits[] = "0123456789ABCDEF";
    std::string tableName;
    // Highest digit first, language before code page: 0x0409 and 0x04E4 give "040904E4".
    for (uint16_t word : {resource.Language, resource.CodePage})
        for (int shift = 12; shift >= 0; shift -= 4)
            tableName.push_back(digits[(word >> shift) & 0xF]);

    std::vector<VersionNode> strings;
    for (const auto& [key, text] : resource.Strings)
        strings.push_back(VersionTextNode(key, text));

    // Must hold the same pair as the table's name, because ShowFileVersion builds the name it
    // looks up from these two words.
    std::vector<uint8_t> translation;
    Append16(translation, resource.Language);
    Append16(translation, resource.CodePage);

    VersionNode root = VersionBinaryNode("VS_VERSION_INFO", FixedFileInfo(resource));
    root.Children.push_back(VersionGroupNode("StringFileInfo", 1,
                                             {VersionGroupNode(tableName, 1, std::move(strings))}));
    root.Children.push_back(VersionGroupNode(
        "VarFileInfo", 1, {VersionBinaryNode("Translation", std::move(translation))}));
    return root;
}

// On success `value` points into `data`, which must stay alive while it is used; on failure it is
// left unchanged.
bool FindVersionValue(const uint8_t* data, size_t size, std::string_view subBlock,
                      VersionValue& value) {
    if (data == nullptr)
        return false;
    NodeView node;
    if (!ReadNode(data, 0, size, node) || !KeyEquals(data, node, "VS_VERSION_INFO"))
        return false;

    size_t start = 0;
    // The last segment sets `start` to size + 1, which ends the loop. Empty segments are skipped,
    // so the leading backslash has no effect and "\" alone gives the root's value.
    while (start <= subBlock.size()) {
        size_t stop = subBlock.find('\\', start);
        if (stop == std::string_view::npos)
            stop = subBlock.size();
        const std::string_view segment = subBlock.substr(start, stop - start);
        if (!segment.empty()) {
            NodeView child;
            if (!FindChild(data, node, segment, child))
                return false;
            node = child;
        }
        start = stop + 1;
    }
    value.Data = data + node.ValueBegin;
    value.Size = node.ValueSize;
    return true;
}

} // namespace tarvelo
