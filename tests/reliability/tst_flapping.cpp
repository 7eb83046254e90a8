// A host that comes and goes on a pattern known in advance: in a private
// network namespace the kernel's echo replies are switched off and on
// (icmp_echo_ignore_all) before each of some 420 ticks, the window's tick
// handler runs with the real engine and a short time-out (and the event loop
// until the tick's outcome is in), and a hand-moved
// clock makes every time in the log predictable. The whole log is then
// compared with what a small model of the monitoring rules, fed the same
// pattern, says it must hold: each outage block, each packet-loss line, each
// reconnect block, and the summary's counts. An IPv6 host (::1, silenced by
// net.ipv6.icmp.echo_ignore_all) gives the same log, byte for byte, but for
// the destination's text.
//
// The short time-out keeps the silent ticks quick. A tick whose reply is sure
// to come waits for it as long as it takes, so that a busy machine, which may
// hold the kernel's reply back for longer than 30 ms, cannot turn it into a
// failure the pattern does not have.

#include "core_fixtures.h"
#include "fakes/fake_clock.h"
#include "fakes/recording_messages.h"
#include "isolation.h"
#include "namespaces.h"
#include "tests/common/files.h"

#include "ping/echo_service_posix.h"
#include "support/datetime.h"
#include "window/mainform.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <string>
#include <vector>

using namespace tarvelo;
using namespace tarvelo::test;
using Kind = PosixEchoService::SocketKind;
using Family = IpAddress::Family;
Q_DECLARE_METATYPE(PosixEchoService::SocketKind)
Q_DECLARE_METATYPE(IpAddress::Family)

namespace {

// Runs of answered (U) and silent (D) ticks. It begins with a lone failure
// (packet loss 100 % at once), has gaps of one and two failures that are no
// outage, outages of exactly three failures, outages separated by a single
// reply, reconnections at a loss of 13 % and of 12 % (the last without and
// with the loss in the reconnect block), an outage of over a minute, and ends
// in the middle of an outage.
const char* const Pattern = "D1 U3 D2 U5 D3 U1 D3 U4 D4 U88 D3 U1 D2 U38 D3 U2 D10 U8 D3 U60 D5 "
                            "U3 D1 U1 D1 U1 D1 U15 D70 U1 D3 U50 D2 U20 D4";

QString Destination(Family family) {
    return family == Family::V6 ? QStringLiteral("::1") : QStringLiteral("127.0.0.1");
}

// Lets the kernel answer the family's echo requests, or keeps it silent.
bool Answering(Family family, bool up, std::string& why) {
    return family == Family::V6 ? WriteIpv6Sysctl("icmp/echo_ignore_all", up ? "0" : "1", why)
                                : WriteIpv4Sysctl("icmp_echo_ignore_all", up ? "0" : "1", why);
}

std::vector<bool> Ticks() {
    std::vector<bool> up;
    for (const QString& run : QString::fromLatin1(Pattern).split(QLatin1Char(' '))) {
        const int n = run.mid(1).toInt();
        for (int i = 0; i < n; ++i)
            up.push_back(run.at(0) == QLatin1Char('U'));
    }
    return up;
}

// "<h> H <m> Min <s> Sec " for a whole number of seconds under a day.
QString Duration(int64_t seconds) {
    return QStringLiteral("%1 H %2 Min %3 Sec ")
        .arg(seconds / 3600)
        .arg(seconds % 3600 / 60)
        .arg(seconds % 60);
}

// What the log must say about a run of ticks, by the monitoring rules:
// the third failure in a row is an outage, the next reply ends it, the
// packet loss is the whole-percent share of failed attempts, and a change of
// it above 12 % is logged, on a failure only while the host counts as
// reachable.
struct Expectation {
    QByteArray events;
    int attempts = 0;
    int failures = 0;
    int loss = 0;
    int outages = 0;
    QString totalDown = QStringLiteral("0");
    QString longestDown = QStringLiteral("0");
};

Expectation Model(const std::vector<bool>& up, const QStringList& times) {
    Expectation e;
    int inARow = 0;
    bool reachable = true;
    size_t outageStart = 0;
    int64_t total = 0;
    int64_t longest = 0;
    QString text;
    auto lossChange = [&](size_t tick, bool reply) {
        const int p = e.failures * 100 / e.attempts;
        if (p == e.loss)
            return;
        e.loss = p;
        if (p > 12 && (reply || reachable))
            text += QStringLiteral("Packet Loss %: %1   %2\r\n").arg(p).arg(times[int(tick)]);
    };
    for (size_t i = 0; i < up.size(); ++i) {
        ++e.attempts;
        if (!up[i]) {
            ++e.failures;
            ++inARow;
            lossChange(i, false);
            if (inARow == 3) {
                ++e.outages;
                outageStart = i;
                text += QStringLiteral("\r\nNumber of disconnects: %1\r\nPacket Loss %: %2\r\n"
                                       "Last ping failure: %3\r\n\r\n")
                            .arg(e.outages)
                            .arg(e.loss)
                            .arg(times[int(i)]);
                reachable = false;
            }
            continue;
        }
        inARow = 0;
        lossChange(i, true);
        if (!reachable) {
            const int64_t down = int64_t(i - outageStart); // one tick a second
            total += down;
            longest = std::max(longest, down);
            e.totalDown = Duration(total);
            e.longestDown = Duration(longest);
            if (e.loss <= 12)
                text += QStringLiteral("\r\nPacket Loss %: %1\r\n").arg(e.loss);
            text += QStringLiteral("Reconnect time: %1\r\nDuration of this disconnect: %2\r\n"
                                   "Total down time/Longest down time: %3 / %4\r\n\r\n")
                        .arg(times[int(i)], Duration(down), e.totalDown, e.longestDown);
            reachable = true;
        }
    }
    e.events = text.toLocal8Bit();
    return e;
}

// The whole log the monitoring rules call for.
QByteArray ExpectedLog(const Expectation& e, const QString& startTime, const QString& endTime,
                       const QString& average, const QString& timeout,
                       const QString& destination = QStringLiteral("127.0.0.1")) {
    const QString text =
        QStringLiteral("**************  Test Start time: ") + startTime + QStringLiteral("\r\n") +
        QString::fromLocal8Bit(e.events) +
        QStringLiteral("\r\n\r\n**************** Test Summary ****************\r\n") +
        QStringLiteral("Test Ending time: ") + endTime + QStringLiteral("\r\n") +
        QStringLiteral("Ping destination: ") + destination + QStringLiteral("\r\n") +
        QStringLiteral("Delay between pings (sec): 1\r\n") +
        QStringLiteral("Ping timeout (sec): ") + timeout + QStringLiteral("\r\n") +
        QStringLiteral("Total Ping attempts: %1 Responses: %2 Packet loss: %3%.\r\n")
            .arg(e.attempts)
            .arg(e.attempts - e.failures)
            .arg(e.loss) +
        QStringLiteral("Average ping response time: ") + average + QStringLiteral("\r\n") +
        QStringLiteral("Host unreachable count: %1\r\n").arg(e.outages) +
        QStringLiteral("Total down time: ") + e.totalDown + QStringLiteral("\r\n") +
        QStringLiteral("Longest down time: ") + e.longestDown + QStringLiteral("\r\n") +
        QStringLiteral("**********************************************\r\n\r\n\r\n");
    return text.toLocal8Bit();
}

// What the test tells the engine about the next request, and what it saw.
struct Host {
    bool answers = false;        // the kernel will reply to the next request
    std::vector<uint32_t> rttMs; // the round-trip time of each counted answer
};

// The real facility, except that a request the host will answer waits for its
// reply without a time-out (the core still sees its own time-out everywhere).
class PatientEchoService final : public EchoService {
public:
    PatientEchoService(Kind kind, Host& host)
        : Inner(kind == Kind::Datagram ? PosixEchoService::Choice::DatagramOnly
                                       : PosixEchoService::Choice::RawOnly),
          Seen(host) {
        if (!Inner.is_open())
            throw TICMPException(Inner.failure_reason());
    }
    uint32_t SendEcho(uint32_t destination, const uint8_t* request, uint16_t requestSize,
                      uint8_t ttl, uint8_t* reply, uint32_t replySize, uint32_t timeoutMs,
                      uint32_t& status) override {
        const uint32_t n = Inner.SendEcho(destination, request, requestSize, ttl, reply, replySize,
                                          Patience(timeoutMs), status);
        if (n != 0)
            Counted(reply);
        return n;
    }
    uint32_t SendEcho6(const IpAddress& destination, const uint8_t* request, uint16_t requestSize,
                       uint8_t ttl, uint8_t* reply, uint32_t replySize, uint32_t timeoutMs,
                       uint32_t& status) override {
        const uint32_t n = Inner.SendEcho6(destination, request, requestSize, ttl, reply, replySize,
                                           Patience(timeoutMs), status);
        if (n != 0)
            Counted(reply);
        return n;
    }
    int WaitDescriptor() const override { return Inner.WaitDescriptor(); }
    bool BeginEcho(uint32_t destination, const uint8_t* request, uint16_t requestSize, uint8_t ttl,
                   uint32_t timeoutMs, uint32_t& status) override {
        return Inner.BeginEcho(destination, request, requestSize, ttl, Patience(timeoutMs), status);
    }
    bool BeginEcho6(const IpAddress& destination, const uint8_t* request, uint16_t requestSize,
                    uint8_t ttl, uint32_t timeoutMs, uint32_t& status) override {
        return Inner.BeginEcho6(destination, request, requestSize, ttl, Patience(timeoutMs),
                                status);
    }
    EchoProgress ContinueEcho(uint8_t* reply, uint32_t replySize, uint32_t& status,
                              int& remainingMs) override {
        const EchoProgress progress = Inner.ContinueEcho(reply, replySize, status, remainingMs);
        if (progress == EchoProgress::Answered)
            Counted(reply);
        return progress;
    }
    IpAddress LastReplyAddress() const override { return Inner.LastReplyAddress(); }
    void CancelEcho() override { Inner.CancelEcho(); }
    int64_t LastRoundTripMicroseconds() const override { return Inner.LastRoundTripMicroseconds(); }
    bool LookupName(const std::string& name, uint32_t& address, uint32_t& error) override {
        return Inner.LookupName(name, address, error);
    }
    bool LookupAddress(const std::string& name, AddressFamily family, IpAddress& address,
                       uint32_t& error) override {
        return Inner.LookupAddress(name, family, address, error);
    }

private:
    uint32_t Patience(uint32_t timeoutMs) const { return Seen.answers ? 60000 : timeoutMs; }
    void Counted(const uint8_t* reply) {
        TEchoReply record;
        std::memcpy(&record, reply, sizeof record);
        Seen.rttMs.push_back(record.RoundTripTime);
    }

    PosixEchoService Inner;
    Host& Seen;
};

std::unique_ptr<TICMP> PatientEngine(Kind kind, Host& host) {
    return std::make_unique<TICMP>(std::make_unique<PatientEchoService>(kind, host));
}

// The average the core must show: the counted round-trip times' sum over
// their number, cut to whole milliseconds.
QString Average(const Host& host) {
    uint64_t sum = 0;
    for (const uint32_t ms : host.rttMs)
        sum += ms;
    return QString::number(host.rttMs.empty() ? 0 : sum / host.rttMs.size());
}

// The first line where two logs part, for a readable failure.
QString FirstDifference(const QByteArray& actual, const QByteArray& expected) {
    const QList<QByteArray> a = actual.split('\n');
    const QList<QByteArray> b = expected.split('\n');
    for (int i = 0; i < std::max(a.size(), b.size()); ++i) {
        const QByteArray x = i < a.size() ? a[i] : QByteArray("<end>");
        const QByteArray y = i < b.size() ? b[i] : QByteArray("<end>");
        if (x != y)
            return QStringLiteral("line %1: \"%2\", expected \"%3\"")
                .arg(i + 1)
                .arg(QString::fromLocal8Bit(x).trimmed(), QString::fromLocal8Bit(y).trimmed());
    }
    return QString();
}

} // namespace

class TestFlapping : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void logFollowsThePattern_data();
    void logFollowsThePattern();
    void coreAndHeadlessFollowThePattern_data();
    void coreAndHeadlessFollowThePattern();
};

void TestFlapping::initTestCase() {
    TARVELO_SKIP_UNLESS_ISOLATED();
    std::string why;
    QVERIFY2(WriteIpv4Sysctl("ping_group_range", "0 0", why), why.c_str());
}

void TestFlapping::cleanup() {
    std::string ignored;
    Answering(Family::V4, true, ignored);
    Answering(Family::V6, true, ignored);
}

void TestFlapping::logFollowsThePattern_data() {
    QTest::addColumn<Family>("family");
    QTest::addColumn<Kind>("kind");
    QTest::newRow("datagram socket") << Family::V4 << Kind::Datagram;
    QTest::newRow("raw socket") << Family::V4 << Kind::Raw;
    QTest::newRow("IPv6, datagram socket") << Family::V6 << Kind::Datagram;
}

void TestFlapping::logFollowsThePattern() {
    QFETCH(Family, family);
    QFETCH(Kind, kind);
    const std::vector<bool> up = Ticks();
    QVERIFY(up.size() >= 300);

    FakeClock clock;
    RecordingMessages messages;
    TMainFormServices services;
    services.clock = &clock;
    services.messages = &messages;
    Host host;
    services.engine = [kind, &host] {
        return PatientEngine(kind, host);
    };
    TMainForm form(services);
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("flapping.TXT"));
    form.LogFileName->setText(log);
    form.IPDestination->setText(Destination(family));
    form.SecondDelay->setText(QStringLiteral("1"));
    form.Timeout->setText(QStringLiteral(".03"));
    QCOMPARE(form.Ping1->GetTimeout(), 30);

    const QString startTime = DateTimeToStr(clock.Now());
    form.StartStopClick(form.StartStop);
    QVERIFY(form.IsLogOpen());
    // The test makes the ticks itself, with the hand-moved clock.
    form.Timer1->SetEnabled(false);

    QStringList times;
    std::string why;
    for (size_t i = 0; i < up.size(); ++i) {
        QVERIFY2(Answering(family, up[i], why), why.c_str());
        host.answers = up[i];
        clock.Advance(1000);
        times << DateTimeToStr(clock.Now());
        form.Timer1Timer(form.Timer1);
        // The outcome comes from the event loop.
        QTRY_VERIFY_WITH_TIMEOUT(!form.PingOutstanding(), 10000);
    }
    clock.Advance(500);
    const QString endTime = DateTimeToStr(clock.Now());
    form.StartStopClick(form.StartStop);
    QCOMPARE(messages.Shown, QStringList());

    // The engine saw the host exactly as the pattern made it.
    const QStringList lines = form.DisplayLines();
    QCOMPARE(lines.size(), int(3 * up.size()));
    for (size_t i = 0; i < up.size(); ++i) {
        const QString& result = lines.at(int(3 * i + 1));
        const bool answered = result.startsWith(QStringLiteral("Received 56 bytes from ") +
                                                Destination(family) + QStringLiteral(" in "));
        QVERIFY2(answered == up[i], qPrintable(QStringLiteral("tick %1: %2").arg(i).arg(result)));
    }

    const Expectation e = Model(up, times);
    QCOMPARE(form.GetDisconnectCount(), e.outages);
    QCOMPARE(int(host.rttMs.size()), e.attempts - e.failures);
    QCOMPARE(form.AverageResponse->text(), Average(host));
    const QByteArray expected = ExpectedLog(e, startTime, endTime, Average(host),
                                            QStringLiteral(".03"), Destination(family));
    const QByteArray actual = ReadAll(log);
    QVERIFY2(actual == expected, qPrintable(FirstDifference(actual, expected)));
    // The pattern is as varied as it claims.
    QVERIFY2(e.outages >= 8, qPrintable(QString::number(e.outages)));
    QVERIFY(actual.contains("\r\n\r\nPacket Loss %: 12\r\nReconnect time: "));
    QVERIFY(actual.contains("Packet Loss %: 13   "));
    QVERIFY(actual.contains("Duration of this disconnect: 0 H 1 Min "));
}

void TestFlapping::coreAndHeadlessFollowThePattern_data() {
    QTest::addColumn<Family>("family");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<bool>("headless");
    QTest::newRow("core, datagram socket") << Family::V4 << Kind::Datagram << false;
    QTest::newRow("core, raw socket") << Family::V4 << Kind::Raw << false;
    QTest::newRow("headless, datagram socket") << Family::V4 << Kind::Datagram << true;
    QTest::newRow("headless, raw socket") << Family::V4 << Kind::Raw << true;
    QTest::newRow("IPv6, core, raw socket") << Family::V6 << Kind::Raw << false;
    QTest::newRow("IPv6, headless, datagram socket") << Family::V6 << Kind::Datagram << true;
}

// The same pattern through the core on its own and through the headless
// monitor: the same log, byte for byte, as the rules (and the window) have it.
void TestFlapping::coreAndHeadlessFollowThePattern() {
    QFETCH(Family, family);
    QFETCH(Kind, kind);
    QFETCH(bool, headless);
    const std::vector<bool> up = Ticks();
    Host host;
    const EngineFactory engine = [kind, &host] {
        return PatientEngine(kind, host);
    };
    CoreFixture core(DefaultStart, engine);
    HeadlessFixture monitor(DefaultStart, engine);
    core.SetDestination(Destination(family));
    monitor.SetDestination(Destination(family));
    FakeClock& clock = headless ? monitor.clock : core.clock;
    const QString startTime = DateTimeToStr(clock.Now());
    if (headless) {
        monitor.options.delayText = QStringLiteral("1");
        monitor.options.intervalMs = 1000;
        monitor.options.timeoutText = QStringLiteral(".03");
        monitor.options.timeoutMs = 30;
        monitor.StartStop();
        // The test makes the ticks itself, with the hand-moved clock.
        monitor.Monitor().Timer().SetEnabled(false);
    } else {
        core.view.Parameters[ParameterField::Delay] = QStringLiteral("1");
        core.view.Parameters[ParameterField::Timeout] = QStringLiteral(".03");
        core.ping->SetTimeout(30);
        core.StartStop();
        core.timer->SetEnabled(false);
    }
    const MonitorCore& rules = headless ? monitor.Core() : core.Core();
    QVERIFY(rules.LogOpen());

    QStringList times;
    std::string why;
    for (size_t i = 0; i < up.size(); ++i) {
        QVERIFY2(Answering(family, up[i], why), why.c_str());
        host.answers = up[i];
        clock.Advance(1000);
        times << DateTimeToStr(clock.Now());
        if (headless)
            monitor.Tick();
        else
            core.core->Tick();
        QTRY_VERIFY_WITH_TIMEOUT(!rules.PingOutstanding(), 10000);
    }
    clock.Advance(500);
    const QString endTime = DateTimeToStr(clock.Now());
    const QString average = headless ? monitor.Field(ResultField::AverageResponse)
                                     : core.Field(ResultField::AverageResponse);
    if (headless)
        monitor.StartStop();
    else
        core.StartStop();

    const Expectation e = Model(up, times);
    QCOMPARE(int(host.rttMs.size()), e.attempts - e.failures);
    QCOMPARE(average, Average(host));
    const QByteArray expected =
        ExpectedLog(e, startTime, endTime, average, QStringLiteral(".03"), Destination(family));
    const QByteArray actual = headless ? monitor.Log() : core.Log();
    QVERIFY2(actual == expected, qPrintable(FirstDifference(actual, expected)));
    QCOMPARE(headless ? monitor.Messages() : core.Messages(), QStringList());
}

TARVELO_ISOLATED_TEST_MAIN(TestFlapping, QApplication, Isolation::Network)

#include "tst_flapping.moc"
