// A real Prometheus server scrapes the metrics of a monitor through an outage
// scenario, and what it stored agrees with the monitor's log: attempts,
// responses, outages, down time, and the host counted down meanwhile.
// Everything runs in a private network namespace and listens on 127.0.0.1.
//
// The monitor here is a stand-in (tarvelo_metrics_standin) that plays a
// script; it pauses at each W until it has been scraped three times, so the
// server holds the figures of every such point, whatever the load.

#include "log_figures.h"
#include "namespaces.h"
#include "prometheus_server.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <csignal>

using namespace tarvelo::test;

namespace {

bool Isolated = false;
std::string IsolationFailure;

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
    void scrapedFiguresAgreeWithLog();
};

void TestPrometheus::scrapedFiguresAgreeWithLog() {
    if (!Isolated)
        QSKIP(qPrintable("no private network namespace: " +
                         QString::fromStdString(IsolationFailure)));
    if (PrometheusServer::Executable().isEmpty())
        QSKIP("prometheus (Debian package prometheus) is not installed");

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const quint16 targetPort = FreeLoopbackPort();
    QVERIFY(targetPort != 0);
    PrometheusServer prometheus;
    QString why;
    QVERIFY2(prometheus.Start(targetPort, folder.path(), why), qPrintable(why));

    const QString logPath = folder.filePath(QStringLiteral("monitor.log"));
    QProcess monitor;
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

    ::kill(static_cast<pid_t>(monitor.processId()), SIGTERM);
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

// Enters the namespace while the process still has a single thread; the
// programs started from here run in it too.
int main(int argc, char** argv) {
    Isolated = EnterNetworkNamespace(IsolationFailure);
    QCoreApplication app(argc, argv);
    TestPrometheus test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_prometheus.moc"
