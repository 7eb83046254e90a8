// Several destinations in one monitor: each keeps its own log exactly as a
// one-destination run would write it, they share one record, and a new
// configuration stops, starts and restarts only what changed.

#include "headless/monitor_set.h"
#include "tests/common/files.h"
#include "tests/core/core_fixtures.h"

#include <QDir>
#include <QTest>

using namespace tarvelo;
using namespace tarvelo::test;

namespace {

TargetConfig Target(const char* destination) {
    TargetConfig target;
    target.destination = QString::fromLatin1(destination);
    return target;
}

// A set on scripted engines, one per destination in the order they start.
class SetFixture {
public:
    SetFixture() : clock(DefaultStart) {
        files.logDir = dir.path();
        files.recordPath = dir.filePath(QStringLiteral("pings.csv"));
        Out = std::tmpfile();
        Err = std::tmpfile();
    }
    ~SetFixture() {
        set.reset();
        std::fclose(Out);
        std::fclose(Err);
    }
    MonitorSet& Set() {
        if (!set)
            set = std::make_unique<MonitorSet>(
                files,
                [this](const TargetConfig& target, QString& why) -> std::unique_ptr<TICMP> {
                    if (refuseEngines) {
                        why = QStringLiteral("no socket left");
                        return nullptr;
                    }
                    auto service = std::make_unique<ScriptedEchoService>();
                    engines[target.destination] = service.get();
                    return std::make_unique<TICMP>(std::move(service));
                },
                clock, Out, Err);
        return *set;
    }
    // One round: the clock moves on, then each listed destination's tick with
    // its outcome.
    void Round(const std::vector<std::pair<const char*, EchoOutcome>>& ticks) {
        clock.Advance(1000);
        for (const auto& [destination, outcome] : ticks) {
            HeadlessMonitor* monitor = Set().Find(QString::fromLatin1(destination));
            QVERIFY2(monitor, destination);
            engines.at(QString::fromLatin1(destination))->script.push_back(outcome);
            monitor->Core().Tick();
        }
    }
    QByteArray Log(const char* destination) const {
        return ReadAll(dir.filePath(LogFileNameFor(QString::fromLatin1(destination))));
    }
    QStringList RecordLines() const {
        QFile file(files.recordPath);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    FakeClock clock;
    QTemporaryDir dir;
    MonitorSetFiles files;
    std::map<QString, ScriptedEchoService*> engines;
    bool refuseEngines = false;
    std::unique_ptr<MonitorSet> set;
    std::FILE* Out = nullptr;
    std::FILE* Err = nullptr;
};

const auto Reply = EchoOutcome::Reply(1);
const auto Lost = EchoOutcome::TimedOut();

} // namespace

class TestMonitorSet : public QObject {
    Q_OBJECT

private slots:
    void oneDownOthersUp();
    void reload();
    void engineRefused();
    void staggered();
};

void TestMonitorSet::oneDownOthersUp() {
    SetFixture fixture;
    QVERIFY(fixture.Set().Start({Target("192.0.2.1"), Target("192.0.2.2"), Target("192.0.2.3")}));
    // 192.0.2.2 stops answering for four pings, then answers again.
    const std::vector<EchoOutcome> down{Reply, Lost, Lost, Lost, Lost, Reply, Reply};
    for (const EchoOutcome& outcome : down)
        fixture.Round({{"192.0.2.1", Reply}, {"192.0.2.2", outcome}, {"192.0.2.3", Reply}});
    fixture.Set().Stop();

    // The same destination alone, at the same moments.
    HeadlessFixture alone;
    alone.SetDestination(QStringLiteral("192.0.2.2"));
    alone.StartStop();
    for (const EchoOutcome& outcome : down)
        alone.Tick(outcome);
    alone.StartStop();
    QCOMPARE(fixture.Log("192.0.2.2"), alone.Log());
    QVERIFY(alone.Log().contains("Host unreachable"));

    HeadlessFixture upAlone;
    upAlone.SetDestination(QStringLiteral("192.0.2.1"));
    upAlone.StartStop();
    for (size_t i = 0; i < down.size(); ++i)
        upAlone.Tick(Reply);
    upAlone.StartStop();
    QCOMPARE(fixture.Log("192.0.2.1"), upAlone.Log());
    QCOMPARE(fixture.Log("192.0.2.3").replace("192.0.2.3", "192.0.2.1"), upAlone.Log());

    // One record for all: a header, then every ping of every destination.
    const QStringList record = fixture.RecordLines();
    QCOMPARE(record.size(), 1 + 3 * int(down.size()));
    QCOMPARE(record.filter(QStringLiteral(",192.0.2.2,192.0.2.2,11010,")).size(), 4);
}

void TestMonitorSet::reload() {
    SetFixture fixture;
    TargetConfig changed = Target("192.0.2.3");
    QVERIFY(fixture.Set().Start({Target("192.0.2.1"), Target("192.0.2.2"), changed}));
    HeadlessMonitor* kept = fixture.Set().Find(QStringLiteral("192.0.2.1"));
    fixture.Round({{"192.0.2.1", Reply}, {"192.0.2.2", Reply}, {"192.0.2.3", Reply}});

    changed.delayText = QStringLiteral("1");
    changed.intervalMs = 1000;
    QVERIFY(fixture.Set().Apply({changed, Target("198.51.100.1"), Target("192.0.2.1")}));
    QCOMPARE(fixture.Set().Size(), size_t(3));

    // Unchanged: the same test, its timer still running, its log one test.
    QCOMPARE(fixture.Set().Find(QStringLiteral("192.0.2.1")), kept);
    QVERIFY(kept->Timer().GetEnabled());
    QCOMPARE(fixture.Log("192.0.2.1").count("Test Start time"), 1);
    QVERIFY(!fixture.Log("192.0.2.1").contains("Total Ping attempts"));
    // Removed: ended with its summary.
    QVERIFY(!fixture.Set().Find(QStringLiteral("192.0.2.2")));
    QCOMPARE(fixture.Log("192.0.2.2").count("Total Ping attempts"), 1);
    // Changed: ended, and started again after its summary, in the same log.
    const QByteArray restarted = fixture.Log("192.0.2.3");
    QCOMPARE(restarted.count("Test Start time"), 2);
    QVERIFY(restarted.indexOf("Total Ping attempts") < restarted.lastIndexOf("Test Start time"));
    QCOMPARE(fixture.Set().Find(QStringLiteral("192.0.2.3"))->Timer().GetInterval(), 1000u);
    // Added: started.
    QVERIFY(fixture.Set().Find(QStringLiteral("198.51.100.1")));
    QCOMPARE(fixture.Log("198.51.100.1").count("Test Start time"), 1);

    // The kept destination's pings go on in sequence across the reload.
    fixture.Round({{"192.0.2.1", Reply}, {"198.51.100.1", Reply}});
    const QStringList kepts = fixture.RecordLines().filter(QStringLiteral(",192.0.2.1,192.0.2.1,"));
    QCOMPARE(kepts.size(), 2);
    QCOMPARE(kepts[0].section(QLatin1Char(','), 1, 1), QStringLiteral("0"));
    QCOMPARE(kepts[1].section(QLatin1Char(','), 1, 1), QStringLiteral("1"));
}

void TestMonitorSet::engineRefused() {
    SetFixture fixture;
    QVERIFY(fixture.Set().Start({Target("192.0.2.1")}));
    fixture.refuseEngines = true;
    // The new destination cannot start; the running one is untouched.
    QVERIFY(!fixture.Set().Apply({Target("192.0.2.1"), Target("192.0.2.2")}));
    QCOMPARE(fixture.Set().Size(), size_t(1));
    QVERIFY(fixture.Set().Find(QStringLiteral("192.0.2.1")));
    std::rewind(fixture.Err);
    char line[256] = {};
    QVERIFY(std::fgets(line, sizeof line, fixture.Err));
    QCOMPARE(QString::fromLatin1(line),
             QStringLiteral("tarvelo-monitor: cannot watch 192.0.2.2: no socket left\n"));

    // At the start, nothing is left running.
    SetFixture other;
    other.refuseEngines = true;
    QVERIFY(!other.Set().Start({Target("192.0.2.1")}));
    QCOMPARE(other.Set().Size(), size_t(0));
}

void TestMonitorSet::staggered() {
    SetFixture fixture;
    std::vector<TargetConfig> targets;
    for (const char* destination : {"192.0.2.1", "192.0.2.2", "192.0.2.3", "192.0.2.4"}) {
        targets.push_back(Target(destination));
        targets.back().delayText = QStringLiteral("1");
        targets.back().intervalMs = 1000;
    }
    QVERIFY(fixture.Set().Start(targets));
    // The first keeps its timing; the others wait a quarter, a half and three
    // quarters of the delay before their timers run.
    QVERIFY(fixture.Set().Find(QStringLiteral("192.0.2.1"))->Timer().GetEnabled());
    for (const char* destination : {"192.0.2.2", "192.0.2.3", "192.0.2.4"})
        QVERIFY(!fixture.Set().Find(QString::fromLatin1(destination))->Timer().GetEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(fixture.Set().Find(QStringLiteral("192.0.2.4"))->Timer().GetEnabled(),
                             30000);
    for (const char* destination : {"192.0.2.2", "192.0.2.3"})
        QVERIFY(fixture.Set().Find(QString::fromLatin1(destination))->Timer().GetEnabled());
    // A set that ends before then starts no timer late.
    SetFixture ended;
    QVERIFY(ended.Set().Start(targets));
    HeadlessMonitor* last = ended.Set().Find(QStringLiteral("192.0.2.4"));
    last->Stop();
    QTest::qWait(1000);
    QVERIFY(!last->Timer().GetEnabled());
}

QTEST_GUILESS_MAIN(TestMonitorSet)
#include "tst_monitor_set.moc"
