// Where an outage was: the rule over its evidence, and a hop's probes into
// the state the rule reads.

#include "verdict/verdict.h"

#include <QTest>

#include <string>

using namespace tarvelo;

// Checks how an outage gets its place: HopTally turns a run of probe outcomes into a HopState,
// PathEvidence carries two such states with the local findings, and DecideVerdict turns that
// evidence into a Verdict. The rule and the tally are table-driven, with each row fetched by
// column name and compared with its expected value. The remaining tests cover the text form of the
// enums and which statuses count as an answer. Declaring the enums as metatypes, at global scope,
// lets them travel through the table columns.
Q_DECLARE_METATYPE(LocalPath)
Q_DECLARE_METATYPE(HopState)
Q_DECLARE_METATYPE(Verdict)

namespace {

// "aaff.." as probe outcomes: 'a' answered, 'f' failed.
HopState Tally(const char* probes) {
    // Each string gets a fresh tally, fed from left to right, because order matters: "fffa" ends
    // as Answers but "afff" as Fails. A character other than 'a' counts as a failure.
    HopTally tally;
    for (const char* p = probes; *p; ++p)
        tally.Add(*p == 'a');
    return tally.State();
}

} // namespace

class TestVerdict : public QObject {
    Q_OBJECT

private slots:
    void rule_data();
    void rule();
    void hopTally_data();
    void hopTally();
    void names();
    void probeAnswered();
};

void TestVerdict::rule_data() {
    // Row values are matched to columns by position and QFETCH finds them by name, so a new piece
    // of evidence needs a column, a value in each row and a fetch in rule().
    QTest::addColumn<bool>("slept");
    QTest::addColumn<LocalPath>("local");
    QTest::addColumn<bool>("hasGateway");
    QTest::addColumn<HopState>("gateway");
    QTest::addColumn<HopState>("providerHop");
    QTest::addColumn<Verdict>("verdict");

    using L = LocalPath;
    using H = HopState;
    using V = Verdict;
    QTest::newRow("sleep outweighs everything")
        << true << L::NoCarrier << true << H::Fails << H::Fails << V::Asleep;
    QTest::newRow("asleep with nothing else known")
        << true << L::Unknown << false << H::Unknown << H::Unknown << V::Asleep;
    QTest::newRow("no carrier") << false << L::NoCarrier << true << H::Fails << H::Fails
                                << V::Local;
    QTest::newRow("interface down")
        << false << L::InterfaceDown << true << H::Unknown << H::Unknown << V::Local;
    // Both hops answer here, yet the missing address decides: a known local fault is taken before
    // the probe results.
    QTest::newRow("no address") << false << L::NoAddress << true << H::Answers << H::Answers
                                << V::Local;
    QTest::newRow("no route") << false << L::NoRoute << false << H::Unknown << H::Unknown
                              << V::Local;
    // The evidence is read outward from the machine. Once the gateway fails, the verdict is Router
    // with the provider hop Unknown here and Fails in the next row, as probes past a dead router
    // prove nothing more.
    QTest::newRow("router fails") << false << L::Up << true << H::Fails << H::Unknown << V::Router;
    QTest::newRow("router fails, hop not found either")
        << false << L::Up << true << H::Fails << H::Fails << V::Router;
    QTest::newRow("provider") << false << L::Up << true << H::Answers << H::Fails << V::Provider;
    QTest::newRow("beyond") << false << L::Up << true << H::Answers << H::Answers << V::Beyond;
    // An Unknown local state does not hold up the verdict; the gateway's answer is enough to look
    // further out.
    QTest::newRow("local state not read yet, path answers")
        << false << L::Unknown << true << H::Answers << H::Fails << V::Provider;
    QTest::newRow("no gateway") << false << L::Up << false << H::Unknown << H::Unknown
                                << V::Unknown;
    // The provider hop fails here and in the next row, but it is not blamed until the gateway
    // clearly answers. Mixed and Unknown both leave the verdict open.
    QTest::newRow("gateway mixed") << false << L::Up << true << H::Mixed << H::Fails << V::Unknown;
    QTest::newRow("gateway not probed yet")
        << false << L::Up << true << H::Unknown << H::Fails << V::Unknown;
    QTest::newRow("first hop not found")
        << false << L::Up << true << H::Answers << H::Unknown << V::Unknown;
    QTest::newRow("first hop rate-limited")
        << false << L::Up << true << H::Answers << H::Mixed << V::Unknown;
}

void TestVerdict::rule() {
    QFETCH(bool, slept);
    QFETCH(LocalPath, local);
    QFETCH(bool, hasGateway);
    QFETCH(HopState, gateway);
    QFETCH(HopState, providerHop);
    QFETCH(Verdict, verdict);
    PathEvidence evidence;
    evidence.slept = slept;
    evidence.local = local;
    evidence.hasGateway = hasGateway;
    evidence.gateway = gateway;
    evidence.providerHop = providerHop;
    QCOMPARE(DecideVerdict(evidence), verdict);
}

void TestVerdict::hopTally_data() {
    QTest::addColumn<QByteArray>("probes");
    QTest::addColumn<HopState>("state");
    QTest::newRow("none") << QByteArray("") << HopState::Unknown;
    QTest::newRow("one answer") << QByteArray("a") << HopState::Answers;
    // A single answer at the end outweighs the three failures before it.
    QTest::newRow("answers after failures") << QByteArray("fffa") << HopState::Answers;
    // One failure after answers is enough to lose Answers but not to reach Fails, which takes
    // three failures in a row at the end.
    QTest::newRow("one silence is weak") << QByteArray("aaf") << HopState::Mixed;
    QTest::newRow("two silences are weak") << QByteArray("aff") << HopState::Mixed;
    QTest::newRow("three in a row") << QByteArray("afff") << HopState::Fails;
    QTest::newRow("three from the start") << QByteArray("fff") << HopState::Fails;
    // With no answer at all, two failures stay Unknown; "aff" above is Mixed because it holds an
    // answer.
    QTest::newRow("too few to tell") << QByteArray("ff") << HopState::Unknown;
    // Four of the seven probes fail, but never two in a row, so the unbroken run decides and not
    // the total.
    QTest::newRow("scattered silences") << QByteArray("fafafaf") << HopState::Mixed;
}

void TestVerdict::hopTally() {
    QFETCH(QByteArray, probes);
    QFETCH(HopState, state);
    QCOMPARE(Tally(probes.constData()), state);
}

void TestVerdict::names() {
    // The lists in this test are written out by hand: a new enumerator goes untested until it is
    // added here.
    for (Verdict v : {Verdict::Unknown, Verdict::Asleep, Verdict::Local, Verdict::Router,
                      Verdict::Provider, Verdict::Beyond}) {
        const std::string_view name = VerdictName(v);
        QVERIFY(VerdictFromName(name) == v);
    }
    // A round trip would still pass if a word changed in both directions, so a literal pins the
    // spelling.
    QCOMPARE(std::string(VerdictName(Verdict::Provider)), std::string("provider"));
    // Matching is exact: a capital letter or an empty text finds no verdict.
    QVERIFY(!VerdictFromName("Provider"));
    QVERIFY(!VerdictFromName(""));
    // The record's other words: each reads back as what it names.
    for (auto what :
         {VerdictEvent::What::Declared, VerdictEvent::What::Changed, VerdictEvent::What::Ended})
        QVERIFY(VerdictEventFromName(VerdictEventName(what)) == what);
    for (auto role : {ProbeRole::Destination, ProbeRole::Gateway, ProbeRole::ProviderHop})
        QVERIFY(ProbeRoleFromName(ProbeRoleName(role)) == role);
    for (auto state : {LocalPath::Unknown, LocalPath::Up, LocalPath::NoRoute,
                       LocalPath::InterfaceDown, LocalPath::NoCarrier, LocalPath::NoAddress})
        QVERIFY(LocalPathFromName(LocalPathName(state)) == state);
    QCOMPARE(std::string(ProbeRoleName(ProbeRole::ProviderHop)), std::string("provider_hop"));
    QCOMPARE(std::string(LocalPathName(LocalPath::NoCarrier)), std::string("no-carrier"));
    // Roles are spelt with an underscore and local states with a hyphen, and the one is not
    // accepted for the other.
    QVERIFY(!ProbeRoleFromName("provider-hop"));
}

// Which statuses answer a probe: a reply always; the time-exceeded error
// only the provider hop's, whose probes are meant to expire there.
void TestVerdict::probeAnswered() {
    QVERIFY(ProbeAnswered(ProbeRole::Gateway, 0));
    QVERIFY(ProbeAnswered(ProbeRole::ProviderHop, 0));
    QVERIFY(ProbeAnswered(ProbeRole::ProviderHop, 11013));
    QVERIFY(!ProbeAnswered(ProbeRole::Gateway, 11013));
    QVERIFY(!ProbeAnswered(ProbeRole::Destination, 11013));
    // The provider hop's exception covers the one status above, not errors in general.
    QVERIFY(!ProbeAnswered(ProbeRole::ProviderHop, 11010));
    QVERIFY(!ProbeAnswered(ProbeRole::ProviderHop, 11003));
}

QTEST_GUILESS_MAIN(TestVerdict)
#include "tst_verdict.moc"
