// The report of a scripted 10,000-ping record as a real browser draws it:
// headless Chromium takes a picture of the page, which must not be blank and
// must hold red marks under the chart's time axis at the places of the failed
// pings (and nowhere else along the axis), outage shading and the round-trip
// line. Exits with 77 (skipped) when Chromium is not installed.

#include "chart.h"
#include "page.h"
#include "scripted_record.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <set>
#include <unistd.h>

using namespace tarvelo;

namespace {

QString Chromium() {
    for (const char* name : {"chromium", "chromium-browser"}) {
        const QString path = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!path.isEmpty())
            return path;
    }
    return {};
}

bool IsRed(QRgb c) {
    return qRed(c) > 180 && qGreen(c) < 70 && qBlue(c) < 70;
}
bool IsShade(QRgb c) { // the outage band, #f4c2c2
    return qRed(c) > 225 && qGreen(c) > 170 && qGreen(c) < 215 && qBlue(c) > 170 && qBlue(c) < 215;
}
bool IsLine(QRgb c) { // the round-trip line, #1f5fbf
    return qBlue(c) > 150 && qRed(c) < 110 && qGreen(c) < 150;
}
bool IsGatewayLine(QRgb c) { // the router's thin line, #2e8b57
    return qGreen(c) > qRed(c) + 40 && qGreen(c) > qBlue(c) + 20;
}
bool IsHopLine(QRgb c) { // the provider's first hop's thin line, #d98200
    return qRed(c) > 180 && qGreen(c) > 100 && qGreen(c) < 180 && qBlue(c) < 90;
}
bool IsAsleep(QRgb c) { // sleep shading, #dcdcdc
    return qRed(c) == qGreen(c) && qGreen(c) == qBlue(c) && qRed(c) >= 212 && qRed(c) <= 228;
}

// The script: failed pings only where listed here.
test::RecordScript Script() {
    test::RecordScript s;
    s.Pings = 10000;
    s.IntervalMs = 1000;
    s.FailureRuns = {{1000, 1}, {2500, 30}, {4000, 1}, {5200, 1}, {6000, 2}, {7000, 5}, {8800, 1}};
    s.LoneFailureEvery = 0;
    return s;
}

// Headless Chromium's picture of the page, `width` by `height` CSS pixels
// (kept in the build folder as `name`); a null image when it made none.
QImage Shoot(const QTemporaryDir& dir, const QString& page, int width, int height,
             const QString& name) {
    // Chromium in a profile, cache and home of its own, on the page as a
    // file; nothing in the page asks for anything from outside. As root it
    // cannot start its sandbox.
    const QString png = dir.filePath(QStringLiteral("shot.png"));
    QFile::remove(png);
    QStringList args = {QStringLiteral("--headless"),
                        QStringLiteral("--disable-gpu"),
                        QStringLiteral("--no-first-run"),
                        QStringLiteral("--no-default-browser-check"),
                        QStringLiteral("--disable-background-networking"),
                        QStringLiteral("--disable-component-update"),
                        QStringLiteral("--disable-sync"),
                        QStringLiteral("--disable-extensions"),
                        QStringLiteral("--disable-dev-shm-usage"),
                        QStringLiteral("--hide-scrollbars"),
                        QStringLiteral("--force-device-scale-factor=1"),
                        QStringLiteral("--user-data-dir=") +
                            dir.filePath(QStringLiteral("profile")),
                        QStringLiteral("--screenshot=") + png,
                        QStringLiteral("--window-size=%1,%2").arg(width).arg(height)};
    if (::geteuid() == 0)
        args << QStringLiteral("--no-sandbox");
    args << QUrl::fromLocalFile(page).toString();
    QProcess browser;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), dir.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), dir.filePath(QStringLiteral("cache")));
    env.remove(QStringLiteral("ASAN_OPTIONS"));
    browser.setProcessEnvironment(env);
    browser.setProcessChannelMode(QProcess::MergedChannels);
    browser.start(Chromium(), args);
    // Chromium starts slowly on a busy machine.
    if (!browser.waitForFinished(240000)) {
        browser.kill();
        browser.waitForFinished();
        qWarning("Chromium did not finish within four minutes");
        return {};
    }
    const QByteArray said = browser.readAll();
    QImage image(png);
    if (image.isNull()) {
        qWarning("no picture: %s", said.constData());
        return {};
    }
    image = image.convertToFormat(QImage::Format_RGB32);
    // For a look at it: the build folder keeps the last picture.
    image.save(QStringLiteral(PICTURE_FOLDER "/") + name);
    return image;
}

} // namespace

class TestReportBrowser : public QObject {
    Q_OBJECT

private slots:
    void chartShowsTheFailures();
    void chartShowsTheProbesAndTheSleep();

private:
    QString Shot;
};

void TestReportBrowser::chartShowsTheFailures() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const test::RecordScript script = Script();
    const QString record = dir.filePath(QStringLiteral("record.csv"));
    const QString page = dir.filePath(QStringLiteral("report.html"));
    QVERIFY(test::WriteRecordFile(script, record.toStdString()));

    QProcess report;
    report.start(QStringLiteral(TARVELO_REPORT_EXECUTABLE),
                 {QStringLiteral("-o"), page, QStringLiteral("--title"),
                  QStringLiteral("Browser test"), record});
    QVERIFY(report.waitForFinished(60000));
    QCOMPARE(report.exitCode(), 0);

    const int width = 1280;
    QImage image = Shoot(dir, page, width, 900, QStringLiteral("report-browser.png"));
    QVERIFY(!image.isNull());
    QCOMPARE(image.width(), width);
    QVERIFY(image.height() >= 600);

    // Not blank: many colours, and more than a little that is not white.
    std::set<QRgb> colours;
    int ink = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = image.pixel(x, y);
            colours.insert(c);
            ink += qGray(c) < 200;
        }
    }
    QVERIFY2(colours.size() > 20, qPrintable(QString::number(colours.size())));
    QVERIFY2(ink > 5000, qPrintable(QString::number(ink)));

    // Where each failed ping belongs on the page, worked out from the plot's
    // place alone: the period runs from ping 0 to the last one.
    const int left = report::PageMarginPx + report::chart::PlotLeft;
    const int plotWidth = report::chart::PlotWidth;
    std::set<int> expected;
    for (std::uint64_t i = 0; i < script.Pings; ++i) {
        if (script.IsFailure(i))
            expected.insert(left + static_cast<int>(double(i) / (script.Pings - 1) * plotWidth));
    }
    auto nearExpected = [&](int x, int slack) {
        auto it = expected.lower_bound(x - slack);
        return it != expected.end() && *it <= x + slack;
    };

    // The strip of the failure marks: the rows with red at those places.
    QList<int> strip;
    for (int y = 0; y < image.height(); ++y) {
        int hits = 0;
        for (const int x : expected)
            hits += IsRed(image.pixel(x, y));
        if (hits == static_cast<int>(expected.size()))
            strip << y;
    }
    QVERIFY2(
        strip.size() >= 8 && strip.size() <= 12,
        qPrintable(QStringLiteral("rows with a red mark at every failure: %1").arg(strip.size())));
    QCOMPARE(strip.last() - strip.first() + 1, strip.size());

    // Along the strip: red near a failure, nowhere else.
    const int row = strip[strip.size() / 2];
    for (int x = left; x < left + plotWidth; ++x) {
        if (IsRed(image.pixel(x, row)))
            QVERIFY2(nearExpected(x, 2), qPrintable(QStringLiteral("red at x = %1").arg(x)));
    }
    for (const int x : expected) {
        bool found = false;
        for (int dx = -2; dx <= 2 && !found; ++dx)
            found = IsRed(image.pixel(x + dx, row));
        QVERIFY2(found, qPrintable(QStringLiteral("no red at x = %1").arg(x)));
    }

    // Above the strip, inside the plot: the outage shading over the long
    // run of failures (pings 2502 to 2530), the line elsewhere.
    const int plotTop = strip.first() - 2 - report::chart::PlotHeight;
    auto columnHas = [&](int x, bool (*test)(QRgb)) {
        for (int y = plotTop + 2; y < strip.first() - 3; ++y) {
            if (test(image.pixel(x, y)))
                return true;
        }
        return false;
    };
    const int outageX = left + static_cast<int>(2515.0 / (script.Pings - 1) * plotWidth);
    QVERIFY(columnHas(outageX, IsShade));
    int lineColumns = 0;
    for (int x = left + 5; x < left + plotWidth - 5; ++x)
        lineColumns += columnHas(x, IsLine);
    QVERIFY2(lineColumns > plotWidth * 9 / 10, qPrintable(QString::number(lineColumns)));
    QVERIFY(!columnHas(left + 100, IsShade));
}

// A record of a monitor that tells where outages were: the thin lines of the
// router and of the provider's first hop under the destination's, the sleep
// shaded grey (and the outage it caused not red), an outage at the provider
// red.
void TestReportBrowser::chartShowsTheProbesAndTheSleep() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    test::RecordScript script;
    script.Pings = 2000;
    script.IntervalMs = 1000;
    script.FailureRuns = {{500, 20}, {1300, 6}};
    script.RunVerdicts = {"provider", "asleep"};
    script.SleepMs = 600000;
    script.RttBaseUs = 14000;
    script.SpikeEvery = 0;
    const QString record = dir.filePath(QStringLiteral("record.csv"));
    const QString page = dir.filePath(QStringLiteral("report.html"));
    QVERIFY(test::WriteRecordFile(script, record.toStdString()));
    QProcess report;
    report.start(QStringLiteral(TARVELO_REPORT_EXECUTABLE), {QStringLiteral("-o"), page, record});
    QVERIFY(report.waitForFinished(60000));
    QCOMPARE(report.exitCode(), 0);
    const QImage image = Shoot(dir, page, 1280, 700, QStringLiteral("report-browser-where.png"));
    QVERIFY(!image.isNull());

    // Columns of the plot at the times of pings, and what a column holds.
    const int left = report::PageMarginPx + report::chart::PlotLeft;
    const double first = script.TimeOf(0), last = script.TimeOf(script.Pings - 1);
    auto xOf = [&](double t) {
        return left + static_cast<int>((t - first) / (last - first) * report::chart::PlotWidth);
    };
    auto count = [&](int x, bool (*test)(QRgb)) {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            n += test(image.pixel(x, y));
        return n;
    };
    int gateway = 0, hop = 0;
    for (int x = left + 5; x < left + report::chart::PlotWidth - 5; ++x) {
        gateway += count(x, IsGatewayLine) > 0;
        hop += count(x, IsHopLine) > 0;
    }
    // The lines run where the probes were answered: all but the sleep's
    // fifth of the plot (and, for the hop, the outage at the provider).
    QVERIFY2(gateway > report::chart::PlotWidth * 7 / 10, qPrintable(QString::number(gateway)));
    QVERIFY2(hop > report::chart::PlotWidth * 7 / 10, qPrintable(QString::number(hop)));

    const int sleepX = xOf(script.TimeOf(1300) - script.SleepMs / 2.0);
    QVERIFY2(count(sleepX, IsAsleep) > report::chart::PlotHeight * 8 / 10,
             qPrintable(QString::number(count(sleepX, IsAsleep))));
    QCOMPARE(count(sleepX, IsGatewayLine), 0);
    QCOMPARE(count(sleepX, IsShade), 0);
    // The outage after the sleep: grey, not red.
    const int asleepOutageX = xOf(script.TimeOf(1304));
    QVERIFY(count(asleepOutageX, IsAsleep) > report::chart::PlotHeight / 2);
    QCOMPARE(count(asleepOutageX, IsShade), 0);
    // The outage at the provider: red, the router's line through it, the
    // hop's broken.
    const int providerX = xOf(script.TimeOf(512));
    QVERIFY(count(providerX, IsShade) > report::chart::PlotHeight / 2);
    QVERIFY(count(providerX, IsGatewayLine) > 0);
    QCOMPARE(count(providerX, IsHopLine), 0);
    QVERIFY(count(providerX, IsAsleep) < report::chart::PlotHeight / 10); // grid lines alone
}

int main(int argc, char** argv) {
    if (Chromium().isEmpty()) {
        std::fprintf(stderr, "tst_report_browser: skipped: Chromium is not installed (Debian "
                             "package chromium)\n");
        return 77;
    }
    QCoreApplication app(argc, argv);
    TestReportBrowser test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_report_browser.moc"
