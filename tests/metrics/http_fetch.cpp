/*
 * Turns Qt's asynchronous HTTP client into a blocking call that ends with the reply or the time
 * limit, whichever comes first. The calling thread still handles events during the wait.
 */
#include "http_fetch.h"

#include <QEventLoop>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace tarvelo::test {

HttpFetcher::HttpFetcher() {
    // Proxy settings of the environment must not send loopback requests elsewhere.
    Manager.setProxy(QNetworkProxy::NoProxy);
}

HttpAnswer HttpFetcher::Fetch(const QByteArray& method, const QUrl& url, int timeoutMs) {
    QNetworkRequest request(url);
    // A redirect comes back with its own status, such as 302, instead of being followed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    // As a custom verb, HEAD would have the client wait for a body.
    QNetworkReply* reply =
        method == "HEAD" ? Manager.head(request) : Manager.sendCustomRequest(request, method);
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(timeoutMs);
    // A reply that has finished by now has already sent its signal, and the loop would then run
    // until the timer fires.
    if (!reply->isFinished())
        loop.exec();

    HttpAnswer answer;
    if (!reply->isFinished()) {
        reply->abort();
        answer.error = QStringLiteral("no answer within %1 ms").arg(timeoutMs);
    } else {
        answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        answer.contentType = reply->rawHeader("Content-Type");
        answer.allow = reply->rawHeader("Allow");
        answer.body = reply->readAll();
        // An HTTP error such as 404 has a status and leaves error empty; a missing status
        // attribute converts to 0.
        if (answer.status == 0)
            answer.error = reply->errorString();
    }
    reply->deleteLater();
    return answer;
}

} // namespace tarvelo::test
