#pragma once

#include "figures.h"
#include "record.h"

#include <string>
#include <string_view>

namespace tarvelo::report {

// The page's margin in CSS pixels: on screen the chart's left edge is this
// far from the page's.
constexpr int PageMarginPx = 24;

struct PageOptions {
    std::string Title;       // empty: made from the destination
    std::string RecordName;  // the record's file name, shown on the page
    std::string Generator;   // program name and version, for the footer
    std::string ReadProblem; // what went wrong reading the record, if anything (a warning)
};

// Text made safe for HTML element content and attribute values: the markup
// characters as references, bytes that are not UTF-8 and control characters
// (except tab) as U+FFFD.
std::string EscapeHtml(std::string_view text);

// "1,234,567".
std::string CountText(std::uint64_t n);
// `part` of `whole` in percent with three decimals, as HTML; never shows 0 or 100 for
// a share that is not exactly that ("< 0.001 %", "> 99.999 %"); an em dash
// when `whole` is 0.
std::string PercentText(std::uint64_t part, std::uint64_t whole);
// Microseconds as milliseconds, "12.345 ms".
std::string MsText(std::uint64_t us);
// A mean of whole microseconds, rounded to the microsecond, as milliseconds.
std::string MeanMsText(std::uint64_t sum, std::uint64_t count);

// The whole report: one self-contained HTML page.
std::string RenderPage(const Record& record, const Figures& figures, const PageOptions& options);

} // namespace tarvelo::report
