// The ping component: forwarding of the engine's settings and events, the
// asynchronous host-name lookup, and pings that do not block its thread.

#include "fakes/async_echo.h"
#include "fakes/scripted_echo.h"
#include "ping/echo_service_posix.h"
#include "ping/ping.h"

#include <QThread>
#include <QThreadPool>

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
    // The returned function runs on whatever thread the component uses for lookups and blocks that
    // thread until the name is released. It captures this, so the gate has to outlive the calls.
    // The tests declare the gate before the component for that reason: the component goes first,
    // then the gate's destructor waits for callers still inside.
    HostLookup Function() {
        return [this](const std::string& name, uint32_t& address, uint32_t& error) {
            std::unique_lock<std::mutex> lock(mutex);
            ++calls;
            ++active;
            mostAtOnce = std::max(mostAtOnce, active);
            // Both conditions are read under the mutex, so a release between the test and the
            // sleep is not lost. A name released before its lookup starts passes straight through.
            released.wait(lock, [&] { return everything || open.count(name) != 0; });
            --active;
            // The destructor sleeps on this same condition variable until active is 0, so a
            // departing lookup has to signal as well, not just Release.
            released.notify_all();
            if (name.rfind("missing", 0) == 0) {
                error = 11001;
                return false;
            }
            // The address is in network byte order on a little-endian machine, with the last octet
            // in the top byte. The length of the name is added there, so names of different length
            // get different answers: "second" has 6 letters, 1 + 6 = 7, hence 127.0.0.7.
            address = 0x0100007F + (static_cast<uint32_t>(name.size()) << 24);
            return true;
        };
    }
    // Opens the gate for one name, before or after its lookup begins. The name stays open for
    // later lookups too, and releasing it twice changes nothing.
    void Release(const std::string& name) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            open.insert(name);
        }
        // Waiters for different names share this condition variable. Waking just one could pick a
        // lookup whose name is still closed and leave the right one asleep.
        released.notify_all();
    }
    int Calls() {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
    int MostAtOnce() {
        std::lock_guard<std::mutex> lock(mutex);
        return mostAtOnce;
    }
    ~GatedLookup() {
        // Let every lookup still waiting finish before the gate goes away.
        std::unique_lock<std::mutex> lock(mutex);
        // Opens the gate for every name at once, including those no test released. Without it the
        // wait below would not end while a lookup is held.
        everything = true;
        released.notify_all();
        // The wait gives up the mutex, so the lookups can leave. They use the mutex and the
        // counters through this, which is why the members must stay until active is back at 0.
        released.wait(lock, [&] { return active == 0; });
    }

private:
    std::mutex mutex;
    std::condition_variable released;
    std::set<std::string> open;
    bool everything = false;
    int active = 0;
    int calls = 0;
    int mostAtOnce = 0;
};

// Writes a component's events as lines of text, so that a test can compare their order and content
// in one step. The checks of sender and engine appear as 1 or 0: "reply 1 1 0" means right sender,
// right engine, no reply. The handlers refer to this object, which the tests declare after the
// component and which is thus destroyed first; no event may come from the component's destructor.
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
        // The result is read inside the event. After a failure or a cancel it is empty, so the
        // expected lines end in a space, as in "lookup 1 11001 ".
        ping.OnDnsLookupDone = [this, &ping](QObject* sender, uint16_t error) {
            log << QStringLiteral("lookup %1 %2 %3")
                       .arg(sender == &ping)
                       .arg(error)
                       .arg(ping.GetLookupResult());
        };
        ping.OnPingDone = [this, &ping](QObject* sender, int32_t replies) {
            log << QStringLiteral("done %1 %2").arg(sender == &ping).arg(replies);
        };
    }
};

// Every event of a ping that does not block comes on the component's thread.
struct ThreadCheck {
    // Taken when the object is built, so it must be built on the component's thread.
    QThread* expected = QThread::currentThread();
    int wrong = 0;
    // Wraps the handlers already set: each new one checks the thread, then calls the copy of the
    // old. Events::Attach therefore has to run first; run afterwards, it would replace the
    // wrappers and the check would silently pass. OnDnsLookupDone is not wrapped.
    void Attach(TPing& ping, Events& events) {
        auto request = ping.OnEchoRequest;
        ping.OnEchoRequest = [this, request](QObject* s, TICMP* i) {
            Check();
            request(s, i);
        };
        auto reply = ping.OnEchoReply;
        ping.OnEchoReply = [this, reply](QObject* s, TICMP* i, int32_t e) {
            Check();
            reply(s, i, e);
        };
        auto display = ping.OnDisplay;
        ping.OnDisplay = [this, display](QObject* s, TICMP* i, const QString& m) {
            Check();
            display(s, i, m);
        };
        auto done = ping.OnPingDone;
        ping.OnPingDone = [this, done](QObject* s, int32_t r) {
            Check();
            done(s, r);
        };
        (void)events;
    }
    void Check() {
        if (QThread::currentThread() != expected)
            ++wrong;
    }
};

// Hands back the engine together with a plain pointer to the fake inside it. The pointer is taken
// before the move, which empties the unique_ptr, and may be used just as long as the engine lives.
std::unique_ptr<TICMP> AsyncEngine(AsyncScriptedEchoService** service) {
    auto fake = std::make_unique<AsyncScriptedEchoService>();
    *service = fake.get();
    return std::make_unique<TICMP>(std::move(fake));
}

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
    void pendingLookupLeavesGlobalPoolIdle();
    void startPingEventsInOrder_data();
    void startPingEventsInOrder();
    void failingNameLookedUpOnceAtATime();
    void cancelledPingRaisesNothing();
    void destructionStopsTheWait();
    void startPingOnLoopback();
};

// The defaults are read before anything is set. The new values are then read from the engine
// itself, which shows that the component passes them on instead of merely keeping its own copy.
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

// The blocking Ping takes one scripted outcome per call and raises its events before it returns,
// so no event loop is needed here. A time-out still raises a reply event, with 0 in place of 1.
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
    // The top-level domain .invalid is reserved by standard for names that must not resolve.
    ping.SetAddress(QStringLiteral("nohost.invalid"));
    QCOMPARE(ping.Ping(), 0);
    QCOMPARE(events.log, (QStringList{"display 1 1 Unable to resolve nohost.invalid",
                                      "display 1 1 Invalid host address"}));
    QCOMPARE(ping.GetStatusText(), QStringLiteral("Bad Destination"));
    // The failure comes before anything is sent: no request or reply event in the log, and no send
    // at the service.
    QCOMPARE(service->sends, 0);
}

void TestPingComponent::dottedLookupAnswersAtOnce() {
    ScriptedEchoService* service = nullptr;
    GatedLookup gate;
    TPing ping(nullptr, ScriptedEngine(&service), gate.Function());
    Events events;
    events.Attach(ping);
    // The gate is not opened for "10.1", so an answer that went through the lookup function would
    // not arrive. The event is there as soon as the call returns, without the event loop: a dotted
    // address is worked out on the spot.
    ping.DnsLookup(QStringLiteral("10.1"));
    QCOMPARE(events.log, QStringList{"lookup 1 0 10.0.0.1"});
    ping.CancelDnsLookup(); // nothing pending: no event
    QCOMPARE(events.log.size(), 1);
}

void TestPingComponent::nameLookupAnswersFromEventLoop_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("event");
    // "somehost" has 8 letters, so the gate answers with last octet 1 + 8 = 9.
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
    // Released before the check below, so the answer may already be there; the log must still be
    // empty, because the event loop has not run since DnsLookup.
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
    // The second call replaces the first while it is still held at the gate. The replaced lookup
    // gets no event, unlike a cancelled one, which is reported with 10004.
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
    // With no lookup pending, a cancel raises nothing.
    ping.CancelDnsLookup();
    QVERIFY(events.log.isEmpty());
    ping.DnsLookup(QStringLiteral("pending"));
    ping.CancelDnsLookup();
    // The first cancel has already reported 10004 from inside the call and left nothing pending,
    // so this one adds no second event.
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
        // A handler of its own rather than Events, since it runs during the component's
        // destruction. Its log is declared outside the block and is still there. The cast back to
        // TPing and the use of the engine require that the event is raised before those parts are
        // torn down.
        ping.OnDnsLookupDone = [&log](QObject* sender, uint16_t error) {
            const auto* component = static_cast<TPing*>(sender);
            log << QStringLiteral("lookup %1, engine still there: %2")
                       .arg(error)
                       .arg(component->Engine() != nullptr);
        };
        ping.DnsLookup(QStringLiteral("pending"));
    }
    QCOMPARE(log, QStringList{"lookup 10004, engine still there: 1"});
    // The lookup now finishes with its component gone; its answer must reach no handler.
    gate.Release("pending");
    QTest::qWait(100);
    QCOMPARE(log.size(), 1);
}

// The program's end waits for Qt's global thread pool: a lookup that hangs
// there would hold up the exit. It runs on a thread nothing waits for.
void TestPingComponent::pendingLookupLeavesGlobalPoolIdle() {
    ScriptedEchoService* service = nullptr;
    GatedLookup gate;
    {
        TPing ping(nullptr, ScriptedEngine(&service), gate.Function());
        ping.DnsLookup(QStringLiteral("hanging"));
        // Waits until the lookup is really running and held at the gate. Otherwise the pool could
        // look idle just because nothing had started yet.
        QTRY_COMPARE(gate.Calls(), 1);
        QCOMPARE(QThreadPool::globalInstance()->activeThreadCount(), 0);
    }
    // With a wait of 0 this succeeds only if the pool is idle right now, although the lookup is
    // still held at the gate after its component is gone.
    QVERIFY(QThreadPool::globalInstance()->waitForDone(0));
}

void TestPingComponent::startPingEventsInOrder_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("answer"); // -1 none, else an index into the outcomes below
    // Of the three rows with -1, just "time-out" sends a request; the other two fail at the name,
    // so there is nothing to answer.
    QTest::addColumn<QStringList>("atOnce");
    QTest::addColumn<QStringList>("events");
    const QStringList request{"request 1 1"};
    QTest::newRow("reply") << "127.0.0.1" << 0 << request
                           << QStringList{"request 1 1", "reply 1 1 1", "done 1 1"};
    QTest::newRow("time-out") << "127.0.0.1" << -1 << request
                              << QStringList{"request 1 1", "reply 1 1 0", "done 1 0"};
    // An ICMP error counts as a reply in both events, 1 and not 0; the status text is what tells
    // it from the first row.
    QTest::newRow("ICMP error") << "127.0.0.1" << 1 << request
                                << QStringList{"request 1 1", "reply 1 1 1", "done 1 1"};
    // The gate is already open for this name, yet nothing is logged when StartPing returns: the
    // request goes out once the lookup's answer has come through the event loop.
    QTest::newRow("name found") << "found.example" << 0 << QStringList()
                                << QStringList{"request 1 1", "reply 1 1 1", "done 1 1"};
    QTest::newRow("name not found") << "missing.example" << -1 << QStringList()
                                    << QStringList{"display 1 1 Unable to resolve missing.example",
                                                   "display 1 1 Invalid host address", "done 1 0"};
    // The name is not released, so the 100 ms time-out ends the ping with the same events as a
    // name that was not found.
    QTest::newRow("resolver slower than the time-out")
        << "slow.example" << -1 << QStringList()
        << QStringList{"display 1 1 Unable to resolve slow.example",
                       "display 1 1 Invalid host address", "done 1 0"};
}

// The events of a ping that does not block: in the order of the blocking
// ping, on the component's thread, the last of them after StartPing returned.
void TestPingComponent::startPingEventsInOrder() {
    QFETCH(QString, address);
    QFETCH(int, answer);
    QFETCH(QStringList, atOnce);
    QFETCH(QStringList, events);
    AsyncScriptedEchoService* service = nullptr;
    GatedLookup gate;
    gate.Release("found.example");
    gate.Release("missing.example");
    TPing ping(nullptr, AsyncEngine(&service), gate.Function());
    ping.SetTimeout(100);
    ping.SetAddress(address);
    Events log;
    log.Attach(ping);
    ThreadCheck thread;
    // Must follow log.Attach, whose handlers it wraps.
    thread.Attach(ping, log);

    ping.StartPing();
    // Compared before the event loop has run, so it shows what StartPing raised from inside the
    // call.
    QCOMPARE(log.log, atOnce);
    QVERIFY(ping.PingPending());
    if (answer >= 0) {
        // After a name lookup the request is sent from the event loop, so the test waits until the
        // service holds one before it answers.
        QTRY_VERIFY(service->Waiting());
        const EchoOutcome outcomes[] = {EchoOutcome::Reply(3),
                                        EchoOutcome::Error(IP_DEST_HOST_UNREACHABLE, 0x0900007F)};
        service->Answer(outcomes[answer]);
    }
    QTRY_COMPARE(log.log, events);
    QVERIFY(!ping.PingPending());
    QCOMPARE(thread.wrong, 0);
    if (answer == 0) {
        QCOMPARE(ping.GetLastReply().RoundTripTime, 3u);
        QCOMPARE(ping.GetStatusText(), QStringLiteral("No error"));
    }
    if (answer == 1)
        QCOMPARE(ping.GetStatusText(), QStringLiteral("Destination host unreachable"));
    // Chosen by the row's name, because the other rows with -1 end without a request and so
    // without this status.
    if (QLatin1String(QTest::currentDataTag()) == QLatin1String("time-out"))
        QCOMPARE(ping.GetStatusText(), QStringLiteral("Request timed out"));
}

// A resolver that does not answer: each request gives up after its time-out,
// and no second lookup of the name starts while the first one still runs.
void TestPingComponent::failingNameLookedUpOnceAtATime() {
    AsyncScriptedEchoService* service = nullptr;
    GatedLookup gate;
    TPing ping(nullptr, AsyncEngine(&service), gate.Function());
    ping.SetTimeout(30);
    ping.SetAddress(QStringLiteral("slow.example"));
    int done = 0;
    ping.OnPingDone = [&done](QObject*, int32_t) {
        ++done;
    };
    // Every round ends by its own 30 ms time-out while the first lookup stays blocked at the gate,
    // so one call is counted after three pings.
    for (int i = 1; i <= 3; ++i) {
        ping.StartPing();
        QTRY_COMPARE(done, i);
    }
    QCOMPARE(gate.Calls(), 1);
    // Its late answer serves the next request without a lookup of its own.
    gate.Release("slow.example");
    // Runs the event loop until the engine has taken over the late answer; a ping started earlier
    // might still find the name unresolved.
    QTRY_VERIFY(!ping.Engine()->NeedsLookup());
    ping.StartPing();
    QTRY_VERIFY(service->Waiting());
    // "slow.example" has 12 characters, so the last octet is 1 + 12 = 13.
    QCOMPARE(ping.GetTargetIP(), QStringLiteral("127.0.0.13"));
    QCOMPARE(gate.Calls(), 1);
}

void TestPingComponent::cancelledPingRaisesNothing() {
    AsyncScriptedEchoService* service = nullptr;
    TPing ping(nullptr, AsyncEngine(&service));
    ping.SetAddress(QStringLiteral("127.0.0.1"));
    Events log;
    log.Attach(ping);
    ping.StartPing();
    ping.CancelPing();
    QVERIFY(!ping.PingPending());
    QCOMPARE(service->cancels, 1);
    // Its answer arrives after all: nobody hears of it, not even the next ping.
    service->Answer(EchoOutcome::Reply(9));
    QTest::qWait(50);
    QCOMPARE(log.log, QStringList{"request 1 1"});
    ping.StartPing();
    // Long enough for the stale answer to show up, and far below the default time-out of 4000 ms,
    // which would add events of its own.
    QTest::qWait(50);
    QCOMPARE(log.log, (QStringList{"request 1 1", "request 1 1"}));
    service->Answer(EchoOutcome::Reply(4));
    QTRY_COMPARE(log.log.size(), 4);
    QCOMPARE(log.log.mid(2), (QStringList{"reply 1 1 1", "done 1 1"}));
    // 4 and not 9: the second ping was completed by its own answer, not by the one meant for the
    // cancelled ping.
    QCOMPARE(ping.GetLastReply().RoundTripTime, 4u);
}

void TestPingComponent::destructionStopsTheWait() {
    // Starts as true, so the check after the block passes only if the service has written false on
    // closing.
    bool waitingWhenClosed = true;
    {
        auto fake = std::make_unique<AsyncScriptedEchoService>();
        AsyncScriptedEchoService* service = fake.get();
        service->waitingWhenClosed = &waitingWhenClosed;
        TPing ping(nullptr, std::make_unique<TICMP>(std::move(fake)));
        ping.SetAddress(QStringLiteral("127.0.0.1"));
        bool heard = false;
        ping.OnPingDone = [&heard](QObject*, int32_t) {
            heard = true;
        };
        ping.StartPing();
        // The answer is given but the event loop does not run before the block ends, so the
        // component is destroyed with the ping still unfinished.
        service->Answer(EchoOutcome::Reply(1));
    }
    QCOMPARE(waitingWhenClosed, false);
    QTest::qWait(50); // nothing of it reaches the event loop afterwards
}

// The real echo service on 127.0.0.1: StartPing returns before the answer,
// which comes from the event loop.
void TestPingComponent::startPingOnLoopback() {
    std::unique_ptr<EchoService> service;
    try {
        service = OpenSystemEchoService();
    } catch (const TICMPException& e) {
        // Where the system lets no echo service be opened, the test is skipped instead of failed.
        QSKIP(e.what());
    }
    TPing ping(nullptr, std::make_unique<TICMP>(std::move(service)));
    ping.SetAddress(QStringLiteral("127.0.0.1"));
    ping.SetTimeout(5000);
    Events log;
    log.Attach(ping);
    ThreadCheck thread;
    thread.Attach(ping, log);
    ping.StartPing();
    // Even on loopback, where the answer may come at once, just the request is logged until the
    // event loop runs.
    QCOMPARE(log.log, QStringList{"request 1 1"});
    QTRY_COMPARE(log.log, (QStringList{"request 1 1", "reply 1 1 1", "done 1 1"}));
    QCOMPARE(thread.wrong, 0);
    QVERIFY(ping.Engine()->GetLastRoundTripUs() >= 0);
}

// Creates a QCoreApplication, which gives the tests their event loop without needing a display.
QTEST_GUILESS_MAIN(TestPingComponent)
#include "tst_ping_component.moc"
