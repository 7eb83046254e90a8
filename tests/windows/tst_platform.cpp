// The Windows calls behind the clock, the log file and the version data.

#include "test_util.h"

#include "splash/fileversion_win32.h"
#include "splash/versioninfo.h"
#include "support/windows_api.h"

#include <doctest/doctest.h>

#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace tarvelo;
using namespace tarvelo::wintest;

namespace {

// A folder of its own under the system's temporary folder, removed with
// what is left in it.
class TempFolder {
public:
    // The process id keeps runs at the same time apart. Within one process the name is the same
    // each time, so two of these objects cannot live at once: the second CreateDirectoryA would
    // fail on the existing folder.
    TempFolder() {
        char base[MAX_PATH + 1] = {};
        REQUIRE(GetTempPathA(MAX_PATH, base) != 0);
        Path = std::string(base) + "tarvelo-test-" + std::to_string(GetCurrentProcessId());
        REQUIRE(CreateDirectoryA(Path.c_str(), nullptr));
    }
    // RemoveDirectoryA removes only an empty folder, so the files go first. A file not named
    // through File(), or still open, would keep the folder in place; failures here are ignored.
    ~TempFolder() {
        for (const std::string& file : Created)
            DeleteFileA(file.c_str());
        RemoveDirectoryA(Path.c_str());
    }
    // Only notes the name for the destructor and returns the full path; the caller creates the
    // file. A noted file that is already gone does no harm, as its deletion simply fails.
    std::string File(const std::string& name) {
        Created.push_back(Path + "\\" + name);
        return Created.back();
    }

    std::string Path;

private:
    std::vector<std::string> Created;
};

// True for a folder as well as a file, since both have attributes.
bool Exists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The UTF-16 text at the start of a value, up to its first zero unit.
std::string Text(const VersionValue& value) {
    std::string text;
    // Both bytes of a unit must lie inside the value, so an odd last byte is ignored and an empty
    // value gives an empty text.
    for (size_t at = 0; at + 1 < value.Size; at += 2) {
        // The low byte comes first: 0x31 0x00 makes 0x0031, the digit 1.
        const unsigned unit = value.Data[at] | (value.Data[at + 1] << 8);
        if (unit == 0)
            break;
        text.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
    }
    return text;
}

// Reads four bytes, lowest first, at any alignment: 09 04 E4 04 gives 0x04E40409. The caller makes
// sure that at + 3 is inside the data. The cast keeps a top byte of 0x80 or more from being
// shifted into the sign of an int.
uint32_t Dword(const uint8_t* data, size_t at) {
    return data[at] | (data[at + 1] << 8) | (data[at + 2] << 16) |
           (static_cast<uint32_t>(data[at + 3]) << 24);
}

// The program's own version data, as the version library reads it.
std::vector<uint8_t> OwnVersionData() {
    const std::wstring path = ExecutablePath();
    uint32_t handle = 0;
    const uint32_t size = win32::FileVersionInfoSize(path, handle);
    REQUIRE(size > 0);
    std::vector<uint8_t> data(size);
    REQUIRE(win32::ReadFileVersionInfo(path, handle, size, data.data()));
    return data;
}

} // namespace

TEST_SUITE("platform") {

    TEST_CASE("the elapsed clock grows steadily across sleeps") {
        // Each reading is at least the sleep after the one before, less one tick
        // of the system's clock (up to 16 ms on Windows); no upper bound, which a
        // busy machine could break.
        constexpr int64_t Sleep = 100;
        constexpr int64_t Tick = 16;
        const int64_t first = win32::TickCountMs();
        CHECK(first > 0);
        int64_t previous = first;
        // The constant Sleep hides the Windows function of that name in this scope, so the call
        // below needs its leading colons.
        for (int i = 0; i < 4; ++i) {
            ::Sleep(static_cast<DWORD>(Sleep));
            const int64_t now = win32::TickCountMs();
            CAPTURE(i);
            CHECK(now >= previous + Sleep - Tick);
            previous = now;
        }
        // One tick is allowed for the whole run, not one per step: at least 384 ms, where four
        // steps of 84 ms would make only 336. A clock that loses a little at each reading fails
        // here.
        CHECK(previous - first >= 4 * Sleep - Tick);
    }

    TEST_CASE("what is written reaches the disk") {
        TempFolder folder;
        const std::string path = folder.File("log.txt");
        // Binary mode keeps the line ending as given; text mode would turn the \n into a second
        // \r\n pair.
        std::FILE* out = std::fopen(path.c_str(), "wb");
        REQUIRE(out != nullptr);
        REQUIRE(std::fputs("Number of disconnects: 1\r\n", out) >= 0);
        // Hands the C library's buffered bytes to the system before the commit is asked for.
        REQUIRE(std::fflush(out) == 0);
        CHECK(win32::CommitToDisk(out));
        std::fclose(out);

        std::FILE* in = std::fopen(path.c_str(), "rb");
        REQUIRE(in != nullptr);
        char line[64] = {};
        CHECK(std::fgets(line, sizeof line, in) != nullptr);
        // fgets keeps the line ending, so it is compared too. Had nothing been read, the zeroed
        // buffer would give an empty string and fail here as well.
        CHECK(std::string(line) == "Number of disconnects: 1\r\n");
        std::fclose(in);
    }

    TEST_CASE("files are deleted by name") {
        TempFolder folder;
        const std::string file = folder.File("old.txt");
        std::FILE* out = std::fopen(file.c_str(), "wb");
        REQUIRE(out != nullptr);
        // Closed first, because Windows does not delete a file that the C library still holds
        // open.
        std::fclose(out);

        CHECK(win32::DeleteFileAnsi(file.c_str()));
        CHECK_FALSE(Exists(file));
        // Already gone, or a folder: the system refuses.
        CHECK_FALSE(win32::DeleteFileAnsi(file.c_str()));
        CHECK_FALSE(win32::DeleteFileAnsi(folder.Path.c_str()));
        CHECK(Exists(folder.Path));
    }

    TEST_CASE("the program's own version data") {
        // doctest runs the case again from the top for each SUBCASE, so every one of them gets
        // freshly read data.
        const std::vector<uint8_t> data = OwnVersionData();
        const std::string fileVersion = std::to_string(TARVELO_VERSION_MAJOR) + "." +
                                        std::to_string(TARVELO_VERSION_MINOR) + "." +
                                        std::to_string(TARVELO_VERSION_PATCH) + "." +
                                        std::to_string(TARVELO_VERSION_TWEAK);
        const std::string productVersion = std::to_string(TARVELO_VERSION_MAJOR) + "." +
                                           std::to_string(TARVELO_VERSION_MINOR) + "." +
                                           std::to_string(TARVELO_VERSION_PATCH) + ".0";

        SUBCASE("the translation names the string table") {
            VersionValue value;
            REQUIRE(win32::QueryFileVersionValue(data.data(), "\\VarFileInfo\\Translation", value));
            REQUIRE(value.Size >= 4);
            // The language is stored first and so lands in the low half, while the table name
            // 040904E4 puts it in front.
            CHECK(Dword(value.Data, 0) == 0x04E40409u); // language 0x0409, code page 0x04E4
        }
        SUBCASE("texts") {
            struct Row {
                const char* subBlock;
                std::string text;
            };
            const Row rows[] = {
                {"\\StringFileInfo\\040904E4\\FileVersion", fileVersion},
                {"\\StringFileInfo\\040904E4\\ProductVersion", productVersion},
                // Keys compare without regard to case.
                {"\\stringfileinfo\\040904e4\\fileversion", fileVersion},
                {"\\StringFileInfo\\040904E4\\CompanyName", ""},
            };
            for (const Row& row : rows) {
                const std::string rowName = row.subBlock;
                CAPTURE(rowName);
                VersionValue value;
                REQUIRE(win32::QueryFileVersionValue(data.data(), row.subBlock, value));
                CHECK(Text(value) == row.text);
                // The size covers the text and its terminating zero.
                CHECK(value.Size >= 2 * (row.text.size() + 1));
            }
        }
        SUBCASE("the fixed file information") {
            VersionValue value;
            REQUIRE(win32::QueryFileVersionValue(data.data(), "\\", value));
            // Required, not just checked, because the reads below go as far as byte 15.
            REQUIRE(value.Size == 52);
            CHECK(Dword(value.Data, 0) == 0xFEEF04BDu);
            // Each half holds one part of the version, the first in the high 16 bits: 1.2 gives
            // 0x00010002.
            CHECK(Dword(value.Data, 8) ==
                  uint32_t{TARVELO_VERSION_MAJOR << 16 | TARVELO_VERSION_MINOR});
            CHECK(Dword(value.Data, 12) ==
                  uint32_t{TARVELO_VERSION_PATCH << 16 | TARVELO_VERSION_TWEAK});
        }
        SUBCASE("what is not there") {
            // One miss at each level: an unknown name in a real table, an unknown table, and an
            // unknown top block.
            for (const char* subBlock : {"\\StringFileInfo\\040904E4\\Nothing",
                                         "\\StringFileInfo\\04090000\\FileVersion", "\\Nothing"}) {
                const std::string block = subBlock;
                CAPTURE(block);
                VersionValue value;
                CHECK_FALSE(win32::QueryFileVersionValue(data.data(), subBlock, value));
            }
        }
    }

    TEST_CASE("the portable parser reads the resource as the system library does") {
        // The version data windres compiled into this program, looked up by both.
        const std::vector<uint8_t> data = OwnVersionData();
        for (const char* subBlock :
             {"\\", "\\VarFileInfo\\Translation", "\\StringFileInfo\\040904E4\\FileVersion",
              "\\StringFileInfo\\040904E4\\ProductVersion",
              "\\StringFileInfo\\040904E4\\CompanyName", "\\StringFileInfo\\040904E4\\Nothing"}) {
            const std::string block = subBlock;
            CAPTURE(block);
            VersionValue system;
            VersionValue portable;
            const bool foundBySystem = win32::QueryFileVersionValue(data.data(), subBlock, system);
            const bool foundPortably =
                FindVersionValue(data.data(), data.size(), subBlock, portable);
            // Once both agree, testing one result is enough to skip a block that neither found,
            // such as Nothing.
            REQUIRE(foundBySystem == foundPortably);
            if (!foundBySystem)
                continue;
            // Compares addresses, not bytes: both lookups search the same buffer and must point to
            // the same place in it.
            CHECK(portable.Data == system.Data);
            // rfind from position 0 can match only at the start, so this asks whether the block is
            // a string. For strings the texts are compared and the sizes are left out; for other
            // blocks the sizes must be equal.
            if (std::string(subBlock).rfind("\\StringFileInfo\\", 0) == 0)
                CHECK(Text(portable) == Text(system));
            else
                CHECK(portable.Size == system.Size);
        }
    }

} // TEST_SUITE platform
