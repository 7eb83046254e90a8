// The ping component: forwarding of the engine's settings and events, and the
// asynchronous host-name lookup.

#include "fakes/scripted_echo.h"
#include "ping/ping.h"

#include <QtTest>

#include <condition_variable>
#include <mutex>
#include <set>

using namespace tarvelo;
using namespace tarvelo::test;

namespace {

// A name lookup whose answers the test releases by hand, so that it can keep
// a lookup pending as long as it likes.
class GatedLookup {
public:
    HostLookup Function() {
        return [this](const std::string& name, uint32_t& address, uint32_t& error) {
            std::unique_lock<std::mutex> lock(mutex);
            ++active;
            released.wait(lock, [&] { return everything || open.count(name) != 0; });
            --active;
            released.notify_all();
            if (name.rfind("missing", 0) == 0) {
                error = 11001;
                return false;
            }
            address = 0x0100007F + (static_cast<uint32_t>(name.size()) << 24);
            return true;
        };
    }
    void Release(const std::string& name) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            open.insert(name);
        }
        released.notify_all();
    }
    ~GatedLookup() {
        // Let every lookup still waiting finish before the gate goes away.
        std::unique_lock<std::mutex> lock(mutex);
        everything = true;
        released.notify_all();
        released.wait(lock, [&] { return active == 0; });
    }

private:
    std::mutex mutex;
    std::condition_variable released;
    std::set<std::string> open;
    bool everything = false;
    int active = 0;
};

struct Events {
    QStringList log;
    void Attach(TPing& ping) {
        ping.OnEchoRequest = [this, &ping](QObject* sender, TICMP* icmp) {
            log << QStringLiteral("request %1 %2").arg(sender == &ping).arg(icmp == ping.Engine());
        };
        ping.OnEchoReply = [this, &ping](QObject* sender, TICMP* icmp, int32_t error) {
            log << QStringLiteral("reply %1 %2 %3")
                       .arg(sender == &ping)
                       .arg(icmp == ping.Engine())
                       .arg(error);
        };
        ping.OnDisplay = [this, &ping](QObject* sender, TICMP* icmp, const QString& msg) {
            log << QStringLiteral("display %1 %2 %3")
                       .arg(sender == &ping)
                       .arg(icmp == ping.Engine())
                       .arg(msg);
        };
        ping.OnDnsLookupDone = [this, &ping](QObject* sender, uint16_t error) {
            log << QStringLiteral("lookup %1 %2 %3")
                       .arg(sender == &ping)
                       .arg(error)
                       .arg(ping.GetLookupResult());
        };
    }
};

std::unique_ptr<TICMP> ScriptedEngine(ScriptedEchoService** service) {
    auto scripted = std::make_unique<ScriptedEchoService>();
    *service = scripted.get();
    return std::make_unique<TICMP>(std::move(scripted));
}

} // namespace

class TestPingComponent : public QObject {
    Q_OBJECT
private slots:
    void forwardsSettings();
    void forwardsEchoEvents();
    void unresolvableNameRaisesDisplayOnly();
    void dottedLookupAnswersAtOnce();
    void nameLookupAnswersFromEventLoop_data();
    void nameLookupAnswersFromEventLoop();
    void replacedLookupReportsOnlySecond();
    void cancel();
    void destructionReportsPendingLookup();
};

void TestPingComponent::forwardsSettings() {
    ScriptedEchoService* service = nullptr;
    TPing ping(nullptr, ScriptedEngine(&service));
    QCOMPARE(ping.GetSize(), 56);
    QCOMPARE(ping.GetTimeout(), 4000);
    QCOMPARE(ping.GetTTL(), 64);
    ping.SetSize(10);
    ping.SetTimeout(250);
    ping.SetTTL(3);
    ping.SetAddress(QStringLiteral("127.0.0.2"));
    QCOMPARE(ping.Engine()->GetSize(), 10);
    QCOMPARE(ping.Engine()->GetTimeout(), 250);
    QCOMPARE(ping.Engine()->GetTTL(), 3);
    QCOMPARE(ping.Engine()->GetAddress(), std::string("127.0.0.2"));
    QCOMPARE(ping.GetAddress(), QStringLiteral("127.0.0.2"));
}

void TestPingComponent::forwardsEchoEvents() {
    ScriptedEchoService* service = nullptr;
    TPing ping(nullptr, ScriptedEngine(&service));
    Events events;
    events.Attach(ping);
    ping.SetAddress(QStringLiteral("127.1"));
    service->script = {EchoOutcome::Reply(5), EchoOutcome::TimedOut()};
    QCOMPARE(ping.Ping(), 1);
    QCOMPARE(ping.GetTargetIP(), QStringLiteral("127.0.0.1"));
    QCOMPARE(ping.GetLastReply().RoundTripTime, 5u);
    QCOMPARE(ping.GetStatusText(), QStringLiteral("No error"));
    QCOMPARE(ping.Ping(), 0);
    QCOMPARE(ping.GetStatusText(), QStringLiteral("Request timed out"));
    QCOMPARE(events.log, (QStringList{"request 1 1", "reply 1 1 1", "request 1 1", "reply 1 1 0"}));
}

void TestPingComponent::unresolvableNameRaisesDisplayOnly() {
    ScriptedEchoService* service = nullptr;
    TPing ping(nullptr, ScriptedEngine(&service));
    Events events;
    events.Attach(ping);
    ping.SetAddress(QStringLiteral("nohost.invalid"));
    QCOMPARE(ping.Ping(), 0);
    QCOMPARE(events.log, (QStringList{"display 1 1 Unable to resolve nohost.invalid",
                                      "display 1 1 Invalid host address"}));
    QCOMPARE(ping.GetStatusText(), QStringLiteral("Bad Destination"));
    QCOMPARE(service->sends, 0);
}

void TestPingComponent::dottedLookupAnswersAtOnce() {
    ScriptedEchoService* service = nullptr;
    GatedLookup gate;
    TPing ping(nullptr, ScriptedEngine(&service), gate.Function());
    Events events;
    events.Attach(ping);
    ping.DnsLookup(QStringLiteral("10.1"));
    QCOMPARE(events.log, QStringList{"lookup 1 0 10.0.0.1"});
    ping.CancelDnsLookup(); // nothing pending: no event
    QCOMPARE(events.log.size(), 1);
}

void TestPingComponent::nameLookupAnswersFromEventLoop_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("event");
    QTest::newRow("found") << "somehost"
                           << "lookup 1 0 127.0.0.9";
    QTest::newRow("not found") << "missing"
                               << "lookup 1 11001 ";
}

void TestPingComponent::nameLookupAnswersFromEventLoop() {
    QFETCH(QString, name);
    QFETCH(QString, event);
    ScriptedEchoService* service = nullptr;
    GatedLookup gate;
    TPing ping(nullptr, ScriptedEngine(&service), gate.Function());
    Events events;
    events.Attach(ping);
    ping.DnsLookup(name);
    gate.Release(name.toStdString());
    QVERIFY(events.log.isEmpty()); // never from inside DnsLookup
    QTRY_COMPARE(events.log, QStringList{event});
}

void TestPingComponent::replacedLookupReportsOnlySecond() {
    ScriptedEchoService* service = nullptr;
    GatedLookup gate;
    TPing ping(nullptr, ScriptedEngine(&service), gate.Function());
    Events events;
    events.Attach(ping);
    ping.DnsLookup(QStringLiteral("firsthost"));
    ping.DnsLookup(QStringLiteral("second"));
    gate.Release("second");
    QTRY_COMPARE(events.log, QStringList{"lookup 1 0 127.0.0.7"});
    // The first one's late answer is ignored.
    gate.Release("firsthost");
    QTest::qWait(100);
    QCOMPARE(events.log, QStringList{"lookup 1 0 127.0.0.7"});
}

void TestPingComponent::cancel() {
    ScriptedEchoService* service = nullptr;
    GatedLookup gate;
    TPing ping(nullptr, ScriptedEngine(&service), gate.Function());
    Events events;
    events.Attach(ping);
    ping.CancelDnsLookup();
    QVERIFY(events.log.isEmpty());
    ping.DnsLookup(QStringLiteral("pending"));
    ping.CancelDnsLookup();
    ping.CancelDnsLookup();
    QCOMPARE(events.log, QStringList{"lookup 1 10004 "});
    gate.Release("pending");
    QTest::qWait(100);
    QCOMPARE(events.log, QStringList{"lookup 1 10004 "});
}

void TestPingComponent::destructionReportsPendingLookup() {
    ScriptedEchoService* service = nullptr;
    GatedLookup gate;
    QStringList log;
    {
        TPing ping(nullptr, ScriptedEngine(&service), gate.Function());
        ping.OnDnsLookupDone = [&log](QObject* sender, uint16_t error) {
            const auto* component = static_cast<TPing*>(sender);
            log << QStringLiteral("lookup %1, engine still there: %2")
                       .arg(error)
                       .arg(component->Engine() != nullptr);
        };
        ping.DnsLookup(QStringLiteral("pending"));
    }
    QCOMPARE(log, QStringList{"lookup 10004, engine still there: 1"});
    gate.Release("pending");
    QTest::qWait(100);
    QCOMPARE(log.size(), 1);
}

QTEST_GUILESS_MAIN(TestPingComponent)
#include "tst_ping_component.moc"
