// The tarvelo-report program as a user runs it: exit status, messages on
// standard error, where the page goes, what it refuses to write through,
// that a failed write leaves the old page, and that a record cut short while
// it is read ends the report in order.

#include "isolation.h"
#include "namespaces.h"
#include "tests/common/files.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

using tarvelo::test::ReadAll;

namespace {

// One reply and one time-out, so a page made from it counts two attempts. Every line has its line
// end: a case that appends a cut line to it relies on that line starting on its own.
const QByteArray Good = "time,sequence,destination,address,status,status_text,rtt_us\n"
                        "2026-12-13T00:00:00.000Z,0,127.0.0.1,127.0.0.1,0,Success,87\n"
                        "2026-12-13T00:00:01.000Z,1,127.0.0.1,127.0.0.1,11010,Request timed out,\n";

// The pings of `count` destinations (127.0.0.1 on), watched together: two
// ticks of all of them.
QByteArray WatchedTogether(int count) {
    // A single header for all destinations; they are told apart by the destination column alone.
    QByteArray text = "time,sequence,destination,address,status,status_text,rtt_us\n";
    // The tick is the outer loop, so the destinations interleave: for a count of 2 the lines are
    // .1 and .2 with sequence 0, then .1 and .2 with sequence 1. With the loops swapped they would
    // read as one test after another. The tick is also the last digit of the seconds, so it must
    // stay below 10.
    for (int tick = 0; tick < 2; ++tick)
        for (int i = 1; i <= count; ++i)
            text += "2026-12-13T00:00:0" + QByteArray::number(tick) + ".000Z," +
                    QByteArray::number(tick) + ",127.0.0." + QByteArray::number(i) + ",127.0.0." +
                    QByteArray::number(i) + ",0,Success,87\n";
    return text;
}

// What one run left behind. Status stays -1 for a run that did not start, timed out or crashed, a
// value no case here expects, so such a run fails the comparison of the exit status.
struct Run {
    int Status = -1;
    QByteArray Out;
    QString Err;
};

// Runs the program to its end with `folder` as its working directory, so that bare names such as
// "in.csv" in the arguments and in the expected messages mean files there. It blocks for up to 60
// seconds.
Run Report(const QStringList& args, const QString& folder) {
    QProcess p;
    p.setWorkingDirectory(folder);
    p.start(QStringLiteral(TARVELO_REPORT_EXECUTABLE), args);
    Run run;
    // False for a program that could not be started as well as for one that hangs; both return the
    // untouched Run, with Status -1 and no output.
    if (!p.waitForFinished(60000)) {
        // The killed child is waited for before `p` goes out of scope, as a QProcess destroyed
        // while its program still runs complains about it.
        p.kill();
        p.waitForFinished();
        return run;
    }
    // The exit code means something only after a normal exit. A crash is turned into -1 so that it
    // cannot pass for an exit status of 0, 1 or 2.
    run.Status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    run.Out = p.readAllStandardOutput();
    run.Err = QString::fromLocal8Bit(p.readAllStandardError());
    return run;
}

// Creates the file or replaces what it held, since WriteOnly alone truncates. False when it cannot
// be opened or takes fewer bytes than given.
bool Write(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

} // namespace

// The test functions share one temporary folder and run in the order declared, so files of earlier
// ones are still there. They keep apart by using different file names, or by removing or rewriting
// a file before they look at it.
class TestReportCli : public QObject {
    Q_OBJECT

private slots:
    void init();
    void exitStatus_data();
    void exitStatus();
    void replacesAnExistingReport();
    void doesNotWriteThroughASymbolicLink();
    void writeFailureLeavesTheOldReport_data();
    void writeFailureLeavesTheOldReport();
    void writeFailuresAreReported();
    void readsFromAPipe();
    void recordCutShortWhileRead_data();
    void recordCutShortWhileRead();

private:
    // Lives as long as the test object and is removed with all it holds, so whatever is mounted
    // inside it must be unmounted before then.
    QTemporaryDir Dir;
};

// Qt Test calls this before every test function and every data row. good.csv is thus written
// afresh each time, and a failure here keeps the test itself from running.
void TestReportCli::init() {
    QVERIFY(Dir.isValid());
    QVERIFY(Write(Dir.filePath(QStringLiteral("good.csv")), Good));
}

void TestReportCli::exitStatus_data() {
    // The record file (written as "in.csv" unless empty), the arguments,
    // the exit status, a pattern for standard error (empty: nothing) and
    // whether the page is on standard output or in "out.html". The record
    // is never changed.
    QTest::addColumn<QByteArray>("record");
    // Passed on as they stand, without a shell, so an empty value or a lone "." reaches the
    // program unchanged.
    QTest::addColumn<QStringList>("args");
    // In these rows 2 stands for a wrong command line or a record that cannot be used as asked,
    // and 1 for a file that cannot be read or written.
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("page");

    // As an error it asks for a silent standard error; as a page it asks that there be neither
    // output nor an out.html.
    const QString none;
    QTest::newRow("report to a file")
        << Good << QStringList{"-o", "out.html", "in.csv"} << 0 << none << "out.html";
    QTest::newRow("long option with =")
        << Good << QStringList{"--output=out.html", "in.csv"} << 0 << none << "out.html";
    QTest::newRow("no -o: standard output")
        << Good << QStringList{"in.csv"} << 0 << none << "stdout";
    QTest::newRow("-o -: standard output")
        << Good << QStringList{"-o", "-", "--title", "T", "in.csv"} << 0 << none << "stdout";
    // The appended text has no line end and stops inside the status text. The report leaves that
    // line out, exits with 0 and says nothing on standard error.
    QTest::newRow("damaged lines are no error")
        << Good + "2026-12-13T00:00:02.000Z,2,127.0.0.1,127.0.0.1,0,Succ" << QStringList{"in.csv"}
        << 0 << none << "stdout";
    QTest::newRow("a log is not a record")
        << QByteArray("**************  Test Start time: 13/12/2026\r\n") << QStringList{"in.csv"}
        << 2
        << "^tarvelo-report: in.csv: line 1: not a per-ping record: the first line is not its "
           "header \\(time,sequence,destination,address,status,status_text,rtt_us\\); it lacks "
           "time, sequence, destination, address, status, status_text, rtt_us\\n$"
        << none;
    // QByteArray("") is empty but not null, so exitStatus() does write an in.csv of no bytes. The
    // null QByteArray() of the rows below writes no file at all.
    QTest::newRow("an empty file is not a record")
        << QByteArray("") << QStringList{"-o", "out.html", "in.csv"} << 2
        << "^tarvelo-report: in.csv: line 1: the file is empty, where a per-ping record starts "
           "with its header line\\n$"
        << none;
    QTest::newRow("no such record")
        << QByteArray() << QStringList{"-o", "out.html", "missing.csv"} << 1
        << "^tarvelo-report: missing.csv: cannot read: .+\\n$" << none;
    // The program runs in the temporary folder, so "." names that folder.
    QTest::newRow("a folder as the record")
        << QByteArray() << QStringList{"."} << 1
        << "^tarvelo-report: \\.: cannot read: is a folder\\n$" << none;
    // The pattern has no closing $, so only the start of the message is held fast and the rest of
    // the usage text may change.
    QTest::newRow("no record named") << QByteArray() << QStringList{} << 2
                                     << "^tarvelo-report: no record named\\nUsage: " << none;
    QTest::newRow("two records") << Good << QStringList{"in.csv", "good.csv"} << 2
                                 << "^tarvelo-report: one record at a time\\n"
                                 << none;
    QTest::newRow("unknown option") << Good << QStringList{"--colour", "in.csv"} << 2
                                    << "^tarvelo-report: Unknown option 'colour'.\\nTry " << none;
    // The option comes last here. Placed before in.csv it would take that name as its value, and
    // the case would become one of no record named.
    QTest::newRow("-o without a file") << Good << QStringList{"in.csv", "-o"} << 2
                                       << "^tarvelo-report: Missing value after '-o'." << none;
    QTest::newRow("output folder missing")
        << Good << QStringList{"-o", "no/such/folder/out.html", "in.csv"} << 1
        << "^tarvelo-report: no/such/folder/out.html: cannot write the report: No such file or "
           "directory\\n$"
        << none;
    // The two names differ as text but mean one file, so comparing the arguments alone would not
    // notice. "record" is neither of the page names exitStatus() knows: it takes the branch for no
    // page, and the closing check shows the record unharmed.
    QTest::newRow("output is the record")
        << Good << QStringList{"-o", "./in.csv", "in.csv"} << 2
        << "^tarvelo-report: \\./in\\.csv: the report would replace the record itself; name "
           "another file for it\\n$"
        << "record";
    QTest::newRow("destinations watched together")
        << WatchedTogether(2) << QStringList{"in.csv"} << 2
        << "^tarvelo-report: in.csv: the record holds 2 destinations watched together, their "
           "pings interleaved: 127.0.0.1, 127.0.0.2; name one with --destination\\n$"
        << none;
    // Ten names are written out and 13 - 10 = 3 are only counted. The .* in the pattern stands for
    // the third to the ninth.
    QTest::newRow("many watched together: the first ten named")
        << WatchedTogether(13) << QStringList{"in.csv"} << 2
        << "^tarvelo-report: in.csv: the record holds 13 destinations watched together, their "
           "pings interleaved: 127.0.0.1, 127.0.0.2, .*, 127.0.0.10 and 3 more; name one with "
           "--destination\\n$"
        << none;
    QTest::newRow("-d names one watched together")
        << WatchedTogether(2) << QStringList{"-d", "127.0.0.2", "in.csv"} << 0 << none << "stdout";
    QTest::newRow("--destination= of a record of one")
        << Good << QStringList{"--destination=127.0.0.1", "-o", "out.html", "in.csv"} << 0 << none
        << "out.html";
    // The message lists what the record does hold, and out.html must not be created for a report
    // that is refused.
    QTest::newRow("a destination the record lacks")
        << WatchedTogether(2) << QStringList{"-d", "127.0.0.9", "-o", "out.html", "in.csv"} << 2
        << "^tarvelo-report: in.csv: the record has no line of the destination 127.0.0.9 \\(it "
           "holds 127.0.0.1, 127.0.0.2\\)\\n$"
        << none;
    // An empty name is refused instead of being taken as no choice, which would give a report
    // without saying that the option had no effect.
    QTest::newRow("an empty destination")
        << Good << QStringList{"--destination=", "in.csv"} << 2
        << "^tarvelo-report: --destination needs the name of a destination\\n$" << none;
    QTest::newRow("output is a folder")
        << Good << QStringList{"-o", ".", "in.csv"} << 1
        << "^tarvelo-report: \\.: cannot write the report: " << none;
}

// Runs one row and then checks in turn the exit status, the message, the place of the page and
// that the record is unchanged.
void TestReportCli::exitStatus() {
    QFETCH(QByteArray, record);
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, error);
    QFETCH(QString, page);

    // An earlier row may have left its page here; without this the checks below would take that
    // page for the one of this run.
    QFile::remove(Dir.filePath(QStringLiteral("out.html")));
    // A null record means the row does without in.csv; an empty one is still written, as a file of
    // no bytes.
    if (!record.isNull())
        QVERIFY(Write(Dir.filePath(QStringLiteral("in.csv")), record));
    const Run run = Report(args, Dir.path());
    QCOMPARE(run.Status, status);
    // Without a pattern standard error must be empty to the byte, so a stray warning fails the row
    // too.
    if (error.isEmpty())
        QCOMPARE(run.Err, QString());
    else
        QVERIFY2(QRegularExpression(error).match(run.Err).hasMatch(), qPrintable(run.Err));

    // Read for every row, also where no page is expected: the result is then empty, which the
    // branch for standard output checks.
    const QByteArray written = ReadAll(Dir.filePath(QStringLiteral("out.html")));
    if (page == QLatin1String("stdout")) {
        QVERIFY(run.Out.startsWith("<!DOCTYPE html>"));
        QVERIFY(run.Out.endsWith("</html>\n"));
        QVERIFY(written.isEmpty());
    } else if (page == QLatin1String("out.html")) {
        QVERIFY(written.startsWith("<!DOCTYPE html>"));
        QVERIFY(written.endsWith("</html>\n"));
        QVERIFY(run.Out.isEmpty());
    } else {
        QVERIFY(run.Out.isEmpty());
        // Stricter than finding no bytes in it: an empty out.html left by a refused run would fail
        // here.
        QVERIFY(!QFile::exists(Dir.filePath(QStringLiteral("out.html"))));
    }
    // Compared byte for byte, which matters most where the output named was the record itself.
    if (!record.isNull())
        QCOMPARE(ReadAll(Dir.filePath(QStringLiteral("in.csv"))), record);
}

void TestReportCli::replacesAnExistingReport() {
    const QString out = Dir.filePath(QStringLiteral("old.html"));
    // 1 << 20 is 1048576 bytes, far more than the page needs. Written over the start without
    // dropping the rest, the page would be followed by x's, which the checks of its end and of
    // "xxxx" would find.
    QVERIFY(Write(out, QByteArray(1 << 20, 'x')));
    const Run run = Report({QStringLiteral("-o"), out, QStringLiteral("good.csv")}, Dir.path());
    QCOMPARE(run.Status, 0);
    const QByteArray page = ReadAll(out);
    QVERIFY(page.startsWith("<!DOCTYPE html>"));
    QVERIFY(page.endsWith("</html>\n"));
    QVERIFY(!page.contains("xxxx"));

    // --version and --help go to standard output.
    const Run version = Report({QStringLiteral("--version")}, Dir.path());
    QCOMPARE(version.Status, 0);
    // The version text is a string literal set by the build; the compiler joins it with its
    // neighbours, so the whole output is compared, line end included.
    QCOMPARE(version.Out, QByteArray("tarvelo-report " TARVELO_VERSION_TEXT "\n"));
    const Run help = Report({QStringLiteral("--help")}, Dir.path());
    QCOMPARE(help.Status, 0);
    QVERIFY(help.Out.contains("--title <text>"));
    QVERIFY(help.Out.contains("-o, --output <file>"));
}

// Two links are tried, one to a file that exists and one to a name that does not, as opening a
// file for writing would overwrite the first target and create the second.
void TestReportCli::doesNotWriteThroughASymbolicLink() {
    // A link planted where the report is to go, pointing at another file:
    // the report is not written, and the other file is left as it was.
    const QString victim = Dir.filePath(QStringLiteral("victim.txt"));
    QVERIFY(Write(victim, "keep me\n"));
    const QString link = Dir.filePath(QStringLiteral("report.html"));
    // The first argument is what the link points to, the second the link itself.
    QVERIFY(QFile::link(victim, link));
    const Run run = Report({QStringLiteral("-o"), link, QStringLiteral("good.csv")}, Dir.path());
    QCOMPARE(run.Status, 1);
    QVERIFY2(run.Err.contains(QLatin1String("cannot write the report: it is a symbolic link, which "
                                            "is not followed")),
             qPrintable(run.Err));
    QCOMPARE(ReadAll(victim), QByteArray("keep me\n"));

    // A dangling link is not followed to create its target either.
    const QString dangling = Dir.filePath(QStringLiteral("dangling.html"));
    QVERIFY(QFile::link(Dir.filePath(QStringLiteral("created.html")), dangling));
    QCOMPARE(
        Report({QStringLiteral("-o"), dangling, QStringLiteral("good.csv")}, Dir.path()).Status, 1);
    // The exit status alone would not tell whether the target was created before the refusal.
    QVERIFY(!QFile::exists(Dir.filePath(QStringLiteral("created.html"))));
}

void TestReportCli::writeFailureLeavesTheOldReport_data() {
    // Names the way in which the write is made to fail; the test compares it as text, so a new way
    // needs its own branch there.
    QTest::addColumn<QString>("how");
    // The file may grow to 4 KiB only (and the signal for passing that is
    // ignored, so the write fails with EFBIG).
    QTest::newRow("file size limit") << "limit";
    // A disk of 4 KiB, which the old page fills (ENOSPC).
    QTest::newRow("full disk") << "full";
}

// The report, some 7 KiB, cannot be written whole: the old page stays as it
// was, and nothing else is left behind.
void TestReportCli::writeFailureLeavesTheOldReport() {
    QFETCH(QString, how);
    // A folder of its own, so that the listing at the end shows just what this test and the
    // program put there. Both rows use it; the tmpfs of the second covers the file left by the
    // first.
    QDir folder(Dir.filePath(QStringLiteral("out")));
    QVERIFY(folder.mkpath(QStringLiteral(".")));
    if (how == QLatin1String("full")) {
        TARVELO_SKIP_UNLESS_ISOLATED();
        std::string why;
        QVERIFY2(tarvelo::test::MountTmpfs(folder.path().toStdString(), 4096, why), why.c_str());
    }
    // Declared before the guard, which refers to it: locals are destroyed in reverse order, so the
    // name is still there when the guard unmounts.
    const QByteArray mountPoint = QFile::encodeName(folder.path());
    // A failing check returns from the function at once, so the unmounting is left to a guard that
    // runs on every way out. It is set up only after the mount has succeeded.
    const auto unmount = qScopeGuard([&] {
        if (how == QLatin1String("full"))
            ::umount(mountPoint.constData());
    });
    const QString out = folder.filePath(QStringLiteral("report.html"));
    // Only 14 bytes, yet on a tmpfs with pages of 4 KiB they take up the one page there is.
    QVERIFY(Write(out, "an old report\n"));
    QProcess p;
    p.setWorkingDirectory(Dir.path());
    // Runs in the child between fork and exec, so the limit does not touch the test itself. The
    // ignored signal and the limit both outlast the exec. It must be set before start().
    if (how == QLatin1String("limit"))
        p.setChildProcessModifier([] {
            // By default this signal ends the process, which would show as a crash; ignored, the
            // write returns EFBIG and the program can report it.
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{4096, 4096};
            setrlimit(RLIMIT_FSIZE, &limit);
        });
    p.start(QStringLiteral(TARVELO_REPORT_EXECUTABLE),
            {QStringLiteral("-o"), out, QStringLiteral("good.csv")});
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 1);
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    // Both texts go into one call of arg(), which fills the two places at once, so a % in the path
    // is not taken for a place.
    QVERIFY2(err.startsWith(QStringLiteral("tarvelo-report: %1: cannot write the report: %2")
                                .arg(out, how == QLatin1String("full")
                                              ? QString::fromLocal8Bit(std::strerror(ENOSPC))
                                              : QString::fromLocal8Bit(std::strerror(EFBIG)))),
             qPrintable(err));
    QCOMPARE(ReadAll(out), QByteArray("an old report\n"));
    // Hidden files are listed as well, since a temporary file left by the failed write could have
    // a name starting with a dot.
    QCOMPARE(folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{"report.html"});
}

// Opening /dev/full succeeds and writing to it fails with ENOSPC, so these are failures met while
// writing, first for a named file and then for standard output.
void TestReportCli::writeFailuresAreReported() {
    // A device that takes no bytes.
    if (!QFile::exists(QStringLiteral("/dev/full")))
        QSKIP("no /dev/full here");
    const Run run =
        Report({QStringLiteral("-o"), QStringLiteral("/dev/full"), QStringLiteral("good.csv")},
               Dir.path());
    QCOMPARE(run.Status, 1);
    QVERIFY2(
        run.Err.startsWith(QLatin1String("tarvelo-report: /dev/full: cannot write the report: ")),
        qPrintable(run.Err));

    // Standard output that takes no bytes either.
    QProcess p;
    p.setWorkingDirectory(Dir.path());
    // Takes effect only when set before start(). Without -o the page goes to standard output,
    // which is this device.
    p.setStandardOutputFile(QStringLiteral("/dev/full"));
    p.start(QStringLiteral(TARVELO_REPORT_EXECUTABLE), {QStringLiteral("good.csv")});
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitCode(), 1);
    QVERIFY(p.readAllStandardError().contains("cannot write the report to standard output"));
}

// A record on a pipe is read to its end.
void TestReportCli::readsFromAPipe() {
    // QProcess gives the child a pipe as its standard input, and /dev/stdin names that pipe as if
    // it were a file: one whose size cannot be known beforehand.
    QProcess p;
    p.setWorkingDirectory(Dir.path());
    p.start(QStringLiteral(TARVELO_REPORT_EXECUTABLE), {QStringLiteral("/dev/stdin")});
    QVERIFY(p.waitForStarted());
    p.write(Good);
    // Closes the pipe once the record is written. Without it the program would never see the end
    // of its input and the wait below would run out.
    p.closeWriteChannel();
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitCode(), 0);
    QCOMPARE(p.readAllStandardError(), QByteArray());
    const QByteArray page = p.readAllStandardOutput();
    // The two pings of the record, the failed one included, show that it was read whole.
    QVERIFY(page.contains("<th scope=\"row\">Attempts</th><td>2</td>"));
}

void TestReportCli::recordCutShortWhileRead_data() {
    QTest::addColumn<qint64>("cutTo"); // bytes left
    QTest::newRow("to nothing") << qint64(0);
    // The header and the lines of sequences 0 to 9 take 60 bytes each, 660 in all, and the next
    // ones 61. Byte 1000 thus falls 35 bytes into the line of sequence 15.
    QTest::newRow("mid-line") << qint64(1000);
}

// Another program cuts the record short right after the report has begun
// reading it (a log rotation that truncates): the report ends in order with
// what it read, says so, and still writes its page.
void TestReportCli::recordCutShortWhileRead() {
    QFETCH(qint64, cutTo);
    // Some 3 MiB: more than the report reads at once.
    QByteArray record = "time,sequence,destination,address,status,status_text,rtt_us\n";
    // One ping a second, the time worked out from the counter: 3725 gives 01:02:05. Some 49000
    // lines reach the size, fewer than the 86400 seconds of a day, so the time does not wrap.
    for (int i = 0; record.size() < 3 * 1024 * 1024; ++i)
        record += QStringLiteral("2026-12-13T%1:%2:%3.000Z,%4,127.0.0.1,127.0.0.1,0,Success,87\n")
                      .arg(i / 3600 % 24, 2, 10, QLatin1Char('0'))
                      .arg(i / 60 % 60, 2, 10, QLatin1Char('0'))
                      .arg(i % 60, 2, 10, QLatin1Char('0'))
                      .arg(i)
                      .toLatin1();
    const QString path = Dir.filePath(QStringLiteral("big.csv"));
    QVERIFY(Write(path, record));

    QProcess p;
    p.setWorkingDirectory(Dir.path());
    // Starts from the environment of the test, so the program still finds what it needs; the
    // additions reach this child alone.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The preloaded library cuts the file from within the program's own process, so the cut comes
    // at the same point of the reading in every run, without a race between two programs.
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(TRUNCATE_WHILE_READ));
    env.insert(QStringLiteral("TARVELO_TEST_TRUNCATE_FILE"), path);
    env.insert(QStringLiteral("TARVELO_TEST_TRUNCATE_TO"), QString::number(cutTo));
    // The sanitizer runtime need not come first when something else is
    // preloaded.
    env.insert(QStringLiteral("ASAN_OPTIONS"), env.value(QStringLiteral("ASAN_OPTIONS")) +
                                                   QStringLiteral(":verify_asan_link_order=0"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(TARVELO_REPORT_EXECUTABLE),
            {QStringLiteral("-o"), QStringLiteral("big.html"), QStringLiteral("big.csv")});
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    QCOMPARE(p.exitCode(), 0);
    // Without this the test could pass with a library that did nothing.
    QCOMPARE(QFileInfo(path).size(), cutTo); // it was cut indeed
    // 1048576 bytes is 1 MiB, the part read before the cut. The total is the size before the cut,
    // so it comes from the text written and not from the file, which is shorter by now.
    const QString said = QStringLiteral("The record became shorter while it was read (1048576 of "
                                        "%1 bytes): another program cut "
                                        "it short or replaced it.")
                             .arg(record.size());
    QVERIFY2(err.startsWith(QStringLiteral("tarvelo-report: big.csv: ") + said), qPrintable(err));
    const QByteArray page = ReadAll(Dir.filePath(QStringLiteral("big.html")));
    QVERIFY(page.endsWith("</html>\n"));
    // A reader of the page must learn of the cut too, not only whoever saw standard error.
    QVERIFY(page.contains(said.toUtf8()));
}

// Supplies main(). The mount isolation is for the full disk row, as mounting a tmpfs needs rights
// a plain user does not have.
TARVELO_ISOLATED_TEST_MAIN(TestReportCli, QCoreApplication, Isolation::Mount)

#include "tst_report_cli.moc"
