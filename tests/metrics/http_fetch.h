#pragma once

// One HTTP request at a time over loopback, for the tests: Qt Network's
// client without any proxy, waited for on the event loop.

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QString>
#include <QUrl>

namespace tarvelo::test {

struct HttpAnswer {
    int status = 0; // 0 when no answer came
    QByteArray contentType;
    QByteArray allow; // the Allow header
    QByteArray body;
    QString error; // the client's reason when no answer came
};

class HttpFetcher {
public:
    HttpFetcher();
    // Sends `method` to `url` and waits up to `timeoutMs` for the answer.
    HttpAnswer Fetch(const QByteArray& method, const QUrl& url, int timeoutMs = 60000);

private:
    QNetworkAccessManager Manager;
};

} // namespace tarvelo::test
