/*
 * Turns the arguments of tarvelo-monitor into HeadlessOptions and runs one ping test from them
 * without a window. The parser checks and converts the arguments but prints nothing: its text is
 * left in `out` or `error` for the caller, next to the returned Run, Done or Refused.
 * HeadlessMonitor then joins a ping component, a timer and a MonitorCore, each timer tick driving
 * the core. The core talks to StreamView, which answers with the options and sends lines and
 * messages to the streams. Start() begins the test and Stop() ends it; tests given the same
 * DisplayStreams also share its record of dropped lines.
 */
#include "headless_monitor.h"

#include "display_output.h"

#include "core/parameters.h"
#include "support/datetime.h"
#include "support/exception.h"
#include "support/files.h"
#include "support/messages.h"

#include <QCommandLineParser>

namespace tarvelo {

namespace {

// Returned through QString::fromLatin1, so the text must stay within Latin-1. It repeats values
// that are set elsewhere: the defaults 5 and 3 come from HeadlessOptions and the exit statuses
// from main, so a change there needs one here too.
const char* const Usage =
    "Usage: tarvelo-monitor [OPTION]... DESTINATION...\n"
    "  or:  tarvelo-monitor [-q] [-a] [-4|-6] --config FILE\n"
    "Ping each DESTINATION (a dotted IPv4 address, an IPv6 address or a host name) once\n"
    "per delay, declare it unreachable on the third failed ping in a row, and keep a\n"
    "log of the test with its summary, as the Tarvelo window does; until SIGTERM,\n"
    "SIGINT or SIGHUP ends the test. A name is pinged at its IPv4 address, or at its\n"
    "IPv6 address when it has no IPv4 one.\n"
    "\n"
    "  -d, --delay SECONDS      delay between pings: whole seconds from 0 to 999, also\n"
    "                           hexadecimal ($A, 0x0A); 0 means the default, 5\n"
    "  -t, --timeout SECONDS    ping time-out: 0.001 to 999 (.5 for half a second);\n"
    "                           0 or empty means the default, 3\n"
    "  -l, --log PATH           the log file (default: Tarvelo.TXT in the home folder),\n"
    "                           replaced at the start\n"
    "  -L, --log-dir DIR        one log per destination in DIR, named after it (needed\n"
    "                           with several destinations)\n"
    "  -a, --append             append to the log instead of replacing it\n"
    "  -r, --record PATH        append one CSV line per ping to PATH\n"
    "  -4, --ipv4               ping over IPv4 only\n"
    "  -6, --ipv6               ping over IPv6 only\n"
    "  -m, --metrics ADDRESS:PORT\n"
    "                           serve Prometheus metrics on http://ADDRESS:PORT/metrics\n"
    "                           (127.0.0.1:PORT or [::1]:PORT keeps them on this machine)\n"
    "  -D, --diagnose           also tell where each outage is: watch this machine's\n"
    "                           route and link, ping the gateway and the provider's\n"
    "                           first hop, notice sleeps; each outage gets a verdict\n"
    "                           (local, router, provider, beyond, asleep, unknown),\n"
    "                           said on standard output and kept in the record\n"
    "  -q, --quiet              no display lines on standard output\n"
    "  -c, --config FILE        the destinations and settings from a YAML file, read\n"
    "                           again on SIGHUP (which then does not end the test)\n"
    "  -h, --help               show this help and exit\n"
    "  -V, --version            show the version and exit\n"
    "\n"
    "Several destinations share the options given, and each keeps its own test, log\n"
    "and metrics; one record holds the pings of all. Their first pings are spread\n"
    "over the delay rather than sent at once, and each display line starts with its\n"
    "destination; -4 and -6 apply to every destination. With --config, the other\n"
    "options (but -q and -a) are set in the file instead (--diagnose as diagnose: true,\n"
    "for all targets or for one).\n"
    "\n"
    "The display lines go to standard output, one per line; lines it cannot take at\n"
    "once (a pipe that is not read, or closed) are dropped, and said so once on\n"
    "standard error. Exit status: 0 when a signal ended the test, 1 when the ICMP\n"
    "socket, the log or the record could not be opened, 2 for a command line or a\n"
    "configuration file that is refused.\n";

// True for anything below 0x20 and for 0x7F: a tab (0x09) or a newline (0x0A) is caught, a space
// (0x20) is not. Empty text gives false, so the caller tests for that separately. A newline in a
// destination would split the display lines that start with it.
bool HasControlCharacters(const QString& text) {
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return true;
    return false;
}

} // namespace

// Expects a fresh `options`: destinations are appended to the list, and one already there would
// count as given twice. Fields are filled as the checks go on, so after Refused the struct may be
// half written and only a Run result should be used.
CommandLine ParseHeadlessCommandLine(const QStringList& arguments, HeadlessOptions& options,
                                     QString& out, QString& error) {
    QCommandLineParser parser;
    // Letters after one dash are separate short options: -qa is -q -a, and -d5 is a delay of 5.
    // Long names need two dashes.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    // In each option the long name comes last, because the error messages below build "--delay"
    // and the like from names().last(). The descriptions stay empty, as the help shown is Usage
    // and not the parser's own.
    const QCommandLineOption delay({QStringLiteral("d"), QStringLiteral("delay")}, {},
                                   QStringLiteral("SECONDS"));
    const QCommandLineOption timeout({QStringLiteral("t"), QStringLiteral("timeout")}, {},
                                     QStringLiteral("SECONDS"));
    const QCommandLineOption log({QStringLiteral("l"), QStringLiteral("log")}, {},
                                 QStringLiteral("PATH"));
    const QCommandLineOption append({QStringLiteral("a"), QStringLiteral("append")}, {});
    const QCommandLineOption record({QStringLiteral("r"), QStringLiteral("record")}, {},
                                    QStringLiteral("PATH"));
    const QCommandLineOption metrics({QStringLiteral("m"), QStringLiteral("metrics")}, {},
                                     QStringLiteral("ADDRESS:PORT"));
    const QCommandLineOption ipv4({QStringLiteral("4"), QStringLiteral("ipv4")}, {});
    const QCommandLineOption ipv6({QStringLiteral("6"), QStringLiteral("ipv6")}, {});
    const QCommandLineOption logDir({QStringLiteral("L"), QStringLiteral("log-dir")}, {},
                                    QStringLiteral("DIR"));
    const QCommandLineOption quiet({QStringLiteral("q"), QStringLiteral("quiet")}, {});
    const QCommandLineOption diagnose({QStringLiteral("D"), QStringLiteral("diagnose")}, {});
    const QCommandLineOption config({QStringLiteral("c"), QStringLiteral("config")}, {},
                                    QStringLiteral("FILE"));
    // Ordinary options rather than Qt's built-in help and version ones, so that their text is
    // returned to the caller.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, {});
    const QCommandLineOption version({QStringLiteral("V"), QStringLiteral("version")}, {});
    parser.addOptions({delay, timeout, log, logDir, append, record, metrics, ipv4, ipv6, quiet,
                       diagnose, config, help, version});
    // This only describes the argument to the parser; that at least one is present is checked
    // further down.
    parser.addPositionalArgument(QStringLiteral("DESTINATION"), {});

    const QString name = QStringLiteral("tarvelo-monitor: ");
    const QString more = QStringLiteral(" (try 'tarvelo-monitor --help')");
    // parse() skips the first element as the program's name, which `arguments` does not have, so
    // one is put in front. Unlike process(), it returns false on an unknown option or a missing
    // value instead of ending the program.
    if (!parser.parse(QStringList{QStringLiteral("tarvelo-monitor")} + arguments)) {
        error = name + parser.errorText() + more;
        return CommandLine::Refused;
    }
    // Tested before the other rules, so --help needs no DESTINATION and wins over --version. An
    // unknown option beside it has already been refused by parse().
    if (parser.isSet(help)) {
        out = QString::fromLatin1(Usage);
        return CommandLine::Done;
    }
    if (parser.isSet(version)) {
        out = QStringLiteral("tarvelo-monitor (Tarvelo) " TARVELO_VERSION_TEXT "\n");
        return CommandLine::Done;
    }
    // value() would quietly take the last of several, so "-d 5 -d 10" is refused instead. The
    // plain switches are not in the list: giving -q twice changes nothing.
    for (const auto* option : {&delay, &timeout, &log, &logDir, &record, &metrics, &config})
        if (parser.values(*option).size() > 1) {
            error = name + QStringLiteral("--") + option->names().last() +
                    QStringLiteral(" given more than once");
            return CommandLine::Refused;
        }
    const QStringList rest = parser.positionalArguments();
    // The switches and the family are read before the --config branch because -q, -a, -4 and -6
    // hold with a file as well.
    options.quiet = parser.isSet(quiet);
    options.append = parser.isSet(append);
    options.diagnose = parser.isSet(diagnose);
    if (parser.isSet(ipv4) && parser.isSet(ipv6)) {
        error = name + QStringLiteral("--ipv4 and --ipv6 cannot be given together");
        return CommandLine::Refused;
    }
    options.family = parser.isSet(ipv4)   ? AddressFamily::IPv4
                     : parser.isSet(ipv6) ? AddressFamily::IPv6
                                          : AddressFamily::Any;
    if (parser.isSet(config)) {
        // The file says it all: nothing it sets may come from here too.
        options.configPath = parser.value(config);
        // main recognises a configuration file by a configPath that is not empty, so an empty one
        // must not get through.
        if (options.configPath.isEmpty()) {
            error = name + QStringLiteral("--config needs a FILE");
            return CommandLine::Refused;
        }
        if (!rest.isEmpty()) {
            error = name + QStringLiteral("give the destinations in the --config file or on the "
                                          "command line, not both");
            return CommandLine::Refused;
        }
        // --diagnose is listed although it takes no value, since the file has its own setting for
        // it, for all targets or for one.
        for (const auto* option : {&delay, &timeout, &log, &logDir, &record, &metrics, &diagnose})
            if (parser.isSet(*option)) {
                error = name + QStringLiteral("--") + option->names().last() +
                        QStringLiteral(" cannot be given with --config: set it in the file");
                return CommandLine::Refused;
            }
        // Leaves with the destinations and logPath still empty and the delay and time-out at their
        // defaults; main takes those from the file.
        return CommandLine::Run;
    }
    if (rest.isEmpty()) {
        error = name + QStringLiteral("no DESTINATION given") + more;
        return CommandLine::Refused;
    }
    for (const QString& destination : rest) {
        if (destination.isEmpty() || HasControlCharacters(destination)) {
            error = name + QStringLiteral("the DESTINATION must be a host name or an address");
            return CommandLine::Refused;
        }
        // Host names ignore case, so "Example.org" after "example.org" is a repeat. Only the text
        // is compared: a name and its own address count as two destinations.
        for (const QString& other : options.destinations)
            if (other.compare(destination, Qt::CaseInsensitive) == 0) {
                error = name + QStringLiteral("the DESTINATION %1 is given twice").arg(destination);
                return CommandLine::Refused;
            }
        options.destinations << destination;
    }
    // A lone test pings `destination`; a set of tests goes by the whole list.
    options.destination = rest.first();
    if (parser.isSet(log) && parser.isSet(logDir)) {
        error = name + QStringLiteral("--log and --log-dir cannot be given together");
        return CommandLine::Refused;
    }
    // Comes before the check for a missing --log-dir, so that two destinations with --log get the
    // message that explains why --log does not fit.
    if (rest.size() > 1 && parser.isSet(log)) {
        error = name + QStringLiteral("--log names one file: with several destinations give "
                                      "--log-dir DIR for one log each");
        return CommandLine::Refused;
    }
    if (rest.size() > 1 && !parser.isSet(logDir)) {
        error = name + QStringLiteral("several destinations need --log-dir DIR for one log each");
        return CommandLine::Refused;
    }
    options.logDir = parser.value(logDir);
    // An empty logDir afterwards means that the option was not given, and main chooses between one
    // test and a set by it.
    if (parser.isSet(logDir) && options.logDir.isEmpty()) {
        error = name + QStringLiteral("--log-dir needs a DIR");
        return CommandLine::Refused;
    }
    // A delay or time-out that the conversions refuse arrives as an exception, whose text becomes
    // the error line.
    try {
        if (parser.isSet(delay)) {
            options.delayText = parser.value(delay);
            const DelaySetting setting = InterpretDelay(options.delayText);
            options.intervalMs = setting.intervalMs;
            // The text is what the view reports as the test's delay, so it has to match the
            // interval really used: 5000 ms is put back as "5".
            if (setting.replacedByDefault)
                options.delayText = QString::number(options.intervalMs / 1000);
        }
        if (parser.isSet(timeout)) {
            options.timeoutText = parser.value(timeout);
            const TimeoutSetting setting =
                InterpretTimeout(options.timeoutText, FormatSettings::Current().DecimalSeparator);
            // Set brings a new value. Default keeps the timeoutMs already in `options` and only
            // rewrites the text, 3000 ms becoming "3"; the division drops any fraction, so the
            // default has to be whole seconds.
            if (setting.kind == TimeoutSetting::Set)
                options.timeoutMs = setting.timeoutMs;
            else if (setting.kind == TimeoutSetting::Default)
                options.timeoutText = QString::number(options.timeoutMs / 1000);
        }
    } catch (const std::exception& e) {
        error = name + ExceptionText(e);
        return CommandLine::Refused;
    }
    options.logPath = parser.isSet(log) ? parser.value(log) : DefaultLogFileName();
    options.recordPath = parser.value(record);
    options.metricsAddress = parser.value(metrics);
    // value() is empty both for an option left out and for one given an empty value; isSet() tells
    // them apart. Past these two checks, empty simply means not asked for.
    if (parser.isSet(record) && options.recordPath.isEmpty()) {
        error = name + QStringLiteral("--record needs a PATH");
        return CommandLine::Refused;
    }
    if (parser.isSet(metrics) && options.metricsAddress.isEmpty()) {
        error = name + QStringLiteral("--metrics needs an ADDRESS:PORT");
        return CommandLine::Refused;
    }
    return CommandLine::Run;
}

// The window's controls, as the headless monitor has them: display lines on
// the output stream, messages on the error stream, the fields in memory.
class HeadlessMonitor::StreamView final : public MonitorView {
public:
    StreamView(const HeadlessOptions& options, std::shared_ptr<DisplayStreams> streams)
        : Options(options), Streams(std::move(streams)) {}

    // A line that the output cannot take now is dropped, never waited for:
    // the pings go on, and the log and the record keep everything.
    void AppendLine(const QString& line) override {
        // Quiet silences the display lines only; messages and problems still reach the error
        // stream.
        if (Options.quiet)
            return;
        // The write comes first in the condition, so it is tried for each line even after drops
        // were reported, and the display resumes once the output takes lines again.
        if (Streams->out.Write((Options.linePrefix + line).toLocal8Bit() + '\n') ||
            Streams->dropsReported)
            return;
        // The flag lives in the shared streams and is not reset here, so several tests on one
        // output give this notice once between them.
        Streams->dropsReported = true;
        Error(QStringLiteral("display lines are dropped while standard output cannot take them "
                             "(closed, or not read); the log and the record keep everything."));
    }
    // Lines already written to a stream cannot be taken back.
    void ClearDisplay() override {}
    void SetField(ResultField field, const QString& text) override { Fields[field] = text; }
    // A field that was never set reads as an empty string, and looking it up does not add it to
    // the map.
    QString FieldText(ResultField field) const override {
        const auto found = Fields.find(field);
        return found == Fields.end() ? QString() : found->second;
    }
    // The log's name is the answer after the switch, so a value with no case of its own would also
    // give the log path: a new ParameterField needs its own case.
    QString Parameter(ParameterField field) const override {
        switch (field) {
        case ParameterField::Destination:
            return Options.destination;
        case ParameterField::Delay:
            return Options.delayText;
        case ParameterField::Timeout:
            return Options.timeoutText;
        case ParameterField::LogFileName:
            break;
        }
        return Options.logPath;
    }
    bool AppendToLog() const override { return Options.append; }
    void ShowMessage(const QString& text) override { Error(text); }
    void TestStarted(const QString&) override {}
    void ReportProblem(const QString& text) override { Error(text); }

private:
    // The result of the write is ignored, as there is no further stream on which to report a
    // failure.
    void Error(const QString& text) {
        Streams->err.Write(QStringLiteral("tarvelo-monitor: ").toLocal8Bit() + text.toLocal8Bit() +
                           '\n');
    }

    // A reference, not a copy: it must be bound to options that outlive the view. HeadlessMonitor
    // passes its own member, declared before View and so destroyed after it.
    const HeadlessOptions& Options;
    std::shared_ptr<DisplayStreams> Streams;
    std::map<ResultField, QString> Fields;
};

// Makes streams for this test alone, so its notice of dropped lines is independent of other tests.
HeadlessMonitor::HeadlessMonitor(const HeadlessOptions& options, std::unique_ptr<TICMP> engine,
                                 Clock& clock, std::FILE* out, std::FILE* err, HostLookup lookup)
    : HeadlessMonitor(options, std::move(engine), clock, std::make_shared<DisplayStreams>(out, err),
                      std::move(lookup)) {}

// The view is given the member Options, not the parameter, which may be gone once the constructor
// returns. The core is made last because it takes the view, the ping component and the timer by
// reference.
HeadlessMonitor::HeadlessMonitor(const HeadlessOptions& options, std::unique_ptr<TICMP> engine,
                                 Clock& clock, std::shared_ptr<DisplayStreams> streams,
                                 HostLookup lookup)
    : Options(options), View(std::make_unique<StreamView>(Options, std::move(streams))) {
    // The window's result fields start as its layout has them.
    for (const ResultField field :
         {ResultField::PacketLoss, ResultField::Disconnects, ResultField::TotalDownTime,
          ResultField::LongestDownTime, ResultField::AverageResponse})
        View->SetField(field, QStringLiteral("0"));
    View->SetField(ResultField::LastFailure, QStringLiteral("N/A"));
    View->SetField(ResultField::LastReconnect, QStringLiteral("N/A"));

    // Has to happen before the engine is moved into the ping component, which leaves this pointer
    // null.
    if (engine)
        engine->SetAddressFamily(Options.family);
    PingComponent = new TPing(this, std::move(engine), std::move(lookup));
    PingComponent->SetSize(56);
    PingComponent->SetTimeout(Options.timeoutMs);
    PingComponent->SetTTL(64);
    PingTimer = new TTimer(this);
    // The timer stays off until Start(): its callback uses Monitor, which does not exist yet at
    // this point.
    PingTimer->SetEnabled(false);
    PingTimer->SetInterval(Options.intervalMs);
    PingTimer->OnTimer = [this](QObject*) {
        Monitor->Tick();
    };

    Monitor = std::make_unique<MonitorCore>(*View, *PingComponent, *PingTimer, clock);
    Monitor->SetRecordPath(Options.recordPath);
}

// Does not call Stop(); a caller that wants the test ended with its summary does that first.
HeadlessMonitor::~HeadlessMonitor() {
    // The core goes before the component and the timer it refers to.
    Monitor.reset();
}

// The core starts first because it opens the files. If that fails, no address is set and the timer
// stays off, so no tick runs without a log.
bool HeadlessMonitor::Start() {
    if (!Monitor->Start())
        return false;
    PingComponent->SetAddress(Options.destination);
    PingTimer->SetEnabled(true);
    return true;
}

// The order matters: with the timer off no new tick can begin a ping, then the waiting ping is
// settled while the core is still running, and only then does the core write the summary and close
// the files. main guards its call with a flag, so a second signal does not repeat it.
void HeadlessMonitor::Stop() {
    PingTimer->SetEnabled(false);
    Monitor->CutShortOutstandingPing();
    Monitor->Stop();
}

// Empty for a field that neither the constructor nor the core has set.
QString HeadlessMonitor::Field(ResultField field) const {
    return View->FieldText(field);
}

} // namespace tarvelo
