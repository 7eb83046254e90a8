// A peer that lies: in a private network namespace the scripted responder
// answers 1,000 requests of the real engine with a fixed mix of correct
// replies, replies with a wrong identifier, sequence, checksum, length, data
// or sender, duplicates, ICMP errors about other requests, and replies held
// past the time-out, so that they arrive while the next request waits.
// Exactly the correct replies that came in time count, and each counts for
// its own request: a late reply is never taken for the next one. Every case
// runs for ICMP to 127.0.0.1 and for ICMPv6 to ::1, on both kinds of socket.
//
// What "in time" means is read from the responder's own record of when it
// sent each packet, not from the script: a loaded machine may send a reply
// later than planned, and the expectation follows what really happened. The
// record and the test's own clock reading before each request bound the
// round-trip time the engine measures from the kernel's time stamps; only a
// reply whose bounds reach into the last millisecond of the time-out, where
// either outcome is right, is left out of the comparison.

#include "icmp_responder.h"
#include "isolation.h"
#include "namespaces.h"

#include "ping/echo_service_posix.h"
#include "ping/icmp.h"
#include "ping/icmp_status.h"

#include <QProcess>
#include <QThread>
#include <QtTest>

#include <arpa/inet.h>
#include <unistd.h>

#include <csignal>
#include <ctime>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

using namespace tarvelo;
using namespace tarvelo::test;
using Kind = PosixEchoService::SocketKind;
using Family = IpAddress::Family;
Q_DECLARE_METATYPE(PosixEchoService::SocketKind)
Q_DECLARE_METATYPE(IpAddress::Family)

namespace {

constexpr int Requests = 1000;
constexpr int TimeoutMs = 50;

// The pinged host, and another address that answers in its place.
const char* Destination(Family family) {
    return family == Family::V6 ? "::1" : "127.0.0.1";
}

// A step of the tables below for the family: their other sender is written
// as the IPv4 one.
std::string ForFamily(std::string text, Family family) {
    const std::string v4 = "127.0.0.9";
    for (size_t at; family == Family::V6 && (at = text.find(v4)) != std::string::npos;)
        text.replace(at, v4.size(), "2001:db8::9");
    return text;
}

// The two families on both kinds of socket, as rows named "<prefix><name>".
template <typename Row> void AddFamilyRows(const char* name, Row row) {
    for (Family family : {Family::V4, Family::V6})
        for (Kind kind : {Kind::Datagram, Kind::Raw})
            row(QStringLiteral("%1, %2%3")
                    .arg(family == Family::V6 ? "IPv6" : "IPv4",
                         kind == Kind::Datagram ? "datagram" : "raw", name)
                    .toUtf8(),
                family, kind);
}

std::unique_ptr<PosixEchoService> OpenService(Kind kind) {
    return std::make_unique<PosixEchoService>(kind == Kind::Datagram
                                                  ? PosixEchoService::Choice::DatagramOnly
                                                  : PosixEchoService::Choice::RawOnly);
}

bool IsOpen(const PosixEchoService& service, Family family) {
    return family == Family::V6 ? service.is_open6() : service.is_open();
}

// Held past the time-out: arrives about 25 ms into the next request's wait.
const char* const Late = "reply/hold=75";
// Held so that it comes after the previous request's late reply.
const char* const HeldAfterLate = "reply/hold=38";

// Answers that never answer the waiting request.
const char* const Bogus[] = {
    "reply/id=+1",  "reply/seq=+1",
    "reply/seq=-1", "reply/badsum",
    "reply/len=-1", "reply/len=-56",
    "reply/len=+4", "reply/from=127.0.0.9",
    "reply/data",   "unreach=1/seq=+1/from=127.0.0.9",
};

// A unit of the script: one or two consecutive steps, with a weight.
struct Unit {
    std::vector<std::string> steps;
    int weight;
};

std::vector<Unit> Units() {
    std::vector<Unit> units = {
        {{"reply"}, 30},
        {{"reply/hold=10"}, 6},
        {{"reply,reply"}, 6},               // duplicate
        {{"reply,reply/hold=75"}, 5},       // duplicate that comes late
        {{"silent"}, 3},                    // nothing at all
        {{Late, "silent"}, 4},              // late reply into a silent wait
        {{Late, HeldAfterLate}, 4},         // late reply before the right one
        {{Late, "reply/seq=+1"}, 2},        // late reply into a bogus wait
        {{Late, "reply/hold=75", Late}, 1}, // late replies in a row
    };
    for (const char* bogus : Bogus) {
        units.push_back({{bogus}, 1});
        units.push_back({{std::string(bogus) + ",reply/hold=5"}, 2});
    }
    return units;
}

// The script: units drawn by a fixed linear congruential sequence, so that
// every run sends the same packets in the same order.
std::vector<std::string> ScriptTexts() {
    const std::vector<Unit> units = Units();
    int total = 0;
    for (const Unit& u : units)
        total += u.weight;
    std::vector<std::string> texts;
    uint32_t state = 20260314;
    while (int(texts.size()) < Requests) {
        state = state * 1664525u + 1013904223u;
        int pick = int((state >> 8) % uint32_t(total));
        for (const Unit& u : units) {
            if (pick < u.weight) {
                texts.insert(texts.end(), u.steps.begin(), u.steps.end());
                break;
            }
            pick -= u.weight;
        }
    }
    texts.resize(Requests);
    return texts;
}

bool IsCorrectReply(const ResponderPacket& p) {
    return p.kind == ResponderPacket::Kind::Reply && p.idDelta == 0 && p.seqDelta == 0 &&
           !p.badChecksum && p.lengthDelta == 0 && !p.changeData && p.source.family == Family::None;
}

int64_t RealNs() {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

struct Result {
    int64_t beforeNs = 0; // the wall clock just before the request began
    int32_t replies = 0;
    uint32_t status = 0;
    TEchoReply record;
    IpAddress sender;
};

} // namespace

class TestHostilePeer : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void onlyCorrectTimelyRepliesCount_data();
    void onlyCorrectTimelyRepliesCount();
    void stalledWait_data();
    void stalledWait();
};

void TestHostilePeer::initTestCase() {
    TARVELO_SKIP_UNLESS_ISOLATED();
    std::string why;
    QVERIFY2(WriteIpv4Sysctl("icmp_echo_ignore_all", "1", why), why.c_str());
    QVERIFY2(WriteIpv6Sysctl("icmp/echo_ignore_all", "1", why), why.c_str());
    QVERIFY2(WriteIpv4Sysctl("ping_group_range", "0 0", why), why.c_str());
}

void TestHostilePeer::stalledWait_data() {
    QTest::addColumn<Family>("family");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("replies");
    const struct {
        const char* name;
        const char* answer;
        int replies;
    } rows[] = {
        // Came after the time-out: too late, however soon it is read.
        {"late reply", "reply/hold=600", 0},
        // Came in time behind a bogus answer: it counts, although the time-out
        // has passed when the thread reads it.
        {"timely reply behind a bogus one", "reply/seq=+1/hold=25,reply/hold=30", 1},
        {"timely error behind a bogus one", "reply/badsum/hold=25,unreach=1/hold=30/from=127.0.0.9",
         1},
    };
    for (const auto& row : rows) {
        AddFamilyRows((std::string(": ") + row.name).c_str(), [&](const QByteArray& name,
                                                                  Family family, Kind kind) {
            QTest::newRow(name.constData())
                << family << kind << QString::fromStdString(ForFamily(row.answer, family))
                << row.replies;
        });
    }
}

// The waiting thread does not run when its time-out passes (a busy machine, a
// stopped process) while answers arrive: those that came in time count, those
// that came later do not. Here the thread begins the request and then does
// not look at the socket until the responder, in a process of its own, has
// sent everything and the time-out has long passed; only then does it read.
void TestHostilePeer::stalledWait() {
    QFETCH(Family, family);
    QFETCH(Kind, kind);
    QFETCH(QString, answer);
    QFETCH(int, replies);
    constexpr int StalledTimeoutMs = 300;
    QProcess responder;
    responder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList arguments = {QStringLiteral("--count"), QStringLiteral("1"), answer};
    if (family == Family::V6)
        arguments.prepend(QStringLiteral("-6"));
    responder.start(QStringLiteral(RESPONDER_EXECUTABLE), arguments);
    QVERIFY(responder.waitForStarted());
    QVERIFY(responder.waitForReadyRead(10000));
    QCOMPARE(responder.readLine().trimmed(), QByteArray("ready"));

    auto service = OpenService(kind);
    QVERIFY2(IsOpen(*service, family), service->failure_reason().c_str());
    TICMP icmp(std::move(service));
    icmp.SetAddress(Destination(family));
    icmp.SetTimeout(StalledTimeoutMs);

    QElapsedTimer stalled;
    stalled.start();
    QVERIFY(icmp.BeginPing());
    // Stalled: the responder ends once every packet of its step is out.
    QVERIFY(responder.waitForFinished(20000));
    while (stalled.elapsed() < 2 * StalledTimeoutMs)
        QThread::msleep(50);
    int remainingMs = 0;
    QVERIFY(icmp.ContinuePing(remainingMs));

    QCOMPARE(icmp.LastPingResult(), replies);
    if (replies == 0) {
        QCOMPARE(icmp.GetStatusCode(), uint32_t(IP_REQ_TIMED_OUT));
        return;
    }
    // The answer that counts is the last packet sent; its round-trip time
    // covers the hold the responder really applied ("sent 0 <k> hold_us <µs>").
    qint64 heldUs = -1;
    for (const QByteArray& line : responder.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> words = line.split(' ');
        if (words.size() >= 5 && words[0] == "sent" && words[3] == "hold_us")
            heldUs = words[4].toLongLong();
    }
    QVERIFY(heldUs >= 0);
    const uint32_t rtt = icmp.GetLastReply().RoundTripTime;
    QVERIFY2(rtt >= heldUs / 1000,
             qPrintable(QStringLiteral("rtt %1 ms, hold %2 us").arg(rtt).arg(heldUs)));
    QVERIFY(rtt <= uint32_t(StalledTimeoutMs));
}

void TestHostilePeer::onlyCorrectTimelyRepliesCount_data() {
    QTest::addColumn<Family>("family");
    QTest::addColumn<Kind>("kind");
    AddFamilyRows(" socket", [](const QByteArray& name, Family family, Kind kind) {
        QTest::newRow(name.constData()) << family << kind;
    });
}

void TestHostilePeer::onlyCorrectTimelyRepliesCount() {
    QFETCH(Family, family);
    QFETCH(Kind, kind);
    std::vector<std::string> texts = ScriptTexts();
    for (std::string& text : texts)
        text = ForFamily(text, family);
    std::vector<ResponderStep> steps;
    for (const std::string& text : texts) {
        ResponderStep step;
        std::string why;
        QVERIFY2(ParseResponderStep(text, step, why), why.c_str());
        steps.push_back(step);
    }

    IcmpResponder responder(family);
    responder.SetScript(steps, {});
    std::string why;
    QVERIFY2(responder.Start(why), why.c_str());

    auto service = OpenService(kind);
    QVERIFY2(IsOpen(*service, family), service->failure_reason().c_str());
    TICMP icmp(std::move(service));
    icmp.SetAddress(Destination(family));
    icmp.SetTimeout(TimeoutMs);
    const IpAddress destination = [&] {
        IpAddress a;
        if (family == Family::V6)
            ParseIpv6Address(Destination(family), a);
        else
            a = IpAddress::FromV4(inet_addr(Destination(family)));
        return a;
    }();

    std::vector<Result> results(Requests);
    for (Result& r : results) {
        r.beforeNs = RealNs();
        r.replies = icmp.Ping();
        r.status = icmp.GetStatusCode();
        r.record = icmp.GetLastReply();
        r.sender = icmp.GetLastReplyAddress();
    }
    // Let the last held packets go out before the record is read.
    size_t packets = 0;
    for (const ResponderStep& step : steps)
        packets += step.size();
    QVERIFY(responder.WaitForSent(packets, 20000));
    responder.Stop();

    // One request per Ping, never a retry, numbered one after the other.
    const std::vector<ResponderRequest> requests = responder.Requests();
    QCOMPARE(int(requests.size()), Requests);
    for (int i = 1; i < Requests; ++i) {
        QCOMPARE(requests[size_t(i)].identifier, requests[0].identifier);
        QCOMPARE(requests[size_t(i)].sequence, uint16_t(requests[0].sequence + i));
    }

    // The engine measures a reply from just before its request went out to
    // the kernel's stamp of the reply's arrival. For the correct replies of
    // each request, bounds on that time for the one that came first: at
    // least the earliest hold, at most the earliest end of a send plus the
    // time from the test's clock reading to the request's arrival. -1 when
    // no correct reply went out.
    std::vector<int64_t> lowest(Requests, -1);
    std::vector<int64_t> highest(Requests, -1);
    for (const ResponderSent& s : responder.Sent()) {
        QCOMPARE(s.error, 0);
        if (!IsCorrectReply(steps[s.request][s.packet]))
            continue;
        const timespec& arrived = requests[s.request].received;
        const int64_t lead =
            int64_t(arrived.tv_sec) * 1000000000 + arrived.tv_nsec - results[s.request].beforeNs;
        int64_t& low = lowest[s.request];
        int64_t& high = highest[s.request];
        if (low < 0 || s.holdNs < low)
            low = s.holdNs;
        if (high < 0 || s.doneNs + lead < high)
            high = s.doneNs + lead;
    }

    // A packet that carries the next request's identifier and sequence (a
    // reply or an error with seq=+1) answers that request when it leaves after
    // the engine began it (and so after it dropped what was waiting): the
    // engine takes it then, rightly. A busy machine can make the responder
    // that late; such a request is not judged.
    std::vector<bool> answeredEarly(Requests, false);
    for (const ResponderSent& s : responder.Sent()) {
        const ResponderPacket& packet = steps[s.request][s.packet];
        const size_t next = s.request + 1;
        if (packet.seqDelta != 1 || packet.idDelta != 0 || next >= size_t(Requests))
            continue;
        const timespec& arrived = requests[s.request].received;
        const int64_t sentNs = int64_t(arrived.tv_sec) * 1000000000 + arrived.tv_nsec + s.doneNs;
        if (sentNs >= results[next].beforeNs)
            answeredEarly[next] = true;
    }

    // Counted when it came within the time-out; not counted when it came a
    // whole millisecond after it (the engine cuts its time to milliseconds).
    // In between, the engine may or may not have given up before it came.
    const int64_t timeoutNs = int64_t(TimeoutMs) * 1000000;
    int counted = 0;
    int undecided = 0;
    QStringList wrong;
    for (int i = 0; i < Requests; ++i) {
        const Result& r = results[size_t(i)];
        counted += r.replies;
        const int64_t low = lowest[size_t(i)];
        const int64_t high = highest[size_t(i)];
        const bool expected = low >= 0 && high < timeoutNs;
        if ((low >= 0 && !expected && low < timeoutNs + 1000000) || answeredEarly[size_t(i)]) {
            ++undecided;
            continue;
        }
        bool right = r.replies == (expected ? 1 : 0);
        if (right && expected) {
            // The reply that counted is the first correct one.
            right = r.status == IP_SUCCESS && r.record.Status == IP_SUCCESS &&
                    r.sender == destination &&
                    (family == Family::V6 || r.record.Address == destination.v4) &&
                    r.record.DataSize == 56 && int64_t(r.record.RoundTripTime) >= low / 1000000 &&
                    int64_t(r.record.RoundTripTime) <= high / 1000000;
        } else if (right) {
            right = r.status == IP_REQ_TIMED_OUT;
        }
        if (!right && wrong.size() < 10)
            wrong << QStringLiteral("#%1 \"%2\" after \"%3\": %4 replies, status %5, rtt %6 ms, "
                                    "correct reply after %7 to %8 us")
                         .arg(i)
                         .arg(QString::fromStdString(texts[size_t(i)]))
                         .arg(i > 0 ? QString::fromStdString(texts[size_t(i - 1)]) : QString())
                         .arg(r.replies)
                         .arg(r.status)
                         .arg(r.record.RoundTripTime)
                         .arg(low < 0 ? -1 : low / 1000)
                         .arg(high < 0 ? -1 : high / 1000);
    }
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join('\n')));

    // The script is what it should be: most requests answered in time, many
    // not, and late replies landing in the waits of requests that get no
    // correct answer.
    int planned = 0;
    int lateIntoNextWait = 0;
    for (int i = 0; i < Requests; ++i) {
        bool timely = false;
        for (const ResponderPacket& p : steps[size_t(i)])
            timely = timely || (IsCorrectReply(p) && p.holdMs < TimeoutMs);
        planned += timely ? 1 : 0;
        bool correct = false;
        for (const ResponderPacket& p : steps[size_t(i)])
            correct = correct || IsCorrectReply(p);
        if (i > 0 && texts[size_t(i - 1)].find("hold=75") != std::string::npos && !correct)
            ++lateIntoNextWait;
    }
    QVERIFY2(planned > Requests / 2 && planned < Requests * 9 / 10,
             qPrintable(QString::number(planned)));
    QVERIFY2(lateIntoNextWait >= 20, qPrintable(QString::number(lateIntoNextWait)));
    qInfo("%d of %d requests answered in time, %d not judged (a reply too close to the "
          "time-out, or the request before it answered late with its sequence)",
          counted, Requests, undecided);
}

TARVELO_ISOLATED_TEST_MAIN(TestHostilePeer, NoApplication, Isolation::Network)

#include "tst_hostilepeer.moc"
