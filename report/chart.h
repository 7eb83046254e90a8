#pragma once

#include "figures.h"
#include "record.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tarvelo::report {

// The chart's layout in CSS pixels: on a screen wide enough the SVG is drawn
// at exactly this size (narrower pages and print scale it down). The plot
// has one column per pixel; failed pings are marked in the strip just under
// its time axis.
namespace chart {
constexpr int Width = 960;
constexpr int Height = 380;
constexpr int PlotLeft = 64;
constexpr int PlotTop = 40;
constexpr int PlotWidth = 880;
constexpr int PlotHeight = 270;
constexpr int StripTop = PlotTop + PlotHeight + 2; // the failure marks
constexpr int StripHeight = 10;
} // namespace chart

// What one pixel column of the plot shows: the round-trip times of its
// replies (smallest, largest, first and last, so the trace through the
// columns keeps every peak) and whether it holds failures.
struct ChartColumn {
    std::uint32_t Replies = 0;
    std::uint32_t Failures = 0;
    std::uint32_t Min = 0;
    std::uint32_t Max = 0;
    std::uint32_t First = 0;
    std::uint32_t Last = 0;
    bool BreakBefore = false; // a failure or a new test since the reply before
    bool TestStarts = false;  // a test other than the first starts here
};

struct ChartData {
    std::int64_t From = 0;
    std::int64_t To = 0;
    std::vector<ChartColumn> Columns;
    // Columns covered by outages, as runs [first, last] merged where they meet.
    std::vector<std::pair<int, int>> OutageRuns;
    // The probes' round-trip times, column by column, where the record has
    // them (else empty): the gateway's and the provider's first hop's. A
    // probe that was not answered breaks its line.
    std::vector<ChartColumn> GatewayColumns;
    std::vector<ChartColumn> HopColumns;
    std::uint32_t ProbeMax = 0; // the largest probe round trip
    // Columns covered by this machine's sleeps and by the outages they
    // caused, as runs like OutageRuns.
    std::vector<std::pair<int, int>> SleepRuns;
};

// The column a time falls in, for `columns` columns over [from, to].
int ColumnOf(std::int64_t time, std::int64_t from, std::int64_t to, int columns);

// The whole record reduced to `columns` columns; its size does not grow with
// the record's.
ChartData ReduceForChart(const Record& record, const Figures& figures,
                         int columns = chart::PlotWidth);

// The chart as an inline <svg> element.
std::string ChartSvg(const Record& record, const Figures& figures);

} // namespace tarvelo::report
