// The echo service on Windows: the system's ICMP library, loaded at run time
// by name, and Winsock 1.1 for addresses and name lookups.

#include "echo_service.h"

#include "echo_reply.h"
#include "icmp.h"

#include <winsock2.h>

#include <windows.h>

#include <iphlpapi.h>

#include <icmpapi.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace tarvelo {

namespace {

// The library's reply record holds two pointers: 28 bytes on 32-bit Windows,
// the engine's own layout, but 40 on 64-bit Windows. IcmpSendEcho therefore
// gets a buffer of the native size and its record is translated.
static_assert(sizeof(void*) != 4 || sizeof(ICMP_ECHO_REPLY) == EchoReplyRecordSize,
              "on 32-bit Windows the library's reply record is the engine's");
static_assert(sizeof(void*) != 8 || sizeof(ICMP_ECHO_REPLY) == 40,
              "on 64-bit Windows the library's reply record is 40 bytes");

// The library's room after the echoed data, for an ICMP error message.
constexpr size_t ReplySlack = 8;

using IcmpCreateFileFn = decltype(&IcmpCreateFile);
using IcmpCloseHandleFn = decltype(&IcmpCloseHandle);
using IcmpSendEchoFn = decltype(&IcmpSendEcho);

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
        IP_OPTION_INFORMATION options;
        std::memset(&options, 0, sizeof options);
        options.Ttl = ttl;
        // The buffer the library asks for: one native record, the data and
        // the slack. Zeroed, so that a record the library leaves unwritten
        // reads as nothing.
        Native.assign(sizeof(ICMP_ECHO_REPLY) + requestSize + ReplySlack, 0);
        const DWORD count =
            FnSendEcho(Handle, destination, const_cast<uint8_t*>(request), requestSize, &options,
                       Native.data(), static_cast<DWORD>(Native.size()), timeoutMs);
        status = GetLastError();
        Translate(count != 0, reply, replySize);
        return count;
    }

    bool LookupName(const std::string& name, uint32_t& address, uint32_t& error) override {
        return LookupHostName(name, address, error);
    }

private:
    // Writes the library's first record as the engine's TEchoReply at the
    // start of `reply`, followed (after an answer) by as much of the echoed
    // data as fits. The record's pointers are not carried over, as they point
    // into this service's buffer; the data is copied only from inside it.
    void Translate(bool answered, uint8_t* reply, uint32_t replySize) const {
        if (reply == nullptr || replySize < EchoReplyRecordSize)
            return;
        ICMP_ECHO_REPLY native;
        std::memcpy(&native, Native.data(), sizeof native);
        TEchoReply record;
        record.Address = native.Address;
        record.Status = native.Status;
        record.RoundTripTime = native.RoundTripTime;
        record.DataSize = native.DataSize;
        record.Reserved = native.Reserved;
        record.Options.Ttl = native.Options.Ttl;
        record.Options.Tos = native.Options.Tos;
        record.Options.Flags = native.Options.Flags;
        record.Options.OptionsSize = native.Options.OptionsSize;
        std::memcpy(reply, &record, EchoReplyRecordSize);

        if (!answered || native.Data == nullptr)
            return;
        const auto begin = reinterpret_cast<uintptr_t>(Native.data());
        const auto at = reinterpret_cast<uintptr_t>(native.Data);
        if (at < begin || at > begin + Native.size())
            return;
        const size_t available = begin + Native.size() - at;
        const size_t copied = std::min<size_t>(
            {size_t{native.DataSize}, available, size_t{replySize} - EchoReplyRecordSize});
        if (copied != 0)
            std::memcpy(reply + EchoReplyRecordSize, Native.data() + (at - begin), copied);
    }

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
    // The library's reply buffer, kept between requests.
    std::vector<uint8_t> Native;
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
