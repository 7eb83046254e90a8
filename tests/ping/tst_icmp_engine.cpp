// The engine with the system's echo service in the machine's own network
// namespace: echo requests go to 127.0.0.0/8 only and are answered by the
// kernel. Names looked up here are only those the hosts file knows.

#include "counting_service.h"

#include "ping/echo_service_posix.h"
#include "ping/icmp.h"
#include "ping/icmp_status.h"

#include <QtTest>

#include <arpa/inet.h>

using namespace tarvelo;

namespace {

// Records the engine's events in the order they come.
struct EventLog {
    QStringList events;

    // The handlers hold the log and the engine by address, so the log must stay in place for as
    // long as the engine can raise events. A wrong sender is written as a different text, so
    // comparing the list checks the sender too.
    void Attach(TICMP& icmp) {
        icmp.OnDisplay = [this, &icmp](TICMP* sender, const std::string& msg) {
            events << (sender == &icmp ? "display " : "display from elsewhere ") +
                          QString::fromStdString(msg);
        };
        icmp.OnEchoRequest = [this, &icmp](TICMP* sender) {
            events << (sender == &icmp ? "request" : "request from elsewhere");
        };
        icmp.OnEchoReply = [this, &icmp](TICMP* sender, int32_t error) {
            events << (sender == &icmp ? "reply " : "reply from elsewhere ") +
                          QString::number(error);
        };
    }
};

// The tests read their own counts after each Ping, so the caller's object must outlive the engine;
// that is why the tests declare the counts first.
std::unique_ptr<TICMP> CountingEngine(CountingService::Counts& counts) {
    return std::make_unique<TICMP>(
        std::make_unique<CountingService>(OpenSystemEchoService(), counts));
}

} // namespace

class TestIcmpEngine : public QObject {
    Q_OBJECT
private slots:
    void statusText_data();
    void statusText();
    void statusForIcmpError_data();
    void statusForIcmpError();
    void pingLoopback_data();
    void pingLoopback();
    void localhostResolvesThroughHostsFile();
    void sameAddressIsNotLookedUpAgain();
    void broadcastIsBadDestination();
    void negativeSettingsAreRefused_data();
    void negativeSettingsAreRefused();
    void dottedAddressText_data();
    void dottedAddressText();
    void roundTripTime_data();
    void roundTripTime();
};

// Besides the codes with a text of their own, the rows take numbers at the edges of the gaps:
// 11022 and 11049 before 11050, 11051 and 11254 before 11255. There the number itself must appear
// in the text. The largest 32-bit value shows that it is printed unsigned, since a signed
// conversion would give -1.
void TestIcmpEngine::statusText_data() {
    QTest::addColumn<uint>("code");
    QTest::addColumn<QString>("text");
    const std::pair<uint, const char*> table[] = {
        {0, "No error"},
        {11001, "Buffer too small"},
        {11002, "Destination network unreachable"},
        {11003, "Destination host unreachable"},
        {11004, "Destination protocol unreachable"},
        {11005, "Destination port unreachable"},
        {11006, "No resources"},
        {11007, "Bad option"},
        {11008, "Hardware error"},
        {11009, "Packet too big"},
        {11010, "Request timed out"},
        {11011, "Bad request"},
        {11012, "Bad route"},
        {11013, "TTL expired in transit"},
        {11014, "TTL expired in reassembly"},
        {11015, "Parameter problem"},
        {11016, "Source quench"},
        {11017, "Option too big"},
        {11018, "Bad Destination"},
        {11019, "Address deleted"},
        {11020, "Spec MTU change"},
        {11021, "MTU change"},
        {11050, "General failure"},
        {11255, "Pending"},
        {11022, "ICMP error #11022"},
        {11049, "ICMP error #11049"},
        {11051, "ICMP error #11051"},
        {11254, "ICMP error #11254"},
        {1, "ICMP error #1"},
        {10004, "ICMP error #10004"},
        {4294967295u, "ICMP error #4294967295"},
    };
    for (const auto& [code, text] : table)
        QTest::newRow(qPrintable(QString::number(code))) << code << QString(text);
}

void TestIcmpEngine::statusText() {
    QFETCH(uint, code);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(IcmpStatusText(code)), text);
}

void TestIcmpEngine::statusForIcmpError_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("code");
    QTest::addColumn<uint>("status");
    const auto row = [](int type, int code, uint status) {
        QTest::addRow("%d/%d", type, code) << type << code << status;
    };
    for (int code : {0, 6, 9, 11})
        row(3, code, 11002);
    // 16 and 255 lie beyond the codes assigned to type 3, so they pin the fallback: an unknown
    // code still counts as host unreachable.
    for (int code : {1, 7, 8, 10, 12, 13, 14, 15, 16, 255})
        row(3, code, 11003);
    row(3, 2, 11004);
    row(3, 3, 11005);
    row(3, 4, 11009);
    row(3, 5, 11012);
    row(11, 0, 11013);
    row(11, 1, 11014);
    row(12, 0, 11015);
    row(12, 1, 11015);
    row(4, 0, 11016);
}

void TestIcmpEngine::statusForIcmpError() {
    QFETCH(int, type);
    QFETCH(int, code);
    QFETCH(uint, status);
    QCOMPARE(uint(StatusForIcmpError(uint8_t(type), uint8_t(code))), status);
}

void TestIcmpEngine::pingLoopback_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("targetIP");
    QTest::newRow("56 bytes") << "127.0.0.1" << 56 << "127.0.0.1";
    QTest::newRow("10 bytes") << "127.0.0.1" << 10 << "127.0.0.1";
    QTest::newRow("no data") << "127.0.0.1" << 0 << "127.0.0.1";
    QTest::newRow("1400 bytes") << "127.0.0.1" << 1400 << "127.0.0.1";
    // The target must come back in canonical form, not as typed: in 127.1 the last part fills the
    // three bytes that remain, which gives 127.0.0.1.
    QTest::newRow("short form, canonical target") << "127.1" << 56 << "127.0.0.1";
    QTest::newRow("hexadecimal, canonical target") << "0x7f.0.0.2" << 56 << "127.0.0.2";
}

void TestIcmpEngine::pingLoopback() {
    QFETCH(QString, address);
    QFETCH(int, size);
    QFETCH(QString, targetIP);

    TICMP icmp;
    EventLog log;
    log.Attach(icmp);
    icmp.SetAddress(address.toStdString());
    icmp.SetSize(size);
    icmp.SetTimeout(2000);

    QCOMPARE(icmp.Ping(), 1);
    QCOMPARE(log.events, QStringList({"request", "reply 1"}));
    QCOMPARE(QString::fromStdString(icmp.GetTargetIP()), targetIP);
    QCOMPARE(icmp.GetStatusCode(), 0u);
    QCOMPARE(QString::fromStdString(icmp.GetStatusText()), QString("No error"));
    const TEchoReply reply = icmp.GetLastReply();
    QCOMPARE(reply.Status, 0u);
    // inet_addr gives network byte order, so the record must hold the address in that order too.
    QCOMPARE(reply.Address, inet_addr(targetIP.toLatin1().constData()));
    QCOMPARE(int(reply.DataSize), size);
    // The TTL of the kernel's answer is a system setting, so no exact value can be expected.
    QVERIFY2(reply.Options.Ttl > 0, "the reply's TTL is reported");
    QVERIFY(reply.RoundTripTime < 2000);

    // A second request is answered on its own.
    QCOMPARE(icmp.Ping(), 1);
    // The log is not cleared between Pings, so it holds two events from each.
    QCOMPARE(log.events.size(), 4);
}

void TestIcmpEngine::localhostResolvesThroughHostsFile() {
    TICMP icmp;
    icmp.SetAddress("localhost");
    icmp.SetTimeout(2000);
    QCOMPARE(icmp.Ping(), 1);
    QCOMPARE(QString::fromStdString(icmp.GetTargetIP()), QString("127.0.0.1"));
}

// The counts run on through the whole test. Three Pings with the same text cost one lookup, and
// setting that text again does not discard the address found, so lookups stays at 1 while sends
// reaches 3.
void TestIcmpEngine::sameAddressIsNotLookedUpAgain() {
    CountingService::Counts counts;
    auto icmp = CountingEngine(counts);
    icmp->SetTimeout(2000);
    icmp->SetAddress("localhost");
    QCOMPARE(icmp->Ping(), 1);
    QCOMPARE(icmp->Ping(), 1);
    icmp->SetAddress("localhost");
    QCOMPARE(icmp->Ping(), 1);
    QCOMPARE(counts.lookups, 1);
    QCOMPARE(counts.sends, 3);

    // A text that differs in letter case only is another address.
    icmp->SetAddress("LOCALHOST");
    QCOMPARE(icmp->Ping(), 1);
    QCOMPARE(counts.lookups, 2);

    // A dotted address needs no lookup at all.
    icmp->SetAddress("127.0.0.1");
    QCOMPARE(icmp->Ping(), 1);
    QCOMPARE(counts.lookups, 2);
}

// inet_addr returns all ones both for this address and for text it cannot parse, so that value
// alone cannot tell the two apart. The engine must stop before the send: the list holds one
// message and neither a request nor a reply event.
void TestIcmpEngine::broadcastIsBadDestination() {
    CountingService::Counts counts;
    auto icmp = CountingEngine(counts);
    EventLog log;
    log.Attach(*icmp);
    icmp->SetAddress("255.255.255.255");
    QCOMPARE(icmp->Ping(), 0);
    QCOMPARE(icmp->GetStatusCode(), 11018u);
    QCOMPARE(QString::fromStdString(icmp->GetStatusText()), QString("Bad Destination"));
    QCOMPARE(log.events, QStringList({"display Invalid host address"}));
    QCOMPARE(counts.sends, 0);
}

// Each row has one bad value, so neither check can hide behind the other. Converted to unsigned, a
// size of -1 would become 65535 in 16 bits and a time-out of -1 a wait of more than 49 days. The
// most negative value has no positive counterpart in 32 bits, so a check that negates it would
// overflow.
void TestIcmpEngine::negativeSettingsAreRefused_data() {
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("timeout");
    QTest::newRow("negative size") << -1 << 1000;
    QTest::newRow("negative time-out") << 56 << -1;
    QTest::newRow("most negative time-out") << 56 << int(INT32_MIN);
}

void TestIcmpEngine::negativeSettingsAreRefused() {
    QFETCH(int, size);
    QFETCH(int, timeout);
    CountingService::Counts counts;
    auto icmp = CountingEngine(counts);
    icmp->SetAddress("127.0.0.1");
    icmp->SetSize(size);
    icmp->SetTimeout(timeout);
    QCOMPARE(icmp->Ping(), 0);
    QCOMPARE(icmp->GetStatusCode(), 11011u);
    QCOMPARE(QString::fromStdString(icmp->GetStatusText()), QString("Bad request"));
    // The refusal must come before the service is asked to send.
    QCOMPARE(counts.sends, 0);
}

void TestIcmpEngine::dottedAddressText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("canonical"); // empty: no dotted address
    QTest::newRow("plain") << "192.0.2.1"
                           << "192.0.2.1";
    QTest::newRow("one part") << "2130706433"
                              << "127.0.0.1";
    QTest::newRow("two parts") << "127.1"
                               << "127.0.0.1";
    QTest::newRow("three parts") << "127.0.257"
                                 << "127.0.1.1";
    QTest::newRow("octal") << "0177.0.0.01"
                           << "127.0.0.1";
    QTest::newRow("hexadecimal") << "0x7f.0.0.0x1"
                                 << "127.0.0.1";
    QTest::newRow("name") << "localhost"
                          << "";
    QTest::newRow("empty") << ""
                           << "";
    // The last of four parts has one byte only, so 256 is too large here although 257 is good as
    // the third of three.
    QTest::newRow("part too large") << "127.0.0.256"
                                    << "";
    QTest::newRow("five parts") << "1.2.3.4.5"
                                << "";
}

void TestIcmpEngine::dottedAddressText() {
    QFETCH(QString, text);
    QFETCH(QString, canonical);
    const uint32_t address = ParseDottedAddress(text.toStdString());
    if (canonical.isEmpty()) {
        QCOMPARE(address, AddressNone);
    } else {
        QVERIFY(address != AddressNone);
        QCOMPARE(QString::fromStdString(FormatDottedAddress(address)), canonical);
    }
}

void TestIcmpEngine::roundTripTime_data() {
    // Times in microseconds. The request leaves at wall 1000000 s + 0,
    // monotonic 500 s + 0; the answer is read `readAfter` later on the
    // monotonic clock, while the wall clock may have been stepped by `step`.
    QTest::addColumn<bool>("stamped");
    QTest::addColumn<qint64>("stampAfter"); // kernel stamp, wall clock, after the send
    QTest::addColumn<qint64>("readAfter");
    QTest::addColumn<qint64>("step");
    QTest::addColumn<uint>("ms");
    QTest::newRow("sub-millisecond truncates to 0") << true << 300LL << 350LL << 0LL << 0u;
    // The stamp gives 1999 us, so 1 ms; the later read at 2500 us would give 2.
    QTest::newRow("stamp, not the later read") << true << 1999LL << 2500LL << 0LL << 1u;
    QTest::newRow("999 ms") << true << 999999LL << 1000100LL << 0LL << 999u;
    // The stamp lies an hour and 5000 us after the send, but only 5200 us passed on the monotonic
    // clock, so the answer is 5. The step also moves the wall time of the read, which puts it 200
    // us after the stamp.
    QTest::newRow("clock stepped forward: monotonic")
        << true << 3600000000LL + 5000 << 5200LL << 3600000000LL << 5u;
    // The stamp lies 60 s before the send. The wall time of the read is 7100 - 60007000 us, which
    // is 100 us after the stamp, and the monotonic 7100 us give 7.
    QTest::newRow("clock stepped back: monotonic")
        << true << -60000000LL << 7100LL << -60000000LL - 7000 << 7u;
    QTest::newRow("no stamp: monotonic") << false << 0LL << 12999LL << 0LL << 12u;
    // Even 5 us before the send rule the stamp out, as the difference would be negative.
    QTest::newRow("stamp before the send: monotonic") << true << -5LL << 3000LL << 0LL << 3u;
}

void TestIcmpEngine::roundTripTime() {
    QFETCH(bool, stamped);
    QFETCH(qint64, stampAfter);
    QFETCH(qint64, readAfter);
    QFETCH(qint64, step);
    QFETCH(uint, ms);
    // Works in whole nanoseconds so that a negative offset borrows from the seconds: 1000000 s
    // with -5 us becomes 999999 s and 999995000 ns. The base times are larger than the steps back
    // in the table, so the total stays positive and tv_nsec does not go below 0.
    const auto at = [](qint64 seconds, qint64 us) {
        const qint64 ns = seconds * 1000000000 + us * 1000;
        timespec t{};
        t.tv_sec = time_t(ns / 1000000000);
        t.tv_nsec = long(ns % 1000000000);
        return t;
    };
    const timespec sentReal = at(1000000, 0);
    const timespec sentMono = at(500, 0);
    const timespec stamp = at(1000000, stampAfter);
    const timespec readReal = at(1000000, readAfter + step);
    const timespec readMono = at(500, readAfter);
    QCOMPARE(uint(RoundTripMilliseconds(sentReal, sentMono, stamped ? &stamp : nullptr, readReal,
                                        readMono)),
             ms);
}

// The engine's events arrive inside Ping, so the tests need no application object and no event
// loop.
QTEST_APPLESS_MAIN(TestIcmpEngine)
#include "tst_icmp_engine.moc"
