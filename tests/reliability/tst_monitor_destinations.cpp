// The real tarvelo-monitor watching several destinations in a private network
// namespace: one of three stops answering (its address taken off a veth
// interface, so that its pings go out to a link where nobody takes them) and only its log, its
// record lines and its metrics show the outage; and a configuration file read again on SIGHUP, with
// a destination added, one removed, one changed, one left alone, and then a file that no longer
// parses.

#include "http_fetch.h"
#include "isolation.h"
#include "log_summary.h"
#include "namespaces.h"
#include "tests/common/child_process.h"
#include "tests/common/files.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

using namespace tarvelo::test;

namespace {

void WriteFile(const QString& path, const QByteArray& text) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(text), text.size());
}

// The record's lines of one destination, split into fields (no field here
// needs quoting).
QList<QStringList> Records(const QString& record, const QString& destination) {
    QList<QStringList> lines;
    for (const QByteArray& line : ReadAll(record).split('\n')) {
        const QStringList fields = QString::fromUtf8(line).split(QLatin1Char(','));
        if (fields.size() > 4 && fields[2] == destination)
            lines << fields;
    }
    return lines;
}

int Count(const QString& record, const QString& destination, const char* status) {
    int n = 0;
    for (const QStringList& fields : Records(record, destination))
        n += fields[4] == QLatin1String(status);
    return n;
}

bool Ip(const std::vector<std::string>& args) {
    std::string why;
    const bool ok = RunIp(args, why);
    if (!ok)
        qWarning("ip: %s", why.c_str());
    return ok;
}

// The log's lines with every date, time and number of milliseconds replaced,
// so that two runs' logs can be compared line by line.
QStringList Shape(const QByteArray& log) {
    QString text = QString::fromLocal8Bit(log);
    text.replace(QRegularExpression(QStringLiteral("\\d+")), QStringLiteral("#"));
    return text.split(QStringLiteral("\r\n"));
}

struct Monitor {
    explicit Monitor(const QStringList& arguments) {
        process.start(QStringLiteral(MONITOR_EXECUTABLE), arguments);
    }
    bool End() {
        process.Signal(SIGTERM);
        return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit &&
               process.exitCode() == 0;
    }
    ChildProcess process;
};

QByteArray Scrape() {
    return HttpFetcher()
        .Fetch("GET", QUrl(QStringLiteral("http://127.0.0.1:9488/metrics")), 20000)
        .body;
}

} // namespace

class TestMonitorDestinations : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void oneOfThreeDown();
    void reload();
    void thousandDestinations();
};

void TestMonitorDestinations::initTestCase() {
    TARVELO_SKIP_UNLESS_ISOLATED();
    // 192.0.2.1 and 192.0.2.2 are this namespace's own addresses (the kernel
    // answers them); without its address, 192.0.2.2's pings go out of d0 to
    // a hardware address that d0's peer does not take, and never come back.
    QVERIFY(Ip({"link", "add", "d0", "type", "veth", "peer", "name", "d1"}));
    QVERIFY(Ip({"addr", "add", "192.0.2.1/24", "dev", "d0"}));
    QVERIFY(Ip({"addr", "add", "192.0.2.2/32", "dev", "d0"}));
    QVERIFY(Ip({"link", "set", "d1", "up"}));
    QVERIFY(Ip({"link", "set", "d0", "up"}));
    QVERIFY(Ip({"neigh", "replace", "192.0.2.2", "lladdr", "02:00:00:00:00:02", "dev", "d0", "nud",
                "permanent"}));
    // A destination that a reload adds gets its socket after the monitor has
    // given up its capabilities: an ICMP datagram socket, which this range
    // admits.
    std::string why;
    QVERIFY2(WriteIpv4Sysctl("ping_group_range", "0 0", why), why.c_str());
}

void TestMonitorDestinations::oneOfThreeDown() {
    QTemporaryDir dir;
    const QString record = dir.filePath(QStringLiteral("pings.csv"));
    const QString down = QStringLiteral("192.0.2.2");
    Monitor m({"-d", "1", "-t", ".3", "--log-dir", dir.path(), "--record", record, "--metrics",
               "127.0.0.1:9488", "192.0.2.1", down, "127.0.0.1"});
    QVERIFY(m.process.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(Count(record, down, "0") >= 2, 20000);
    QVERIFY(Ip({"addr", "del", "192.0.2.2/32", "dev", "d0"}));
    // The third failure declares the outage; the fourth is counted after it.
    QTRY_VERIFY_WITH_TIMEOUT(Count(record, down, "11010") >= 4, 20000);
    const QByteArray metrics = Scrape();
    QVERIFY2(metrics.contains("tarvelo_up{destination=\"192.0.2.2\"} 0\n"), metrics.constData());
    QVERIFY2(metrics.contains("tarvelo_up{destination=\"192.0.2.1\"} 1\n"), metrics.constData());
    QVERIFY2(metrics.contains("tarvelo_up{destination=\"127.0.0.1\"} 1\n"), metrics.constData());
    QCOMPARE(metrics.count("# TYPE tarvelo_up gauge"), 1);
    QVERIFY(Ip({"addr", "add", "192.0.2.2/32", "dev", "d0"}));
    const int replied = Count(record, down, "0");
    QTRY_VERIFY_WITH_TIMEOUT(Count(record, down, "0") >= replied + 2, 20000);
    QVERIFY(m.End());

    // Only the silent destination's log has the outage, and it reads as a
    // one-destination log with an outage does.
    const QByteArray downLog = ReadAll(dir.filePath(QStringLiteral("192.0.2.2.log")));
    QVERIFY2(downLog.contains("Last ping failure: ") && downLog.contains("Reconnect time: "),
             downLog.constData());
    QCOMPARE(downLog.count("Test Start time: "), 1);
    QCOMPARE(downLog.count("Total Ping attempts: "), 1);
    for (const char* up : {"192.0.2.1.log", "127.0.0.1.log"}) {
        const QByteArray log = ReadAll(dir.filePath(QString::fromLatin1(up)));
        QVERIFY2(log.contains("Total Ping attempts: "), up);
        QVERIFY2(!log.contains("Last ping failure: "), log.constData());
        QVERIFY2(log.contains("Host unreachable count: 0"), log.constData());
    }
    for (const char* up : {"192.0.2.1", "127.0.0.1"})
        QCOMPARE(Count(record, QString::fromLatin1(up), "11010"), 0);

    // The same destination alone, through the same outage, logs the same lines.
    QTemporaryDir aloneDir;
    const QString aloneLog = aloneDir.filePath(QStringLiteral("alone.log"));
    const QString aloneRecord = aloneDir.filePath(QStringLiteral("pings.csv"));
    {
        Monitor alone({"-d", "1", "-t", ".3", "--log", aloneLog, "--record", aloneRecord, down});
        QVERIFY(alone.process.waitForStarted());
        // As many replies before, failures and replies after as the run above.
        const QList<QStringList> lines = Records(record, down);
        int before = 0;
        while (before < lines.size() && lines[before][4] == QLatin1String("0"))
            ++before;
        QTRY_VERIFY_WITH_TIMEOUT(Count(aloneRecord, down, "0") >= before, 20000);
        QVERIFY(Ip({"addr", "del", "192.0.2.2/32", "dev", "d0"}));
        const int failures = Count(record, down, "11010");
        QTRY_VERIFY_WITH_TIMEOUT(Count(aloneRecord, down, "11010") >= failures, 20000);
        QVERIFY(Ip({"addr", "add", "192.0.2.2/32", "dev", "d0"}));
        QTRY_VERIFY_WITH_TIMEOUT(Count(aloneRecord, down, "0") >= Count(record, down, "0"), 20000);
        QVERIFY(alone.End());
    }
    // Counts can differ by a ping or two (whatever came in while the test
    // waited); the outage block and the lines around it cannot.
    const QStringList shape = Shape(downLog);
    const QStringList aloneShape = Shape(ReadAll(aloneLog));
    auto outageBlock = [](const QStringList& lines) {
        QStringList block;
        for (const QString& line : lines)
            if (line.startsWith(QStringLiteral("Last ping failure")) ||
                line.startsWith(QStringLiteral("Reconnect time")) ||
                line.startsWith(QStringLiteral("Total down time")) ||
                line.startsWith(QStringLiteral("**")))
                block << line;
        return block;
    };
    QCOMPARE(outageBlock(shape), outageBlock(aloneShape));

    // Each display line names its destination.
    const QStringList display =
        QString::fromLocal8Bit(m.process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    QVERIFY(!display.isEmpty());
    for (const QString& line : display)
        QVERIFY2(line.startsWith(QStringLiteral("192.0.2.1: ")) ||
                     line.startsWith(QStringLiteral("192.0.2.2: ")) ||
                     line.startsWith(QStringLiteral("127.0.0.1: ")),
                 qPrintable(line));
}

void TestMonitorDestinations::reload() {
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("monitor.yml"));
    const QString record = dir.filePath(QStringLiteral("pings.csv"));
    const QByteArray head = "defaults: {delay: 1, timeout: .3}\n"
                            "log_dir: " +
                            dir.path().toUtf8() + "\nrecord: " + record.toUtf8() +
                            "\nmetrics: 127.0.0.1:9488\n"
                            "targets:\n";
    WriteFile(config, head + "  - {destination: 127.0.0.1, name: kept}\n"
                             "  - {destination: 127.0.0.2}\n"
                             "  - {destination: 127.0.0.3, labels: {site: a}}\n");
    Monitor m({"--config", config, "--quiet"});
    QVERIFY(m.process.waitForStarted());
    for (const char* destination : {"127.0.0.1", "127.0.0.2", "127.0.0.3"})
        QTRY_VERIFY_WITH_TIMEOUT(Count(record, QString::fromLatin1(destination), "0") >= 2, 20000);
    QVERIFY(Scrape().contains("tarvelo_config_last_reload_successful 1\n"));

    // 127.0.0.2 removed, 127.0.0.3 changed, 127.0.0.4 added, 127.0.0.1 kept.
    WriteFile(config, head + "  - {destination: 127.0.0.4}\n"
                             "  - {destination: 127.0.0.3, labels: {site: b}}\n"
                             "  - {destination: 127.0.0.1, name: kept}\n");
    m.process.Signal(SIGHUP);
    QTRY_VERIFY_WITH_TIMEOUT(Count(record, QStringLiteral("127.0.0.4"), "0") >= 2, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(
        ReadAll(dir.filePath(QStringLiteral("127.0.0.2.log"))).contains("Total Ping attempts"),
        20000);
    const QByteArray changed = ReadAll(dir.filePath(QStringLiteral("127.0.0.3.log")));
    QCOMPARE(changed.count("Test Start time: "), 2);
    QVERIFY(changed.indexOf("Total Ping attempts") < changed.lastIndexOf("Test Start time: "));
    const QByteArray page = Scrape();
    QVERIFY2(page.contains("tarvelo_up{destination=\"127.0.0.3\",site=\"b\"} 1\n"),
             page.constData());
    QVERIFY(!page.contains("site=\"a\""));
    QVERIFY(!page.contains("destination=\"127.0.0.2\""));
    QVERIFY(page.contains("tarvelo_up{destination=\"127.0.0.1\",name=\"kept\"} 1\n"));

    // A file that no longer parses changes nothing.
    WriteFile(config, head + "  - {destination: 127.0.0.1\n");
    const int keptBefore = Records(record, QStringLiteral("127.0.0.1")).size();
    m.process.Signal(SIGHUP);
    QTRY_VERIFY_WITH_TIMEOUT(Scrape().contains("tarvelo_config_last_reload_successful 0\n"), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(Records(record, QStringLiteral("127.0.0.1")).size() >= keptBefore + 2,
                             20000);
    QVERIFY(Scrape().contains("destination=\"127.0.0.4\""));
    QVERIFY(m.End());
    const QByteArray said = m.process.readAllStandardError();
    QVERIFY2(said.contains("tarvelo-monitor: reload refused, watching on as before: " +
                           config.toUtf8() + ":"),
             said.constData());

    // The kept destination ran through both reloads as one test: one start,
    // and its pings numbered without a gap.
    const QByteArray kept = ReadAll(dir.filePath(QStringLiteral("127.0.0.1.log")));
    QCOMPARE(kept.count("Test Start time: "), 1);
    const QList<QStringList> lines = Records(record, QStringLiteral("127.0.0.1"));
    for (int i = 0; i < lines.size(); ++i)
        QCOMPARE(lines[i][1], QString::number(i));
}

// A thousand loopback destinations for a few seconds (all of 127.0.0.0/8
// answers on lo): the monitor makes room for their files, starts, pings every
// one and ends every test with its summary. Under the sanitizers in the
// sanitizer build.
void TestMonitorDestinations::thousandDestinations() {
    QTemporaryDir dir;
    const QString record = dir.filePath(QStringLiteral("pings.csv"));
    QStringList arguments{"-q", "-d", "1", "--log-dir", dir.path(), "--record", record};
    QStringList destinations;
    for (int i = 1; i <= 1000; ++i)
        destinations << QStringLiteral("127.0.%1.%2").arg(i / 256).arg(i % 256);
    Monitor m(arguments + destinations);
    QVERIFY(m.process.waitForStarted());
    // Every destination's first ping in the record.
    auto pinged = [&record] {
        QSet<QString> seen;
        for (const QByteArray& line : ReadAll(record).split('\n')) {
            const QList<QByteArray> fields = line.split(',');
            if (fields.size() > 4 && fields[4] == "0")
                seen.insert(QString::fromLatin1(fields[2]));
        }
        return seen.size();
    };
    QTRY_COMPARE_WITH_TIMEOUT(pinged(), 1000, 120000);
    QVERIFY(m.End());
    for (const QString& destination : destinations) {
        const LogSummary summary =
            ReadSummary(ReadAll(dir.filePath(destination + QStringLiteral(".log"))));
        QVERIFY2(summary.found, qPrintable(destination));
        QCOMPARE(summary.destination, destination);
        QVERIFY2(summary.responses >= 1, qPrintable(destination));
        QCOMPARE(summary.unreachable, 0);
    }
    QCOMPARE(m.process.readAllStandardError(), QByteArray());
}

TARVELO_ISOLATED_TEST_MAIN(TestMonitorDestinations, QCoreApplication, Isolation::Network)

#include "tst_monitor_destinations.moc"
