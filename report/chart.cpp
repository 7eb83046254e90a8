/*
 * Reduces a record of pings to one summary per pixel column and draws the summaries as an inline
 * SVG chart. ChartSvg first calls ReduceForChart and then draws the plot from the reduced columns
 * and runs, so the drawing is bounded by the plot's width and not by the record's length. ColumnOf
 * places pings, probes, outages and sleeps alike, which keeps traces, bands and failure marks
 * lined up. SVG paints later elements over earlier ones, so the order of writing matters: bands,
 * grid and axes, test starts, probe traces, the destination's trace, failure marks, frame.
 */
#include "chart.h"

#include "utctime.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tarvelo::report {

using namespace chart;

// Needs columns to be at least 1. The early returns take the ends, so the division runs only for
// from < time < to, with a positive divisor. With from 0, to 1000 and 880 columns, time 500 gives
// 500 * 880 / 1000 = 440.
int ColumnOf(std::int64_t time, std::int64_t from, std::int64_t to, int columns) {
    // A period of no length has no scale, so everything lands in the middle: column 440 of 880,
    // where ChartSvg also puts its single tick.
    if (to <= from)
        return columns / 2;
    if (time <= from)
        return 0;
    // The end of the period belongs to the last column; the formula below would give columns
    // itself, one past it.
    if (time >= to)
        return columns - 1;
    // (time - from) < 2^62 / columns for any time of the years 1 to 9999.
    const std::int64_t column = (time - from) * columns / (to - from);
    return static_cast<int>(std::min<std::int64_t>(column, columns - 1));
}

namespace {

// Adds a round-trip time to its column.
void AddTime(ChartColumn& c, std::uint32_t rtt, bool& broken) {
    // Only a column's first reply settles BreakBefore, so a failure between two replies in the
    // same column leaves no gap in the trace. Every reply clears broken, which keeps such a
    // failure from breaking the line at a later column instead.
    if (c.Replies == 0) {
        c.Min = c.Max = c.First = rtt;
        c.BreakBefore = broken;
    } else {
        c.Min = std::min(c.Min, rtt);
        c.Max = std::max(c.Max, rtt);
    }
    c.Last = rtt;
    ++c.Replies;
    broken = false;
}

// Adds the columns [a, b] to runs kept in order, merged where they meet.
void AddRun(std::vector<std::pair<int, int>>& runs, int a, int b) {
    // Only the last run is compared, so runs must be added in order of their first column. Both
    // ends are inclusive: after [3, 5], adding [6, 9] gives [3, 9], while [7, 9] stays a run of
    // its own. The max keeps a run from shrinking when the added one lies inside it.
    if (!runs.empty() && a <= runs.back().second + 1)
        runs.back().second = std::max(runs.back().second, b);
    else
        runs.emplace_back(a, b);
}

} // namespace

// Needs columns to be at least 1, and figures computed from this same record, because its First
// and Last set the scale for everything placed here. Pings and probes are taken in record order,
// since the broken flags carry from one to the next.
ChartData ReduceForChart(const Record& record, const Figures& figures, int columns) {
    ChartData data;
    data.From = figures.First;
    data.To = figures.Last;
    data.Columns.resize(static_cast<std::size_t>(columns));
    // Starts true because the first reply has no earlier point to be joined to.
    bool broken = true;
    bool first = true;
    for (const Ping& ping : record.Pings) {
        ChartColumn& c = data.Columns[ColumnOf(ping.When(), data.From, data.To, columns)];
        if (ping.NewTest) {
            broken = true;
            // The record's first ping can start a test too, but gets no mark.
            if (!first)
                c.TestStarts = true;
        }
        first = false;
        if (!ping.IsReply()) {
            ++c.Failures;
            broken = true;
            continue;
        }
        AddTime(c, ping.RttUs, broken);
    }
    auto runOf = [&](std::int64_t from, std::int64_t to) {
        const int a = ColumnOf(from, data.From, data.To, columns);
        // The max keeps the run valid when the wall clock was set back and the end has an earlier
        // time than the start.
        return std::make_pair(a, std::max(a, ColumnOf(to, data.From, data.To, columns)));
    };
    for (const Outage& outage : figures.Outages) {
        const auto [a, b] = runOf(outage.Start, outage.End);
        AddRun(data.OutageRuns, a, b);
    }

    if (!record.Probes.empty()) {
        data.GatewayColumns.resize(static_cast<std::size_t>(columns));
        data.HopColumns.resize(static_cast<std::size_t>(columns));
        // Each probe line has its own flag, so an unanswered gateway probe does not break the
        // hop's line.
        bool gatewayBroken = true, hopBroken = true;
        for (const ProbePing& probe : record.Probes) {
            const bool gateway = probe.Part == Role::Gateway;
            bool& broken = gateway ? gatewayBroken : hopBroken;
            if (!probe.Answered()) {
                broken = true;
                continue;
            }
            // Answered, but with no time to plot: the point is left out and the line is not
            // broken.
            if (!probe.HasRtt)
                continue;
            std::vector<ChartColumn>& line = gateway ? data.GatewayColumns : data.HopColumns;
            AddTime(line[ColumnOf(probe.When, data.From, data.To, columns)], probe.RttUs, broken);
            data.ProbeMax = std::max(data.ProbeMax, probe.RttUs);
        }
    }
    // Sleeps and the outages they caused, in order of time.
    std::vector<std::pair<int, int>> asleep;
    for (const Event& e : record.Events) {
        if (e.Kind == EventKind::Sleep)
            asleep.push_back(runOf(e.Time, e.When));
    }
    for (const Outage& outage : figures.AsleepOutages)
        asleep.push_back(runOf(outage.Start, outage.End));
    // The sleeps and the outages were appended one list after the other, while AddRun needs them
    // ordered by first column.
    std::sort(asleep.begin(), asleep.end());
    for (const auto& [a, b] : asleep)
        AddRun(data.SleepRuns, a, b);
    return data;
}

namespace {

// The probes' lines and the sleeps' shading.
const char* const GatewayColour = "#2e8b57";
const char* const HopColour = "#d98200";
const char* const SleepColour = "#dcdcdc";

// A coordinate with at most one decimal.
std::string Num(double value) {
    char buf[32];
    // Rounding comes before the choice of format, so 12.04 is written as 12 and 88.62 as 88.6.
    const double rounded = std::round(value * 10) / 10;
    if (rounded == std::floor(rounded))
        std::snprintf(buf, sizeof buf, "%.0f", rounded);
    else
        std::snprintf(buf, sizeof buf, "%.1f", rounded);
    return buf;
}

// Milliseconds from microseconds, with as many decimals as the step needs.
std::string MsLabel(std::uint64_t us, std::uint64_t stepUs) {
    char buf[32];
    // Fewer decimals would make neighbouring labels look alike. A step of 500 takes one, so 1500
    // reads 1.5; a step of 20 takes two, so 20 reads 0.02.
    const int decimals = stepUs >= 1000 ? 0 : stepUs >= 100 ? 1 : stepUs >= 10 ? 2 : 3;
    std::snprintf(buf, sizeof buf, "%.*f", decimals, static_cast<double>(us) / 1000.0);
    return buf;
}

// A step of 1, 2 or 5 times a power of ten (microseconds) that divides the
// range into at most `most` parts.
std::uint64_t NiceStep(std::uint64_t range, std::uint64_t most) {
    // Tries 1, 2, 5, 10, 20, 50 and so on, and returns the first step that fits, which is the
    // smallest. For a range of 1230 and most 5, a step of 200 makes 7 parts and 500 makes 3, so
    // 500 is returned. With most at 0 and a range above zero no step would fit, so most must be at
    // least 1.
    for (std::uint64_t power = 1;; power *= 10) {
        for (const std::uint64_t m : {1, 2, 5}) {
            const std::uint64_t step = m * power;
            if ((range + step - 1) / step <= most)
                return step;
        }
    }
}

// Steps for the time axis, in milliseconds.
std::int64_t TimeStep(std::int64_t span) {
    static const std::int64_t steps[] = {1,
                                         2,
                                         5,
                                         10,
                                         20,
                                         50,
                                         100,
                                         200,
                                         500,
                                         MsPerSecond,
                                         2 * MsPerSecond,
                                         5 * MsPerSecond,
                                         10 * MsPerSecond,
                                         15 * MsPerSecond,
                                         30 * MsPerSecond,
                                         MsPerMinute,
                                         2 * MsPerMinute,
                                         5 * MsPerMinute,
                                         10 * MsPerMinute,
                                         15 * MsPerMinute,
                                         30 * MsPerMinute,
                                         MsPerHour,
                                         2 * MsPerHour,
                                         3 * MsPerHour,
                                         6 * MsPerHour,
                                         12 * MsPerHour,
                                         MsPerDay,
                                         2 * MsPerDay,
                                         7 * MsPerDay,
                                         14 * MsPerDay,
                                         28 * MsPerDay,
                                         91 * MsPerDay,
                                         182 * MsPerDay,
                                         364 * MsPerDay};
    // The first fit wins, so the table must stay in ascending order. One hour is 12 steps of 5
    // minutes but 6 of 10, so it gets 10 minutes. The division drops the remainder, so an axis can
    // show up to nine ticks.
    for (const std::int64_t step : steps) {
        if (span / step <= 8)
            return step;
    }
    std::int64_t step = 364 * MsPerDay;
    // Spans too long for the table double its last step until they fit.
    while (span / step > 8)
        step *= 2;
    return step;
}

// The finer the step, the more parts of the clock are shown, so that neighbouring ticks differ.
// Over several days the date goes in front without its first five characters; the axis title
// carries the dates in full.
std::string TimeLabel(std::int64_t t, std::int64_t step, bool severalDays) {
    if (step >= MsPerDay)
        return UtcDateText(t);
    const int parts = step < MsPerSecond ? 4 : step < MsPerMinute ? 3 : 2;
    std::string clock = UtcClockText(t, parts);
    if (severalDays)
        return UtcDateText(t).substr(5) + ' ' + clock;
    return clock;
}

// Rounds down for negative values too, where C++ division rounds towards zero: -7 / 5 is -1, but
// this gives -2. b must not be zero.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    return a / b - (a % b != 0 && (a < 0) != (b < 0));
}

// Appends text to one string. There is deliberately no conversion for fractions: a double fits the
// int and char overloads equally well and does not compile, so fractional coordinates go through
// Num.
class Svg {
public:
    std::string Out;

    Svg& operator<<(const std::string& text) {
        Out += text;
        return *this;
    }
    Svg& operator<<(const char* text) {
        Out += text;
        return *this;
    }
    Svg& operator<<(char c) {
        Out += c;
        return *this;
    }
    Svg& operator<<(int value) {
        Out += std::to_string(value);
        return *this;
    }
};

} // namespace

std::string ChartSvg(const Record& record, const Figures& figures) {
    // Takes the default of PlotWidth columns, which the loops below rely on when they index the
    // columns.
    const ChartData data = ReduceForChart(record, figures);
    const int bottom = PlotTop + PlotHeight;
    Svg s;
    s.Out.reserve(64 * 1024);
    s << "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"chart\" width=\"" << Width
      << "\" height=\"" << Height << "\" viewBox=\"0 0 " << Width << ' ' << Height
      << "\" role=\"img\" aria-label=\"Round-trip time, failed pings and outages over the "
         "period\">\n";

    // Legend.
    s << "<g class=\"legend\">"
         "<path d=\"M64 16h24\" stroke=\"#1f5fbf\" stroke-width=\"2\"/>"
         "<text x=\"94\" y=\"20\">round-trip time (smallest to largest per pixel column)</text>"
         "<rect x=\"454\" y=\"10\" width=\"4\" height=\"10\" fill=\"#d40000\"/>"
         "<text x=\"464\" y=\"20\">failed ping</text>"
         "<rect x=\"550\" y=\"10\" width=\"14\" height=\"10\" fill=\"#f4c2c2\"/>"
         "<text x=\"570\" y=\"20\">outage (from the 3rd failure in a row)</text>";
    // Matches TestStarts, which is set only for tests after the first.
    if (figures.Tests.size() > 1)
        s << "<path d=\"M810 10v10\" stroke=\"#777\" stroke-dasharray=\"3 2\"/>"
             "<text x=\"816\" y=\"20\">new test</text>";
    // A second row for what a monitor that tells where outages were adds.
    if (!data.GatewayColumns.empty())
        s << "<path d=\"M64 30h24\" stroke=\"" << GatewayColour
          << "\"/><text x=\"94\" y=\"34\">the router (gateway)</text><path d=\"M254 30h24\" "
             "stroke=\""
          << HopColour << "\"/><text x=\"284\" y=\"34\">the provider's first hop</text>";
    if (!data.SleepRuns.empty())
        s << "<rect x=\"454\" y=\"25\" width=\"14\" height=\"10\" fill=\"" << SleepColour
          << "\"/><text x=\"474\" y=\"34\">this machine asleep (and outages it caused)</text>";
    s << "</g>\n";

    // Sleep and outage bands, under everything else.
    for (const auto& [a, b] : data.SleepRuns) {
        // Runs include both ends, hence the + 1: the run [3, 5] is drawn from x = 67 with a width
        // of 3.
        s << "<rect class=\"asleep\" x=\"" << PlotLeft + a << "\" y=\"" << PlotTop << "\" width=\""
          << b - a + 1 << "\" height=\"" << PlotHeight << "\" fill=\"" << SleepColour << "\"/>\n";
    }
    for (const auto& [a, b] : data.OutageRuns) {
        s << "<rect class=\"outage\" x=\"" << PlotLeft + a << "\" y=\"" << PlotTop << "\" width=\""
          << b - a + 1 << "\" height=\"" << PlotHeight << "\" fill=\"#f4c2c2\"/>\n";
    }

    // Vertical scale: 0 to a round figure at or above the largest time.
    const std::uint64_t maxUs =
        std::max<std::uint64_t>(figures.Rtt.Count > 0 ? figures.Rtt.Max : 0, data.ProbeMax);
    // The probes' largest time counts too, so their lines stay inside the plot. A largest time of
    // 1230 gives a step of 500 and a top of 1500. With no times at all the step and the top are
    // both 1, which keeps yOf from dividing by zero.
    const std::uint64_t yStep = NiceStep(std::max<std::uint64_t>(maxUs, 1), 5);
    const std::uint64_t yTop = std::max<std::uint64_t>(1, (maxUs + yStep - 1) / yStep) * yStep;
    // SVG's y grows downwards, so larger times give smaller values: with a top of 1500, a time of
    // 1230 lies at 310 - 1230 * 270 / 1500 = 88.6.
    auto yOf = [&](std::uint64_t us) {
        return bottom - static_cast<double>(us) * PlotHeight / static_cast<double>(yTop);
    };
    s << "<g class=\"grid\" stroke=\"#ddd\">";
    for (std::uint64_t v = yStep; v <= yTop; v += yStep)
        s << "<path d=\"M" << PlotLeft << ' ' << Num(yOf(v)) << 'h' << PlotWidth << "\"/>";
    s << "</g>\n<g class=\"yaxis\" text-anchor=\"end\">";
    for (std::uint64_t v = 0; v <= yTop; v += yStep)
        s << "<text x=\"" << PlotLeft - 6 << "\" y=\"" << Num(yOf(v) + 4) << "\">"
          << MsLabel(v, yStep) << "</text>";
    s << "<text x=\"" << 14 << "\" y=\"" << PlotTop + PlotHeight / 2
      << "\" text-anchor=\"middle\" transform=\"rotate(-90 14 " << PlotTop + PlotHeight / 2
      << ")\">round-trip time (ms)</text></g>\n";

    // Time axis.
    const std::int64_t span = data.To - data.From;
    const bool severalDays = UtcDateText(data.From) != UtcDateText(data.To);
    s << "<g class=\"xaxis\" text-anchor=\"middle\">";
    // The mark runs from the axis down through the failure strip and ends 4 pixels below it, so
    // failure marks drawn later can cover part of it.
    auto tick = [&](double x, const std::string& label) {
        s << "<path d=\"M" << Num(x) << ' ' << bottom << "v" << StripHeight + 6
          << "\" stroke=\"#999\"/><text x=\"" << Num(x) << "\" y=\"" << StripTop + StripHeight + 18
          << "\">" << label << "</text>";
    };
    if (record.Pings.empty()) {
        // Nothing to place on the axis.
    } else if (span <= 0) {
        // Handled apart because the tick positions below divide by span.
        tick(PlotLeft + PlotWidth / 2.0, UtcClockText(data.From, 4));
    } else {
        const std::int64_t step = TimeStep(span);
        // Starts at the first multiple of step at or after From. With a step of 500, From 1000
        // gives 999 / 500 + 1 = 2, so 1000 itself, and From 1001 gives 1500.
        for (std::int64_t t = (FloorDiv(data.From - 1, step) + 1) * step; t <= data.To; t += step)
            tick(PlotLeft + static_cast<double>(t - data.From) * PlotWidth / span,
                 TimeLabel(t, step, severalDays));
    }
    std::string title = "time (UTC)";
    if (!record.Pings.empty())
        title = severalDays
                    ? "time (UTC), " + UtcDateText(data.From) + " to " + UtcDateText(data.To)
                    : "time (UTC), " + UtcDateText(data.From);
    s << "<text x=\"" << PlotLeft + PlotWidth / 2 << "\" y=\"" << Height - 6 << "\">" << title
      << "</text></g>\n";

    // New tests.
    for (int c = 0; c < PlotWidth; ++c) {
        if (data.Columns[c].TestStarts)
            s << "<path d=\"M" << PlotLeft + c << ".5 " << PlotTop << 'v' << PlotHeight
              << "\" stroke=\"#777\" stroke-dasharray=\"3 2\"/>\n";
    }

    // A round-trip trace: through each column's first, smallest, largest
    // and last time, broken where failures come between two replies.
    auto trace = [&](const std::vector<ChartColumn>& columns) {
        // Expects the caller to have left a path element open inside its d attribute; the commands
        // go there and the element is closed at the end. Columns without replies are skipped, so
        // the next L crosses them in a straight line unless BreakBefore starts afresh with M.
        for (int c = 0; c < PlotWidth; ++c) {
            const ChartColumn& col = columns[c];
            if (col.Replies == 0)
                continue;
            const std::string x = std::to_string(PlotLeft + c) + ".5";
            s << (col.BreakBefore ? "M" : "L") << x << ' ' << Num(yOf(col.First));
            if (col.Replies > 1) {
                // The extreme nearer the direction of travel comes last: a rising column goes
                // through its smallest time and then its largest, a falling one the other way
                // round. First 10, smallest 8, largest 20 and last 15 are visited as 10, 8, 20,
                // 15.
                s << 'V' << Num(yOf(col.First <= col.Last ? col.Min : col.Max)) << 'V'
                  << Num(yOf(col.First <= col.Last ? col.Max : col.Min)) << 'V'
                  << Num(yOf(col.Last));
            } else {
                s << "h0"; // a lone reply still shows as a dot
            }
        }
        s << "\"/>\n";
    };
    // The probes' thin lines under the destination's.
    if (!data.GatewayColumns.empty()) {
        s << "<path class=\"rtt-gateway\" fill=\"none\" stroke=\"" << GatewayColour
          << "\" stroke-width=\"1\" stroke-linejoin=\"round\" stroke-linecap=\"round\" d=\"";
        trace(data.GatewayColumns);
        s << "<path class=\"rtt-hop\" fill=\"none\" stroke=\"" << HopColour
          << "\" stroke-width=\"1\" stroke-linejoin=\"round\" stroke-linecap=\"round\" d=\"";
        trace(data.HopColumns);
    }
    s << "<path class=\"rtt\" fill=\"none\" stroke=\"#1f5fbf\" stroke-width=\"1.5\" "
         "stroke-linejoin=\"round\" stroke-linecap=\"round\" d=\"";
    trace(data.Columns);

    // Failed pings: red marks under the time axis, one run per group of
    // neighbouring columns.
    s << "<g class=\"failures\" fill=\"#d40000\">";
    // Failures in columns 10 to 12 become one mark at x = 74 with a width of 3. Going on from end
    // + 1 visits each column's group once.
    for (int c = 0; c < PlotWidth;) {
        if (data.Columns[c].Failures == 0) {
            ++c;
            continue;
        }
        int end = c;
        while (end + 1 < PlotWidth && data.Columns[end + 1].Failures > 0)
            ++end;
        s << "<rect x=\"" << PlotLeft + c << "\" y=\"" << StripTop << "\" width=\"" << end - c + 1
          << "\" height=\"" << StripHeight << "\"/>";
        c = end + 1;
    }
    s << "</g>\n";

    // The frame.
    s << "<path d=\"M" << PlotLeft << ' ' << PlotTop << 'v' << PlotHeight << 'h' << PlotWidth
      << "\" fill=\"none\" stroke=\"#444\"/>\n";
    if (record.Pings.empty())
        s << "<text x=\"" << PlotLeft + PlotWidth / 2 << "\" y=\"" << PlotTop + PlotHeight / 2
          << "\" text-anchor=\"middle\">The record holds no pings.</text>\n";
    s << "</svg>\n";
    // A member of a local object is not moved on return by itself, so without std::move the whole
    // text would be copied.
    return std::move(s.Out);
}

} // namespace tarvelo::report
