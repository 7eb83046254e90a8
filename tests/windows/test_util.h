#pragma once

#include <cstdint>
#include <string>

namespace tarvelo::wintest {

// Full path of this program's executable, and the folder that holds it
// (without the final backslash).
std::wstring ExecutablePath();
std::wstring ExecutableFolder();

// ICMP messages this machine (this network namespace, under Wine) has sent
// so far, as the system's statistics count them; false when they cannot be read.
bool IcmpMessagesSent(uint32_t& count);

// A UTF-16 text from an ASCII one.
std::wstring Wide(const std::string& text);

} // namespace tarvelo::wintest
