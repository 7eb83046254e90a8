// The window program's desktop notifications, end to end. The test process
// enters a private network namespace, starts a desktop session of its own
// there (a virtual X server, a private session bus, dunst, dbus-monitor) and
// runs the real program on it against 127.0.0.1 once a second with a
// half-second time-out, while the kernel first ignores echo requests and then
// answers them again:
//
// - exactly one Notify call for the outage and one for the reconnect, with
//   the times the log has for them, the reconnect replacing the outage's
//   notification (dunst shows one notification at the end);
// - with --no-notify, none at all.
//
// The count is taken once the program's connections have left the bus: the
// bus passes on everything a connection sent before it announces its end.

#include "desktop_session.h"
#include "isolation.h"
#include "namespaces.h"
#include "tests/common/child_process.h"
#include "tests/driver/driven_environment.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/prctl.h>

using namespace tarvelo::test;

namespace {

const QString NotificationsName = QStringLiteral("org.freedesktop.Notifications");
const QString NotificationsPath = QStringLiteral("/org/freedesktop/Notifications");

QString ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
}

// The text after `label` up to the line end, on the log's first such line.
QString LogField(const QString& log, const QString& label) {
    const QRegularExpression line(QRegularExpression::escape(label) +
                                  QStringLiteral("([^\\r\\n]*)\\r\\n"));
    return line.match(log).captured(1);
}

// How many notifications dunst has now, shown or waiting to be.
uint DunstCount(const QString& busAddress) {
    const QString name = QStringLiteral("tarvelo-test-dunst-count");
    uint count = 0;
    {
        QDBusConnection bus = QDBusConnection::connectToBus(busAddress, name);
        for (const char* property : {"displayedLength", "waitingLength"}) {
            QDBusMessage get = QDBusMessage::createMethodCall(
                NotificationsName, NotificationsPath,
                QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
            get << QStringLiteral("org.dunstproject.cmd0") << QString::fromLatin1(property);
            const QDBusMessage answer = bus.call(get);
            count += qvariant_cast<QDBusVariant>(answer.arguments().value(0)).variant().toUInt();
        }
    }
    QDBusConnection::disconnectFromBus(name);
    return count;
}

// The connections on the bus, once the monitor has caught up with the bus: a
// connection of the test's own comes and goes, and the record is read once
// it shows that connection. The bus announces a connection's end only after
// passing on everything it sent, so a program whose connections are gone
// from the set has all its calls in the record.
QSet<QString> SettledConnections(BusMonitor& monitor, const QString& busAddress) {
    const QString name = QStringLiteral("tarvelo-test-marker");
    QString marker;
    {
        QDBusConnection bus = QDBusConnection::connectToBus(busAddress, name);
        marker = bus.baseService();
    }
    QDBusConnection::disconnectFromBus(name);
    const QString quoted = QStringLiteral("\"") + marker + QStringLiteral("\"");
    QDeadlineTimer deadline(20000);
    while (!monitor.Text().contains(quoted) && !deadline.hasExpired())
        QTest::qWait(20);
    QSet<QString> connections = monitor.Connections();
    connections.remove(marker);
    return connections;
}

} // namespace

class TestNotifyEndToEnd : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void outageAndReconnect_data();
    void outageAndReconnect();
};

void TestNotifyEndToEnd::initTestCase() {
    TARVELO_SKIP_UNLESS_ISOLATED();
    for (const char* program : {"Xvfb", "dbus-daemon", "dbus-monitor", "dunst"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
            QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(program)));
    }
}

void TestNotifyEndToEnd::outageAndReconnect_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("notifies");
    QTest::newRow("notifications") << QStringList() << true;
    QTest::newRow("--no-notify") << QStringList{QStringLiteral("--no-notify")} << false;
}

void TestNotifyEndToEnd::outageAndReconnect() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, notifies);

    QString why;
    TARVELO_ECHO_OFF(true);
    VirtualDisplay display;
    PrivateBus bus;
    BusMonitor monitor;
    NotificationServer dunst;
    QVERIFY2(display.Start(why) && bus.Start(why) && monitor.Start(bus.Address(), why) &&
                 dunst.Start(bus.Address(), display.Name(), why),
             qPrintable(why));
    const QSet<QString> before = SettledConnections(monitor, bus.Address());

    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString log = home.filePath(QStringLiteral("Tarvelo.TXT"));
    QProcessEnvironment env = SessionEnvironment(bus.Address(), display.Name(), home.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    AddDrivenStart(env, QStringLiteral(".5"), log);
    // Leaks inside the system libraries a program loads on a real display.
    env.insert(QStringLiteral("LSAN_OPTIONS"),
               QStringLiteral("suppressions=") + QStringLiteral(LSAN_SUPPRESSIONS));
    // In the sanitizer build, the leak checker's tracer has crashed while it
    // stopped this program's D-Bus threads at its exit (once in a CI run);
    // the notifier's own leaks are checked in process by tst_outage_notifier.
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    ChildProcess program;
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    auto end = qScopeGuard([&program] {
        if (program.state() != QProcess::NotRunning) {
            program.kill();
            program.waitForFinished(10000);
        }
    });
    program.start(QStringLiteral(TARVELO_EXECUTABLE), arguments);
    QVERIFY(program.waitForStarted(20000));
    QByteArray out;
    QTRY_VERIFY2_WITH_TIMEOUT((out += program.readAllStandardOutput()).contains("shown\n"),
                              out.constData(), 30000);

    // Three failures in a row: the outage.
    QTRY_VERIFY_WITH_TIMEOUT(ReadAll(log).contains(QStringLiteral("Last ping failure: ")), 30000);
    if (notifies)
        QTRY_VERIFY2_WITH_TIMEOUT(monitor.NotifyCalls().size() == 1, qPrintable(monitor.Text()),
                                  20000);

    // The next reply: the reconnect.
    TARVELO_ECHO_OFF(false);
    QTRY_VERIFY_WITH_TIMEOUT(ReadAll(log).contains(QStringLiteral("Reconnect time: ")), 30000);
    if (notifies)
        QTRY_VERIFY2_WITH_TIMEOUT(monitor.NotifyCalls().size() == 2 && monitor.NotifyCalls()[1].id,
                                  qPrintable(monitor.Text()), 20000);

    program.Signal(SIGTERM);
    QVERIFY(program.waitForFinished(20000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);

    // Everything the program sent is in the record once its connections are
    // gone from the bus.
    const QSet<QString> left = SettledConnections(monitor, bus.Address()) - before;
    QVERIFY2(left.isEmpty(), qPrintable(QStringList(left.values()).join(QLatin1Char(' ')) +
                                        QStringLiteral(" still on the bus\n") + monitor.Text()));

    const QList<NotifyCall> calls = monitor.NotifyCalls();
    if (!notifies) {
        QVERIFY2(calls.isEmpty(), qPrintable(monitor.Text()));
        QCOMPARE(DunstCount(bus.Address()), 0u);
        return;
    }
    QCOMPARE(calls.size(), 2);
    const QString text = ReadAll(log);
    const QString lastFailure = LogField(text, QStringLiteral("Last ping failure: "));
    const QString duration = LogField(text, QStringLiteral("Duration of this disconnect: "));
    QVERIFY2(!lastFailure.isEmpty() && !duration.isEmpty(), qPrintable(text));
    const NotifyCall& outage = calls[0];
    const NotifyCall& reconnect = calls[1];
    for (const NotifyCall& call : calls) {
        QCOMPARE(call.appName, QStringLiteral("Tarvelo"));
        QCOMPARE(call.icon, QStringLiteral("tarvelo"));
        QVERIFY2(call.error.isEmpty(), qPrintable(call.error));
    }
    QCOMPARE(outage.summary, QStringLiteral("Tarvelo: 127.0.0.1 unreachable"));
    QCOMPARE(outage.body, QStringLiteral("Last ping failure: ") + lastFailure);
    QCOMPARE(outage.urgency, 2);
    QCOMPARE(outage.replacesId, 0u);
    QVERIFY(outage.id && *outage.id != 0);
    QCOMPARE(reconnect.summary, QStringLiteral("Tarvelo: 127.0.0.1 reachable again"));
    QCOMPARE(reconnect.body, QStringLiteral("Down for ") + duration.trimmed());
    QCOMPARE(reconnect.urgency, 1);
    QCOMPARE(reconnect.replacesId, *outage.id);
    QCOMPARE(*reconnect.id, *outage.id);
    QCOMPARE(DunstCount(bus.Address()), 1u);
}

TARVELO_ISOLATED_TEST_MAIN(TestNotifyEndToEnd, QCoreApplication, Isolation::Network)

#include "tst_notify_endtoend.moc"
