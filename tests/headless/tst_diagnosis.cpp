// The diagnosis of one destination (--diagnose) wired as tarvelo-monitor
// wires it, on scripted engines, a fixed path and a hand-moved clock: what a
// sleep of the machine does to the outages around it, in the record, on the
// display and in the metrics, while the log stays as it would be without it.

#include "headless/diagnosis.h"
#include "headless/metrics_observer.h"
#include "report/figures.h"
#include "report/record.h"
#include "tests/core/core_fixtures.h"

#include <QRegularExpression>
#include <QTest>

using namespace tarvelo;
using namespace tarvelo::test;

namespace {

const QString Destination = QStringLiteral("203.0.113.80");
const QString Router = QStringLiteral("192.0.2.2");

// This machine's path, always the same: up, through the router.
class FixedPath final : public PathWatch {
public:
    LocalPathReading Read(const std::string&, int) override {
        LocalPathReading path;
        path.state = LocalPath::Up;
        path.interfaceIndex = 2;
        path.interfaceName = "c0";
        path.gateway = Router.toStdString();
        return path;
    }
    int ChangeDescriptor() const override { return -1; }
    bool TakeChanges() override { return false; }
};

// A hop that gives the same answer to every request.
class SteadyEchoService final : public EchoService {
public:
    explicit SteadyEchoService(const EchoOutcome& outcome) : Outcome(outcome) {}
    uint32_t SendEcho(uint32_t destination, const uint8_t* request, uint16_t requestSize,
                      uint8_t ttl, uint8_t* reply, uint32_t replySize, uint32_t,
                      uint32_t& status) override {
        return WriteScriptedAnswer(Outcome, destination, request, requestSize, ttl, reply,
                                   replySize, status);
    }
    bool LookupName(const std::string&, uint32_t&, uint32_t& error) override {
        error = 11001;
        return false;
    }

private:
    EchoOutcome Outcome;
};

// One destination's monitor with its diagnosis, its metrics and its record:
// the router answers every probe, the provider's first hop (198.51.100.2, two
// hops away) answers each with time-exceeded, so only the destination fails.
class DiagnosedFixture {
public:
    DiagnosedFixture() : clock(DefaultStart) {
        options.destination = Destination;
        options.logPath = dir.filePath(QStringLiteral("test log.TXT"));
        options.recordPath = dir.filePath(QStringLiteral("record.csv"));
        options.diagnose = true;
        Out = std::fopen(QFile::encodeName(dir.filePath(QStringLiteral("out"))).constData(), "w+");
        Err = std::fopen(QFile::encodeName(dir.filePath(QStringLiteral("err"))).constData(), "w+");
        streams = std::make_shared<DisplayStreams>(Out, Err);
        auto service = std::make_unique<ScriptedEchoService>();
        echo = service.get();
        monitor = std::make_unique<HeadlessMonitor>(
            options, std::make_unique<TICMP>(std::move(service)), clock, streams);
        metrics = std::make_unique<MetricsServer>(ServerLimits());
        observer = std::make_unique<MetricsObserver>(*metrics, Destination, MetricLabels(), true);
        monitor->Core().AddObserver(observer.get());
        // The router first, then the provider's first hop.
        auto engines = std::make_shared<std::vector<EchoOutcome>>(std::vector<EchoOutcome>{
            EchoOutcome::Error(IP_TTL_EXPIRED_TRANSIT, ParseDottedAddress("198.51.100.2")),
            EchoOutcome::Reply(1)});
        hub = std::make_unique<DiagnosisHub>(
            clock, std::make_unique<FixedPath>(),
            [engines](QString&) -> std::unique_ptr<TICMP> {
                const EchoOutcome outcome = engines->back();
                engines->pop_back();
                return std::make_unique<TICMP>(std::make_unique<SteadyEchoService>(outcome));
            },
            streams, false);
        hub->SetRecordSink([this](const RecordLine& line, bool sync) {
            monitor->Core().WriteRecordLine(line, sync);
        });
        metrics->AddAsleep(0);
        hub->SetSleepCounter([this](int64_t ms) { metrics->AddAsleep(ms); });
        QString why;
        diagnosis = hub->Attach(*monitor, Destination, options.timeoutMs, observer.get(), why);
    }
    ~DiagnosedFixture() {
        // The monitor first: its core refers to the diagnosis.
        monitor.reset();
        diagnosis.reset();
        hub.reset();
        observer.reset();
        std::fclose(Out);
        std::fclose(Err);
    }

    // One tick of the destination's timer, `afterMs` of waking time after
    // the last, with the destination's outcome; the machine also slept
    // `beforeMs` in between (the timer does not count it) and `waitingMs`
    // while the destination's ping waited for its outcome.
    void Tick(const EchoOutcome& outcome, int64_t afterMs, int64_t beforeMs, int64_t waitingMs) {
        clock.Advance(afterMs);
        if (beforeMs > 0)
            clock.Suspend(beforeMs);
        echo->script.push_back(outcome);
        echo->onSend = [this, waitingMs](const EchoOutcome&) {
            if (waitingMs > 0)
                clock.Suspend(waitingMs);
        };
        monitor->Timer().OnTimer(&monitor->Timer());
    }

    QByteArray Log() const { return ReadAll(options.logPath); }
    QStringList DisplayLines() const {
        std::fflush(Out);
        return QString::fromLocal8Bit(ReadAll(dir.filePath(QStringLiteral("out"))))
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // The record's lines after its header, each by its columns' names.
    std::vector<std::map<QString, QString>> Record() const {
        const QStringList lines = QString::fromUtf8(ReadAll(options.recordPath))
                                      .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        std::vector<std::map<QString, QString>> rows;
        if (lines.isEmpty())
            return rows;
        const QStringList header = lines.front().split(QLatin1Char(','));
        for (qsizetype i = 1; i < lines.size(); ++i) {
            // None of these lines has a field that needs quotes.
            const QStringList fields = lines[i].split(QLatin1Char(','));
            std::map<QString, QString>& row = rows.emplace_back();
            for (qsizetype c = 0; c < header.size() && c < fields.size(); ++c)
                row[header[c]] = fields[c];
        }
        return rows;
    }
    // The value of one sample on the metrics page; empty when it is not there.
    QString Metric(const QString& sample) const {
        const QRegularExpression line(QStringLiteral("^") + QRegularExpression::escape(sample) +
                                          QStringLiteral(" (\\S+)$"),
                                      QRegularExpression::MultilineOption);
        return line.match(QString::fromUtf8(metrics->Exposition())).captured(1);
    }

    FakeClock clock;
    QTemporaryDir dir;
    HeadlessOptions options;
    ScriptedEchoService* echo = nullptr;
    std::shared_ptr<DisplayStreams> streams;
    std::unique_ptr<HeadlessMonitor> monitor;
    std::unique_ptr<MetricsServer> metrics;
    std::unique_ptr<MetricsObserver> observer;
    std::unique_ptr<DiagnosisHub> hub;
    std::unique_ptr<DestinationDiagnosis> diagnosis;

private:
    std::FILE* Out = nullptr;
    std::FILE* Err = nullptr;
};

// Verdict lines, one a text, as a reader compares them.
QStringList Texts(const std::vector<report::VerdictLine>& lines) {
    QStringList texts;
    for (const report::VerdictLine& line : lines)
        texts << QStringLiteral("%1 %2 %3:%4 %5")
                     .arg(line.After)
                     .arg(QString::fromStdString(line.Destination),
                          QString::fromLatin1(VerdictEventName(line.Stage).data()),
                          QString::fromLatin1(VerdictName(line.Where).data()))
                     .arg(line.DurationMs);
    return texts;
}

constexpr int64_t DelayMs = 5000;
constexpr int64_t SleepMs = 3600 * 1000;

// A script of the destination's outcomes, one a tick: "+" a reply, "-" a
// time-out; "z" before one: the machine slept between the tick before and
// this one; "Z": it slept while this ping waited.
struct Step {
    EchoOutcome outcome;
    int64_t sleepBeforeMs = 0;
    int64_t sleepWaitingMs = 0;
};
std::vector<Step> Steps(const QString& script) {
    std::vector<Step> steps;
    for (const QString& word : script.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        steps.push_back(
            {word.endsWith(QLatin1Char('+')) ? EchoOutcome::Reply(7) : EchoOutcome::TimedOut(),
             word.startsWith(QLatin1Char('z')) ? SleepMs : 0,
             word.startsWith(QLatin1Char('Z')) ? SleepMs : 0});
    return steps;
}

} // namespace

class TestDiagnosis : public QObject {
    Q_OBJECT

private slots:
    void sleepAroundOutage_data();
    void sleepAroundOutage();
};

void TestDiagnosis::sleepAroundOutage_data() {
    QTest::addColumn<QString>("script");
    // The destination's verdict events, as the record gives them
    // (detail:verdict).
    QTest::addColumn<QStringList>("verdicts");

    const QStringList asleep{QStringLiteral("declared:asleep"), QStringLiteral("ended:asleep")};
    QTest::newRow("slept before the failures") << "+ + z- - - +" << asleep;
    QTest::newRow("slept between the failures") << "+ - z- - +" << asleep;
    QTest::newRow("slept before the declaring failure") << "+ - - z- - +" << asleep;
    QTest::newRow("slept while the declaring failure waited") << "+ - - Z- - +" << asleep;
    QTest::newRow("slept while the first failure waited") << "+ Z- - - +" << asleep;
    QTest::newRow("slept in a running outage")
        << "+ - - - - z- - +"
        << QStringList{QStringLiteral("declared:beyond"), QStringLiteral("changed:asleep"),
                       QStringLiteral("ended:asleep")};
    QTest::newRow("slept before the reply that ends an outage")
        << "+ - - - z+ +"
        << QStringList{QStringLiteral("declared:beyond"), QStringLiteral("changed:asleep"),
                       QStringLiteral("ended:asleep")};
    QTest::newRow("slept while the reply that ends an outage waited")
        << "+ - - - Z+ +"
        << QStringList{QStringLiteral("declared:beyond"), QStringLiteral("changed:asleep"),
                       QStringLiteral("ended:asleep")};
    // A sleep followed by a reply is over: the failures after it are the
    // destination's own.
    QTest::newRow("slept before a reply, then an outage")
        << "+ z+ - - - +"
        << QStringList{QStringLiteral("declared:beyond"), QStringLiteral("ended:beyond")};
}

void TestDiagnosis::sleepAroundOutage() {
    QFETCH(QString, script);
    QFETCH(QStringList, verdicts);
    const std::vector<Step> steps = Steps(script);
    const bool asleep = verdicts.last() == QLatin1String("ended:asleep");

    DiagnosedFixture fixture;
    QVERIFY(fixture.diagnosis);
    QVERIFY(fixture.monitor->Start());
    for (const Step& step : steps)
        fixture.Tick(step.outcome, DelayMs, step.sleepBeforeMs, step.sleepWaitingMs);
    fixture.monitor->Stop();

    // The log is the one the same outcomes at the same moments give without
    // the diagnosis: the sleep is in it only as time gone by.
    HeadlessFixture plain;
    plain.SetDestination(Destination);
    plain.StartStop();
    for (const Step& step : steps) {
        plain.echo->onSend = [&plain, &step](const EchoOutcome&) {
            plain.clock.Advance(step.sleepWaitingMs);
        };
        plain.Tick(step.outcome, DelayMs + step.sleepBeforeMs);
    }
    plain.StartStop();
    QCOMPARE(fixture.Log(), plain.Log());
    QCOMPARE(fixture.Log().count("Host unreachable"), 1);

    // The record: the sleep once, where it was found, and the verdicts.
    const auto record = fixture.Record();
    QStringList found;
    const std::map<QString, QString>* sleep = nullptr;
    const std::map<QString, QString>* declared = nullptr;
    const std::map<QString, QString>* ended = nullptr;
    for (const auto& row : record) {
        if (row.at(QStringLiteral("kind")) == QLatin1String("sleep")) {
            QVERIFY2(!sleep, "one sleep line");
            sleep = &row;
        } else if (row.at(QStringLiteral("kind")) == QLatin1String("verdict")) {
            QCOMPARE(row.at(QStringLiteral("destination")), Destination);
            found << row.at(QStringLiteral("detail")) + QLatin1Char(':') +
                         row.at(QStringLiteral("verdict"));
            if (row.at(QStringLiteral("detail")) == QLatin1String("declared"))
                declared = &row;
            if (row.at(QStringLiteral("detail")) == QLatin1String("ended"))
                ended = &row;
        }
    }
    QCOMPARE(found, verdicts);
    QVERIFY(sleep && declared && ended);
    QCOMPARE(sleep->at(QStringLiteral("destination")), QString());
    QCOMPARE(sleep->at(QStringLiteral("duration_ms")), QString::number(SleepMs));
    const QDateTime sleepFound =
        QDateTime::fromString(sleep->at(QStringLiteral("outcome_time")), Qt::ISODateWithMs);
    const QDateTime sleepBegan =
        QDateTime::fromString(sleep->at(QStringLiteral("time")), Qt::ISODateWithMs);
    QVERIFY(sleepFound.isValid() && sleepBegan.isValid());
    QCOMPARE(sleepBegan.msecsTo(sleepFound), SleepMs);
    // The final verdict's length is the outage's as the log measures it:
    // from the declaring failure to the reply, the sleep included or not.
    const int64_t length = ended->at(QStringLiteral("elapsed_ms")).toLongLong() -
                           declared->at(QStringLiteral("elapsed_ms")).toLongLong();
    QCOMPARE(ended->at(QStringLiteral("duration_ms")), QString::number(length));

    // tarvelo-report, reading the record again, gives the same verdicts and
    // shows the outage apart from the real ones when the machine slept.
    const report::ReadResult read =
        report::ParseRecord(ReadAll(fixture.options.recordPath).toStdString());
    QVERIFY(read.IsRecord);
    QCOMPARE(read.Data.Damaged, uint64_t(0));
    QCOMPARE(Texts(report::ReplayVerdicts(read.Data)), Texts(report::RecordedVerdicts(read.Data)));
    const report::Figures figures = report::ComputeFigures(read.Data);
    QCOMPARE(figures.AsleepOutages.size(), size_t(asleep ? 1 : 0));
    QCOMPARE(figures.Outages.size(), size_t(asleep ? 0 : 1));

    // The display says the verdict when it is given and when it changes.
    const QStringList said =
        fixture.DisplayLines().filter(Destination + QStringLiteral(" unreachable: "));
    const QString asleepLine =
        Destination + QStringLiteral(" unreachable: this machine was asleep: the failures are "
                                     "not counted as an outage");
    QCOMPARE(said.size(), verdicts.size() - 1);
    QCOMPARE(said.contains(asleepLine), asleep);

    // The metrics: the sleep as time asleep; the outage as down time only
    // when the machine was awake.
    const QString labels = QStringLiteral("{destination=\"") + Destination + QStringLiteral("\"");
    QCOMPARE(fixture.Metric(QStringLiteral("tarvelo_asleep_seconds_total")),
             QString::number(SleepMs / 1000));
    QCOMPARE(
        fixture.Metric(QStringLiteral("tarvelo_down_seconds_total") + labels + QLatin1Char('}')),
        asleep ? QStringLiteral("0") : QString::number(double(length) / 1000));
    QCOMPARE(fixture.Metric(QStringLiteral("tarvelo_outages_total") + labels +
                            QStringLiteral(",verdict=\"asleep\"}")),
             asleep ? QStringLiteral("1") : QStringLiteral("0"));
}

QTEST_GUILESS_MAIN(TestDiagnosis)
#include "tst_diagnosis.moc"
