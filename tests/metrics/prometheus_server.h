#pragma once

// Debian's Prometheus server (/usr/bin/prometheus), started by a test to
// scrape one target on loopback once a second, and asked through its HTTP
// API. Not the system's service: a process of the test's own, with its own
// configuration and storage in a folder the test gives, listening on a free
// loopback port; stopped with the object.
//
// Start it inside the test's private network namespace (the test program
// enters one at the top of main(); the server is a child and stays in it).
//
//     PrometheusServer prometheus;
//     QString why;
//     QVERIFY2(prometheus.Start(targetPort, folder.path(), why), qPrintable(why));
//     double attempts = 0;
//     QVERIFY2(prometheus.Value("last_over_time(tarvelo_ping_attempts_total[1h])", attempts,
//              why), qPrintable(why));

#include "http_fetch.h"

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>

namespace tarvelo::test {

class PrometheusServer {
public:
    PrometheusServer() = default;
    ~PrometheusServer();
    PrometheusServer(const PrometheusServer&) = delete;
    PrometheusServer& operator=(const PrometheusServer&) = delete;

    // The server's program; empty when it is not installed (Debian package
    // prometheus).
    static QString Executable();

    // Writes a configuration that scrapes http://127.0.0.1:<targetPort>/metrics
    // every second (job "tarvelo"), starts the server with its storage in
    // `folder` and waits until it says it is ready, polling, up to
    // `readyTimeoutMs`. False with the reason (and what the server wrote).
    bool Start(quint16 targetPort, const QString& folder, QString& why,
               int readyTimeoutMs = 180000);

    // The port its HTTP API listens on (127.0.0.1).
    quint16 Port() const { return ApiPort; }

    // Runs an instant query whose answer is one number: a vector of exactly
    // one sample, or a scalar. False with the reason otherwise.
    bool Value(const QString& query, double& value, QString& why);

    // One stored sample: its time (Unix time in seconds) and value.
    struct Sample {
        double time = 0;
        double value = 0;
    };
    // Runs an instant query whose answer is one series of samples, such as
    // "tarvelo_up[1h]" (every sample stored over the last hour, oldest
    // first). False with the reason otherwise.
    bool Samples(const QString& query, QList<Sample>& samples, QString& why);

    // Ends it (SIGTERM, then SIGKILL after 30 s). Also done by the destructor.
    void Stop();

    // What the server wrote to its standard output and error so far.
    QString Output();

private:
    // Runs an instant query: the answer's "data" and the whole answer.
    bool Query(const QString& query, QJsonObject& data, QByteArray& body, QString& why);

    QProcess Process;
    HttpFetcher Http;
    quint16 ApiPort = 0;
    QByteArray Written;
};

// A loopback port nothing listens on at the moment of the call.
quint16 FreeLoopbackPort();

} // namespace tarvelo::test
