// The four-namespace topology itself: in each of its states, what the
// client's echo requests to the router, to the provider's first hop (with a
// hop limit of 2, answered by a time-exceeded error from the provider) and to
// the far host get, over IPv4 and IPv6, and whether the client's link has its
// carrier.

#include "isolation.h"
#include "topology.h"

#include "ping/icmp.h"
#include "ping/icmp_status.h"
#include "ping/ip_address.h"

#include <QtTest>

using namespace tarvelo;
using namespace tarvelo::test;

Q_DECLARE_METATYPE(Topology::Fault)

namespace {

struct Outcome {
    uint32_t Status = 0;
    std::string From;
};

// One echo request from the client with the hop limit `ttl`. A request
// expected to go unanswered waits less: an answer would come at once.
Outcome Ping(const char* address, int ttl, bool expected) {
    TICMP icmp;
    icmp.SetAddress(address);
    icmp.SetTTL(ttl);
    icmp.SetTimeout(expected ? 3000 : 500);
    icmp.Ping();
    return {icmp.GetStatusCode(), FormatIpAddress(icmp.GetLastReplyAddress())};
}

} // namespace

class TestTopology : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void states_data();
    void states();

private:
    Topology Net;
};

void TestTopology::initTestCase() {
    TARVELO_SKIP_UNLESS_ISOLATED();
    std::string why;
    QVERIFY2(Net.Build(why), why.c_str());
}

void TestTopology::states_data() {
    QTest::addColumn<Topology::Fault>("fault");
    QTest::addColumn<bool>("v6");
    QTest::addColumn<bool>("router");   // the gateway answers
    QTest::addColumn<bool>("provider"); // the provider's first hop: time exceeded at hop 2
    QTest::addColumn<bool>("far");      // the far host answers
    QTest::addColumn<bool>("carrier");  // the client's link has its carrier

    using F = Topology::Fault;
    for (const bool v6 : {false, true}) {
        const char* family = v6 ? "IPv6" : "IPv4";
        QTest::addRow("all up, %s", family) << F::None << v6 << true << true << true << true;
        QTest::addRow("the client's link down, %s", family)
            << F::ClientLink << v6 << false << false << false << false;
        QTest::addRow("the router silent, %s", family)
            << F::RouterSilent << v6 << false << false << false << true;
        QTest::addRow("the link from router to provider down, %s", family)
            << F::ProviderLink << v6 << true << false << false << true;
        QTest::addRow("the provider's link toward far down, %s", family)
            << F::FarLink << v6 << true << true << false << true;
        QTest::addRow("all up again, %s", family) << F::None << v6 << true << true << true << true;
    }
}

void TestTopology::states() {
    QFETCH(Topology::Fault, fault);
    QFETCH(bool, v6);
    QFETCH(bool, router);
    QFETCH(bool, provider);
    QFETCH(bool, far);
    QFETCH(bool, carrier);

    std::string why;
    QVERIFY2(Net.Set(fault, why), why.c_str());
    auto pick = [v6](const Topology::Place& p) {
        return v6 ? p.V6 : p.V4;
    };

    const Outcome gateway = Ping(pick(Topology::Gateway), 64, router);
    QCOMPARE(gateway.Status == IP_SUCCESS, router);
    if (router)
        QCOMPARE(gateway.From, std::string(pick(Topology::Gateway)));

    // The first hop beyond the gateway names itself in its error; at hop 1
    // the gateway does.
    const Outcome hop = Ping(pick(Topology::Far), 2, provider);
    QCOMPARE(hop.Status == IP_TTL_EXPIRED_TRANSIT && hop.From == pick(Topology::ProviderHop),
             provider);
    if (fault == Topology::Fault::None) {
        const Outcome first = Ping(pick(Topology::Far), 1, true);
        QCOMPARE(first.Status, uint32_t(IP_TTL_EXPIRED_TRANSIT));
        QCOMPARE(first.From, std::string(pick(Topology::Gateway)));
    }

    const Outcome end = Ping(pick(Topology::Far), 64, far);
    QCOMPARE(end.Status == IP_SUCCESS, far);
    if (far)
        QCOMPARE(end.From, std::string(pick(Topology::Far)));

    QCOMPARE(Topology::ClientHasCarrier(), carrier);
}

TARVELO_ISOLATED_TEST_MAIN(TestTopology, NoApplication, Isolation::Network)
#include "tst_topology.moc"
