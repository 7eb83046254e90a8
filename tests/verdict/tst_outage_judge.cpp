// The judge of one destination's outages, fed event by event as the monitor
// sees them (and as a record's lines replay them): which verdict events come
// out, and when.

#include "verdict/outage_judge.h"

#include <QStringList>
#include <QTest>

#include <string>

using namespace tarvelo;

namespace {

// Plays a script of events, each advancing the clock by a second, and gives
// the verdict events in the order they came, as "declared:provider",
// "changed:router", "ended:beyond:2000". The events:
//   d+ d-   the destination's ping answered, failed
//   g+ g-   a gateway probe answered, failed
//   h+ h-   a provider-hop probe answered, failed
//   H+ H-   the provider's first hop found, not found
//   S       a sleep found (of 60 s)
//   L:state       the path read, with a gateway (state as the record writes it)
//   L:state/none  the path read, without a gateway
QString Play(const QString& script) {
    OutageJudge judge;
    QStringList events;
    int64_t now = 0;
    for (const QString& e : script.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        now += 1000;
        std::optional<VerdictEvent> event;
        if (e == QLatin1String("d+") || e == QLatin1String("d-")) {
            event = judge.DestinationOutcome(e.endsWith(QLatin1Char('+')), now);
        } else if (e.startsWith(QLatin1Char('g')) || e.startsWith(QLatin1Char('h'))) {
            event = judge.ProbeOutcome(e.startsWith(QLatin1Char('g')) ? ProbeRole::Gateway
                                                                      : ProbeRole::ProviderHop,
                                       e.endsWith(QLatin1Char('+')));
        } else if (e.startsWith(QLatin1Char('H'))) {
            event = judge.ProviderHopFound(e.endsWith(QLatin1Char('+')));
        } else if (e == QLatin1String("S")) {
            event = judge.Slept(60000, now);
        } else if (e.startsWith(QLatin1String("L:"))) {
            const QStringList parts = e.mid(2).split(QLatin1Char('/'));
            const std::optional<LocalPath> state = LocalPathFromName(parts[0].toStdString());
            if (!state)
                return QStringLiteral("bad path state in ") + e;
            event = judge.LocalPathRead(*state, parts.size() == 1);
        } else {
            return QStringLiteral("bad event ") + e;
        }
        if (!event)
            continue;
        QString text = QString::fromLatin1(VerdictEventName(event->what).data()) +
                       QLatin1Char(':') + QString::fromLatin1(VerdictName(event->verdict).data());
        if (event->what == VerdictEvent::What::Ended)
            text += QLatin1Char(':') + QString::number(event->durationMs);
        events << text;
    }
    return events.join(QLatin1Char(' '));
}

} // namespace

class TestOutageJudge : public QObject {
    Q_OBJECT

private slots:
    void script_data();
    void script();
};

void TestOutageJudge::script_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("events");

    // A path with its gateway and first hop, both answering.
    const QString up = QStringLiteral("L:up H+ g+ h+ d+ ");
    // Three ticks where the destination fails, the gateway and the hop as given.
    auto failing = [](const char* gateway, const char* hop) {
        QString ticks;
        for (int i = 0; i < 3; ++i)
            ticks += QStringLiteral("g") + QLatin1Char(gateway[i]) + QStringLiteral(" h") +
                     QLatin1Char(hop[i]) + QStringLiteral(" d- ");
        return ticks;
    };

    QTest::newRow("no outage: two failures, a reply") << up + "d- d- d+ d- d- d+"
                                                      << "";
    QTest::newRow("beyond") << up + failing("+++", "+++") + "d+"
                            << "declared:beyond ended:beyond:1000";
    QTest::newRow("provider: gateway answers, the hop fails three in a row")
        << up + failing("+++", "---") + "d+"
        << "declared:provider ended:provider:1000";
    QTest::newRow("router: the gateway fails three in a row")
        << up + failing("---", "---") + "d+"
        << "declared:router ended:router:1000";
    // The third gateway failure after the destination's: unknown first, then
    // refined.
    QTest::newRow("router: the gateway's third failure after the declaration")
        << up + "g- d- g- d- d- g- d- d+"
        << "declared:unknown changed:router ended:router:3000";
    QTest::newRow("hop silent once between answers: its latest answer counts")
        << up + failing("+++", "+-+") + "d+"
        << "declared:beyond ended:beyond:1000";
    QTest::newRow("hop silent once or twice: unknown") << up + "g+ h- d- g+ h- d- g+ d- d+"
                                                       << "declared:unknown ended:unknown:1000";
    QTest::newRow("first hop not found") << "L:up H- g+ d+ " + failing("+++", "---") + "d+"
                                         << "declared:unknown ended:unknown:1000";
    QTest::newRow("no gateway") << "L:up/none d+ d- d- d- d+"
                                << "declared:unknown ended:unknown:1000";
    QTest::newRow("nothing known") << "d- d- d- d+"
                                   << "declared:unknown ended:unknown:1000";

    // This machine's side.
    QTest::newRow("no carrier") << up + "L:no-carrier d- d- d- d+"
                                << "declared:local ended:local:1000";
    QTest::newRow("interface down") << up + "L:interface-down d- d- d- d+"
                                    << "declared:local ended:local:1000";
    QTest::newRow("no address") << up + "L:no-address/none d- d- d- d+"
                                << "declared:local ended:local:1000";
    QTest::newRow("no route") << up + "L:no-route/none d- d- d- d+"
                              << "declared:local ended:local:1000";
    // The carrier back: the old tallies say nothing of the path now; the
    // gateway's probes decide again.
    QTest::newRow("carrier back, then the router fails")
        << up + "L:no-carrier d- d- d- L:up g- g- g- d- d+"
        << "declared:local changed:router ended:router:6000";
    // The carrier back, and a failure before the destination answers: the
    // few probes since then tell nothing against "local".
    QTest::newRow("carrier back a moment before the reply")
        << up + "L:no-carrier d- d- d- L:up H- d- g+ d+"
        << "declared:local ended:local:5000";
    // A path read anew forgets the gateway's earlier failures.
    QTest::newRow("path read anew resets the tallies") << up + "g- g- L:up g- d- d- d- d+"
                                                       << "declared:unknown ended:unknown:1000";
    QTest::newRow("hop found anew resets its tally") << up + "h- h- H+ h- g+ d- d- d- d+"
                                                     << "declared:unknown ended:unknown:1000";

    // Verdicts change while the outage lasts.
    QTest::newRow("provider, then the hop answers: beyond")
        << up + failing("+++", "---") + "h+ d- d+"
        << "declared:provider changed:beyond ended:beyond:3000";
    QTest::newRow("beyond, then the router fails too")
        << up + failing("+++", "+++") + "g- d- g- g- d- d+"
        << "declared:beyond changed:unknown changed:router ended:router:6000";

    // The path comes back a moment before the destination: the outage ends
    // with the verdict its failures had.
    QTest::newRow("the hop answers again just before the reply")
        << up + failing("+++", "---") + "g+ h+ d+"
        << "declared:provider ended:provider:3000";
    QTest::newRow("evidence waits for the next failure")
        << up + failing("+++", "+++") + "g- g- g- d+"
        << "declared:beyond ended:beyond:4000";

    // Sleep.
    QTest::newRow("sleep right before the failures") << up + "S d- d- d- d+"
                                                     << "declared:asleep ended:asleep:1000";
    QTest::newRow("sleep during the failures") << up + "d- S d- d- d+"
                                               << "declared:asleep ended:asleep:1000";
    QTest::newRow("sleep before the last reply does not count")
        << up + "S d+ " + failing("+++", "---") + "d+"
        << "declared:provider ended:provider:1000";
    QTest::newRow("sleep while an outage lasts")
        << up + failing("+++", "---") + "S d+"
        << "declared:provider changed:asleep ended:asleep:2000";
    QTest::newRow("asleep sticks whatever the path says")
        << up + "S " + failing("---", "---") + "L:no-carrier g- d- d+"
        << "declared:asleep ended:asleep:4000";
    QTest::newRow("a sleep counts for one outage only")
        << up + "S d- d- d- d+ d- d- d- d+"
        << "declared:asleep ended:asleep:1000 declared:beyond ended:beyond:1000";

    // The outage's length as the log measures it: from the third failure to
    // the reply.
    QTest::newRow("reply ends with the duration") << "d- d- d- d- d- d- d- d+"
                                                  << "declared:unknown ended:unknown:5000";
    QTest::newRow("two outages") << up + failing("+++", "---") + "d+ d- d- d- d- d+"
                                 << "declared:provider ended:provider:1000 declared:provider "
                                    "ended:provider:2000";
}

void TestOutageJudge::script() {
    QFETCH(QString, script);
    QFETCH(QString, events);
    QCOMPARE(Play(script), events);
}

QTEST_GUILESS_MAIN(TestOutageJudge)
#include "tst_outage_judge.moc"
