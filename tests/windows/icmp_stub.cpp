// Stand-ins for icmp.dll that fail the way a broken system library would,
// each built into a folder of its own beside the test program:
//   TARVELO_STUB_NO_SEND    lacks IcmpSendEcho;
//   TARVELO_STUB_NO_HANDLE  has all three functions, but gives no handle.

#include <windows.h>

extern "C" {

__declspec(dllexport) HANDLE WINAPI IcmpCreateFile() {
    return INVALID_HANDLE_VALUE;
}

__declspec(dllexport) BOOL WINAPI IcmpCloseHandle(HANDLE) {
    return TRUE;
}

#ifdef TARVELO_STUB_NO_HANDLE
__declspec(dllexport) DWORD WINAPI
    IcmpSendEcho(HANDLE, ULONG, LPVOID, WORD, LPVOID, LPVOID, DWORD, DWORD) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
}
#endif

} // extern "C"
