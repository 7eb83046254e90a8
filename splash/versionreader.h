#pragma once

#include "versioninfo.h"

#include <QByteArray>

#include <cstdint>
#include <string>

namespace tarvelo {

// Where the splash window reads version data from, in the three steps of the
// system's version library: ask the size, read the data into a buffer of that
// size, look values up in the buffer. Implementations do not throw.
class VersionInfoReader {
public:
    virtual ~VersionInfoReader() = default;
    // Size in bytes of the version data, 0 when there is none. `handle`
    // receives a value to hand back to Read.
    virtual uint32_t GetSize(uint32_t& handle) = 0;
    // Copies the version data into `data` (`size` bytes). false when it
    // cannot be read.
    virtual bool Read(uint32_t handle, uint32_t size, uint8_t* data) = 0;
    // Looks `subBlock` ("\VarFileInfo\Translation",
    // "\StringFileInfo\040904E4\FileVersion", ...) up in the buffer filled by
    // Read. Texts come as UTF-16, little-endian.
    virtual bool QueryValue(const uint8_t* block, uint32_t size, const std::string& subBlock,
                            VersionValue& value) = 0;
};

// Version data held in memory, looked up with the portable parser.
class VersionBlobReader : public VersionInfoReader {
public:
    explicit VersionBlobReader(QByteArray data) : Data(std::move(data)) {}

    uint32_t GetSize(uint32_t& handle) override;
    // A smaller buffer gets the start of the data.
    bool Read(uint32_t handle, uint32_t size, uint8_t* data) override;
    bool QueryValue(const uint8_t* block, uint32_t size, const std::string& subBlock,
                    VersionValue& value) override;

private:
    QByteArray Data;
};

// The version data of the program's own executable.
VersionInfoReader& OwnVersionInfo();

} // namespace tarvelo
