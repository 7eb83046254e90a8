#include "versionreader.h"

#include <QCoreApplication>
#include <QDir>

#include <windows.h>

namespace tarvelo {
namespace {

// The version resource linked into the executable (version.rc), read through
// the system's version library. The wide-character functions take any path the
// program may be started from.
class Win32VersionReader final : public VersionInfoReader {
public:
    uint32_t GetSize(uint32_t& handle) override {
        DWORD h = 0;
        const DWORD size = GetFileVersionInfoSizeW(Path(), &h);
        handle = h;
        return size;
    }

    bool Read(uint32_t handle, uint32_t size, uint8_t* data) override {
        return GetFileVersionInfoW(Path(), handle, size, data) != FALSE;
    }

    bool QueryValue(const uint8_t* block, uint32_t, const std::string& subBlock,
                    VersionValue& value) override {
        const std::wstring path(subBlock.begin(), subBlock.end());
        LPVOID found = nullptr;
        UINT length = 0;
        if (!VerQueryValueW(block, path.c_str(), &found, &length) || found == nullptr)
            return false;
        // Strings are measured in characters, everything else in bytes.
        const bool text = subBlock.rfind("\\StringFileInfo\\", 0) == 0;
        value.Data = static_cast<const uint8_t*>(found);
        value.Size = text ? size_t{length} * sizeof(wchar_t) : size_t{length};
        return true;
    }

private:
    const wchar_t* Path() {
        if (FilePath.empty())
            FilePath =
                QDir::toNativeSeparators(QCoreApplication::applicationFilePath()).toStdWString();
        return FilePath.c_str();
    }

    std::wstring FilePath;
};

} // namespace

VersionInfoReader& OwnVersionInfo() {
    static Win32VersionReader reader;
    return reader;
}

} // namespace tarvelo
