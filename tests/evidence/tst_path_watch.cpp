// This machine's side of the path, read from the routing socket, in a private
// network namespace: a veth pair whose far end the test takes down stands in
// for a cable pulled out, and the test's own routes for the router's.

#include "core/evidence/path_watch.h"
#include "isolation.h"
#include "namespaces.h"

#include <QCoreApplication>
#include <QTest>

#include <poll.h>

using namespace tarvelo;
using tarvelo::test::RunIp;

Q_DECLARE_METATYPE(LocalPath)

namespace {

// Runs each line as `ip` arguments.
bool Ip(const QStringList& lines) {
    for (const QString& line : lines) {
        std::vector<std::string> args;
        for (const QString& word : line.split(QLatin1Char(' '), Qt::SkipEmptyParts))
            args.push_back(word.toStdString());
        std::string why;
        if (!RunIp(args, why)) {
            qWarning("ip %s: %s", qPrintable(line), why.c_str());
            return false;
        }
    }
    return true;
}

// v0 (192.0.2.1/24, 2001:db8::1/64) up with its carrier, its peer v1 up,
// and routes to 198.51.100.0/24 and 2001:db8:1::/64 through a router on the
// link.
const QStringList Link{
    QStringLiteral("link add v0 type veth peer name v1"),
    QStringLiteral("addr add 192.0.2.1/24 dev v0"),
    QStringLiteral("-6 addr add 2001:db8::1/64 dev v0 nodad"),
    QStringLiteral("link set v1 up"),
    QStringLiteral("link set v0 up"),
    QStringLiteral("route add 198.51.100.0/24 via 192.0.2.254"),
    QStringLiteral("-6 route add 2001:db8:1::/64 via 2001:db8::fe"),
};

} // namespace

class TestPathWatch : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void paths_data();
    void paths();
    void changesAreTold();

private:
    std::unique_ptr<PathWatch> Watch;
};

void TestPathWatch::init() {
    TARVELO_SKIP_UNLESS_ISOLATED();
    std::string why;
    Watch = OpenPathWatch(why);
    QVERIFY2(Watch, why.c_str());
    QVERIFY(Ip(Link));
}

void TestPathWatch::cleanup() {
    Watch.reset();
    if (tarvelo::test::IsolationProblem().empty())
        Ip({QStringLiteral("link del v0")});
}

void TestPathWatch::paths_data() {
    QTest::addColumn<QStringList>("change"); // ip commands after the link is set up
    QTest::addColumn<QString>("destination");
    QTest::addColumn<bool>("routedBefore"); // whether the route's interface is passed
    QTest::addColumn<LocalPath>("state");
    QTest::addColumn<QString>("interface");
    QTest::addColumn<QString>("gateway");

    const QStringList none;
    QTest::newRow("loopback") << none << "127.0.0.1" << false << LocalPath::Up << "lo"
                              << "";
    QTest::newRow("through the router") << none << "198.51.100.7" << false << LocalPath::Up << "v0"
                                        << "192.0.2.254";
    QTest::newRow("on the link") << none << "192.0.2.9" << false << LocalPath::Up << "v0"
                                 << "";
    QTest::newRow("IPv6 through the router")
        << none << "2001:db8:1::7" << false << LocalPath::Up << "v0"
        << "2001:db8::fe";
    QTest::newRow("cable out") << QStringList{QStringLiteral("link set v1 down")} << "198.51.100.7"
                               << true << LocalPath::NoCarrier << "v0"
                               << "192.0.2.254";
    QTest::newRow("interface down") << QStringList{QStringLiteral("link set v0 down")}
                                    << "198.51.100.7" << true << LocalPath::InterfaceDown << "v0"
                                    << "";
    QTest::newRow("address gone") << QStringList{QStringLiteral("-4 addr flush dev v0")}
                                  << "198.51.100.7" << true << LocalPath::NoAddress << "v0"
                                  << "";
    QTest::newRow("route gone") << QStringList{QStringLiteral("route del 198.51.100.0/24")}
                                << "198.51.100.7" << true << LocalPath::NoRoute << "v0"
                                << "";
    QTest::newRow("never routed") << none << "203.0.113.9" << false << LocalPath::NoRoute << ""
                                  << "";
    QTest::newRow("unreachable route")
        << QStringList{QStringLiteral("route add unreachable 203.0.113.0/24")} << "203.0.113.9"
        << false << LocalPath::NoRoute << ""
        << "";
    QTest::newRow("IPv6 cable out") << QStringList{QStringLiteral("link set v1 down")}
                                    << "2001:db8:1::7" << true << LocalPath::NoCarrier << "v0"
                                    << "2001:db8::fe";
}

void TestPathWatch::paths() {
    QFETCH(QStringList, change);
    QFETCH(QString, destination);
    QFETCH(bool, routedBefore);
    QFETCH(LocalPath, state);
    QFETCH(QString, interface);
    QFETCH(QString, gateway);

    const LocalPathReading before = Watch->Read(destination.toStdString(), 0);
    QVERIFY2(before.why.empty(), before.why.c_str());
    QVERIFY(Ip(change));
    const LocalPathReading reading =
        Watch->Read(destination.toStdString(), routedBefore ? before.interfaceIndex : 0);
    QVERIFY2(reading.why.empty(), reading.why.c_str());
    QCOMPARE(reading.state, state);
    QCOMPARE(QString::fromStdString(reading.interfaceName), interface);
    QCOMPARE(QString::fromStdString(reading.gateway), gateway);
}

void TestPathWatch::changesAreTold() {
    // Nothing waiting after the set-up's notices are taken.
    while (Watch->TakeChanges()) {
    }
    pollfd waiting{Watch->ChangeDescriptor(), POLLIN, 0};
    QCOMPARE(poll(&waiting, 1, 0), 0);
    QVERIFY(Ip({QStringLiteral("link set v1 down")}));
    // The kernel queues the notice before `ip` returns; the wait is only a
    // bound, never a measurement.
    QCOMPARE(poll(&waiting, 1, 10000), 1);
    QVERIFY(Watch->TakeChanges());
    QVERIFY(!Watch->TakeChanges());
}

TARVELO_ISOLATED_TEST_MAIN(TestPathWatch, QCoreApplication, Isolation::Network)

#include "tst_path_watch.moc"
