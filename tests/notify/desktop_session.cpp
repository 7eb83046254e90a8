/*
 * Starts the programs of a throwaway desktop session as child processes and turns the text
 * dbus-monitor prints back into structured calls. Each Start() launches its program through
 * Daemon, then waits for a sign of readiness: a printed address, a display number, an owned bus
 * name or a line in the output. The bus has to come first, since its address goes to dunst and the
 * monitor; dunst also needs the display. Daemon keeps standard output in one growing buffer, and
 * BusMonitor parses that whole buffer again on each query.
 */
#include "desktop_session.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace tarvelo::test {

namespace {

// A short write counts as a failure too. `why` is touched only on failure.
bool WriteText(const QString& path, const QByteArray& text, QString& why) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size()) {
        why = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

// Only the test's own connections and programs use the bus, so it lets every
// connection own any name and watch everything; it has no service folders,
// so nothing is started on demand (a call to a name nobody owns fails at once).
const char BusConfiguration[] = R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// dunst's defaults, on the first screen; nothing expires on its own, so what
// was shown is still there when the test looks.
const char DunstConfiguration[] = R"([global]
    monitor = 0
    follow = none
    idle_threshold = 0
[urgency_low]
    timeout = 0
[urgency_normal]
    timeout = 0
[urgency_critical]
    timeout = 0
)";

const QString NotificationsName = QStringLiteral("org.freedesktop.Notifications");

// The text between the first and the last double quote of a line of
// dbus-monitor's output.
QString Quoted(const QString& line) {
    // Taking the outermost quotes keeps quotes inside the text: string "say "hi" now" gives say
    // "hi" now. With no quote, or a single one (first == last), the result is empty.
    const int first = line.indexOf(QLatin1Char('"'));
    const int last = line.lastIndexOf(QLatin1Char('"'));
    return first >= 0 && last > first ? line.mid(first + 1, last - first - 1) : QString();
}

// The last word of a line ("uint32 7" -> "7").
QString LastWord(const QString& line) {
    // Trimming comes first because a trailing blank would make the last section empty. Runs of
    // blanks do no harm: "variant    byte 2" gives "2".
    return line.trimmed().section(QLatin1Char(' '), -1);
}

struct Message {
    QString kind; // "method call", "method return", "error", "signal"
    QHash<QString, QString> fields;
    QStringList lines; // the arguments, as printed
};

// dbus-monitor prints a message as a header line at the start of a line,
// "KIND time=... sender=... -> destination=... serial=... [more key=value]",
// then one indented line per argument (nested ones indented further).
QList<Message> ParseMessages(const QString& text) {
    // A value ends at a blank or a semicolon, so "path=/a/b; interface=x.y; member=Notify" gives
    // three clean pairs.
    static const QRegularExpression field(QStringLiteral("(\\w+)=([^ ;]*)"));
    QList<Message> messages;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        if (line.isEmpty())
            continue;
        if (!line.startsWith(QLatin1Char(' '))) {
            Message m;
            // Cutting at " time=" rather than at the first blank keeps two-word kinds such as
            // "method call" whole.
            m.kind = line.section(QStringLiteral(" time="), 0, 0);
            for (auto it = field.globalMatch(line); it.hasNext();) {
                const QRegularExpressionMatch match = it.next();
                m.fields.insert(match.captured(1), match.captured(2));
            }
            messages.append(m);
        } else if (!messages.isEmpty()) {
            // The indentation is kept, because ParseNotify tells top-level arguments from nested
            // ones by it. Indented lines before the first header belong to no message and are
            // dropped.
            messages.last().lines.append(line);
        }
    }
    return messages;
}

// The arguments of a Notify call: app_name, replaces_id, app_icon, summary,
// body, actions, hints, expire_timeout. Top-level arguments are indented by
// three blanks; the hints are "dict entry(" blocks of a key and a variant.
NotifyCall ParseNotify(const Message& m) {
    NotifyCall call;
    call.sender = m.fields.value(QStringLiteral("sender"));
    call.serial = m.fields.value(QStringLiteral("serial")).toUInt();
    QStringList top;
    for (const QString& line : m.lines) {
        // Exactly three blanks mark a top-level argument. An array prints both "array [" and a
        // closing "]" at that depth; leaving out the "]" makes it count once, so the positions in
        // `top` match the argument numbers.
        if (line.size() > 3 && line.startsWith(QStringLiteral("   ")) &&
            line.at(3) != QLatin1Char(' ') && line.trimmed() != QStringLiteral("]"))
            top.append(line.trimmed());
    }
    // With any other count the positions can't be relied on, so these fields keep their defaults.
    // Entries 5 and 6, the actions and hints, hold just the opening line of their arrays.
    if (top.size() == 8) {
        call.appName = Quoted(top[0]);
        call.replacesId = LastWord(top[1]).toUInt();
        call.icon = Quoted(top[2]);
        call.summary = Quoted(top[3]);
        call.body = Quoted(top[4]);
        call.expireTimeout = LastWord(top[7]).toInt();
    }
    // Looks at each pair of neighbouring lines, whatever their depth. The line string "urgency"
    // followed by "variant   byte 2" sets urgency to 2. Requiring a variant after the key keeps a
    // summary or body that reads "urgency" from being taken for the hint.
    for (int i = 0; i + 1 < m.lines.size(); ++i) {
        const QString key = m.lines[i].trimmed();
        const QString value = m.lines[i + 1].trimmed();
        if (!value.startsWith(QStringLiteral("variant")))
            continue;
        if (key == QStringLiteral("string \"urgency\""))
            call.urgency = LastWord(value).toInt();
        else if (key == QStringLiteral("string \"desktop-entry\""))
            call.desktopEntry = Quoted(value);
    }
    return call;
}

} // namespace

bool Daemon::Start(const QString& program, const QStringList& arguments,
                   const QProcessEnvironment& environment, QString& why) {
    Process.setProcessEnvironment(environment);
    // Has to be set before start(). It runs in the child between fork and exec: a fork clears this
    // setting, so the parent can't make it on the child's behalf, while an exec keeps it.
    Process.setChildProcessModifier([] {
        // Killed with the test, however the test ends.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    });
    Process.start(program, arguments);
    // Success means that the program was executed, not that it is ready; each caller adds a
    // readiness check of its own.
    if (!Process.waitForStarted(20000)) {
        why = QStringLiteral("cannot start %1: %2").arg(program, Process.errorString());
        return false;
    }
    return true;
}

void Daemon::Stop() {
    if (Process.state() == QProcess::NotRunning)
        return;
    Process.terminate();
    if (!Process.waitForFinished(5000)) {
        // SIGKILL can't be ignored, and the second wait collects the ended process. In the worst
        // case Stop() takes about ten seconds.
        Process.kill();
        Process.waitForFinished(5000);
    }
}

// The line stays in Collected, so a later call gives the same line and Output() still includes it.
// An empty first line looks the same as none.
QString Daemon::FirstLine(int ms) {
    if (!WaitForOutput("\n", ms))
        return QString();
    return QString::fromLocal8Bit(Collected.left(Collected.indexOf('\n')));
}

bool Daemon::WaitForOutput(const QByteArray& text, int ms) {
    const QDeadlineTimer deadline(ms);
    for (;;) {
        // Reading comes before the checks below, so output left by a process that has already
        // ended is still searched. Searching all of Collected finds text that came earlier or was
        // split over two reads.
        Collected += Process.readAllStandardOutput();
        if (Collected.contains(text))
            return true;
        if (deadline.hasExpired() || Process.state() == QProcess::NotRunning)
            return false;
        // Waits in slices of at most half a second, so the state and the deadline are looked at
        // again regularly. The result can be ignored because the loop does its own checks.
        Process.waitForReadyRead(static_cast<int>(std::min<qint64>(deadline.remainingTime(), 500)));
    }
}

// Does not wait. QProcess takes data from the pipe while events are processed or in one of its
// waitFor calls, so a caller that polls must let events run in between.
QByteArray Daemon::Output() {
    Collected += Process.readAllStandardOutput();
    return Collected;
}

// Unlike Output(), this hands over the text and keeps no copy: a second call returns only what
// came since.
QString Daemon::ErrorOutput() {
    return QString::fromLocal8Bit(Process.readAllStandardError());
}

// Folder is declared before Process and so destroyed after it: the daemon is stopped before its
// socket's folder is deleted.
bool PrivateBus::Start(QString& why) {
    if (!Folder.isValid()) {
        why = QStringLiteral("no temporary folder: ") + Folder.errorString();
        return false;
    }
    const QString config = Folder.filePath(QStringLiteral("bus.conf"));
    if (!WriteText(config,
                   QString::fromLatin1(BusConfiguration)
                       .arg(Folder.filePath(QStringLiteral("bus")))
                       .toLocal8Bit(),
                   why))
        return false;
    // --nofork keeps the daemon our direct child, which Stop() and the death signal depend on. The
    // address goes to descriptor 1, where FirstLine() reads it.
    if (!Process.Start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                        QStringLiteral("--print-address=1")},
                       QProcessEnvironment::systemEnvironment(), why))
        return false;
    BusAddress = Process.FirstLine(20000);
    if (BusAddress.isEmpty()) {
        why = QStringLiteral("dbus-daemon gave no address: ") + Process.ErrorOutput();
        return false;
    }
    return true;
}

bool VirtualDisplay::Start(QString& why) {
    // The server picks a free display number and writes it on standard output.
    if (!Process.Start(QStringLiteral("Xvfb"),
                       {QStringLiteral("-displayfd"), QStringLiteral("1"),
                        QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                        QStringLiteral("-screen"), QStringLiteral("0"),
                        QStringLiteral("800x600x24")},
                       QProcessEnvironment::systemEnvironment(), why))
        return false;
    const QString number = Process.FirstLine(20000).trimmed();
    bool ok = false;
    // Only `ok` matters here; the text itself is used for the name, "99" becoming ":99". Empty
    // text, from a time-out or an early exit, fails the conversion as well.
    number.toUInt(&ok);
    if (!ok) {
        why = QStringLiteral("Xvfb gave no display number: ") + Process.ErrorOutput();
        return false;
    }
    Display = QStringLiteral(":") + number;
    return true;
}

QProcessEnvironment SessionEnvironment(const QString& busAddress, const QString& display,
                                       const QString& home) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Removed before anything is inserted, so a variable not set again below, such as
    // WAYLAND_DISPLAY or XAUTHORITY, is absent rather than inherited.
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY",
                             "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                             "XDG_CACHE_HOME", "XDG_CONFIG_DIRS", "XDG_SESSION_TYPE"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("HOME"), home);
    // A folder of the session's own, as the desktop gives each user.
    const QString runtime = home + QStringLiteral("/runtime");
    QDir().mkpath(runtime);
    // The XDG rules require a runtime folder that only its owner can enter.
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
    if (!display.isEmpty())
        env.insert(QStringLiteral("DISPLAY"), display);
    return env;
}

bool NotificationServer::Start(const QString& busAddress, const QString& display, QString& why) {
    if (!Home.isValid()) {
        why = QStringLiteral("no temporary folder: ") + Home.errorString();
        return false;
    }
    const QString config = Home.filePath(QStringLiteral("dunstrc"));
    if (!WriteText(config, DunstConfiguration, why))
        return false;
    if (!Process.Start(QStringLiteral("dunst"), {QStringLiteral("-config"), config},
                       SessionEnvironment(busAddress, display, Home.path()), why))
        return false;

    // Ready once it owns the name.
    const QString connectionName = QStringLiteral("tarvelo-test-dunst-ready");
    bool owned = false;
    {
        // A named connection to the given address, separate from the process's default session
        // bus. The inner scope ends this object before disconnectFromBus(), since the connection
        // stays open as long as a QDBusConnection refers to it.
        QDBusConnection bus = QDBusConnection::connectToBus(busAddress, connectionName);
        const QDeadlineTimer deadline(20000);
        // isConnected() guards the use of interface(), which is null when no connection was made.
        while (bus.isConnected() && Process.Running() && !deadline.hasExpired()) {
            if (bus.interface()->isServiceRegistered(NotificationsName)) {
                owned = true;
                break;
            }
            QThread::msleep(50);
        }
    }
    QDBusConnection::disconnectFromBus(connectionName);
    if (!owned) {
        why = QStringLiteral("dunst did not take %1 on the bus: %2")
                  .arg(NotificationsName, Process.ErrorOutput());
        return false;
    }
    return true;
}

bool BusMonitor::Start(const QString& busAddress, QString& why) {
    if (!Process.Start(QStringLiteral("dbus-monitor"), {QStringLiteral("--address"), busAddress},
                       QProcessEnvironment::systemEnvironment(), why))
        return false;
    // The bus takes the monitor's name away once it monitors.
    if (!Process.WaitForOutput("member=NameLost", 20000)) {
        why = QStringLiteral("dbus-monitor did not start monitoring: ") + Process.ErrorOutput();
        return false;
    }
    return true;
}

QList<NotifyCall> BusMonitor::NotifyCalls() {
    // Parsing from the start each time lets a message that had only partly arrived at one call be
    // complete at the next.
    const QList<Message> messages = ParseMessages(Text());
    QList<NotifyCall> calls;
    for (const Message& m : messages) {
        if (m.kind == QStringLiteral("method call") &&
            m.fields.value(QStringLiteral("interface")) == NotificationsName &&
            m.fields.value(QStringLiteral("member")) == QStringLiteral("Notify"))
            calls.append(ParseNotify(m));
    }
    // A second pass matches answers to calls. Serials are unique only per connection, so both
    // sides must fit: a call with sender=:1.5 serial=7 is answered by destination=:1.5
    // reply_serial=7, and "uint32 3" as its first argument makes the id 3.
    for (const Message& m : messages) {
        if (m.kind != QStringLiteral("method return") && m.kind != QStringLiteral("error"))
            continue;
        for (NotifyCall& call : calls) {
            if (m.fields.value(QStringLiteral("destination")) != call.sender ||
                m.fields.value(QStringLiteral("reply_serial")).toUInt() != call.serial)
                continue;
            if (m.kind == QStringLiteral("error"))
                call.error = m.fields.value(QStringLiteral("error_name"));
            else if (!m.lines.isEmpty())
                call.id = LastWord(m.lines.first()).toUInt();
        }
    }
    return calls;
}

// Replays the ownership changes in order. The three arguments are name, old owner and new owner:
// ":1.5", "", ":1.5" adds the connection, and ":1.5", ":1.5", "" removes it. A connection made
// before the monitor was in place doesn't appear.
QSet<QString> BusMonitor::Connections() {
    QSet<QString> names;
    for (const Message& m : ParseMessages(Text())) {
        if (m.kind != QStringLiteral("signal") ||
            m.fields.value(QStringLiteral("member")) != QStringLiteral("NameOwnerChanged") ||
            m.lines.size() != 3)
            continue;
        const QString name = Quoted(m.lines[0]);
        // Unique names start with a colon; changes of names like the notification service's are
        // skipped.
        if (!name.startsWith(QLatin1Char(':')))
            continue;
        if (Quoted(m.lines[2]).isEmpty())
            names.remove(name);
        else
            names.insert(name);
    }
    return names;
}

QString BusMonitor::Text() {
    return QString::fromLocal8Bit(Process.Output());
}

} // namespace tarvelo::test
