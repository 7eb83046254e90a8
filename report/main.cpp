// tarvelo-report: one self-contained HTML page from a per-ping record.
//
// Exit status: 0 when the report is written (with a warning when the record
// became shorter while it was read); 1 when the record cannot be read
// or the report cannot be written; 2 for a wrong command line, a file that
// is not a per-ping record (the message names the first bad line), or a
// record of destinations watched together read without --destination, or
// with one that it does not name.

#include "figures.h"
#include "output.h"
#include "page.h"
#include "record.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

using namespace tarvelo::report;

namespace {

// Sends a message to standard error, never to standard output, which may be carrying the report
// itself. It does not end the program: the caller still has to return the exit status.
void Fail(const QString& text) {
    std::fprintf(stderr, "tarvelo-report: %s\n", text.toLocal8Bit().constData());
}

// The record's destinations for a message: the first few, then how many more.
QString DestinationList(const std::vector<std::string>& names) {
    // With 12 names the text is the first ten joined by commas, then " and 2 more"; with ten or
    // fewer there is no tail, and an empty list gives an empty text.
    constexpr std::size_t shown = 10;
    QStringList parts;
    for (std::size_t i = 0; i < names.size() && i < shown; ++i)
        parts << QString::fromStdString(names[i]);
    QString text = parts.join(QStringLiteral(", "));
    if (names.size() > shown)
        text += QStringLiteral(" and %1 more").arg(names.size() - shown);
    return text;
}

// Returns the exit status. The command line is checked first, then the record, then the
// destination; the output is touched last, so a refused record leaves an older report as it was.
int Run(QCoreApplication& app) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Writes an outage report, one self-contained HTML page, from a per-ping "
                       "record written by tarvelo or tarvelo-monitor with --record."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption output(
        {QStringLiteral("o"), QStringLiteral("output")},
        QStringLiteral("Write the report to <file> (\"-\", the default: standard output). An "
                       "existing file is replaced; a symbolic link is not followed."),
        QStringLiteral("file"));
    const QCommandLineOption title(QStringLiteral("title"),
                                   QStringLiteral("The report's title (default: from the "
                                                  "destination)."),
                                   QStringLiteral("text"));
    const QCommandLineOption destination(
        {QStringLiteral("d"), QStringLiteral("destination")},
        QStringLiteral("Report on <name> only, as the record's destination column names it: its "
                       "pings, its probes and its verdicts, with this machine's sleeps. Needed "
                       "for a record of a monitor that watched several destinations together."),
        QStringLiteral("name"));
    parser.addOption(output);
    parser.addOption(title);
    parser.addOption(destination);
    parser.addPositionalArgument(QStringLiteral("record"),
                                 QStringLiteral("The per-ping record (CSV)."),
                                 QStringLiteral("RECORD.csv"));

    // parse() only reports an error, where process() would end the program with a status of its
    // own. So status 2 is returned here, and help and version have to be handled by hand below.
    if (!parser.parse(app.arguments())) {
        Fail(parser.errorText() + QStringLiteral("\nTry 'tarvelo-report --help'."));
        return 2;
    }
    // showHelp() and showVersion() end the program, so these tests must come before the arguments
    // are counted: --help alone names no record.
    if (parser.isSet(help))
        parser.showHelp(0);
    if (parser.isSet(version))
        parser.showVersion();
    const QStringList args = parser.positionalArguments();
    if (args.size() != 1) {
        Fail(QStringLiteral(
                 "%1\nUsage: tarvelo-report [-o REPORT.html] [-d DESTINATION] [--title TEXT] "
                 "RECORD.csv")
                 .arg(args.isEmpty() ? QStringLiteral("no record named")
                                     : QStringLiteral("one record at a time")));
        return 2;
    }
    // Stays unset without --destination, which stands for the whole record. An empty name is
    // refused, so a value that is set is never empty.
    std::optional<std::string> only;
    if (parser.isSet(destination)) {
        only = parser.value(destination).toStdString();
        if (only->empty()) {
            Fail(QStringLiteral("--destination needs the name of a destination"));
            return 2;
        }
    }
    const QString recordPath = args.front();
    const QString outPath = parser.value(output);
    // The option is declared without a default value, so leaving it out gives an empty path, which
    // is taken like "-".
    const bool toStdout = outPath.isEmpty() || outPath == QStringLiteral("-");
    // The comparison is of the files themselves, not of the spelling: "./a.csv" and "a.csv" are
    // the same file. Passing an error code keeps the call from throwing, for instance when the
    // output does not exist yet; the answer is then false.
    std::error_code ignored;
    if (!toStdout &&
        std::filesystem::equivalent(QFile::encodeName(outPath).toStdString(),
                                    QFile::encodeName(recordPath).toStdString(), ignored)) {
        Fail(QStringLiteral("%1: the report would replace the record itself; name another file "
                            "for it")
                 .arg(outPath));
        return 2;
    }

    QFile in(recordPath);
    // The folder test comes first, so that a folder gets its own plain message instead of whatever
    // the failed open would say.
    if (QFileInfo(recordPath).isDir() || !in.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        Fail(QStringLiteral("%1: cannot read: %2")
                 .arg(recordPath, QFileInfo(recordPath).isDir() ? QStringLiteral("is a folder")
                                                                : in.errorString()));
        return 1;
    }
    // Read in pieces with plain reads, never mapped: a record that another
    // program cuts short meanwhile (a rotation, a truncation) then just
    // ends sooner, where a mapping would kill the program at the first page
    // past the new end.
    const qint64 sizeAtOpen = in.isSequential() ? 0 : in.size();
    RecordReader reader(static_cast<std::size_t>(sizeAtOpen), only);
    // One buffer of 1 MiB serves every read. A piece ends wherever the read ended, possibly in the
    // middle of a line.
    std::vector<char> piece(std::size_t{1} << 20);
    qint64 total = 0;
    for (;;) {
        const qint64 n = in.read(piece.data(), static_cast<qint64>(piece.size()));
        if (n < 0) {
            Fail(QStringLiteral("%1: cannot read: %2").arg(recordPath, in.errorString()));
            return 1;
        }
        // Zero is the end of the data, a negative count an error, so the two must be told apart.
        if (n == 0)
            break;
        reader.Feed(std::string_view(piece.data(), static_cast<std::size_t>(n)));
        total += n;
    }
    QString readProblem;
    // Not fatal: if 5000 bytes were there at opening and 3200 could be read, the warning goes to
    // standard error and onto the page, and the status can still be 0. A record that grew
    // meanwhile passes without a message.
    if (total < sizeAtOpen) {
        readProblem = QStringLiteral("The record became shorter while it was read (%1 of %2 "
                                     "bytes): another program cut it short or replaced it. This "
                                     "report covers the part that was read; make it again for "
                                     "the record as it is now.")
                          .arg(total)
                          .arg(sizeAtOpen);
        Fail(QStringLiteral("%1: %2").arg(recordPath, readProblem));
    }

    // Must follow the last piece, since only then is it known that no more of the record will
    // come.
    const ReadResult read = reader.Finish();
    if (!read.IsRecord) {
        Fail(QStringLiteral("%1: line %2: %3")
                 .arg(recordPath)
                 .arg(read.BadLine)
                 .arg(QString::fromStdString(read.Problem)));
        return 2;
    }
    const std::vector<std::string>& held = read.Data.Destinations;
    // Without this check a mistyped name would end in a report with no pings instead of an error.
    if (only && std::find(held.begin(), held.end(), *only) == held.end()) {
        Fail(QStringLiteral("%1: the record has no line of the destination %2 (it holds %3)")
                 .arg(recordPath, QString::fromStdString(*only),
                      held.empty() ? QStringLiteral("none") : DestinationList(held)));
        return 2;
    }
    if (!only && read.Data.DestinationsTogether) {
        Fail(QStringLiteral("%1: the record holds %2 destinations watched together, their pings "
                            "interleaved: %3; name one with --destination")
                 .arg(recordPath)
                 .arg(held.size())
                 .arg(DestinationList(held)));
        return 2;
    }

    const Figures figures = ComputeFigures(read.Data);
    PageOptions options;
    options.Title = parser.value(title).toStdString();
    // The title given on the command line wins, then the chosen destination; if neither is there
    // it stays empty and RenderPage picks one from the record.
    if (options.Title.empty() && only)
        options.Title = "Outage report: " + *only;
    // Only the file's name goes on the page, without the folders that lead to it.
    options.RecordName = QFileInfo(recordPath).fileName().toStdString();
    options.Generator = "tarvelo-report " + app.applicationVersion().toStdString();
    options.ReadProblem = readProblem.toStdString();
    // The page is complete in memory before any output is opened, so an exception up to here
    // writes nothing.
    const std::string page = RenderPage(read.Data, figures, options);

    if (toStdout) {
        const bool written = std::fwrite(page.data(), 1, page.size(), stdout) == page.size();
        // fwrite() may only have filled the buffer; a full disk or a closed pipe can show up as
        // late as the flush.
        if (!written || std::fflush(stdout) != 0) {
            Fail(QStringLiteral("cannot write the report to standard output"));
            return 1;
        }
        return 0;
    }
    QString error;
    // fromRawData() does not copy, so the page must stay alive and unchanged until the call
    // returns.
    if (!WriteReportFile(outPath, QByteArray::fromRawData(page.data(), page.size()), error)) {
        Fail(QStringLiteral("%1: cannot write the report: %2").arg(outPath, error));
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // Has to exist before Run, which takes the command line's arguments from it.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tarvelo-report"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TARVELO_VERSION_TEXT));
    // Whatever is thrown below, such as a failed allocation, becomes a message and status 1
    // instead of an abort.
    try {
        return Run(app);
    } catch (const std::exception& e) {
        Fail(QStringLiteral("stopped: %1").arg(QString::fromLocal8Bit(e.what())));
        return 1;
    }
}
