// The echo service on Windows: the system's ICMP library, loaded at run time
// by name, and Winsock 1.1 for addresses and name lookups.

#include "echo_service.h"
#include "shared_echo.h"

#include "echo_reply.h"
#include "icmp.h"

#include <winsock2.h>

#include <windows.h>
#include <ws2tcpip.h>

#include <iphlpapi.h>

#include <icmpapi.h>

#include <algorithm>
#include <cstdio>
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

// The ICMPv6 reply record as the system's headers lay it out (the address
// packed, the record itself not), for headers that lack it.
#pragma pack(push, 1)
struct Ipv6AddressEx {
    USHORT sin6_port;
    ULONG sin6_flowinfo;
    USHORT sin6_addr[8];
    ULONG sin6_scope_id;
};
#pragma pack(pop)
struct Icmpv6EchoReply {
    Ipv6AddressEx Address;
    ULONG Status;
    unsigned int RoundTripTime;
};
static_assert(sizeof(Icmpv6EchoReply) == 36, "the library's ICMPv6 reply record is 36 bytes");

// The library's room after the echoed data, for an ICMP error message.
constexpr size_t ReplySlack = 8;

using IcmpCreateFileFn = decltype(&IcmpCreateFile);
using IcmpCloseHandleFn = decltype(&IcmpCloseHandle);
using IcmpSendEchoFn = decltype(&IcmpSendEcho);
using Icmp6CreateFileFn = decltype(&Icmp6CreateFile);
using Icmp6SendEcho2Fn = decltype(&Icmp6SendEcho2);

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
        OpenIcmp6();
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

    uint32_t SendEcho6(const IpAddress& destination, const uint8_t* request, uint16_t requestSize,
                       uint8_t ttl, uint8_t* reply, uint32_t replySize, uint32_t timeoutMs,
                       uint32_t& status) override {
        if (Handle6 == INVALID_HANDLE_VALUE || !destination.IsV6()) {
            status = 11050; // general failure: this system offers no ICMPv6 echo
            return 0;
        }
        if (reply == nullptr || replySize < EchoReplyRecordSize) {
            status = 11001;
            return 0;
        }
        sockaddr_in6 source{};
        source.sin6_family = AF_INET6;
        sockaddr_in6 to{};
        to.sin6_family = AF_INET6;
        std::memcpy(&to.sin6_addr, destination.v6.data(), 16);
        to.sin6_scope_id = destination.scope;
        IP_OPTION_INFORMATION options;
        std::memset(&options, 0, sizeof options);
        options.Ttl = ttl;
        // One record, the data, the slack and the room the library keeps for
        // its own status block.
        Native.assign(sizeof(Icmpv6EchoReply) + requestSize + ReplySlack + 16 + sizeof(void*) * 2,
                      0);
        const DWORD count = FnSendEcho6(
            Handle6, nullptr, nullptr, nullptr, &source, &to, const_cast<uint8_t*>(request),
            requestSize, &options, Native.data(), static_cast<DWORD>(Native.size()), timeoutMs);
        status = GetLastError();
        Icmpv6EchoReply native;
        std::memcpy(&native, Native.data(), sizeof native);
        TEchoReply record;
        record.Status = count != 0 ? native.Status : status;
        record.RoundTripTime = native.RoundTripTime;
        // The library reports neither the data's length nor the hop limit:
        // an echo reply carries the request's data.
        record.DataSize = count != 0 && native.Status == 0 ? requestSize : 0;
        std::memcpy(reply, &record, EchoReplyRecordSize);
        LastSender = IpAddress{};
        if (count != 0) {
            LastSender.family = IpAddress::Family::V6;
            std::memcpy(LastSender.v6.data(), native.Address.sin6_addr, 16);
            LastSender.scope = native.Address.sin6_scope_id;
            status = native.Status;
            const size_t copied =
                std::min<size_t>(record.DataSize, size_t{replySize} - EchoReplyRecordSize);
            if (copied != 0)
                std::memcpy(reply + EchoReplyRecordSize, Native.data() + sizeof native, copied);
        }
        return count;
    }

    IpAddress LastReplyAddress() const override { return LastSender; }

    bool LookupName(const std::string& name, uint32_t& address, uint32_t& error) override {
        return LookupHostName(name, address, error);
    }

    bool LookupAddress(const std::string& name, AddressFamily family, IpAddress& address,
                       uint32_t& error) override {
        return LookupHostAddress(name, family, address, error);
    }

    // Whether the system offers ICMPv6 echo (Icmp6CreateFile gave a handle).
    bool HasIcmp6() const { return Handle6 != INVALID_HANDLE_VALUE; }

private:
    // The ICMPv6 side, from the IP helper library: where it is missing or
    // gives no handle, IPv6 requests fail and IPv4 ones are untouched.
    void OpenIcmp6() {
        Library6 = LoadLibraryA("iphlpapi.dll");
        if (Library6 == nullptr)
            return;
        auto create = reinterpret_cast<Icmp6CreateFileFn>(
            reinterpret_cast<void*>(GetProcAddress(Library6, "Icmp6CreateFile")));
        FnSendEcho6 = reinterpret_cast<Icmp6SendEcho2Fn>(
            reinterpret_cast<void*>(GetProcAddress(Library6, "Icmp6SendEcho2")));
        if (create != nullptr && FnSendEcho6 != nullptr)
            Handle6 = create();
        if (Handle6 == INVALID_HANDLE_VALUE) {
            FreeLibrary(Library6);
            Library6 = nullptr;
        }
    }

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
        if (Handle6 != INVALID_HANDLE_VALUE && FnCloseHandle != nullptr)
            FnCloseHandle(Handle6);
        Handle6 = INVALID_HANDLE_VALUE;
        if (Library6 != nullptr)
            FreeLibrary(Library6);
        Library6 = nullptr;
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
    HMODULE Library6 = nullptr;
    Icmp6SendEcho2Fn FnSendEcho6 = nullptr;
    HANDLE Handle6 = INVALID_HANDLE_VALUE;
    IpAddress LastSender;
    bool Cleaned = false;
    // The library's reply buffer, kept between requests.
    std::vector<uint8_t> Native;
};

} // namespace

std::unique_ptr<SharedEchoSocket> OpenSharedEchoSocket() {
    // The system's ICMP library has a handle per request, nothing to share.
    return nullptr;
}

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

namespace {

// The first IPv6 address getaddrinfo gives for `text`, with Winsock held for
// the call.
bool LookupFirst6(const std::string& text, int flags, IpAddress& address, uint32_t& error) {
    WSADATA data;
    if (WSAStartup(0x0202, &data) != 0) {
        error = WSANOTINITIALISED;
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET6;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = flags;
    addrinfo* list = nullptr;
    bool found = false;
    const int rc = getaddrinfo(text.c_str(), nullptr, &hints, &list);
    if (rc == 0) {
        for (const addrinfo* a = list; a != nullptr && !found; a = a->ai_next) {
            if (a->ai_family != AF_INET6 || a->ai_addr == nullptr ||
                a->ai_addrlen < sizeof(sockaddr_in6))
                continue;
            sockaddr_in6 sin6;
            std::memcpy(&sin6, a->ai_addr, sizeof sin6);
            address = IpAddress{};
            address.family = IpAddress::Family::V6;
            std::memcpy(address.v6.data(), &sin6.sin6_addr, 16);
            address.scope = sin6.sin6_scope_id;
            found = true;
        }
        freeaddrinfo(list);
        if (!found)
            error = WSANO_DATA;
    } else {
        error = static_cast<uint32_t>(rc);
    }
    WSACleanup();
    return found;
}

} // namespace

bool ParseIpv6Address(const std::string& text, IpAddress& address) {
    if (text.find(':') == std::string::npos || text.find('\0') != std::string::npos)
        return false;
    uint32_t error = 0;
    return LookupFirst6(text, AI_NUMERICHOST, address, error);
}

std::string FormatIpAddress(const IpAddress& address) {
    if (address.family == IpAddress::Family::V4)
        return FormatDottedAddress(address.v4);
    if (address.family != IpAddress::Family::V6)
        return std::string();
    // The canonical text by the rules of RFC 5952, without the sockets
    // library (its inet_ntop needs Winsock 2 started).
    uint16_t words[8];
    for (int i = 0; i < 8; ++i)
        words[i] = static_cast<uint16_t>(address.v6[2 * i] << 8 | address.v6[2 * i + 1]);
    int bestStart = -1;
    int bestLength = 1;
    for (int i = 0; i < 8;) {
        if (words[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && words[j] == 0)
            ++j;
        if (j - i > bestLength) {
            bestStart = i;
            bestLength = j - i;
        }
        i = j;
    }
    std::string text;
    char part[8];
    const bool mapped = bestStart == 0 && bestLength == 5 && words[5] == 0xFFFF;
    for (int i = 0; i < 8; ++i) {
        if (i == bestStart) {
            text += "::";
            i += bestLength - 1;
            continue;
        }
        if (mapped && i == 6) {
            std::snprintf(part, sizeof part, ":%u.%u", address.v6[12], address.v6[13]);
            text += part;
            std::snprintf(part, sizeof part, ".%u.%u", address.v6[14], address.v6[15]);
            text += part;
            break;
        }
        if (!text.empty() && text.back() != ':')
            text += ':';
        std::snprintf(part, sizeof part, "%x", words[i]);
        text += part;
    }
    if (address.scope != 0)
        text += "%" + std::to_string(address.scope);
    return text;
}

bool LookupHostAddress(const std::string& name, AddressFamily family, IpAddress& address,
                       uint32_t& error) {
    if (family != AddressFamily::IPv6) {
        uint32_t v4 = 0;
        if (LookupHostName(name, v4, error)) {
            address = IpAddress::FromV4(v4);
            return true;
        }
        if (family == AddressFamily::IPv4)
            return false;
    }
    uint32_t error6 = 0;
    if (LookupFirst6(name, 0, address, error6)) {
        error = 0;
        return true;
    }
    if (family == AddressFamily::IPv6)
        error = error6;
    return false;
}

} // namespace tarvelo
