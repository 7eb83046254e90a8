/*
 * Serves version data from a byte array held in memory; lookups parse the buffer the caller had
 * filled, not the array.
 */
#include "versionreader.h"

#include <algorithm>
#include <cstring>

namespace tarvelo {

uint32_t VersionBlobReader::GetSize(uint32_t& handle) {
    handle = 0;
    return static_cast<uint32_t>(Data.size());
}

bool VersionBlobReader::Read(uint32_t, uint32_t size, uint8_t* data) {
    if (Data.isEmpty() || size == 0 || data == nullptr)
        return false;
    // With 100 bytes held and a 120-byte buffer, the last 20 bytes stay as they were.
    std::memcpy(data, Data.constData(), std::min<size_t>(size, static_cast<size_t>(Data.size())));
    return true;
}

bool VersionBlobReader::QueryValue(const uint8_t* block, uint32_t size, const std::string& subBlock,
                                   VersionValue& value) {
    return FindVersionValue(block, size, subBlock, value);
}

} // namespace tarvelo
