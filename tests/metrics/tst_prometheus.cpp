// A real Prometheus server scrapes the metrics of a monitor through an outage
// scenario, and what it stored agrees with the monitor's log: attempts,
// responses, outages, down time, and the host counted down meanwhile.
// Everything runs in a private network namespace and listens on 127.0.0.1.
//
// First a stand-in (tarvelo_metrics_standin) that plays a script; it pauses at
// each W until it has been scraped three times, so the server holds the
// figures of every such point, whatever the load. Then the real
// tarvelo-monitor, pinging 127.0.0.1 while the kernel's echo is switched off
// until the outage is declared and Prometheus has stored it, and on again:
// `tarvelo_up` as stored goes 1, 0, 1, at the times the record says.

#include "isolation.h"
#include "log_figures.h"
#include "namespaces.h"
#include "prometheus_server.h"
#include "tests/common/child_process.h"
#include "tests/common/files.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <csignal>

using namespace tarvelo::test;

namespace {

// Two outages: the third failure in a row declares each, a reply ends it.
const QString Script = QStringLiteral("RRR W FFF W U R W FF U W RR W");
const int ScriptAttempts = 13;
const int ScriptResponses = 6;
const int ScriptUnreachable = 2; // failures with status 11003 (U)
const int ScriptOutages = 2;

} // namespace

class TestPrometheus : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void scrapedFiguresAgreeWithLog();
    void realMonitorAgreesWithLog();

private:
    // Each test's folder and its own Prometheus, scraping TargetPort.
    std::unique_ptr<QTemporaryDir> Folder;
    quint16 TargetPort = 0;
    std::unique_ptr<PrometheusServer> Prometheus;
};

void TestPrometheus::init() {
    TARVELO_SKIP_UNLESS_ISOLATED();
    if (PrometheusServer::Executable().isEmpty())
        QSKIP("prometheus (Debian package prometheus) is not installed");
    Folder = std::make_unique<QTemporaryDir>();
    QVERIFY(Folder->isValid());
    TargetPort = FreeLoopbackPort();
    QVERIFY(TargetPort != 0);
    Prometheus = std::make_unique<PrometheusServer>();
    QString why;
    QVERIFY2(Prometheus->Start(TargetPort, Folder->path(), why), qPrintable(why));
}

void TestPrometheus::cleanup() {
    Prometheus.reset();
    Folder.reset();
}

void TestPrometheus::scrapedFiguresAgreeWithLog() {
    QTemporaryDir& folder = *Folder;
    const quint16 targetPort = TargetPort;
    PrometheusServer& prometheus = *Prometheus;
    QString why;

    const QString logPath = folder.filePath(QStringLiteral("monitor.log"));
    ChildProcess monitor;
    monitor.setProcessChannelMode(QProcess::SeparateChannels);
    monitor.setReadChannel(QProcess::StandardOutput);
    monitor.start(QStringLiteral(STANDIN_EXECUTABLE),
                  {QStringLiteral("--metrics"), QStringLiteral("127.0.0.1:%1").arg(targetPort),
                   QStringLiteral("--log"), logPath, QStringLiteral("--script"), Script,
                   QStringLiteral("127.0.0.1")});
    QVERIFY2(monitor.waitForStarted(60000), qPrintable(monitor.errorString()));

    // Done: the last W is passed, so the final figures have been scraped.
    QByteArray said;
    const QDeadlineTimer deadline(240000);
    while (!said.contains("done\n") && monitor.state() == QProcess::Running &&
           !deadline.hasExpired()) {
        monitor.waitForReadyRead(1000);
        said += monitor.readAllStandardOutput();
    }
    QVERIFY2(said.contains("done\n"),
             qPrintable("the stand-in did not finish its script: " +
                        QString::fromUtf8(said + monitor.readAllStandardError()) +
                        "\nprometheus:\n" + prometheus.Output()));

    monitor.Signal(SIGTERM);
    QVERIFY(monitor.waitForFinished(60000));
    QCOMPARE(monitor.exitStatus(), QProcess::NormalExit);
    QCOMPARE(monitor.exitCode(), 0);

    QFile logFile(logPath);
    QVERIFY(logFile.open(QIODevice::ReadOnly));
    const QByteArray log = logFile.readAll();
    LogFigures figures;
    QVERIFY2(ReadLogFigures(log, figures, why), qPrintable(why));
    // The scenario happened as scripted.
    QCOMPARE(figures.attempts, ScriptAttempts);
    QCOMPARE(figures.responses, ScriptResponses);
    QCOMPARE(figures.unreachableCount, ScriptOutages);
    QCOMPARE(figures.outageBlocks, ScriptOutages);
    QCOMPARE(figures.lastOutageNumber, ScriptOutages);

    // The last samples stored (staleness markers after the target went away
    // are not samples). The final scrape may still be on its way into the
    // store: ask again for a while until the counts are in.
    auto last = [&prometheus](const QString& metric, double& value, QString& why) {
        return prometheus.Value(QStringLiteral("last_over_time(%1[1h])").arg(metric), value, why);
    };
    double attempts = -1, responses = -1, outages = -1;
    const QDeadlineTimer settle(60000);
    for (;;) {
        const bool got = last(QStringLiteral("tarvelo_ping_attempts_total"), attempts, why) &&
                         last(QStringLiteral("tarvelo_ping_responses_total"), responses, why) &&
                         last(QStringLiteral("tarvelo_outages_total"), outages, why);
        if ((got && attempts == figures.attempts && responses == figures.responses &&
             outages == figures.unreachableCount) ||
            settle.hasExpired())
            break;
        QTest::qWait(500);
    }
    QVERIFY2(attempts >= 0, qPrintable(why + "\nprometheus:\n" + prometheus.Output()));
    QCOMPARE(attempts, double(figures.attempts));
    QCOMPARE(responses, double(figures.responses));
    QCOMPARE(outages, double(figures.unreachableCount));

    double failures = -1, unreachable = -1, rttCount = -1, down = -1, up = -1, lowestUp = -1;
    QVERIFY2(
        prometheus.Value(QStringLiteral("sum(last_over_time(tarvelo_ping_failures_total[1h]))"),
                         failures, why),
        qPrintable(why));
    QCOMPARE(failures, double(figures.attempts - figures.responses));
    QVERIFY2(
        last(QStringLiteral("tarvelo_ping_failures_total{status=\"11003\"}"), unreachable, why),
        qPrintable(why));
    QCOMPARE(unreachable, double(ScriptUnreachable));
    QVERIFY2(last(QStringLiteral("tarvelo_rtt_seconds_count"), rttCount, why), qPrintable(why));
    QCOMPARE(rttCount, double(figures.responses));
    // The log writes whole seconds of the down time.
    QVERIFY2(last(QStringLiteral("tarvelo_down_seconds_total"), down, why), qPrintable(why));
    QVERIFY2(down > 0, qPrintable(QString::number(down)));
    QCOMPARE(qint64(std::floor(down)), figures.totalDownSeconds);
    // Down during the outages, up at the end.
    QVERIFY2(last(QStringLiteral("tarvelo_up"), up, why), qPrintable(why));
    QCOMPARE(up, 1.0);
    QVERIFY2(prometheus.Value(QStringLiteral("min_over_time(tarvelo_up[1h])"), lowestUp, why),
             qPrintable(why));
    QCOMPARE(lowestUp, 0.0);
}

// The real headless monitor, a ping every 3 s: replies, silence until an
// outage is declared and Prometheus has stored `tarvelo_up` at 0, replies
// again. Once Prometheus has scraped the figures of the last ping and well
// before the next one, the test ends and its log says the same.
void TestPrometheus::realMonitorAgreesWithLog() {
    QTemporaryDir& folder = *Folder;
    const quint16 targetPort = TargetPort;
    PrometheusServer& prometheus = *Prometheus;
    QString why;

    const QString logPath = folder.filePath(QStringLiteral("monitor.TXT"));
    const QString record = folder.filePath(QStringLiteral("pings.csv"));
    auto counted = [&record] {
        QFile file(record);
        return file.open(QIODevice::ReadOnly) ? int(file.readAll().count('\n')) - 1 : -1;
    };
    auto logged = [&logPath] {
        return ReadAll(logPath);
    };
    ChildProcess monitor;
    monitor.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    monitor.start(QStringLiteral(MONITOR_EXECUTABLE),
                  {QStringLiteral("--delay"), QStringLiteral("3"), QStringLiteral("--timeout"),
                   QStringLiteral(".3"), QStringLiteral("--metrics"),
                   QStringLiteral("127.0.0.1:%1").arg(targetPort), QStringLiteral("--log"), logPath,
                   QStringLiteral("--record"), record, QStringLiteral("127.0.0.1")});
    QVERIFY2(monitor.waitForStarted(60000), qPrintable(monitor.errorString()));
    auto end = qScopeGuard([&] {
        std::string ignored;
        KernelEchoOff(false, ignored);
        if (monitor.state() != QProcess::NotRunning) {
            monitor.kill();
            monitor.waitForFinished(30000);
        }
    });

    // tarvelo_up as stored, one value for each run of equal samples.
    QList<PrometheusServer::Sample> up;
    auto upRuns = [&] {
        QList<double> runs;
        if (!prometheus.Samples(QStringLiteral("tarvelo_up[1h]"), up, why))
            return runs;
        for (const PrometheusServer::Sample& sample : up)
            if (runs.isEmpty() || runs.last() != sample.value)
                runs << sample.value;
        return runs;
    };
    const QList<double> downAndUp{1, 0, 1};

    QTRY_VERIFY_WITH_TIMEOUT(counted() >= 2, 60000);
    TARVELO_ECHO_OFF(true);
    QTRY_VERIFY_WITH_TIMEOUT(logged().contains("Last ping failure: "), 60000);
    // The host stays silent until Prometheus has the outage.
    QTRY_VERIFY_WITH_TIMEOUT(upRuns() == QList<double>({1, 0}), 60000);
    TARVELO_ECHO_OFF(false);
    QTRY_VERIFY_WITH_TIMEOUT(logged().contains("Reconnect time: "), 60000);

    // Prometheus holds the attempts of every ping so far, and the next ping
    // is more than a second away (the last one's tick, from the record, came
    // less than 2 s ago): end the test now.
    double attempts = -1;
    int pings = 0;
    auto lastTick = [&record] {
        QFile file(record);
        if (!file.open(QIODevice::ReadOnly))
            return QDateTime();
        const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
        return QDateTime::fromString(QString::fromLatin1(lines.last().split(',').first()),
                                     Qt::ISODateWithMs);
    };
    QList<double> runs;
    const QDeadlineTimer caughtUp(60000);
    for (;;) {
        pings = counted();
        const bool got =
            prometheus.Value(QStringLiteral("tarvelo_ping_attempts_total"), attempts, why);
        runs = upRuns();
        const QDateTime tick = lastTick();
        if ((got && attempts == pings && runs == downAndUp && counted() == pings &&
             tick.isValid() && tick.msecsTo(QDateTime::currentDateTimeUtc()) < 2000) ||
            caughtUp.hasExpired())
            break;
        QTest::qWait(100);
    }
    monitor.Signal(SIGTERM);
    QVERIFY(monitor.waitForFinished(60000));
    QCOMPARE(monitor.exitCode(), 0);
    QCOMPARE(attempts, double(pings));
    double outages = -1;
    QVERIFY2(prometheus.Value(QStringLiteral("tarvelo_outages_total"), outages, why),
             qPrintable(why));

    LogFigures figures;
    QVERIFY2(ReadLogFigures(logged(), figures, why), qPrintable(why));
    QCOMPARE(attempts, double(figures.attempts));
    QCOMPARE(outages, double(figures.unreachableCount));
    QCOMPARE(figures.unreachableCount, 1);

    // Down from the third failure in a row to the next reply, as the record
    // has them, and up before and after. A sample carries the time its scrape
    // began; the answer came within the scrape time-out (1 s) after it, and
    // the outcome it shows within the ping's time-out (0.3 s) after its tick
    // (plus the time the monitor took, 0.5 s at most here).
    QCOMPARE(runs, downAndUp);
    QList<QPair<qint64, bool>> ticks; // ms since the epoch, a reply
    {
        QFile file(record);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QList<QByteArray> fields = lines[i].split(',');
            ticks.append(
                {QDateTime::fromString(QString::fromLatin1(fields.value(0)), Qt::ISODateWithMs)
                     .toMSecsSinceEpoch(),
                 fields.value(4) == "0"});
        }
    }
    qsizetype third = 2;
    while (third < ticks.size() &&
           (ticks[third].second || ticks[third - 1].second || ticks[third - 2].second))
        ++third;
    qsizetype reply = third;
    while (reply < ticks.size() && !ticks[reply].second)
        ++reply;
    QVERIFY2(reply < ticks.size(), "the record has no outage that ended");
    const qint64 downFrom = ticks[third].first, downTo = ticks[reply].first;
    for (const PrometheusServer::Sample& sample : up) {
        const qint64 ms = qint64(sample.time * 1000);
        const QString where =
            QStringLiteral("a sample of %1 at %2 ms from the third failure's tick, %3 ms from "
                           "the reply's")
                .arg(sample.value)
                .arg(ms - downFrom)
                .arg(ms - downTo);
        if (sample.value == 0)
            QVERIFY2(ms >= downFrom - 1000 && ms < downTo + 1500, qPrintable(where));
        else
            QVERIFY2(ms < downFrom + 1800 || ms >= downTo - 1000, qPrintable(where));
    }
}

TARVELO_ISOLATED_TEST_MAIN(TestPrometheus, QCoreApplication, Isolation::Network)

#include "tst_prometheus.moc"
