// The echo service on Windows: the system's ICMP library, loaded at run time
// by name, and Winsock 1.1 for addresses and name lookups.

#include "echo_service.h"

#include "echo_reply.h"
#include "icmp.h"

#include <winsock2.h>

#include <windows.h>

#include <cstring>

namespace tarvelo {

namespace {

// The library's option record, as IcmpSendEcho takes it (32-bit layout).
struct IpOptionInformation {
    UCHAR Ttl;
    UCHAR Tos;
    UCHAR Flags;
    UCHAR OptionsSize;
    PUCHAR OptionsData;
};

using IcmpCreateFileFn = HANDLE(WINAPI*)();
using IcmpCloseHandleFn = BOOL(WINAPI*)(HANDLE);
using IcmpSendEchoFn = DWORD(WINAPI*)(HANDLE, ULONG, LPVOID, WORD, IpOptionInformation*, LPVOID,
                                      DWORD, DWORD);

class Win32EchoService : public EchoService {
public:
    // Acquires Winsock, the library, its three entry points and the handle,
    // in that order; the first failure throws with its own words after
    // releasing what was acquired.
    Win32EchoService() {
        WSADATA data;
        if (WSAStartup(0x0101, &data) != 0) {
            Release();
            throw TICMPException("Error initialising Winsock");
        }
        Library = LoadLibraryA("icmp.dll");
        if (Library == nullptr) {
            Release();
            throw TICMPException("Unable to register icmp.dll");
        }
        // All three are looked up before any is tested.
        FnCreateFile = reinterpret_cast<IcmpCreateFileFn>(
            reinterpret_cast<void*>(GetProcAddress(Library, "IcmpCreateFile")));
        FnCloseHandle = reinterpret_cast<IcmpCloseHandleFn>(
            reinterpret_cast<void*>(GetProcAddress(Library, "IcmpCloseHandle")));
        FnSendEcho = reinterpret_cast<IcmpSendEchoFn>(
            reinterpret_cast<void*>(GetProcAddress(Library, "IcmpSendEcho")));
        if (FnCreateFile == nullptr || FnCloseHandle == nullptr || FnSendEcho == nullptr) {
            Release();
            throw TICMPException("Error loading dll functions");
        }
        Handle = FnCreateFile();
        if (Handle == INVALID_HANDLE_VALUE) {
            Release();
            throw TICMPException("Unable to get ping handle");
        }
    }

    ~Win32EchoService() override { Release(); }

    Win32EchoService(const Win32EchoService&) = delete;
    Win32EchoService& operator=(const Win32EchoService&) = delete;

    uint32_t SendEcho(uint32_t destination, const uint8_t* request, uint16_t requestSize,
                      uint8_t ttl, uint8_t* reply, uint32_t replySize, uint32_t timeoutMs,
                      uint32_t& status) override {
        IpOptionInformation options;
        std::memset(&options, 0, sizeof options);
        options.Ttl = ttl;
        const DWORD count = FnSendEcho(Handle, destination, const_cast<uint8_t*>(request),
                                       requestSize, &options, reply, replySize, timeoutMs);
        status = GetLastError();
        return count;
    }

    bool LookupName(const std::string& name, uint32_t& address, uint32_t& error) override {
        return LookupHostName(name, address, error);
    }

private:
    // Closes the handle and frees the library when they were acquired, then
    // ends this object's use of Winsock (always, as each start-up counts).
    void Release() {
        if (Handle != INVALID_HANDLE_VALUE && FnCloseHandle != nullptr)
            FnCloseHandle(Handle);
        Handle = INVALID_HANDLE_VALUE;
        if (Library != nullptr)
            FreeLibrary(Library);
        Library = nullptr;
        if (!Cleaned)
            WSACleanup();
        Cleaned = true;
    }

    HMODULE Library = nullptr;
    IcmpCreateFileFn FnCreateFile = nullptr;
    IcmpCloseHandleFn FnCloseHandle = nullptr;
    IcmpSendEchoFn FnSendEcho = nullptr;
    HANDLE Handle = INVALID_HANDLE_VALUE;
    bool Cleaned = false;
};

} // namespace

std::unique_ptr<EchoService> OpenSystemEchoService() {
    return std::make_unique<Win32EchoService>();
}

uint32_t ParseDottedAddress(const std::string& text) {
    return inet_addr(text.c_str());
}

std::string FormatDottedAddress(uint32_t address) {
    in_addr a;
    a.s_addr = address;
    const char* text = inet_ntoa(a);
    return text != nullptr ? std::string(text) : std::string();
}

bool LookupHostName(const std::string& name, uint32_t& address, uint32_t& error) {
    // gethostbyname needs Winsock started on this thread's process; a lookup
    // may run before or after any engine exists, so it holds its own use.
    WSADATA data;
    if (WSAStartup(0x0101, &data) != 0) {
        error = WSANOTINITIALISED;
        return false;
    }
    const hostent* entry = gethostbyname(name.c_str());
    bool found = false;
    if (entry != nullptr && entry->h_addrtype == AF_INET && entry->h_addr_list != nullptr &&
        entry->h_addr_list[0] != nullptr) {
        std::memcpy(&address, entry->h_addr_list[0], sizeof address);
        found = true;
    } else {
        error = entry != nullptr ? WSANO_DATA : static_cast<uint32_t>(WSAGetLastError());
    }
    WSACleanup();
    return found;
}

} // namespace tarvelo
