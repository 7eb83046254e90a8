#pragma once

#include "server_limits.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <vector>

QT_BEGIN_NAMESPACE
class QTimer;
QT_END_NAMESPACE

namespace tarvelo {

// A TCP server for an HTTP server bound to it (QAbstractHttpServer::bind)
// that keeps every connection within ServerLimits before the HTTP server sees
// its bytes: it owns the sockets it hands on, counts each request's bytes
// ahead of the HTTP parser (its readyRead slot is connected first, so it runs
// first) and lets the socket buffer no more than one request can hold, times
// each request and each wait for the next one, and closes the connections
// that go beyond them.
//
// A request ends when its answer has been sent whole. A connection that
// waits for a request (new, or kept after an answer) can be closed to make
// room for a new one, the one that has waited longest first; one in the
// middle of a request is never cut short for another. Lives on one thread and
// works from its event loop.
class BoundedTcpServer : public QTcpServer {
    Q_OBJECT
public:
    explicit BoundedTcpServer(const ServerLimits& limits, QObject* parent = nullptr);
    ~BoundedTcpServer() override;

    // Connections open now (closed ones still waiting for deletion excluded).
    int OpenConnections() const { return int(Connections.size()); }

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    struct Connection {
        QPointer<QTcpSocket> socket; // null once deleted
        QTimer* deadline = nullptr;  // child of the socket
        qint64 requestBytes = 0;     // bytes of the request under way
        bool timingRequest = true;   // the deadline is the request's, not the wait's
        bool closing = false;        // over its size: closed at the next turn of the loop
        quint64 waitingSince = 0;    // order in which connections began to wait
    };

    Connection* Find(const QTcpSocket* socket);
    bool Waiting(const Connection& connection) const;
    Connection* LongestWaiting();
    void BytesArrived(QTcpSocket* socket);
    void BytesSent(QTcpSocket* socket);
    void Close(QTcpSocket* socket);
    // Drops the connection of `socket`, and those whose socket is gone.
    void Forget(const QObject* socket);
    // Accepts new connections while there is room or one can be made.
    void UpdateAccepting();

    const ServerLimits Limits;
    std::vector<Connection> Connections;
    quint64 WaitOrder = 0;
    bool Paused = false;
};

} // namespace tarvelo
