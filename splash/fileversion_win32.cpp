#include "fileversion_win32.h"

#include <windows.h>

#include <cstring>

namespace tarvelo::win32 {

namespace {
const char StringTables[] = "\\StringFileInfo\\";
} // namespace

uint32_t FileVersionInfoSize(const std::wstring& path, uint32_t& handle) {
    DWORD h = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &h);
    handle = h;
    return size;
}

bool ReadFileVersionInfo(const std::wstring& path, uint32_t handle, uint32_t size, uint8_t* data) {
    return GetFileVersionInfoW(path.c_str(), handle, size, data) != FALSE;
}

bool QueryFileVersionValue(const uint8_t* block, const std::string& subBlock, VersionValue& value) {
    const std::wstring path(subBlock.begin(), subBlock.end());
    LPVOID found = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block, path.c_str(), &found, &length) || found == nullptr)
        return false;
    // Strings are measured in characters, everything else in bytes. The
    // library takes the names in any case, and so does this test.
    const bool text = _strnicmp(subBlock.c_str(), StringTables, sizeof StringTables - 1) == 0;
    value.Data = static_cast<const uint8_t*>(found);
    value.Size = text ? size_t{length} * sizeof(wchar_t) : size_t{length};
    return true;
}

} // namespace tarvelo::win32
