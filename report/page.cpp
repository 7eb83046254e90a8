/*
 * Turns a parsed record and its computed figures into one HTML page, built as a single string.
 * Small formatters make counts, percentages and times into text; the section functions append
 * tables and paragraphs to one shared Html buffer, and RenderPage calls them in page order. The
 * buffer escapes nothing, so text taken from the record or the options goes through EscapeHtml on
 * its way in, while the formatters' results go in as they are. Sections that apply only to some
 * records return before writing anything, so no empty heading appears. Nothing is kept between
 * calls.
 */
#include "page.h"

#include "chart.h"
#include "utctime.h"

#include <QString>

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace tarvelo::report {

// Works on UTF-16 units, so a character beyond the first 65536 passes as two units, each copied in
// turn by the default case. Both kinds of quote are escaped too, so the result also fits inside a
// quoted attribute. Run it once per text: a second pass would escape the ampersands of the first.
std::string EscapeHtml(std::string_view text) {
    // Qt's decoder turns every byte that is not part of valid UTF-8 into
    // U+FFFD.
    const QString decoded = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    QString out;
    out.reserve(decoded.size() + 16);
    for (const QChar ch : decoded) {
        const char16_t u = ch.unicode();
        switch (u) {
        case '&':
            out += QLatin1String("&amp;");
            break;
        case '<':
            out += QLatin1String("&lt;");
            break;
        case '>':
            out += QLatin1String("&gt;");
            break;
        case '"':
            out += QLatin1String("&quot;");
            break;
        case '\'':
            out += QLatin1String("&#39;");
            break;
        default:
            // Control characters, except the tab, become the replacement character: they have no
            // place in HTML text. That includes line breaks, so a text from the record always
            // stays on one line.
            if ((u < 0x20 && u != '\t') || (u >= 0x7F && u <= 0x9F))
                out += QChar(0xFFFD);
            else
                out += ch;
        }
    }
    const QByteArray utf8 = out.toUtf8();
    return std::string(utf8.constData(), static_cast<std::size_t>(utf8.size()));
}

// Groups the digits by threes from the right: a comma goes in wherever the number of digits still
// to come is a multiple of three. For 1234567 that is before the 2 (six left) and the 5 (three
// left), giving 1,234,567. The test of i keeps a comma from leading a number like 123.
std::string CountText(std::uint64_t n) {
    std::string digits = std::to_string(n);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

// Gives the share with three decimals, but keeps "0 %" and "100 %" for exact cases: one lost ping
// in a million must not read as none. The result is markup, with the less-than and greater-than
// signs already escaped, so it must not go through EscapeHtml again.
std::string PercentText(std::uint64_t part, std::uint64_t whole) {
    if (whole == 0)
        return "\u2014";
    if (part == 0)
        return "0 %";
    if (part >= whole)
        return "100 %";
    // Thousandths of a percent, rounded half up; exactly in whole numbers
    // while they fit.
    std::uint64_t milli = 0;
    // Above this limit the product would overflow 64 bits, so the other branch computes in
    // floating point instead.
    if (part <= UINT64_MAX / 100000) {
        const std::uint64_t scaled = part * 100000;
        milli = scaled / whole;
        const std::uint64_t rest = scaled % whole;
        // The same as asking whether twice the remainder reaches the whole, but without a doubling
        // that could overflow. For 1 of 200000 the quotient is 0 and the remainder 100000, exactly
        // half, so it rounds up to 0.001 %.
        if (rest >= whole - rest)
            ++milli;
    } else {
        milli = static_cast<std::uint64_t>(
            std::floor(static_cast<long double>(part) * 100000.0L / whole + 0.5L));
    }
    // Something was there, yet it rounds to nothing: 1 of 1000000 comes to a tenth of a
    // thousandth. The next test does the same at the other end, where 999999 of 1000000 would
    // round to 100.
    if (milli == 0)
        return "&lt; 0.001 %";
    if (milli >= 100000)
        return "&gt; 99.999 %";
    char buf[32];
    // The whole part and the thousandths are printed apart, the latter padded to three digits:
    // 33333 becomes 33.333 % and 5 becomes 0.005 %.
    std::snprintf(buf, sizeof buf, "%llu.%03llu %%", static_cast<unsigned long long>(milli / 1000),
                  static_cast<unsigned long long>(milli % 1000));
    return buf;
}

// Takes microseconds and prints milliseconds with all three decimals, in whole numbers, so nothing
// is rounded: 12045 gives 12.045 ms.
std::string MsText(std::uint64_t us) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%llu.%03llu ms", static_cast<unsigned long long>(us / 1000),
                  static_cast<unsigned long long>(us % 1000));
    return buf;
}

// Rounds the mean to the nearest microsecond, halves upward: a sum of 7 over 2 gives 3 with
// remainder 1, so 4, shown as 0.004 ms. A count of zero gives a dash and avoids the division.
std::string MeanMsText(std::uint64_t sum, std::uint64_t count) {
    if (count == 0)
        return "\u2014";
    std::uint64_t mean = sum / count;
    if (sum % count >= count - sum % count) // the remainder is at least half: round up
        ++mean;
    return MsText(mean);
}

namespace {

// Goes into the page itself, so the report needs no second file. Cells do not wrap except the last
// of each row, which usually holds the longest text. The print rules keep a table row or the chart
// from being split between pages, and the colour adjustment asks the browser to print the shading
// that tells outages apart.
const char* const Style = R"(
:root { color-scheme: light; }
body { margin: 24px; font: 14px/1.4 "Liberation Sans", Arial, Helvetica, sans-serif;
  color: #222; background: #fff; }
h1 { font-size: 22px; margin: 0 0 4px; }
h2 { font-size: 17px; margin: 22px 0 6px; }
p, table, ol { max-width: 960px; }
p.sub { margin: 0 0 12px; color: #444; }
p.warning { border-left: 4px solid #d40000; padding: 4px 8px; background: #fff3f3; }
figure { margin: 0; }
svg.chart { display: block; max-width: 100%; height: auto; font-size: 12px;
  font-family: "Liberation Sans", Arial, Helvetica, sans-serif; fill: #222; }
svg.chart .grid path, svg.chart .xaxis path { fill: none; }
table { border-collapse: collapse; }
th, td { padding: 2px 10px 2px 0; text-align: left; vertical-align: top; }
thead th { border-bottom: 1px solid #999; }
td.n { text-align: right; font-variant-numeric: tabular-nums; }
thead th, td { white-space: nowrap; }
td:last-child { white-space: normal; }
table.figures th { font-weight: normal; color: #444; }
tbody tr:nth-child(even) { background: #f5f5f5; }
code { font-family: "Liberation Mono", "DejaVu Sans Mono", monospace; font-size: 13px; }
footer { margin-top: 24px; font-size: 12px; color: #444; max-width: 960px; }
footer ol { padding-left: 18px; }
* { -webkit-print-color-adjust: exact; print-color-adjust: exact; }
@page { size: A4; margin: 14mm; }
@media print {
  body { margin: 0; font-size: 11pt; }
  h2 { break-after: avoid; }
  tr, figure { break-inside: avoid; }
}
)";

// A plain appender that escapes nothing. Numbers must be made into text first: there is no
// overload for them, and a bare integer would convert to char and add one odd character.
class Html {
public:
    std::string Out;
    Html& operator<<(std::string_view text) {
        Out += text;
        return *this;
    }
    Html& operator<<(char c) {
        Out += c;
        return *this;
    }
};

// Returns finished markup with its parts already escaped. The address is shown only when it
// differs from the destination, so a ping to a bare address does not name it twice; an empty one
// is reported as not resolved.
std::string TargetText(const Target& target) {
    std::string text = "<code>" + EscapeHtml(target.Destination) + "</code>";
    if (target.Address.empty())
        text += " (did not resolve)";
    else if (target.Address != target.Destination)
        text += " (address <code>" + EscapeHtml(target.Address) + "</code>)";
    return text;
}

// Returns raw text, unlike TargetText: RenderPage escapes whichever title it ends up using.
// Several destinations, or none, give the general title.
std::string DefaultTitle(const Record& record) {
    if (record.Targets.size() == 1)
        return "Outage report: " + record.Targets.front().Destination;
    return "Outage report";
}

// Both name and value are written as markup, so a caller has to escape anything foreign before
// passing it.
void FigureRow(Html& h, std::string_view name, const std::string& value) {
    h << "<tr><th scope=\"row\">" << name << "</th><td>" << value << "</td></tr>\n";
}

void FiguresSection(Html& h, const Record& record, const Figures& f) {
    h << "<h2>Figures</h2>\n<table class=\"figures\"><tbody>\n";
    if (f.Attempts > 0) {
        FigureRow(h, "Period",
                  UtcTimeText(f.First) + " to " + UtcTimeText(f.Last) + " UTC (" +
                      DurationText(f.Last - f.First) + ")");
    } else {
        FigureRow(h, "Period", "\u2014 (no pings)");
    }
    // The row appears only where the time monitored may differ from the period above it: with
    // several tests there are gaps between them, and in a single test the wall clock may have been
    // set.
    if (f.Tests.size() > 1) {
        FigureRow(h, "Time monitored",
                  DurationText(f.Monitored) + " in " + CountText(f.Tests.size()) +
                      " tests (the time between tests is not monitored)");
    } else if (!f.Tests.empty() && f.Tests.front().ClockSet()) {
        FigureRow(h, "Time monitored",
                  DurationText(f.Monitored) +
                      " on the monitor's clock (the wall clock was set during the test)");
    }
    FigureRow(h, "Attempts", CountText(f.Attempts));
    FigureRow(h, "Responses", CountText(f.Responses));
    FigureRow(h, "Failed pings", CountText(f.Failures));
    // With no attempts PercentText gives the dash, and the bracket with the two counts is dropped.
    FigureRow(h, "Packet loss",
              PercentText(f.Failures, f.Attempts) +
                  (f.Attempts > 0
                       ? " (" + CountText(f.Failures) + " of " + CountText(f.Attempts) + ")"
                       : std::string()));
    FigureRow(h, "Outages",
              CountText(f.Outages.size()) + (f.Outages.empty()
                                                 ? std::string()
                                                 : ", " + DurationText(f.OutageTime) + " in all"));
    // These outages have a row and a total of their own, so the downtime above stays free of them.
    if (!f.AsleepOutages.empty())
        FigureRow(h, "Outages while asleep",
                  CountText(f.AsleepOutages.size()) + ", " + DurationText(f.AsleepOutageTime) +
                      " in all (this machine was suspended: not counted as downtime; see below)");
    if (f.Sleeps > 0)
        FigureRow(h, "Asleep",
                  CountText(f.Sleeps) + (f.Sleeps == 1 ? " sleep, " : " sleeps, ") +
                      DurationText(f.SleepTime) +
                      " while tests ran (not counted as time monitored)");
    // A total that is not positive counts as 0, since a negative one would become a huge number
    // when made unsigned.
    const std::uint64_t monitored = f.Monitored > 0 ? static_cast<std::uint64_t>(f.Monitored) : 0;
    // Downtime is capped at the time monitored, so the subtraction below cannot wrap round. With
    // 100000 monitored and 250 down, 99750 of 100000 is left, shown as 99.750 %.
    const std::uint64_t down =
        std::min<std::uint64_t>(monitored, static_cast<std::uint64_t>(f.OutageTime));
    FigureRow(h, "Availability",
              monitored == 0 ? std::string("\u2014 (no time between the first and the last ping)")
                             : PercentText(monitored - down, monitored) +
                                   " of the time monitored, outside outages");
    const RoundTrip& r = f.Rtt;
    // Without a reply there is no minimum, median or mean to show, so one row with a dash replaces
    // them all.
    if (r.Count == 0) {
        FigureRow(h, "Round-trip time", "\u2014 (no reply)");
    } else {
        FigureRow(h, "Round-trip minimum", MsText(r.Min));
        FigureRow(h, "Round-trip median", MsText(r.Median));
        FigureRow(h, "Round-trip mean", MeanMsText(r.Sum, r.Count));
        FigureRow(h, "Round-trip 95th percentile", MsText(r.P95));
        FigureRow(h, "Round-trip 99th percentile", MsText(r.P99));
        FigureRow(h, "Round-trip maximum", MsText(r.Max));
        // Jitter needs pairs of replies, so it can be missing although the rows above have values:
        // a single reply has a median but no neighbour.
        FigureRow(h, "Jitter",
                  r.JitterPairs == 0 ? std::string("\u2014 (fewer than two replies in a test)")
                                     : MeanMsText(r.JitterSum, r.JitterPairs));
    }
    if (f.LateReplies > 0)
        FigureRow(h, "Late replies",
                  CountText(f.LateReplies) +
                      " (replies that came after their time-out: not counted as responses)");
    if (record.Damaged > 0)
        FigureRow(h, "Damaged lines", CountText(record.Damaged) + " (left out; see below)");
    h << "</tbody></table>\n";
}

// The table of `outages`, numbered from `first`; with the "Where" column
// when the record tells where outages were.
void OutageTable(Html& h, const std::vector<Outage>& outages, const Figures& f, bool where,
                 std::uint64_t first) {
    // The heading and the rows test the same flag for the "Where" column; if they disagreed, the
    // cells would stand under the wrong headings.
    h << "<table class=\"outages\"><thead><tr><th>#</th><th>First failed ping</th>"
         "<th>Start (3rd failure)</th><th>End (reply)</th><th>Duration</th>"
         "<th>Failed pings</th>"
      << (where ? "<th>Where</th>" : "") << "<th>Note</th></tr></thead><tbody>\n";
    std::uint64_t n = first;
    for (const Outage& o : outages) {
        std::string note;
        // Without a reply there is no true end, so the note tells what the time in the End column
        // is; the row below also puts that time in brackets.
        if (o.Ended == Outage::Ending::RecordEnded)
            note = "ongoing: the record ends during it (end = last failed ping)";
        else if (o.Ended == Outage::Ending::TestEnded)
            note = "the test ended during it (end = last failed ping)";
        // In a record of old and new tests, which is which.
        if (!o.Measured && f.UnmeasuredTests < f.Tests.size())
            note += std::string(note.empty() ? "" : "; ") + "measured between ticks";
        // Notes can add up in one cell, joined by semicolons. A damaged line inside an outage
        // might have been a reply, so the reader is told that its outcome is not known.
        if (o.DamagedWithin > 0) {
            if (!note.empty())
                note += "; ";
            note += CountText(o.DamagedWithin) +
                    (o.DamagedWithin == 1 ? " damaged line" : " damaged lines") +
                    " within, outcome unknown";
        }
        h << "<tr><td class=\"n\">" << CountText(n++) << "</td><td>" << UtcTimeText(o.FirstFailure)
          << "</td><td>" << UtcTimeText(o.Start) << "</td><td>"
          << (o.Ended == Outage::Ending::Reply ? UtcTimeText(o.End)
                                               : "(" + UtcTimeText(o.End) + ")")
          << "</td><td class=\"n\">" << DurationText(o.Duration()) << "</td><td class=\"n\">"
          << CountText(o.Failures) << "</td>";
        // An outage without a verdict still gets its cell, filled with a dash, so the note stays
        // in its own column.
        if (where)
            h << "<td class=\"where\">" << (o.Where ? VerdictName(*o.Where) : "\u2014") << "</td>";
        h << "<td>" << note << "</td></tr>\n";
    }
    h << "</tbody></table>\n";
}

// Tells three cases apart: no outage at all, outages only while asleep, and outages while awake
// with or without the others. The awake ones come first and start the numbering at 1.
void OutagesSection(Html& h, const Record& record, const Figures& f) {
    h << "<h2>Outages</h2>\n";
    if (f.Outages.empty() && f.AsleepOutages.empty()) {
        h << "<p>None: the record has no three failed pings in a row.</p>\n";
        return;
    }
    if (f.Outages.empty())
        h << "<p>None while this machine was awake.</p>\n";
    else
        OutageTable(h, f.Outages, f, record.Diagnosed(), 1);
    if (f.AsleepOutages.empty())
        return;
    h << "<h2>Outages while this machine was asleep</h2>\n<p>This machine was suspended during "
         "the failed pings that declared "
      << (f.AsleepOutages.size() == 1 ? "this outage" : "these outages")
      << ", or right before them: the pings failed because it slept, not because the network "
         "did. Their time is not counted as downtime.</p>\n";
    // The numbers go on from the table above, so each outage on the page has its own: after 4
    // awake outages the first asleep one is 5. The "Where" column is always shown here.
    OutageTable(h, f.AsleepOutages, f, true, f.Outages.size() + 1);
}

// The outages at the provider, with what the probes said meanwhile: the
// router answered, the provider's first hop did not.
void ProviderSection(Html& h, const Record& record, const Figures& f) {
    // Holds positions in f.Outages, counted from 0. One is added when a row is written, so the
    // number matches the one in the Outages table.
    std::vector<std::uint64_t> numbers;
    std::int64_t total = 0;
    for (std::size_t i = 0; i < f.Outages.size(); ++i) {
        // Where may be unset; an empty optional does not equal any verdict, so outages without one
        // are passed over.
        if (f.Outages[i].Where == Verdict::Provider) {
            numbers.push_back(i);
            total += f.Outages[i].Duration();
        }
    }
    // Nothing has been written so far, so a record without such outages gets no heading either.
    if (numbers.empty())
        return;
    h << "<h2 id=\"provider\">Evidence for your provider</h2>\n<p>"
      << (numbers.size() == 1 ? std::string("One outage") : CountText(numbers.size()) + " outages")
      << ", " << DurationText(total)
      << " in all, lay in the provider's network: while the destination failed, this machine's "
         "own link was up and the router (the gateway) went on answering, but the first router "
         "of the provider beyond it did not (three or more probes in a row went unanswered). "
         "Each, with what the probes of the two hops said from its first failed ping to its "
         "end:</p>\n"
         "<table class=\"provider\"><thead><tr><th>#</th><th>Start (3rd failure)</th>"
         "<th>End (reply)</th><th>Duration</th><th>The router</th>"
         "<th>The provider's first hop</th></tr></thead><tbody>\n";
    // Words the probes of one hop, for example "answered 12 of 12 probes" after its address. A hop
    // without an address reads "no probes" instead of a misleading 0 of 0.
    auto said = [](const HopEvidence& e) {
        std::string text = e.Address.empty()
                               ? std::string("no probes")
                               : "<code>" + EscapeHtml(e.Address) + "</code> answered " +
                                     CountText(e.Answered) + " of " + CountText(e.Probes) +
                                     (e.Probes == 1 ? " probe" : " probes");
        return text;
    };
    // The evidence is gathered anew for each outage, once for the gateway and once for the
    // provider's hop, so each row speaks only of its own time.
    for (const std::uint64_t i : numbers) {
        const Outage& o = f.Outages[i];
        h << "<tr><td class=\"n\">" << CountText(i + 1) << "</td><td>" << UtcTimeText(o.Start)
          << "</td><td>"
          << (o.Ended == Outage::Ending::Reply ? UtcTimeText(o.End)
                                               : "(" + UtcTimeText(o.End) + ")")
          << "</td><td class=\"n\">" << DurationText(o.Duration()) << "</td><td>"
          << said(EvidenceDuring(record, o, Role::Gateway)) << "</td><td>"
          << said(EvidenceDuring(record, o, Role::ProviderHop)) << "</td></tr>\n";
    }
    h << "</tbody></table>\n";
}

// Where the record lacks the outcomes' clock, the page says how it measured.
void MeasurementNote(Html& h, const Figures& f) {
    if (f.UnmeasuredTests == 0)
        return;
    h << "<p class=\"warning\">";
    // When all tests lack the clock the sentence speaks of the whole record, otherwise it counts
    // them, as in "2 of its 5 tests".
    if (f.UnmeasuredTests == f.Tests.size())
        h << "This record";
    else
        h << CountText(f.UnmeasuredTests) << " of its " << CountText(f.Tests.size()) << " tests";
    h << " lacks the columns <code>outcome_time</code> and <code>elapsed_ms</code> (written by "
         "an earlier version): there durations are measured between ticks, on the wall clock. "
         "An outage that ended in time-outs then reads longer than in the monitor's log, by up "
         "to the time-out, and a wall clock set during a test changes the figures.</p>\n";
}

void StatusSection(Html& h, const Record& record) {
    if (record.FailureStatuses.empty())
        return;
    h << "<h2>Failed pings by status</h2>\n<table class=\"statuses\"><thead><tr><th>Status</th>"
         "<th>Text</th><th>Pings</th></tr></thead><tbody>\n";
    // The code is a label, not an amount, so it is printed without the commas CountText would put
    // in. The text comes with the record and is escaped.
    for (const auto& [code, count] : record.FailureStatuses)
        h << "<tr><td class=\"n\">" << std::to_string(code) << "</td><td>" << EscapeHtml(count.Text)
          << "</td><td class=\"n\">" << CountText(count.Pings) << "</td></tr>\n";
    h << "</tbody></table>\n";
}

void TargetsSection(Html& h, const Record& record) {
    // A single destination is already named in the line under the title.
    if (record.Targets.size() < 2)
        return;
    h << "<h2>Destinations</h2>\n<table class=\"targets\"><thead><tr><th>Destination</th>"
         "<th>Pings</th></tr></thead><tbody>\n";
    for (const Target& t : record.Targets)
        h << "<tr><td>" << TargetText(t) << "</td><td class=\"n\">" << CountText(t.Pings)
          << "</td></tr>\n";
    h << "</tbody></table>\n";
}

void TestsSection(Html& h, const Figures& f) {
    // With one test the table would only repeat the period and the ping count from the figures.
    if (f.Tests.size() < 2)
        return;
    h << "<h2>Tests</h2>\n<p>The record holds " << CountText(f.Tests.size())
      << " tests (each starts where the sequence number starts again).</p>\n"
         "<table class=\"tests\"><thead><tr><th>#</th><th>First ping</th><th>Last ping</th>"
         "<th>Duration</th><th>Pings</th></tr></thead><tbody>\n";
    std::uint64_t n = 0;
    // Duration is the time monitored, not the last ping minus the first, so it can differ from the
    // two times beside it when the clock was set or the machine slept.
    for (const TestSpan& t : f.Tests)
        h << "<tr><td class=\"n\">" << CountText(++n) << "</td><td>" << UtcTimeText(t.First)
          << "</td><td>" << UtcTimeText(t.Last) << "</td><td class=\"n\">"
          << DurationText(t.Monitored) << "</td><td class=\"n\">" << CountText(t.Pings)
          << "</td></tr>\n";
    h << "</tbody></table>\n";
}

void DamagedSection(Html& h, const Record& record) {
    if (record.Damaged == 0)
        return;
    h << "<h2 id=\"damaged\">Damaged lines</h2>\n<p>" << CountText(record.Damaged)
      << (record.Damaged == 1 ? " line" : " lines")
      << " of the record could not be read and are left out of every figure";
    // The record may keep details of only the first damaged lines while counting them all; the
    // sentence then says how many of them the table lists.
    if (record.Damaged > record.FirstDamaged.size())
        h << "; the first " << CountText(record.FirstDamaged.size()) << " are";
    h << ":</p>\n<table class=\"damaged\"><thead><tr><th>Line</th><th>What is wrong</th></tr>"
         "</thead><tbody>\n";
    // Line numbers go without commas, so they can be typed into an editor as they stand.
    for (const DamagedLine& d : record.FirstDamaged)
        h << "<tr><td class=\"n\">" << std::to_string(d.Line) << "</td><td>" << EscapeHtml(d.Reason)
          << "</td></tr>\n";
    h << "</tbody></table>\n";
}

} // namespace

// Writes the page from top to bottom into one buffer, so the order of the calls is the order on
// the page. Warnings come before the chart and the figures, so that a reader meets them before the
// numbers they affect.
std::string RenderPage(const Record& record, const Figures& f, const PageOptions& options) {
    Html h;
    h.Out.reserve(128 * 1024);
    // Escaped once here, then used for both the window title and the heading.
    const std::string title =
        EscapeHtml(options.Title.empty() ? DefaultTitle(record) : options.Title);
    h << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>"
      << title << "</title>\n<style>" << Style << "</style>\n</head>\n<body>\n<h1>" << title
      << "</h1>\n<p class=\"sub\">";
    if (record.Targets.size() == 1)
        h << "Pings to " << TargetText(record.Targets.front()) << ". ";
    else if (record.Targets.size() > 1)
        h << "Pings to " << CountText(record.Targets.size()) << " destinations (listed below). ";
    h << "From the record <code>" << EscapeHtml(options.RecordName)
      << "</code>. All times UTC.</p>\n";
    if (!options.ReadProblem.empty())
        h << "<p class=\"warning\">" << EscapeHtml(options.ReadProblem) << "</p>\n";
    MeasurementNote(h, f);
    // The link needs the section that DamagedSection writes at the end; both depend on the same
    // count, so the link has a target whenever it is shown.
    if (record.Damaged > 0)
        h << "<p class=\"warning\">" << CountText(record.Damaged)
          << (record.Damaged == 1 ? " line of the record is damaged and was"
                                  : " lines of the record are damaged and were")
          << " left out of the figures: see <a href=\"#damaged\">Damaged lines</a>.</p>\n";

    h << "<figure>\n" << ChartSvg(record, f) << "</figure>\n";
    FiguresSection(h, record, f);
    OutagesSection(h, record, f);
    ProviderSection(h, record, f);
    StatusSection(h, record);
    TargetsSection(h, record);
    TestsSection(h, f);
    DamagedSection(h, record);

    // These notes state the rules behind the figures in words. They are fixed text, so a change in
    // how a figure is computed has to be carried over here by hand.
    h << "<footer>\n<ol>\n"
         "<li>Times are UTC, to the millisecond, as the record holds them. A ping's time is "
         "when the monitor counted its outcome (the reply, or the end of its time-out), as in "
         "the monitor's log; in a record without <code>outcome_time</code>, when it was sent. "
         "The period runs from the earliest to the latest ping in the record.</li>\n"
         "<li>Outages follow the monitoring rule: the third failed ping in a row declares an "
         "outage and the next reply ends it; its duration runs from the third failure to that "
         "reply, measured as the monitor's log measures it, on the monitor's clock that does "
         "not jump (<code>elapsed_ms</code>), so a wall clock set meanwhile changes nothing. A "
         "new test (the sequence number starts again) counts failures afresh. An outage still "
         "running when its test or the record ends is shown up to its last failed ping and "
         "marked.</li>\n"
         "<li>Availability is the share of the time monitored that lies outside outages; the "
         "time monitored is each test from its first to its last ping, on the same clock, "
         "added up.</li>\n"
         "<li>Packet loss is the share of attempts that got no reply. Every figure is computed "
         "from all lines of the record, not from the chart.</li>\n"
         "<li>Percentiles, the median included, are by nearest rank: the P-th percentile of n "
         "round-trip times in order is the one at rank &#8968;P/100 &#215; n&#8969;. The mean is "
         "rounded to the microsecond.</li>\n"
         "<li>Jitter is the mean absolute difference between the round-trip times of "
         "consecutive replies in the same test (failed pings between them are passed over).</li>\n"
         "<li>The chart has one column per pixel: the line runs through the smallest and "
         "largest round-trip time of each column, a red mark under the time axis shows a column "
         "with at least one failed ping, and outages are shaded.</li>\n";
    // Verdicts and hop lines are explained only for a record that has them; the same test decides
    // on the "Where" column of the main outage table.
    if (record.Diagnosed())
        h << "<li>Where an outage was: the monitor also read this machine's path to the "
             "destination (route, interface, carrier, address), pinged the router (the gateway) "
             "and the provider's first hop (with echo requests whose hop limit ends there, so "
             "that its time-exceeded errors answer), and watched for sleep. Its verdict, final "
             "when the outage ended: <code>asleep</code> when this machine was suspended during "
             "the failures that declared the outage or right before them; <code>local</code> "
             "when it had no route, no carrier, an interface down or no address; "
             "<code>router</code> when the gateway failed too (three probes in a row); "
             "<code>provider</code> when the gateway answered and the provider's first hop did "
             "not (three in a row); <code>beyond</code> when both answered; "
             "<code>unknown</code> without enough evidence. Outages while asleep are listed "
             "apart and are not downtime; sleeps during a test are not time monitored. Replies "
             "that came after their time-out are counted apart, not as responses.</li>\n"
             "<li>On the chart, the thin lines are the round-trip times of the router (green) "
             "and of the provider's first hop (orange), under the destination's; grey shades "
             "the time this machine slept and the outages that caused.</li>\n";
    h << "</ol>\n<p>Made by " << EscapeHtml(options.Generator) << " from "
      << CountText(record.Lines) << (record.Lines == 1 ? " line" : " lines")
      << ".</p>\n</footer>\n</body>\n</html>\n";
    // A member of a local object is not moved by itself on return, so without the explicit move
    // the whole page would be copied.
    return std::move(h.Out);
}

} // namespace tarvelo::report
