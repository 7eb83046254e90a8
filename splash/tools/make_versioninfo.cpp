// Writes the program's version data (a VS_VERSIONINFO block) at build time:
//   make_versioninfo OUTPUT FILE-VERSION PRODUCT-VERSION FILE-VERSION-TEXT PRODUCT-VERSION-TEXT
// The two versions are four dot-separated numbers from 0 to 65535.

#include "splash/versioninfo.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <string>

namespace {

// Accepts four runs of one to five digits with dots between them. The last run takes all the
// remaining text, so a fifth number fails the digit test on its dot. On failure `parts` may
// already be partly overwritten.
bool ParseVersion(const std::string& text, std::array<uint16_t, 4>& parts) {
    size_t start = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        const size_t stop = i + 1 < parts.size() ? text.find('.', start) : text.size();
        // At most five digits keeps `value` at 99999 or below, so it cannot overflow before the
        // range check after the loop.
        if (stop == std::string::npos || stop == start || stop - start > 5)
            return false;
        unsigned long value = 0;
        for (size_t k = start; k < stop; ++k) {
            if (text[k] < '0' || text[k] > '9')
                return false;
            value = value * 10 + static_cast<unsigned long>(text[k] - '0');
        }
        if (value > 0xFFFF)
            return false;
        parts[i] = static_cast<uint16_t>(value);
        start = stop + 1;
    }
    return true;
}

} // namespace

// Returns 2 for wrong arguments, and 1 when the data cannot be built or written.
int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr,
                     "usage: %s OUTPUT FILE-VERSION PRODUCT-VERSION FILE-VERSION-TEXT "
                     "PRODUCT-VERSION-TEXT\n",
                     argv[0]);
        return 2;
    }
    tarvelo::VersionResource resource;
    if (!ParseVersion(argv[2], resource.FileVersion) ||
        !ParseVersion(argv[3], resource.ProductVersion)) {
        std::fprintf(stderr, "%s: a version must be four numbers from 0 to 65535, like 1.0.0.1\n",
                     argv[0]);
        return 2;
    }
    // The two texts are stored as given and are not compared with the numeric versions.
    resource.Strings = {
        {"CompanyName", ""},      {"FileDescription", ""}, {"FileVersion", argv[4]},
        {"InternalName", ""},     {"LegalCopyright", ""},  {"LegalTrademarks", ""},
        {"OriginalFilename", ""}, {"ProductName", ""},     {"ProductVersion", argv[5]},
    };
    try {
        const std::vector<uint8_t> data =
            tarvelo::SerializeVersionNode(tarvelo::VersionInfoTree(resource));
        // Opened only after the data is complete, so a node that is too long leaves an existing
        // output file untouched.
        std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data.data()),
                  static_cast<std::streamsize>(data.size()));
        // Closing flushes the buffer, so the test below catches late write errors as well as a
        // failed open.
        out.close();
        if (!out) {
            std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
        return 1;
    }
    return 0;
}
