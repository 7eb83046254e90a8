// The ICMP engine on the Windows echo service: icmp.dll as Windows (or Wine)
// provides it, sending real echo requests to 127.0.0.1.

#include "test_util.h"

#include "ping/echo_reply.h"
#include "ping/echo_service.h"
#include "ping/icmp.h"
#include "ping/icmp_status.h"

#include <doctest/doctest.h>

#include <winsock2.h>

#include <iphlpapi.h>
#include <windows.h>

#include <icmpapi.h>

#include <cstring>
#include <vector>

using namespace tarvelo;
using namespace tarvelo::wintest;

namespace {

const uint32_t Loopback = inet_addr("127.0.0.1");

// The Wine release this program runs under; empty on Windows itself.
std::string WineVersion() {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    using Fn = const char*(CDECL*)();
    auto get = ntdll != nullptr ? reinterpret_cast<Fn>(reinterpret_cast<void*>(
                                      GetProcAddress(ntdll, "wine_get_version")))
                                : nullptr;
    return get != nullptr ? std::string(get()) : std::string();
}

// Request data that differs from byte to byte, so a misplaced copy shows.
std::vector<uint8_t> Pattern(size_t size) {
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<uint8_t>(i * 7 + 3);
    return data;
}

} // namespace

TEST_SUITE("loopback") {

    TEST_CASE("the engine gets an answer from 127.0.0.1") {
        // The system's reply record is larger than the engine's 28 bytes on
        // 64-bit Windows: every size here must still come back whole.
        for (const int32_t size : {0, 1, 45, 56, 1472, 65500}) {
            CAPTURE(size);
            TICMP icmp;
            icmp.SetAddress("127.0.0.1");
            icmp.SetSize(size);
            icmp.SetTimeout(5000);
            int requests = 0;
            int replies = 0;
            icmp.OnEchoRequest = [&](TICMP*) {
                ++requests;
            };
            icmp.OnEchoReply = [&](TICMP*, int32_t) {
                ++replies;
            };

            CHECK(icmp.Ping() == 1);
            CHECK(icmp.GetStatusCode() == IP_SUCCESS);
            CHECK(icmp.GetStatusText() == "No error");
            CHECK(icmp.GetTargetIP() == "127.0.0.1");
            const TEchoReply reply = icmp.GetLastReply();
            CHECK(reply.Status == IP_SUCCESS);
            CHECK(reply.Address == Loopback);
            CHECK(reply.DataSize == size);
            CHECK(reply.RoundTripTime <= 5000);
            // Pointers into the system's buffer are not carried over.
            CHECK(reply.Data == 0);
            CHECK(reply.Options.OptionsData == 0);
            CHECK(requests == 1);
            CHECK(replies == 1);
        }
    }

    TEST_CASE("the service hands back the echoed data after the 28-byte record") {
        struct Row {
            const char* name;
            uint16_t requestSize;
            uint32_t replySize; // what the caller offers: the record and room for data
        };
        const Row rows[] = {
            {"no data", 0, EchoReplyRecordSize},
            {"the engine's default size", 56, EchoReplyRecordSize + 56},
            {"a thousand bytes", 1000, EchoReplyRecordSize + 1000},
            {"room for part of the data", 56, EchoReplyRecordSize + 10},
            {"room for the record only", 56, EchoReplyRecordSize},
        };
        const std::unique_ptr<EchoService> service = OpenSystemEchoService();
        for (const Row& row : rows) {
            const std::string rowName = row.name;
            CAPTURE(rowName);
            const std::vector<uint8_t> request = Pattern(row.requestSize);
            // Guard bytes after the offered room must stay as they are.
            constexpr size_t Guard = 32;
            std::vector<uint8_t> reply(row.replySize + Guard, 0xAA);
            uint32_t status = 12345;
            const uint32_t count = service->SendEcho(Loopback, request.data(), row.requestSize, 64,
                                                     reply.data(), row.replySize, 5000, status);
            REQUIRE(count == 1);
            CHECK(status == IP_SUCCESS);
            TEchoReply record;
            std::memcpy(&record, reply.data(), EchoReplyRecordSize);
            CHECK(record.Address == Loopback);
            CHECK(record.Status == IP_SUCCESS);
            CHECK(record.DataSize == row.requestSize);
            CHECK(record.RoundTripTime <= 5000);
            const size_t room = row.replySize - EchoReplyRecordSize;
            const size_t copied = std::min<size_t>(room, row.requestSize);
            CHECK(std::equal(request.begin(), request.begin() + copied,
                             reply.begin() + EchoReplyRecordSize));
            for (size_t i = row.replySize; i < reply.size(); ++i) {
                CAPTURE(i);
                REQUIRE(reply[i] == 0xAA);
            }
        }
    }

    TEST_CASE("a request the engine cannot make is refused before anything is sent") {
        struct Row {
            const char* name;
            int32_t size;
            int32_t timeout;
            uint32_t status; // 0: any failure the library reports
        };
        const Row rows[] = {
            {"negative size", -1, 1000, IP_BAD_REQ},
            {"negative time-out", 56, -1, IP_BAD_REQ},
            // Larger than an IPv4 datagram can carry (65507 bytes at most).
            {"oversized request", 65535, 1000, 0},
        };
        for (const Row& row : rows) {
            const std::string rowName = row.name;
            CAPTURE(rowName);
            TICMP icmp;
            icmp.SetAddress("127.0.0.1");
            icmp.SetSize(row.size);
            icmp.SetTimeout(row.timeout);
            uint32_t before = 0;
            REQUIRE(IcmpMessagesSent(before));

            CHECK(icmp.Ping() == 0);
            if (row.status != 0)
                CHECK(icmp.GetStatusCode() == row.status);
            else
                CHECK(icmp.GetStatusCode() != IP_SUCCESS);

            uint32_t after = 0;
            REQUIRE(IcmpMessagesSent(after));
            CHECK(after == before);
        }
    }

    TEST_CASE("dotted addresses follow the sockets library's rules") {
        struct Row {
            const char* text;
            const char* canonical; // nullptr: not an address
        };
        const Row rows[] = {
            {"127.0.0.1", "127.0.0.1"},
            {"127.1", "127.0.0.1"},
            {"127.0.257", "127.0.1.1"},
            {"0177.0.0.01", "127.0.0.1"},
            {"0x7f.0.0.0x1", "127.0.0.1"},
            {"localhost", nullptr},
            {"", nullptr},
            {"127.0.0.256", nullptr},
            {"1.2.3.4.5", nullptr},
        };
        for (const Row& row : rows) {
            const std::string rowName = row.text;
            CAPTURE(rowName);
            const uint32_t address = ParseDottedAddress(row.text);
            if (row.canonical == nullptr) {
                CHECK(address == AddressNone);
            } else {
                REQUIRE(address != AddressNone);
                CHECK(FormatDottedAddress(address) == row.canonical);
            }
        }
    }

    // The system's ICMPv6 handle as the service asks for it. Wine 8.0's
    // Icmp6CreateFile is a stub (error 120, ERROR_CALL_NOT_IMPLEMENTED): then
    // an IPv6 request ends with 11050 at once and IPv4 is untouched. Where
    // the system gives a handle (Windows, or a Wine that implements it), ::1
    // answers.
    TEST_CASE("ICMPv6 echo: the system's handle, or Wine's stub said as it is") {
        HMODULE library = LoadLibraryA("iphlpapi.dll");
        REQUIRE(library != nullptr);
        auto create = reinterpret_cast<decltype(&Icmp6CreateFile)>(
            reinterpret_cast<void*>(GetProcAddress(library, "Icmp6CreateFile")));
        REQUIRE((create != nullptr));
        SetLastError(0);
        const HANDLE handle = create();
        const DWORD error = GetLastError();
        const std::string wine = WineVersion();
        CAPTURE(wine);
        if (handle != INVALID_HANDLE_VALUE)
            IcmpCloseHandle(handle);
        FreeLibrary(library);

        TICMP icmp;
        icmp.SetAddress("::1");
        icmp.SetTimeout(2000);
        int replies = -1;
        icmp.OnEchoReply = [&](TICMP*, int32_t n) {
            replies = n;
        };
        if (handle == INVALID_HANDLE_VALUE) {
            // Only Wine may lack it, and only by the stub's error.
            REQUIRE(!wine.empty());
            CHECK(error == ERROR_CALL_NOT_IMPLEMENTED);
            MESSAGE("Wine " << wine << ": Icmp6CreateFile is not implemented (error " << error
                            << "); IPv6 echo cannot be shown here");
            CHECK(icmp.Ping() == 0);
            CHECK(replies == 0);
            CHECK(icmp.GetStatusCode() == IP_GENERAL_FAILURE);
            CHECK(icmp.GetTargetIP() == "::1");
        } else {
            CHECK(icmp.Ping() == 1);
            CHECK(replies == 1);
            CHECK(icmp.GetStatusCode() == IP_SUCCESS);
            CHECK(icmp.GetTargetIP() == "::1");
            CHECK(FormatIpAddress(icmp.GetLastReplyAddress()) == "::1");
            CHECK(icmp.GetLastReply().DataSize == 56);
        }
        // IPv4 on the same engine, after the IPv6 request, as before.
        icmp.SetAddress("127.0.0.1");
        CHECK(icmp.Ping() == 1);
        CHECK(icmp.GetLastReply().Address == Loopback);
    }

} // TEST_SUITE loopback

TEST_SUITE("silent_host" * doctest::skip()) {

    TEST_CASE("a host that does not answer times out") {
        TICMP icmp;
        icmp.SetAddress("127.0.0.1");
        icmp.SetTimeout(400);
        uint32_t before = 0;
        REQUIRE(IcmpMessagesSent(before));
        const ULONGLONG start = GetTickCount64();

        CHECK(icmp.Ping() == 0);
        const ULONGLONG waited = GetTickCount64() - start;
        CHECK(icmp.GetStatusCode() == IP_REQ_TIMED_OUT);
        CHECK(icmp.GetStatusText() == "Request timed out");
        // Only a lower bound, which load cannot break: the wait ended no sooner
        // than the time-out, less one tick of the system's clock.
        CHECK(waited + 16 >= 400);
        // The request itself went out.
        uint32_t after = 0;
        REQUIRE(IcmpMessagesSent(after));
        CHECK(after > before);
    }

} // TEST_SUITE silent_host

TEST_SUITE("icmp_library" * doctest::skip()) {

    TEST_CASE("construction fails with the words of the step that failed") {
        struct Row {
            const char* name;
            const wchar_t* folder; // beside the program; nullptr: no stub at all
            const char* message;
        };
        const Row rows[] = {
            {"no library", nullptr, "Unable to register icmp.dll"},
            {"no IcmpSendEcho", L"icmp_stub_no_send", "Error loading dll functions"},
            {"no handle", L"icmp_stub_no_handle", "Unable to get ping handle"},
        };
        for (const Row& row : rows) {
            const std::string rowName = row.name;
            CAPTURE(rowName);
            const std::wstring folder =
                row.folder != nullptr ? ExecutableFolder() + L"\\" + row.folder : std::wstring();
            REQUIRE(SetDllDirectoryW(row.folder != nullptr ? folder.c_str() : nullptr));
            std::string message;
            try {
                TICMP icmp;
            } catch (const TICMPException& e) {
                message = e.what();
            }
            SetDllDirectoryW(nullptr);
            CHECK(message == row.message);
            // What was acquired before the failure is released.
            CHECK(GetModuleHandleW(L"icmp.dll") == nullptr);
        }
    }

} // TEST_SUITE icmp_library
