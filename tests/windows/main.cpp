// The Windows test program: the parts of Tarvelo that talk to Windows and need
// no Qt, run for real (under Wine on Linux; see scripts/test-windows).
//
// Suites marked skip() need a condition that the one who runs them sets up,
// and are named on the command line with --no-skip (tests/windows/CMakeLists.txt
// registers each run with ctest):
//   silent_host      the kernel's echo replies are switched off;
//   icmp_library     icmp.dll is loaded only as a native DLL
//                    (WINEDLLOVERRIDES=icmp=n), so that the stubs built beside
//                    this program stand in for it and the prefix's own is not
//                    used.
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest/doctest.h>
