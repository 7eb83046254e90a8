// tarvelo-monitor's configuration file: what a good file gives, and each
// refusal with the place it names.

#include "headless/monitor_config.h"

#include <QTemporaryDir>
#include <QTest>

using namespace tarvelo;

// Feeds small YAML texts to the configuration parser and checks the settings that come out, or the
// exact refusal with the place it names. Most tests parse text held in memory; two go through
// LoadMonitorConfig and a file on disk. Qt Test runs a slot ending in _data first and then the
// slot of the same name once for each row of that table. The last two tests take parsed targets
// further, to compare them and to plan a reload, and rely on targets keeping the order of the
// file. No state is shared between the slots, so they can run in any order.
class TestMonitorConfig : public QObject {
    Q_OBJECT

private slots:
    void fullFile();
    void defaultsOnly();
    void refusals_data();
    void refusals();
    void unreadableFile();
    void shippedExample();
    void logFileNames_data();
    void logFileNames();
    void settingsCompare();
    void reloadPlan();
};

// Each target overrides a different part of the defaults, so one parse shows both the value given
// and the value inherited.
void TestMonitorConfig::fullFile() {
    // The label value "x, y" needs its quotes: inside braces a bare comma would end the value. The
    // remark after log_dir must not become part of the path.
    const QByteArray text = "defaults: {delay: 5, timeout: 3}\n"
                            "log_dir: /var/lib/tarvelo-monitor   # one log per destination\n"
                            "record: /var/lib/tarvelo-monitor/pings.csv\n"
                            "metrics: 127.0.0.1:9488\n"
                            "diagnose: true\n"
                            "targets:\n"
                            "  - destination: 192.168.1.1\n"
                            "    name: router\n"
                            "    delay: 1\n"
                            "    diagnose: false\n"
                            "  - destination: dns.example\n"
                            "    timeout: .5\n"
                            "    labels: {site: home, a_1: \"x, y\"}\n"
                            "  - destination: 198.51.100.7\n"
                            "    delay: $A\n";
    MonitorConfig config;
    QString error;
    // On failure the parser's own message is printed, which says more than a bare false.
    QVERIFY2(ParseMonitorConfig(text, QStringLiteral("monitor.yml"), config, error),
             qPrintable(error));
    QCOMPARE(config.logDir, QStringLiteral("/var/lib/tarvelo-monitor"));
    QCOMPARE(config.recordPath, QStringLiteral("/var/lib/tarvelo-monitor/pings.csv"));
    QCOMPARE(config.metricsAddress, QStringLiteral("127.0.0.1:9488"));
    // QCOMPARE leaves the function on a mismatch, so the indexing below never reads past the end
    // of a shorter list.
    QCOMPARE(config.targets.size(), size_t(3));

    const TargetConfig& router = config.targets[0];
    QCOMPARE(router.destination, QStringLiteral("192.168.1.1"));
    QCOMPARE(router.name, QStringLiteral("router"));
    // The target's own delay wins over the default: 1 second becomes 1000 ms, not 5000. Its
    // timeout is not given, so the default of 3 seconds stands as 3000 ms.
    QCOMPARE(router.intervalMs, 1000u);
    QCOMPARE(router.timeoutMs, 3000);
    QVERIFY(router.labels.empty());
    // Every target diagnosed but the one that says otherwise.
    QVERIFY(!router.diagnose);
    // Neither of these targets mentions diagnose, so both take the top-level true.
    QVERIFY(config.targets[1].diagnose && config.targets[2].diagnose);

    const TargetConfig& dns = config.targets[1];
    QCOMPARE(dns.intervalMs, 5000u);
    // A fraction without a leading zero is accepted: .5 seconds is 500 ms.
    QCOMPARE(dns.timeoutMs, 500);
    // The text is kept as it was typed, not rewritten from the number as 0.5 would be.
    QCOMPARE(dns.timeoutText, QStringLiteral(".5"));
    // Sorted by name.
    const std::vector<std::pair<QString, QString>> labels{
        {QStringLiteral("a_1"), QStringLiteral("x, y")},
        {QStringLiteral("site"), QStringLiteral("home")}};
    // The file gives site before a_1, so a list kept in file order would fail here.
    QCOMPARE(dns.labels, labels);

    // The window's hexadecimal delays are taken too.
    QCOMPARE(config.targets[2].intervalMs, 10000u);
}

// The zeros stand in defaults and the target gives neither value, so this covers both the
// inheritance and the replacement of 0: a delay of 0 ends as 5000 ms, a timeout of 0 as 3000 ms.
void TestMonitorConfig::defaultsOnly() {
    MonitorConfig config;
    QString error;
    QVERIFY2(ParseMonitorConfig("defaults: {delay: 0, timeout: 0}\n"
                                "targets: [{destination: 127.0.0.1}]\n",
                                QStringLiteral("m.yml"), config, error),
             qPrintable(error));
    // 0 means the default, and then reads as the default.
    QCOMPARE(config.targets.at(0).intervalMs, 5000u);
    // The text is replaced along with the number; a leftover "0" would disagree with the 5000 ms
    // actually used.
    QCOMPARE(config.targets.at(0).delayText, QStringLiteral("5"));
    QCOMPARE(config.targets.at(0).timeoutMs, 3000);
    QCOMPARE(config.targets.at(0).timeoutText, QStringLiteral("3"));
    // The optional top-level settings stay empty when the file leaves them out; no path or address
    // is filled in.
    QVERIFY(config.logDir.isEmpty());
    QVERIFY(config.recordPath.isEmpty());
    QVERIFY(config.metricsAddress.isEmpty());
}

// Places read file:line:column, counted from 1, and point at the offending key or value. In "
// delay: 1000" the value starts after four blanks, "delay:" and one more blank, so its column is
// 12. Changing the indentation or order of a text means counting its place again.
void TestMonitorConfig::refusals_data() {
    // The text column is a QByteArray, so each row wraps its input explicitly: a bare literal
    // would be stored as a QString and no longer match the column. The bare literals after it suit
    // the QString column.
    QTest::addColumn<QByteArray>("text");
    // The whole line of the refusal, from the place on.
    QTest::addColumn<QString>("error");

    const QByteArray head = "targets:\n  - destination: 127.0.0.1\n";
    // An empty file has no position to point at, so the refusal carries the file name alone.
    QTest::newRow("empty file") << QByteArray() << "m.yml: the file is empty";
    QTest::newRow("not a mapping")
        << QByteArray("- a\n- b\n") << "m.yml:1:1: the file must be a mapping (key: value)";
    QTest::newRow("syntax") << QByteArray("targets: [\n")
                            << "m.yml:2:1: end of sequence flow not found";
    QTest::newRow("unknown top key")
        << QByteArray("target:\n  - destination: 127.0.0.1\n")
        << "m.yml:1:1: unknown key 'target' (known: defaults, log_dir, record, metrics, "
           "diagnose, targets)";
    QTest::newRow("key given twice")
        << QByteArray(head + "log_dir: /a\nlog_dir: /b\n") << "m.yml:4:1: 'log_dir' given twice";
    QTest::newRow("unknown target key")
        << QByteArray("targets:\n  - destination: 127.0.0.1\n    dealy: 1\n")
        << "m.yml:3:5: unknown key 'dealy' in a target (known: destination, name, delay, "
           "timeout, labels, diagnose)";
    // With no targets key to point at, the place is the start of the whole mapping; the next row
    // has the key, so there it is the empty list at column 10.
    QTest::newRow("no targets") << QByteArray("log_dir: /a\n")
                                << "m.yml:1:1: no targets: give at least one destination";
    QTest::newRow("empty targets")
        << QByteArray("targets: []\n") << "m.yml:1:10: no targets: give at least one destination";
    QTest::newRow("targets not a list")
        << QByteArray("targets: {destination: 127.0.0.1}\n")
        << "m.yml:1:10: 'targets' must be a list ('- destination: ...')";
    QTest::newRow("target without destination") << QByteArray("targets:\n  - name: router\n")
                                                << "m.yml:2:5: a target needs a 'destination'";
    QTest::newRow("destination a list") << QByteArray("targets:\n  - destination: [a, b]\n")
                                        << "m.yml:2:18: 'destination' must be a single value";
    QTest::newRow("destination with a blank")
        << QByteArray("targets:\n  - destination: host name\n")
        << "m.yml:2:18: the destination must be a host name or an address";
    QTest::newRow("duplicate destination")
        << QByteArray(head + "  - destination: 192.0.2.1\n  - destination: 127.0.0.1\n")
        << "m.yml:4:18: the destination 127.0.0.1 is already watched (line 2)";
    // Host names are compared without regard to case. The message repeats the later spelling and
    // gives the line of the earlier one.
    QTest::newRow("duplicate name, other case")
        << QByteArray("targets:\n  - destination: Router.lan\n  - destination: router.LAN\n")
        << "m.yml:3:18: the destination router.LAN is already watched (line 2)";
    // These destinations differ, but % and : both turn into _ in a file name, so both would write
    // to fe80__1_eth0.log. The clash is refused even though this file sets no log_dir.
    QTest::newRow("same log file")
        << QByteArray("targets:\n  - destination: fe80::1%eth0\n  - destination: fe80::1_eth0\n")
        << "m.yml:3:18: the destination fe80::1_eth0 would share its log fe80__1_eth0.log "
           "with the one on line 2";
    QTest::newRow("duplicate name")
        << QByteArray("targets:\n  - destination: 192.0.2.1\n    name: a\n"
                      "  - destination: 192.0.2.2\n    name: a\n")
        << "m.yml:5:11: the name 'a' is already given (line 3)";
    // The allowed range ends at 999, so 1000 is the first value above it.
    QTest::newRow("delay out of range")
        << QByteArray("targets:\n  - destination: 127.0.0.1\n    delay: 1000\n")
        << "m.yml:3:12: delay: '1000' is out of range for Ping Delay: enter whole seconds from "
           "0 to 999";
    QTest::newRow("delay with a fraction")
        << QByteArray("targets:\n  - destination: 127.0.0.1\n    delay: 1.5\n")
        << "m.yml:3:12: delay: '1.5' is not a valid integer value";
    QTest::newRow("timeout not a number")
        << QByteArray("defaults:\n  timeout: soon\n" + head)
        << "m.yml:2:12: timeout: 'soon' is not a valid floating point value";
    // A lone point gets a message of its own, different from the one for a word such as soon.
    QTest::newRow("timeout lone separator")
        << QByteArray("defaults:\n  timeout: '.'\n" + head)
        << "m.yml:2:12: timeout: '.' is not a number of seconds";
    QTest::newRow("defaults not a mapping")
        << QByteArray("defaults: 5\n" + head)
        << "m.yml:1:11: 'defaults' must be a mapping (key: value)";
    QTest::newRow("unknown default")
        << QByteArray("defaults: {delay: 1, record: x}\n" + head)
        << "m.yml:1:22: unknown key 'record' in 'defaults' (known: delay, timeout)";
    QTest::newRow("bad label name")
        << QByteArray("targets:\n  - destination: 127.0.0.1\n    labels: {1site: home}\n")
        << "m.yml:3:14: '1site' is not a Prometheus label name ([a-zA-Z_][a-zA-Z0-9_]*, not "
           "starting with __)";
    QTest::newRow("label name with a dash")
        << QByteArray("targets:\n  - destination: 127.0.0.1\n    labels: {my-site: home}\n")
        << "m.yml:3:14: 'my-site' is not a Prometheus label name ([a-zA-Z_][a-zA-Z0-9_]*, "
           "not starting with __)";
    QTest::newRow("reserved label prefix")
        << QByteArray("targets:\n  - destination: 127.0.0.1\n    labels: {__name__: x}\n")
        << "m.yml:3:14: '__name__' is not a Prometheus label name ([a-zA-Z_][a-zA-Z0-9_]*, "
           "not starting with __)";
    // The name is well formed, so it passes the pattern of the rows above and is refused by a
    // separate rule about reserved names.
    QTest::newRow("label the monitor sets")
        << QByteArray("targets:\n  - destination: 127.0.0.1\n    labels: {destination: x}\n")
        << "m.yml:3:14: the label 'destination' is set by the monitor or by Prometheus";
    QTest::newRow("label value a list")
        << QByteArray("targets:\n  - destination: 127.0.0.1\n    labels: {site: [a]}\n")
        << "m.yml:3:20: 'site' must be a single value";
    QTest::newRow("metrics host name")
        << QByteArray(head + "metrics: localhost:9488\n")
        << "m.yml:3:10: metrics: \"localhost\" is not a dotted IPv4 address (or an IPv6 "
           "address in brackets)";
    QTest::newRow("empty record") << QByteArray(head + "record: ''\n")
                                  << "m.yml:3:9: 'record' may not be empty";
    QTest::newRow("record a mapping")
        << QByteArray(head + "record: {a: b}\n") << "m.yml:3:9: 'record' must be a single value";
    // A plain yes is not taken as a flag, although some YAML readers treat it as true.
    QTest::newRow("diagnose not a flag")
        << QByteArray("targets:\n  - destination: 127.0.0.1\n    diagnose: yes\n")
        << "m.yml:3:15: 'diagnose' must be true or false";
    // The doubled backslash leaves \t for the YAML reader, which turns it into a tab inside the
    // double quotes. The check therefore has to look at the decoded value, not at the raw text.
    QTest::newRow("control character")
        << QByteArray("targets:\n  - destination: \"a\\tb\"\n")
        << "m.yml:2:18: 'destination' may not hold control characters";
}

void TestMonitorConfig::refusals() {
    QFETCH(QByteArray, text);
    QFETCH(QString, error);
    MonitorConfig config;
    // A mark set beforehand shows whether a refused parse wrote anything. The row with log_dir
    // given twice matters most here, as its first log_dir is good and could have been stored
    // before the second was refused.
    config.logDir = QStringLiteral("unchanged");
    QString why;
    QVERIFY(!ParseMonitorConfig(text, QStringLiteral("m.yml"), config, why));
    // The whole message is compared, so a change of wording in the parser needs the same change in
    // the table.
    QCOMPARE(why, error);
    // A refused file changes nothing.
    QCOMPARE(config.logDir, QStringLiteral("unchanged"));
    QVERIFY(config.targets.empty());
}

// Covers two ways for loading to fail: a file that does not exist, and one that can be read but
// holds a bad value.
void TestMonitorConfig::unreadableFile() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("missing.yml"));
    MonitorConfig config;
    QString error;
    QVERIFY(!LoadMonitorConfig(path, config, error));
    // Only the path and the colon are checked; the reason after them is left open.
    QVERIFY2(error.startsWith(path + QStringLiteral(": ")), qPrintable(error));

    QFile file(dir.filePath(QStringLiteral("m.yml")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("targets: [{destination: 127.0.0.1, delay: x}]\n");
    // Closing writes out what QFile still buffers; without it the load could find an empty file
    // and give another refusal.
    file.close();
    QVERIFY(!LoadMonitorConfig(file.fileName(), config, error));
    QCOMPARE(error,
             file.fileName() + QStringLiteral(":1:43: delay: 'x' is not a valid integer value"));
}

// Keeps the example in step with the parser: a key renamed or a rule tightened there fails here
// until the example follows. Editing the example's targets means changing the count and the values
// below too.
void TestMonitorConfig::shippedExample() {
    MonitorConfig config;
    QString error;
    // EXAMPLE_CONFIG has to expand to a string literal, because QStringLiteral takes nothing else.
    QVERIFY2(LoadMonitorConfig(QStringLiteral(EXAMPLE_CONFIG), config, error), qPrintable(error));
    QCOMPARE(config.targets.size(), size_t(3));
    QCOMPARE(config.targets[0].name, QStringLiteral("router"));
    QCOMPARE(config.targets[2].destination, QStringLiteral("2001:db8::53"));
}

// ASCII letters, digits, dashes and inner dots stay, as does the case of letters; the other
// characters in these rows each become one underscore, and .log is added at the end.
void TestMonitorConfig::logFileNames_data() {
    QTest::addColumn<QString>("destination");
    QTest::addColumn<QString>("file");
    QTest::newRow("address") << "192.168.1.1"
                             << "192.168.1.1.log";
    QTest::newRow("name") << "dns.Example-1.net"
                          << "dns.Example-1.net.log";
    QTest::newRow("IPv6 with a zone") << "fe80::1%eth0"
                                      << "fe80__1_eth0.log";
    // A slash must not survive, or the log could land outside its directory. Traced: the first dot
    // becomes _, the second stays, each slash becomes _, and the dots further in stay, which gives
    // _._.._etc_passwd.log.
    QTest::newRow("slash") << "../../etc/passwd"
                           << "_._.._etc_passwd.log";
    // A dot at the start is replaced, so the log does not become a hidden file.
    QTest::newRow("leading dot") << ".hidden"
                                 << "_hidden.log";
    QTest::newRow("control character") << "a\nb"
                                       << "a_b.log";
    // The accented letter is one character but two bytes in UTF-8; the single underscore shows
    // that characters are replaced, not bytes.
    QTest::newRow("not ASCII") << QString::fromUtf8("r\u00e9seau") << "r_seau.log";
}

void TestMonitorConfig::logFileNames() {
    QFETCH(QString, destination);
    QFETCH(QString, file);
    QCOMPARE(LogFileNameFor(destination), file);
}

void TestMonitorConfig::settingsCompare() {
    MonitorConfig before;
    MonitorConfig after;
    QString error;
    QVERIFY(ParseMonitorConfig("targets:\n"
                               "  - {destination: 192.0.2.1, delay: 1}\n"
                               "  - {destination: 192.0.2.2, labels: {site: a}}\n",
                               QStringLiteral("a"), before, error));
    // The same two targets in reverse order, with the keys of one swapped and the default delay of
    // 5 spelled out. None of this is a change of settings, so the comparison must ignore where a
    // target stands in its file.
    QVERIFY(ParseMonitorConfig("defaults: {delay: 5}\n"
                               "targets:\n"
                               "  - {destination: 192.0.2.2, labels: {site: b}}\n"
                               "  - {delay: 1, destination: 192.0.2.1}\n",
                               QStringLiteral("b"), after, error));
    // Written another way, same settings.
    QCOMPARE(before.targets[0], after.targets[1]);
    // A label that changed is a change.
    QVERIFY(before.targets[1] != after.targets[0]);
}

// One target for each possible fate, and the survivors in a new order, so matching by position
// would give a wrong plan.
void TestMonitorConfig::reloadPlan() {
    MonitorConfig before;
    MonitorConfig now;
    QString error;
    QVERIFY(ParseMonitorConfig("targets:\n"
                               "  - {destination: 192.0.2.1}\n"             // kept
                               "  - {destination: 192.0.2.2}\n"             // removed
                               "  - {destination: Router.lan, delay: 1}\n", // changed
                               QStringLiteral("a"), before, error));
    QVERIFY(ParseMonitorConfig("targets:\n"
                               "  - {destination: 198.51.100.1}\n" // added
                               "  - {destination: router.lan, delay: 2}\n"
                               "  - {destination: 192.0.2.1}\n",
                               QStringLiteral("b"), now, error));
    // The plan holds indexes, not targets: stop counts in the old list, start in the new one, and
    // restart and keep pair an old index with a new one. They mean nothing once either list has
    // changed.
    const ReloadPlan plan = PlanReload(before.targets, now.targets);
    QCOMPARE(plan.stop, std::vector<size_t>{1});
    QCOMPARE(plan.start, std::vector<size_t>{0});
    // Router.lan at old index 2 and router.lan at new index 1 count as one destination despite the
    // case, so the changed delay gives a restart rather than a stop and a start. The pair list has
    // a name because the commas in its type would split the macro's arguments.
    const std::vector<std::pair<size_t, size_t>> restart{{2, 1}};
    QCOMPARE(plan.restart, restart);
    const std::vector<std::pair<size_t, size_t>> keep{{0, 2}};
    QCOMPARE(plan.keep, keep);

    // The same file again changes nothing.
    const ReloadPlan same = PlanReload(now.targets, now.targets);
    QVERIFY(same.stop.empty() && same.start.empty() && same.restart.empty());
    // All three targets must turn up in keep; the empty lists above would also fit a plan that had
    // lost them.
    QCOMPARE(same.keep.size(), size_t(3));
}

// Supplies main with a QCoreApplication, so the tests run without a display.
QTEST_GUILESS_MAIN(TestMonitorConfig)
#include "tst_monitor_config.moc"
