/*
 * Finds the running program's own path and folder, reads the system's count of sent ICMP messages,
 * and widens ASCII text.
 */
#include "test_util.h"

#include <winsock2.h>

#include <windows.h>

#include <iphlpapi.h>

namespace tarvelo::wintest {

std::wstring ExecutablePath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0)
            return std::wstring();
        // A path that does not fit is cut, and the call returns the whole buffer size, so only a
        // smaller n is complete. Otherwise the buffer doubles, 260 to 520, for another try.
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::wstring ExecutableFolder() {
    const std::wstring path = ExecutablePath();
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring(L".") : path.substr(0, slash);
}

bool IcmpMessagesSent(uint32_t& count) {
    MIB_ICMP stats{};
    if (GetIcmpStatistics(&stats) != NO_ERROR)
        return false;
    count = stats.stats.icmpOutStats.dwMsgs;
    return true;
}

std::wstring Wide(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

} // namespace tarvelo::wintest
