// The outage notifier against a real notification server and against a
// service of the test's own, each on a private session bus:
//
// - dunst on a virtual X server: exactly two Notify calls with the right
//   texts, icon and urgency, the reconnect replacing the outage's
//   notification, and dunst showing one notification at the end;
// - a service that answers only when the test says so: the reconnect takes
//   the id of the outage's notification even when it is due before that id
//   has come back, and 0 when the outage's call failed; a service that never
//   answers holds nothing up;
// - no bus, no bus address, a bus without a notification service: nothing
//   happens but one line on stderr, however many outages.
//
// The notifier reaches the test's own service through a relay that passes
// bytes on only while this thread runs its event loop, and the service
// answers on this thread too: a notifier that waited on its caller's thread
// would wait for itself, for ever while connecting (the test then runs into
// its time-out) and for libdbus's 25 s on a call, after which the call has
// failed and the reconnect carries no id.

#include "desktop_session.h"
#include "notify/outage_notifier.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace tarvelo;
using namespace tarvelo::test;

namespace {

const QString NotificationsName = QStringLiteral("org.freedesktop.Notifications");
const QString NotificationsPath = QStringLiteral("/org/freedesktop/Notifications");

const QString Destination = QStringLiteral("127.0.0.1");
const QString LastFailure = QStringLiteral("12/14/2024 3:04:05 PM");
const QString Duration = QStringLiteral("0 H 1 Min 5 Sec ");

// Skips the test when a program it needs is not installed.
#define REQUIRE_PROGRAMS(...)                                                                      \
    do {                                                                                           \
        for (const char* program : {__VA_ARGS__}) {                                                \
            if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())            \
                QSKIP(qPrintable(QStringLiteral("%1 is not installed").arg(program)));             \
        }                                                                                          \
    } while (false)

// Set by the test once a notifier call has returned; each call to the fake
// service records whether it had.
bool CallerReturned = false;

// A notification service that records each Notify call and answers only when
// told to (or never).
class FakeNotifications : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Call {
        QDBusMessage message;
        bool callerHadReturned = false;
        QString summary() const { return message.arguments().value(3).toString(); }
        QString body() const { return message.arguments().value(4).toString(); }
        uint replacesId() const { return message.arguments().value(1).toUInt(); }
    };
    QList<Call> Calls;

    void Answer(int call, uint id) {
        Bus->send(Calls[call].message.createReply(QVariant::fromValue(id)));
    }
    void Refuse(int call) {
        Bus->send(Calls[call].message.createErrorReply(QStringLiteral("org.example.Error.Refused"),
                                                       QStringLiteral("refused by the test")));
    }

    std::optional<QDBusConnection> Bus;

public slots:
    uint Notify(const QString&, uint, const QString&, const QString&, const QString&,
                const QStringList&, const QVariantMap&, int) {
        setDelayedReply(true);
        Calls.append({message(), CallerReturned});
        return 0;
    }
};

// Passes bytes between clients of a socket of its own and the bus, on this
// thread's event loop only.
class Relay : public QObject {
public:
    bool Start(const QString& busAddress, const QString& folder, QString& why) {
        const QString prefix = QStringLiteral("unix:path=");
        if (!busAddress.startsWith(prefix)) {
            why = QStringLiteral("not a path address: ") + busAddress;
            return false;
        }
        BusPath = busAddress.mid(prefix.size()).section(QLatin1Char(','), 0, 0);
        Server.setSocketOptions(QLocalServer::UserAccessOption);
        if (!Server.listen(folder + QStringLiteral("/relay"))) {
            why = Server.errorString();
            return false;
        }
        connect(&Server, &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket* client = Server.nextPendingConnection()) {
                auto* upstream = new QLocalSocket(client);
                upstream->connectToServer(BusPath);
                if (!upstream->waitForConnected(5000)) {
                    client->disconnectFromServer();
                    continue;
                }
                Pass(client, upstream);
                Pass(upstream, client);
            }
        });
        return true;
    }
    QString Address() const { return QStringLiteral("unix:path=") + Server.fullServerName(); }

private:
    void Pass(QLocalSocket* from, QLocalSocket* to) {
        connect(from, &QLocalSocket::readyRead, to, [from, to] { to->write(from->readAll()); });
        connect(from, &QLocalSocket::disconnected, to, &QLocalSocket::disconnectFromServer);
    }

    QLocalServer Server;
    QString BusPath;
};

// A private bus with the fake service on it, and a notifier that reaches the
// bus through the relay.
class ServiceFixture {
public:
    bool Start(QString& why) {
        if (!Folder.isValid() || !Bus.Start(why))
            return false;
        ServiceConnection = QStringLiteral("fake-service-%1").arg(++Counter);
        NotifierConnection = QStringLiteral("notifier-%1").arg(Counter);
        QDBusConnection service = QDBusConnection::connectToBus(Bus.Address(), ServiceConnection);
        Service.Bus = service;
        if (!service.registerObject(NotificationsPath, &Service, QDBusConnection::ExportAllSlots) ||
            !service.registerService(NotificationsName)) {
            why = QStringLiteral("cannot offer the fake service: ") + service.lastError().message();
            return false;
        }
        if (!Hop.Start(Bus.Address(), Folder.path(), why))
            return false;
        Notifier =
            std::make_unique<OutageNotifier>([address = Hop.Address(), name = NotifierConnection] {
                return QDBusConnection::connectToBus(address, name);
            });
        return true;
    }
    ~ServiceFixture() {
        Notifier.reset();
        QDBusConnection::disconnectFromBus(NotifierConnection);
        QDBusConnection::disconnectFromBus(ServiceConnection);
    }

    QTemporaryDir Folder;
    PrivateBus Bus;
    FakeNotifications Service;
    Relay Hop;
    std::unique_ptr<OutageNotifier> Notifier;

private:
    static inline int Counter = 0;
    QString ServiceConnection;
    QString NotifierConnection;
};

} // namespace

class TestOutageNotifier : public QObject {
    Q_OBJECT
private slots:
    void init() { CallerReturned = false; }
    void dunstShowsOutageAndReconnect();
    void reconnectTakesOutageId_data();
    void reconnectTakesOutageId();
    void serviceThatNeverAnswers();
    void withoutNotificationService_data();
    void withoutNotificationService();
};

void TestOutageNotifier::dunstShowsOutageAndReconnect() {
    REQUIRE_PROGRAMS("Xvfb", "dbus-daemon", "dbus-monitor", "dunst");
    QString why;
    VirtualDisplay display;
    PrivateBus bus;
    BusMonitor monitor;
    NotificationServer dunst;
    QVERIFY2(display.Start(why) && bus.Start(why) && monitor.Start(bus.Address(), why) &&
                 dunst.Start(bus.Address(), display.Name(), why),
             qPrintable(why));

    const QString connection = QStringLiteral("notifier-dunst");
    {
        OutageNotifier notifier([address = bus.Address(), connection] {
            return QDBusConnection::connectToBus(address, connection);
        });
        notifier.Unreachable(Destination, LastFailure);
        notifier.ReachableAgain(Destination, Duration);
        QTRY_VERIFY_WITH_TIMEOUT(!notifier.Busy(), 20000);
    }

    QList<NotifyCall> calls;
    QTRY_VERIFY2_WITH_TIMEOUT((calls = monitor.NotifyCalls()).size() == 2 && calls[1].id,
                              qPrintable(monitor.Text()), 20000);
    const NotifyCall& outage = calls[0];
    const NotifyCall& reconnect = calls[1];
    for (const NotifyCall& call : calls) {
        QCOMPARE(call.appName, QStringLiteral("Tarvelo"));
        QCOMPARE(call.icon, QStringLiteral("tarvelo"));
        QCOMPARE(call.desktopEntry, QStringLiteral("io.github.tarvelo.Tarvelo"));
        QCOMPARE(call.expireTimeout, -1);
        QVERIFY2(call.error.isEmpty(), qPrintable(call.error));
    }
    QCOMPARE(outage.summary, QStringLiteral("Tarvelo: 127.0.0.1 unreachable"));
    QCOMPARE(outage.body, QStringLiteral("Last ping failure: 12/14/2024 3:04:05 PM"));
    QCOMPARE(outage.urgency, 2);
    QCOMPARE(outage.replacesId, 0u);
    QVERIFY(outage.id && *outage.id != 0);
    QCOMPARE(reconnect.summary, QStringLiteral("Tarvelo: 127.0.0.1 reachable again"));
    QCOMPARE(reconnect.body, QStringLiteral("Down for 0 H 1 Min 5 Sec"));
    QCOMPARE(reconnect.urgency, 1);
    QCOMPARE(reconnect.replacesId, *outage.id);
    QCOMPARE(*reconnect.id, *outage.id);

    // dunst has the reconnect in the outage's place: one notification.
    const QString reader = QStringLiteral("tarvelo-test-dunst-reader");
    {
        QDBusConnection connection = QDBusConnection::connectToBus(bus.Address(), reader);
        auto count = [&connection](const char* property) {
            QDBusMessage get = QDBusMessage::createMethodCall(
                NotificationsName, NotificationsPath,
                QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
            get << QStringLiteral("org.dunstproject.cmd0") << QString::fromLatin1(property);
            const QDBusMessage answer = connection.call(get);
            return qvariant_cast<QDBusVariant>(answer.arguments().value(0)).variant().toUInt();
        };
        QCOMPARE(count("displayedLength") + count("waitingLength"), 1u);
    }
    QDBusConnection::disconnectFromBus(reader);
    QDBusConnection::disconnectFromBus(connection);
}

void TestOutageNotifier::reconnectTakesOutageId_data() {
    QTest::addColumn<bool>("reconnectBeforeAnswer");
    QTest::addColumn<bool>("outageRefused");
    QTest::addColumn<uint>("replacesId");
    QTest::newRow("reconnect after the answer") << false << false << 41u;
    QTest::newRow("reconnect before the answer") << true << false << 41u;
    QTest::newRow("outage refused, reconnect before the answer") << true << true << 0u;
    QTest::newRow("outage refused, reconnect after the answer") << false << true << 0u;
}

void TestOutageNotifier::reconnectTakesOutageId() {
    QFETCH(bool, reconnectBeforeAnswer);
    QFETCH(bool, outageRefused);
    QFETCH(uint, replacesId);
    REQUIRE_PROGRAMS("dbus-daemon");
    ServiceFixture f;
    QString why;
    QVERIFY2(f.Start(why), qPrintable(why));
    FakeNotifications& service = f.Service;
    OutageNotifier& notifier = *f.Notifier;

    notifier.Unreachable(Destination, LastFailure);
    if (reconnectBeforeAnswer)
        notifier.ReachableAgain(Destination, Duration);
    CallerReturned = true;
    QTRY_COMPARE_WITH_TIMEOUT(service.Calls.size(), 1, 20000);
    QVERIFY(service.Calls[0].callerHadReturned);
    QCOMPARE(service.Calls[0].summary(), QStringLiteral("Tarvelo: 127.0.0.1 unreachable"));
    if (outageRefused)
        service.Refuse(0);
    else
        service.Answer(0, 41);
    if (!reconnectBeforeAnswer) {
        QTRY_VERIFY_WITH_TIMEOUT(!notifier.Busy(), 20000);
        CallerReturned = false;
        notifier.ReachableAgain(Destination, Duration);
        CallerReturned = true;
    }

    QTRY_COMPARE_WITH_TIMEOUT(service.Calls.size(), 2, 20000);
    QVERIFY(service.Calls[1].callerHadReturned);
    QCOMPARE(service.Calls[1].summary(), QStringLiteral("Tarvelo: 127.0.0.1 reachable again"));
    QCOMPARE(service.Calls[1].replacesId(), replacesId);
    service.Answer(1, replacesId == 0 ? 42 : replacesId);
    QTRY_VERIFY_WITH_TIMEOUT(!notifier.Busy(), 20000);
    QCOMPARE(service.Calls.size(), 2);
}

void TestOutageNotifier::serviceThatNeverAnswers() {
    REQUIRE_PROGRAMS("dbus-daemon");
    ServiceFixture f;
    QString why;
    QVERIFY2(f.Start(why), qPrintable(why));
    FakeNotifications& service = f.Service;
    OutageNotifier& notifier = *f.Notifier;

    // Each call returns while the service has not even seen the one before.
    notifier.Unreachable(Destination, LastFailure);
    notifier.ReachableAgain(Destination, Duration);
    notifier.Unreachable(QStringLiteral("127.0.0.2"), LastFailure);
    notifier.ReachableAgain(QStringLiteral("127.0.0.2"), Duration);
    CallerReturned = true;

    // Both outages reach the service; their reconnects wait for the ids.
    QTRY_COMPARE_WITH_TIMEOUT(service.Calls.size(), 2, 20000);
    QVERIFY(service.Calls[0].callerHadReturned && service.Calls[1].callerHadReturned);
    QCOMPARE(service.Calls[0].summary(), QStringLiteral("Tarvelo: 127.0.0.1 unreachable"));
    QCOMPARE(service.Calls[1].summary(), QStringLiteral("Tarvelo: 127.0.0.2 unreachable"));
    QVERIFY(notifier.Busy());

    // The second outage is answered first: its reconnect goes out alone.
    service.Answer(1, 8);
    QTRY_COMPARE_WITH_TIMEOUT(service.Calls.size(), 3, 20000);
    QCOMPARE(service.Calls[2].summary(), QStringLiteral("Tarvelo: 127.0.0.2 reachable again"));
    QCOMPARE(service.Calls[2].replacesId(), 8u);

    // Gone while its calls are unanswered: nothing of it runs afterwards.
    QPointer<OutageNotifier> gone = f.Notifier.get();
    f.Notifier.reset();
    QVERIFY(gone.isNull());
    service.Answer(0, 7);
    service.Answer(2, 8);
    QTest::qWait(200);
    QCOMPARE(service.Calls.size(), 3);
}

void TestOutageNotifier::withoutNotificationService_data() {
    QTest::addColumn<QString>("situation");
    QTest::newRow("bus address of no bus") << QStringLiteral("no bus");
    QTest::newRow("no bus address, no display") << QStringLiteral("no address");
    QTest::newRow("bus without a notification service") << QStringLiteral("no service");
}

void TestOutageNotifier::withoutNotificationService() {
    QFETCH(QString, situation);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    PrivateBus bus;
    QString address = QStringLiteral("unix:path=") + home.filePath(QStringLiteral("no-bus"));
    if (situation == QStringLiteral("no service")) {
        REQUIRE_PROGRAMS("dbus-daemon");
        QString why;
        QVERIFY2(bus.Start(why), qPrintable(why));
        address = bus.Address();
    }
    QProcessEnvironment env = SessionEnvironment(address, QString(), home.path());
    if (situation == QStringLiteral("no address")) {
        // libdbus then looks for a bus in the runtime folder (empty) and
        // would start one for the display (there is none).
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    }

    QProcess probe;
    probe.setProcessEnvironment(env);
    probe.start(QStringLiteral(PROBE_EXECUTABLE), {QStringLiteral("3")});
    QVERIFY(probe.waitForFinished(90000));
    const QString out = QString::fromLocal8Bit(probe.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(probe.readAllStandardError());
    QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
    QVERIFY2(probe.exitCode() == 0, qPrintable(err));
    QCOMPARE(out, QStringLiteral("settled\n"));
    // One line for the three outages.
    QVERIFY2(err.count(QLatin1Char('\n')) == 1 && err.endsWith(QLatin1Char('\n')), qPrintable(err));
    QVERIFY2(err.startsWith(QStringLiteral("tarvelo: no desktop notifications: ")),
             qPrintable(err));
    qInfo("%s", qPrintable(err.trimmed()));
}

QTEST_GUILESS_MAIN(TestOutageNotifier)
#include "tst_outage_notifier.moc"
