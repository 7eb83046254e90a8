#pragma once

// A desktop session of its own for tests of desktop notifications: a private
// session bus, a virtual X server, Debian's notification server dunst on
// both, and dbus-monitor recording what goes over the bus. Nothing of the
// user's session is used: the bus has a configuration of its own that starts
// no services, and dunst reads a configuration the test writes.
//
// Each part ends its process (SIGTERM, then SIGKILL) when it goes out of
// scope, and every process is started so that the kernel kills it should the
// test process die first.
//
// Each Start() returns false with the reason in `why`.

#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>
#include <QString>
#include <QTemporaryDir>

#include <optional>

namespace tarvelo::test {

// A child process that is ended with its owner.
class Daemon {
public:
    Daemon() = default;
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;
    ~Daemon() { Stop(); }

    bool Start(const QString& program, const QStringList& arguments,
               const QProcessEnvironment& environment, QString& why);
    // SIGTERM, then SIGKILL if it has not ended within a few seconds.
    void Stop();
    bool Running() const { return Process.state() != QProcess::NotRunning; }
    // Waits up to `ms` for a first line on standard output and returns it
    // without its line end; empty if none came.
    QString FirstLine(int ms);
    // Waits up to `ms` until standard output holds `text`.
    bool WaitForOutput(const QByteArray& text, int ms);
    // Everything written to standard output so far.
    QByteArray Output();
    QString ErrorOutput();

private:
    QProcess Process;
    QByteArray Collected;
};

// A session bus of its own: dbus-daemon listening on a socket in a private
// folder, with a configuration that lets any connection own any name and
// monitor everything, and that starts no services.
class PrivateBus {
public:
    bool Start(QString& why);
    QString Address() const { return BusAddress; }

private:
    QTemporaryDir Folder;
    Daemon Process;
    QString BusAddress;
};

// A virtual X server (Xvfb) on a free display number.
class VirtualDisplay {
public:
    bool Start(QString& why);
    // ":N"
    QString Name() const { return Display; }

private:
    Daemon Process;
    QString Display;
};

// The environment for a program of the session: this process's, with the
// private bus, the display (when given), the home folder and a runtime folder
// in it (made here), without anything that would lead to the user's own
// session.
QProcessEnvironment SessionEnvironment(const QString& busAddress, const QString& display,
                                       const QString& home);

// dunst, the notification server, on the bus and display given; Start()
// returns once it owns org.freedesktop.Notifications.
class NotificationServer {
public:
    bool Start(const QString& busAddress, const QString& display, QString& why);
    QString Log() { return Process.ErrorOutput(); }

private:
    QTemporaryDir Home;
    Daemon Process;
};

// One Notify call as dbus-monitor saw it, with the answer to it.
struct NotifyCall {
    QString sender;
    uint serial = 0;
    QString appName;
    uint replacesId = 0;
    QString icon;
    QString summary;
    QString body;
    int urgency = -1; // the "urgency" hint; -1 when absent
    QString desktopEntry;
    int expireTimeout = 0;
    // The id in the service's answer, or the error's name.
    std::optional<uint> id;
    QString error;
};

// dbus-monitor on a bus, recording every message.
class BusMonitor {
public:
    // Returns once the monitor is in place, so that nothing sent after is missed.
    bool Start(const QString& busAddress, QString& why);
    // The Notify calls seen so far, in order, each with its answer if that has
    // been seen too.
    QList<NotifyCall> NotifyCalls();
    // The unique names of the connections on the bus now, as seen so far. The
    // bus announces a connection's end only after it has passed on everything
    // the connection sent: once a program's names are gone from here, every
    // call it made is in the record.
    QSet<QString> Connections();
    // Everything recorded so far (for failure messages).
    QString Text();

private:
    Daemon Process;
};

} // namespace tarvelo::test
