#pragma once

// The system's version library on a file's version resource, in plain C++ so
// that a program without Qt can run it (versionreader_win32.cpp reads the
// program's own version data through it). Windows only.

#include "versioninfo.h"

#include <cstdint>
#include <string>

namespace tarvelo::win32 {

// Size in bytes of the version data of the file at `path`, 0 when there is
// none (GetFileVersionInfoSizeW). `handle` receives the value to hand back to
// ReadFileVersionInfo.
uint32_t FileVersionInfoSize(const std::wstring& path, uint32_t& handle);

// Copies the file's version data into `data` (`size` bytes); false when it
// cannot be read (GetFileVersionInfoW).
bool ReadFileVersionInfo(const std::wstring& path, uint32_t handle, uint32_t size, uint8_t* data);

// Looks `subBlock` ("\", "\VarFileInfo\Translation",
// "\StringFileInfo\040904E4\FileVersion", ...) up in version data read by
// ReadFileVersionInfo (VerQueryValueW). `value.Size` is in bytes: the
// library counts strings in characters, which are two bytes each.
bool QueryFileVersionValue(const uint8_t* block, const std::string& subBlock, VersionValue& value);

} // namespace tarvelo::win32
