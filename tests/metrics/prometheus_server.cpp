/*
 * Runs a Prometheus server as a child process and reads numbers back through its query API.
 * Start() chooses the port kept in ApiPort and returns true once the ready page has answered 200;
 * queries go to that port, so they must come after it. Value() and Samples() both fetch through
 * Query(), then check that the answer has the shape they need.
 */
#include "prometheus_server.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTcpServer>

namespace tarvelo::test {

quint16 FreeLoopbackPort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    // The probe's destructor closes the socket, which frees the port for the caller to use. A
    // return of 0 means that listening failed.
    return probe.serverPort();
}

PrometheusServer::~PrometheusServer() {
    Stop();
}

QString PrometheusServer::Executable() {
    return QStandardPaths::findExecutable(QStringLiteral("prometheus"));
}

bool PrometheusServer::Start(quint16 targetPort, const QString& folder, QString& why,
                             int readyTimeoutMs) {
    const QString program = Executable();
    if (program.isEmpty()) {
        why = QStringLiteral("prometheus (Debian package prometheus) is not installed");
        return false;
    }
    const QDir dir(folder);
    const QString config = dir.filePath(QStringLiteral("prometheus.yml"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        why = QStringLiteral("cannot write %1").arg(config);
        return false;
    }
    // Prometheus rejects a scrape timeout longer than the scrape interval, so shortening the
    // interval means shortening both. With no metrics_path given, it scrapes /metrics.
    file.write(QStringLiteral("global:\n"
                              "  scrape_interval: 1s\n"
                              "  scrape_timeout: 1s\n"
                              "  evaluation_interval: 1s\n"
                              "scrape_configs:\n"
                              "  - job_name: tarvelo\n"
                              "    static_configs:\n"
                              "      - targets: ['127.0.0.1:%1']\n")
                   .arg(targetPort)
                   .toUtf8());
    // Closing writes out what QFile still buffers, so the server reads the whole configuration.
    file.close();

    // Not the target's port, which may be free yet until the target starts.
    do {
        // With targetPort 0 the loop ends after one round. Otherwise a 0 from FreeLoopbackPort()
        // would equal it and repeat, instead of reaching the check below.
        ApiPort = FreeLoopbackPort();
    } while (ApiPort == targetPort && targetPort != 0);
    if (ApiPort == 0) {
        why = QStringLiteral("no free loopback port for the server");
        return false;
    }
    Process.setProcessChannelMode(QProcess::MergedChannels);
    Process.start(program,
                  {QStringLiteral("--config.file=") + config,
                   QStringLiteral("--storage.tsdb.path=") + dir.filePath(QStringLiteral("data")),
                   QStringLiteral("--web.listen-address=127.0.0.1:%1").arg(ApiPort),
                   QStringLiteral("--web.console.templates=") + dir.filePath("consoles"),
                   QStringLiteral("--web.console.libraries=") + dir.filePath("console_libraries"),
                   QStringLiteral("--log.level=warn")});
    // Success here means that the program was launched; if it then exits over its configuration,
    // the loop below notices.
    if (!Process.waitForStarted(60000)) {
        why = QStringLiteral("cannot start %1: %2").arg(program, Process.errorString());
        return false;
    }
    const QUrl ready(QStringLiteral("http://127.0.0.1:%1/-/ready").arg(ApiPort));
    const QDeadlineTimer deadline(readyTimeoutMs);
    while (!deadline.hasExpired()) {
        if (Process.state() != QProcess::Running) {
            why = QStringLiteral("prometheus ended before it was ready:\n") + Output();
            return false;
        }
        // The deadline is checked between rounds, so the last round can overrun it by this limit
        // of 10 s plus the pause.
        const HttpAnswer answer = Http.Fetch("GET", ready, 10000);
        if (answer.status == 200)
            return true;
        Process.waitForFinished(250); // a pause that ends early if it exits
    }
    // The process is still left running here, until Stop() or the destructor ends it.
    why = QStringLiteral("prometheus not ready within %1 ms:\n").arg(readyTimeoutMs) + Output();
    return false;
}

bool PrometheusServer::Query(const QString& query, QJsonObject& data, QByteArray& body,
                             QString& why) {
    QUrl url(QStringLiteral("http://127.0.0.1:%1/api/v1/query").arg(ApiPort));
    // Encoding keeps characters such as + and & from being read as URL syntax: tarvelo_up[1h] is
    // sent as tarvelo_up%5B1h%5D.
    url.setQuery(QStringLiteral("query=") + QString::fromLatin1(QUrl::toPercentEncoding(query)));
    const HttpAnswer answer = Http.Fetch("GET", url, 60000);
    if (answer.status != 200) {
        why = QStringLiteral("query %1: HTTP %2 %3 %4")
                  .arg(query)
                  .arg(answer.status)
                  .arg(answer.error, QString::fromUtf8(answer.body));
        return false;
    }
    body = answer.body;
    // A body that is not JSON, or has no "data" object, gives an empty object and still returns
    // true. Both callers then reject it, as it has no result of the type or size they require.
    data = QJsonDocument::fromJson(answer.body).object().value("data").toObject();
    return true;
}

bool PrometheusServer::Samples(const QString& query, QList<Sample>& samples, QString& why) {
    QJsonObject data;
    QByteArray body;
    if (!Query(query, data, body, why))
        return false;
    const QJsonArray result = data.value("result").toArray();
    if (data.value("resultType").toString() != QLatin1String("matrix") || result.size() != 1) {
        why = QStringLiteral("query %1: not one series: %2").arg(query, QString::fromUtf8(body));
        return false;
    }
    // Earlier failures leave the caller's list untouched; a bad number further down leaves the
    // samples read before it.
    samples.clear();
    for (const QJsonValue pair : result.at(0).toObject().value("values").toArray()) {
        bool ok = false;
        // Each pair is a time as a JSON number and a value as a string, so [1700000000, "3"] gives
        // time 1700000000 and value 3.
        const Sample sample{pair.toArray().at(0).toDouble(),
                            pair.toArray().at(1).toString().toDouble(&ok)};
        if (!ok) {
            why = QStringLiteral("query %1: no number in %2").arg(query, QString::fromUtf8(body));
            return false;
        }
        samples << sample;
    }
    return true;
}

bool PrometheusServer::Value(const QString& query, double& value, QString& why) {
    QJsonObject data;
    QByteArray body;
    if (!Query(query, data, body, why))
        return false;
    QJsonArray sample;
    // A scalar's result is the time and value pair itself, while a vector's is a list of series
    // that each hold such a pair under "value".
    if (data.value("resultType").toString() == QLatin1String("scalar")) {
        sample = data.value("result").toArray();
    } else {
        const QJsonArray result = data.value("result").toArray();
        if (result.size() != 1) {
            why = QStringLiteral("query %1: %2 series instead of one: %3")
                      .arg(query)
                      .arg(result.size())
                      .arg(QString::fromUtf8(body));
            return false;
        }
        // A matrix of one series gets this far too, but it has "values" instead of "value"; the
        // pair is then empty and the number check fails.
        sample = result.at(0).toObject().value("value").toArray();
    }
    bool ok = false;
    value = sample.at(1).toString().toDouble(&ok);
    if (!ok) {
        why = QStringLiteral("query %1: no number in %2").arg(query, QString::fromUtf8(body));
        return false;
    }
    return true;
}

void PrometheusServer::Stop() {
    // Makes repeated calls harmless, such as the destructor's after an explicit Stop().
    if (Process.state() == QProcess::NotRunning)
        return;
    Process.terminate();
    if (!Process.waitForFinished(30000)) {
        Process.kill();
        Process.waitForFinished(30000);
    }
}

QString PrometheusServer::Output() {
    // Reading empties the process's buffer, so Written collects the pieces and each call returns
    // the whole text. Decoding the collected bytes keeps a UTF-8 character intact when two reads
    // split it.
    Written += Process.readAll();
    return QString::fromUtf8(Written);
}

} // namespace tarvelo::test
