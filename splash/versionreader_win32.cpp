#include "versionreader.h"

#include "fileversion_win32.h"

#include <QCoreApplication>
#include <QDir>

namespace tarvelo {
namespace {

// The version resource linked into the executable (version.rc), read through
// the system's version library. The wide-character functions take any path the
// program may be started from.
class Win32VersionReader final : public VersionInfoReader {
public:
    uint32_t GetSize(uint32_t& handle) override {
        return win32::FileVersionInfoSize(Path(), handle);
    }

    bool Read(uint32_t handle, uint32_t size, uint8_t* data) override {
        return win32::ReadFileVersionInfo(Path(), handle, size, data);
    }

    bool QueryValue(const uint8_t* block, uint32_t, const std::string& subBlock,
                    VersionValue& value) override {
        return win32::QueryFileVersionValue(block, subBlock, value);
    }

private:
    const std::wstring& Path() {
        if (FilePath.empty())
            FilePath =
                QDir::toNativeSeparators(QCoreApplication::applicationFilePath()).toStdWString();
        return FilePath;
    }

    std::wstring FilePath;
};

} // namespace

VersionInfoReader& OwnVersionInfo() {
    static Win32VersionReader reader;
    return reader;
}

} // namespace tarvelo
