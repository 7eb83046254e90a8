#include "bounded_tcp_server.h"

#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

namespace tarvelo {

BoundedTcpServer::BoundedTcpServer(const ServerLimits& limits, QObject* parent)
    : QTcpServer(parent), Limits(limits) {}

BoundedTcpServer::~BoundedTcpServer() {
    // The sockets are children and outlive this part of the object: they must
    // not call back into it.
    for (const Connection& connection : Connections)
        if (connection.socket)
            QObject::disconnect(connection.socket, nullptr, this, nullptr);
}

void BoundedTcpServer::incomingConnection(qintptr descriptor) {
    Forget(nullptr);
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    if (int(Connections.size()) >= Limits.maxConnections) {
        // Accepting pauses when no connection can give way, but the server
        // may take a few more from its queue in the same turn.
        Connection* oldest = LongestWaiting();
        if (!oldest) {
            socket->abort();
            delete socket;
            return;
        }
        Close(oldest->socket);
    }
    // Whatever a request can hold and one byte more, so that a longer one is
    // seen; the rest stays in the kernel's buffers.
    socket->setReadBufferSize(Limits.maxRequestBytes + 1);

    Connection connection;
    connection.socket = socket;
    connection.deadline = new QTimer(socket);
    connection.deadline->setSingleShot(true);
    connection.waitingSince = ++WaitOrder;
    connect(connection.deadline, &QTimer::timeout, this, [this, socket] { Close(socket); });
    // Before the HTTP server's own slot, which it connects once the socket is
    // handed on: this one runs first and sees the bytes before its parser.
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { BytesArrived(socket); });
    connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] { BytesSent(socket); });
    connect(socket, &QObject::destroyed, this, [this](QObject* gone) { Forget(gone); });
    // A new connection has the time of one request to send it.
    connection.deadline->start(Limits.requestTime);
    Connections.push_back(connection);
    addPendingConnection(socket);
    UpdateAccepting();
}

BoundedTcpServer::Connection* BoundedTcpServer::Find(const QTcpSocket* socket) {
    const auto found =
        std::find_if(Connections.begin(), Connections.end(),
                     [socket](const Connection& c) { return c.socket && c.socket == socket; });
    return found == Connections.end() ? nullptr : &*found;
}

bool BoundedTcpServer::Waiting(const Connection& connection) const {
    return connection.socket && !connection.closing && connection.requestBytes == 0 &&
           connection.socket->bytesToWrite() == 0;
}

BoundedTcpServer::Connection* BoundedTcpServer::LongestWaiting() {
    Connection* oldest = nullptr;
    for (Connection& connection : Connections)
        if (Waiting(connection) && (!oldest || connection.waitingSince < oldest->waitingSince))
            oldest = &connection;
    return oldest;
}

void BoundedTcpServer::BytesArrived(QTcpSocket* socket) {
    Connection* connection = Find(socket);
    if (!connection)
        return;
    if (!connection->closing) {
        if (!connection->timingRequest) {
            // The first byte of a request on a kept connection.
            connection->timingRequest = true;
            connection->deadline->start(Limits.requestTime);
        }
        // The HTTP parser reads what is there inside a transaction of its
        // own, so what is available now is what came since it last read.
        connection->requestBytes += socket->bytesAvailable();
        if (connection->requestBytes > Limits.maxRequestBytes) {
            // Closed at the next turn of the loop: the parser's slot runs
            // after this one in the same emission and needs an open socket.
            connection->closing = true;
            connection->deadline->start(0);
        }
        UpdateAccepting();
    }
    // Bytes past the limit never reach the parser, whose slot comes next.
    if (connection->closing)
        socket->skip(socket->bytesAvailable());
}

void BoundedTcpServer::BytesSent(QTcpSocket* socket) {
    Connection* connection = Find(socket);
    if (!connection || connection->closing || socket->bytesToWrite() > 0 ||
        connection->requestBytes == 0)
        return;
    // The answer has gone out whole: the connection waits for its next
    // request. (Bytes of a next one that came in the same read as this one's
    // end were counted with it; the count starts again from here.)
    connection->requestBytes = 0;
    connection->timingRequest = false;
    connection->waitingSince = ++WaitOrder;
    connection->deadline->start(Limits.idleTime);
    UpdateAccepting();
}

void BoundedTcpServer::Close(QTcpSocket* socket) {
    if (Connection* connection = Find(socket))
        connection->deadline->stop();
    QObject::disconnect(socket, nullptr, this, nullptr);
    Forget(socket);
    // The HTTP server deletes a socket when it disconnects, unless it is in
    // the middle of handling a request on it, which it never is here: this
    // runs from the event loop, not from inside its slots.
    socket->abort();
    socket->deleteLater();
}

void BoundedTcpServer::Forget(const QObject* socket) {
    Connections.erase(
        std::remove_if(Connections.begin(), Connections.end(),
                       [socket](const Connection& c) { return !c.socket || c.socket == socket; }),
        Connections.end());
    UpdateAccepting();
}

void BoundedTcpServer::UpdateAccepting() {
    const bool full = int(Connections.size()) >= Limits.maxConnections && !LongestWaiting();
    if (full == Paused)
        return;
    Paused = full;
    if (full)
        pauseAccepting();
    else
        resumeAccepting();
}

} // namespace tarvelo
