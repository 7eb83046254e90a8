// tarvelo-monitor --diagnose in the client of the four-namespace topology
// (tests/common/topology.h), toward the far host, one run per state of the
// topology. Each run waits until the monitor has found its path and the
// provider's first hop, makes the fault, and checks the verdict three ways:
// the display line on standard output, the record's verdict lines (declared,
// then final when the fault is mended and the reply ends the outage), and the
// metrics (the hops' path_up while it lasts, the outage counted by its
// verdict once it ended). The log stays the described one: an outage, and no
// word of where it was. tarvelo-report, fed the record, gives the same
// verdict. Each outage's record is kept in the build folder (the provider's
// for the picture of a report, scripts/report-picture).

#include "http_fetch.h"
#include "isolation.h"
#include "tests/common/child_process.h"
#include "tests/common/files.h"
#include "tests/common/log_summary.h"
#include "topology.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

using namespace tarvelo::test;

Q_DECLARE_METATYPE(Topology::Fault)

namespace {

// The metrics' port: the namespace is the test's own.
const quint16 MetricsPort = 9489;
const QByteArray Destination = Topology::Far.V4;

QByteArray Scrape(HttpFetcher& http) {
    return http
        .Fetch("GET", QUrl(QStringLiteral("http://127.0.0.1:%1/metrics").arg(MetricsPort)), 10000)
        .body;
}

// The value of a metric's sample with exactly these labels; empty when none.
QByteArray Sample(const QByteArray& metrics, const QByteArray& series) {
    for (const QByteArray& line : metrics.split('\n')) {
        if (line.startsWith(series + ' '))
            return line.mid(series.size() + 1);
    }
    return {};
}

QByteArray PathUp(const QByteArray& role, const char* address) {
    return "tarvelo_path_up{destination=\"" + Destination + "\",role=\"" + role + "\",address=\"" +
           QByteArray(address) + "\"}";
}

} // namespace

class TestDiagnoseTopology : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void verdicts_data();
    void verdicts();

private:
    Topology Net;
};

void TestDiagnoseTopology::initTestCase() {
    TARVELO_SKIP_UNLESS_ISOLATED();
    std::string why;
    QVERIFY2(Net.Build(why), why.c_str());
}

void TestDiagnoseTopology::verdicts_data() {
    QTest::addColumn<Topology::Fault>("fault");
    QTest::addColumn<QByteArray>("verdict"); // empty: no outage
    QTest::addColumn<QString>("display");    // after "<destination> unreachable: "
    QTest::addColumn<QByteArray>("gatewayUp");
    QTest::addColumn<QByteArray>("hopUp");
    // Ticks answered before the fault, and failed after the verdict: the
    // provider's record makes the picture of a report.
    QTest::addColumn<int>("ticks");

    using F = Topology::Fault;
    QTest::newRow("all up") << F::None << QByteArray() << QString() << QByteArray("1")
                            << QByteArray("1") << 10;
    QTest::newRow("the client's link down")
        << F::ClientLink << QByteArray("local")
        << "the interface c0 has no carrier (cable out, Wi-Fi gone): the fault is on this machine"
        << QByteArray() << QByteArray() << 2;
    QTest::newRow("the router neither forwards nor answers")
        << F::RouterSilent << QByteArray("router")
        << "the router 192.0.2.1 does not answer either: the fault is at the router"
        << QByteArray("0") << QByteArray("0") << 2;
    QTest::newRow("the link between router and provider down")
        << F::ProviderLink << QByteArray("provider")
        << "the router 192.0.2.1 answers, the provider's first hop 198.51.100.2 does not: the "
           "fault is at the provider"
        << QByteArray("1") << QByteArray("0") << 20;
    QTest::newRow("the provider's link toward the far host down")
        << F::FarLink << QByteArray("beyond")
        << "the router 192.0.2.1 and the provider's first hop 198.51.100.2 answer: the fault is "
           "beyond the provider's first hop"
        << QByteArray("1") << QByteArray("1") << 2;
}

void TestDiagnoseTopology::verdicts() {
    QFETCH(Topology::Fault, fault);
    QFETCH(QByteArray, verdict);
    QFETCH(QString, display);
    QFETCH(QByteArray, gatewayUp);
    QFETCH(QByteArray, hopUp);
    QFETCH(int, ticks);

    std::string why;
    QVERIFY2(Net.Set(Topology::Fault::None, why), why.c_str());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString log = dir.filePath(QStringLiteral("log.txt"));
    const QString record = dir.filePath(QStringLiteral("record.csv"));
    const QString out = dir.filePath(QStringLiteral("out.txt"));
    ChildProcess monitor;
    monitor.setStandardOutputFile(out);
    monitor.setStandardErrorFile(dir.filePath(QStringLiteral("err.txt")));
    monitor.start(QStringLiteral(MONITOR_EXECUTABLE),
                  {QStringLiteral("--diagnose"), QStringLiteral("-d"), QStringLiteral("1"),
                   QStringLiteral("-t"), QStringLiteral("1"), QStringLiteral("-l"), log,
                   QStringLiteral("-r"), record, QStringLiteral("-m"),
                   QStringLiteral("127.0.0.1:%1").arg(MetricsPort),
                   QString::fromLatin1(Destination)});
    QVERIFY(monitor.waitForStarted());
    auto recordHas = [&](const QByteArray& text) {
        return ReadAll(record).contains(text);
    };

    // The path as found at the start: the route through the router, the
    // provider's first hop two hops away, and both answering.
    QTRY_VERIFY_WITH_TIMEOUT(recordHas(",path,,,,state=up interface=c0 gateway=192.0.2.1\n"),
                             20000);
    QTRY_VERIFY_WITH_TIMEOUT(
        recordHas("," + Destination + ",198.51.100.2,,,,") && recordHas(",hop,,,,ttl=2\n"), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(recordHas(",192.0.2.1,0,Success,") &&
                                 recordHas(",198.51.100.2,11013,TTL expired in transit,"),
                             20000);
    // The record of an outage is kept in the build folder, for a look at it
    // (and the provider's for scripts/report-picture).
    const auto keep = qScopeGuard([&] {
        if (verdict.isEmpty())
            return;
        const QString kept =
            QStringLiteral(RECORD_FOLDER "/%1-outage.csv").arg(QString::fromLatin1(verdict));
        QFile::remove(kept);
        QFile::copy(record, kept);
    });
    HttpFetcher http;
    auto pings = [&] {
        return ReadAll(record).count(",ping,destination,");
    };
    const int before = pings();
    QTRY_VERIFY_WITH_TIMEOUT(pings() >= before + ticks, 1000 * (ticks + 20));

    if (verdict.isEmpty()) {
        // All answered: no verdict anywhere.
        QVERIFY(!recordHas(",verdict,,"));
        QVERIFY(!ReadAll(out).contains("unreachable"));
        const QByteArray metrics = Scrape(http);
        QCOMPARE(Sample(metrics, PathUp("gateway", Topology::Gateway.V4)), gatewayUp);
        QCOMPARE(Sample(metrics, PathUp("provider_hop", Topology::ProviderHop.V4)), hopUp);
        for (const QByteArray& line : metrics.split('\n')) {
            if (line.startsWith("tarvelo_outages_total"))
                QVERIFY2(line.endsWith(" 0"), line.constData());
        }
    } else {
        QVERIFY2(Net.Set(fault, why), why.c_str());
        // Given with the failure that declared the outage, or with one after
        // it as the evidence grew.
        QTRY_VERIFY_WITH_TIMEOUT(recordHas(",verdict,," + verdict + ",,declared\n") ||
                                     recordHas(",verdict,," + verdict + ",,changed\n"),
                                 30000);
        QTRY_VERIFY2_WITH_TIMEOUT(
            ReadAll(out).contains(Destination + " unreachable: " + display.toUtf8()),
            ReadAll(out).constData(), 5000);
        if (!gatewayUp.isEmpty()) {
            const QByteArray metrics = Scrape(http);
            QCOMPARE(Sample(metrics, PathUp("gateway", Topology::Gateway.V4)), gatewayUp);
            QCOMPARE(Sample(metrics, PathUp("provider_hop", Topology::ProviderHop.V4)), hopUp);
        }
        const int failed = pings();
        QTRY_VERIFY_WITH_TIMEOUT(pings() >= failed + ticks, 1000 * (ticks + 20));
        // Mended: the reply ends it, with its final verdict.
        QVERIFY2(Net.Set(Topology::Fault::None, why), why.c_str());
        QTRY_VERIFY_WITH_TIMEOUT(ReadAll(record).contains(",verdict,," + verdict + ","), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(
            QRegularExpression(QStringLiteral(",verdict,,(\\w+),\\d+,ended\\n"))
                .match(QString::fromLatin1(ReadAll(record)))
                .hasMatch(),
            30000);
        const QRegularExpressionMatch ended =
            QRegularExpression(QStringLiteral(",verdict,,(\\w+),\\d+,ended\\n"))
                .match(QString::fromLatin1(ReadAll(record)));
        QCOMPARE(ended.captured(1).toLatin1(), verdict);
        QTRY_COMPARE_WITH_TIMEOUT(Sample(Scrape(http), "tarvelo_outages_total{destination=\"" +
                                                           Destination + "\",verdict=\"" + verdict +
                                                           "\"}"),
                                  QByteArray("1"), 10000);
        const int mended = pings();
        QTRY_VERIFY_WITH_TIMEOUT(pings() >= mended + ticks, 1000 * (ticks + 20));
    }

    monitor.Signal(SIGTERM);
    QVERIFY(monitor.waitForFinished(20000));
    QCOMPARE(monitor.exitStatus(), QProcess::NormalExit);

    // The log is the described one: the outage (or none), and no verdict.
    const QByteArray text = ReadAll(log);
    const LogSummary summary = ReadSummary(text);
    QVERIFY2(summary.found, text.constData());
    QCOMPARE(summary.unreachable, verdict.isEmpty() ? 0 : 1);
    for (const char* word : {"unreachable:", "verdict", "router", "provider", "fault", "asleep"})
        QVERIFY2(!text.contains(word), word);

    // The report reads the same verdict from the record.
    QProcess report;
    const QString page = dir.filePath(QStringLiteral("report.html"));
    report.start(QStringLiteral(REPORT_EXECUTABLE), {QStringLiteral("-o"), page, record});
    QVERIFY(report.waitForFinished(60000));
    QCOMPARE(report.exitCode(), 0);
    const QByteArray html = ReadAll(page);
    if (verdict.isEmpty()) {
        QVERIFY(!html.contains("<td class=\"where\">"));
    } else {
        QVERIFY2(html.contains("<td class=\"where\">" + verdict + "</td>"), html.constData());
        QCOMPARE(html.contains("Evidence for your provider"), verdict == "provider");
    }
}

TARVELO_ISOLATED_TEST_MAIN(TestDiagnoseTopology, QCoreApplication, Isolation::Network)
#include "tst_diagnose_topology.moc"
