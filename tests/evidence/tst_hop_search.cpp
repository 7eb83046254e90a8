// The search for the provider's first hop, from the outcomes of its requests.

#include "core/evidence/hop_search.h"

#include <QTest>

using namespace tarvelo;

// Replays scripted request outcomes into a search and checks which hop it settles on, without
// sending anything. Each table row gives the outcomes, the expected hop and the expected hop
// limits. The search must be running before each outcome and stopped after the last, so a row also
// fixes the request at which it ends.
class TestHopSearch : public QObject {
    Q_OBJECT

private slots:
    void search_data();
    void search();
};

void TestHopSearch::search_data() {
    // The outcomes, one per request ("status sender", ';' between them), and
    // what the search made of them: "address@ttl", or "none"; the hop limits
    // it sent with.
    QTest::addColumn<QString>("outcomes");
    QTest::addColumn<QString>("found");
    QTest::addColumn<QString>("ttls");

    QTest::newRow("the router after the gateway answers") << "11013 198.51.100.1"
                                                          << "198.51.100.1@2"
                                                          << "2";
    QTest::newRow("a silent router is passed over") << "11010 ;11013 203.0.113.1"
                                                    << "203.0.113.1@3"
                                                    << "2 3";
    QTest::newRow("the gateway again is passed over") << "11013 192.0.2.254;11013 198.51.100.1"
                                                      << "198.51.100.1@3"
                                                      << "2 3";
    QTest::newRow("the destination itself answers first") << "0 192.0.2.80"
                                                          << "none"
                                                          << "2";
    QTest::newRow("unreachable ends it") << "11010 ;11003 198.51.100.1"
                                         << "none"
                                         << "2 3";
    QTest::newRow("all silent up to the last hop limit")
        << "11010 ;11010 ;11010 ;11010 ;11010 ;11010 ;11010 "
        << "none"
        << "2 3 4 5 6 7 8";
}

void TestHopSearch::search() {
    QFETCH(QString, outcomes);
    QFETCH(QString, found);
    QFETCH(QString, ttls);
    HopSearch search;
    search.Start("192.0.2.254");
    QStringList sent;
    for (const QString& outcome : outcomes.split(QLatin1Char(';'))) {
        QVERIFY(search.Running());
        // Read before Outcome, which can move the limit on: the silent router row must record 2,
        // then 3.
        sent << QString::number(search.Ttl());
        // A silent request such as "11010 " splits into its status and an empty sender.
        const QStringList parts = outcome.split(QLatin1Char(' '));
        search.Outcome(parts[0].toUInt(), parts.value(1).toStdString());
    }
    // Fails if the search would go on past the row's last outcome, for instance to 9 after seven
    // silences.
    QVERIFY(!search.Running());
    QCOMPARE(sent.join(QLatin1Char(' ')), ttls);
    const auto& hop = search.Found();
    QCOMPARE(hop ? QString::fromStdString(hop->address) + QLatin1Char('@') +
                       QString::number(hop->ttl)
                 : QStringLiteral("none"),
             found);
}

QTEST_GUILESS_MAIN(TestHopSearch)
#include "tst_hop_search.moc"
