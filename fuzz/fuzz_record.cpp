// The outage report on any file: reading a per-ping record, its figures, the
// chart's reduction and the whole page. Nothing may crash or misbehave under
// the sanitizers, and what is read must agree with itself: every line after
// the header is a ping, damaged or a copy of the header; the figures add up;
// the page is whole, valid UTF-8 and holds no markup from the file; read in
// two pieces cut anywhere, the file reads as it does whole.
//
// Input: one byte of flags (bit 0: put a header line first, so that most
// inputs are records; bit 1: the first format's header, without the outcome's
// time and clock; bits 2 to 7: where to cut the file, in 64ths of its
// length), then the file.

#include "check.h"

#include "report/chart.h"
#include "report/figures.h"
#include "report/page.h"
#include "report/record.h"

#include <QStringDecoder>

#include <cstdint>
#include <cstring>
#include <string>

using namespace tarvelo::report;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    std::string text;
    if (data[0] & 1)
        text = data[0] & 2 ? "time,sequence,destination,address,status,status_text,rtt_us\n"
                           : std::string(RecordHeader) + "\n";
    text.append(reinterpret_cast<const char*>(data + 1), size - 1);

    const ReadResult read = ParseRecord(text);
    const std::size_t cut = text.size() * (data[0] >> 2) / 64;
    RecordReader pieces;
    pieces.Feed(std::string_view(text).substr(0, cut));
    pieces.Feed(std::string_view(text).substr(cut));
    const ReadResult inPieces = pieces.Finish();
    FUZZ_CHECK(inPieces.IsRecord == read.IsRecord && inPieces.BadLine == read.BadLine &&
               inPieces.Problem == read.Problem);
    if (!read.IsRecord) {
        FUZZ_CHECK(read.BadLine == 1 && !read.Problem.empty());
        return 0;
    }
    const Record& r = read.Data;
    FUZZ_CHECK(inPieces.Data.Lines == r.Lines && inPieces.Data.Damaged == r.Damaged &&
               inPieces.Data.Pings.size() == r.Pings.size());
    for (std::size_t i = 0; i < r.Pings.size(); ++i) {
        const Ping &a = r.Pings[i], &b = inPieces.Data.Pings[i];
        FUZZ_CHECK(a.Time == b.Time && a.OutcomeTime == b.OutcomeTime &&
                   a.ElapsedMs == b.ElapsedMs && a.Status == b.Status && a.RttUs == b.RttUs &&
                   a.Measured == b.Measured && a.NewTest == b.NewTest &&
                   a.DamagedBefore == b.DamagedBefore);
    }
    FUZZ_CHECK(r.Lines >= 1);
    FUZZ_CHECK(r.Pings.size() + r.Damaged <= r.Lines - 1);
    FUZZ_CHECK(r.FirstDamaged.size() ==
               std::min<std::uint64_t>(r.Damaged, Record::MaxListedDamaged));
    std::uint64_t lastLine = 1;
    for (const DamagedLine& d : r.FirstDamaged) {
        FUZZ_CHECK(d.Line > lastLine && d.Line <= r.Lines && !d.Reason.empty());
        lastLine = d.Line;
    }
    std::uint64_t damaged = r.DamagedAtEnd, replies = 0, targets = 0, failures = 0;
    for (const Ping& p : r.Pings) {
        damaged += p.DamagedBefore;
        replies += p.IsReply();
    }
    for (const Target& t : r.Targets)
        targets += t.Pings;
    for (const auto& entry : r.FailureStatuses) {
        FUZZ_CHECK(entry.first != 0);
        failures += entry.second.Pings;
    }
    FUZZ_CHECK(damaged == r.Damaged);
    FUZZ_CHECK(targets == r.Pings.size());
    FUZZ_CHECK(!r.Pings.empty() || r.Targets.empty());
    FUZZ_CHECK(r.Pings.empty() || r.Pings.front().NewTest);

    const Figures f = ComputeFigures(r);
    FUZZ_CHECK(f.Attempts == r.Pings.size());
    FUZZ_CHECK(f.Responses == replies && f.Failures == failures);
    FUZZ_CHECK(f.Responses + f.Failures == f.Attempts);
    FUZZ_CHECK(f.First <= f.Last);
    FUZZ_CHECK(f.Monitored >= 0 && f.OutageTime >= 0);
    FUZZ_CHECK(f.UnmeasuredTests <= f.Tests.size());
    std::uint64_t tested = 0, inOutages = 0;
    for (const TestSpan& t : f.Tests)
        tested += t.Pings;
    FUZZ_CHECK(tested == f.Attempts);
    for (const Outage& o : f.Outages) {
        FUZZ_CHECK(o.Failures >= 3 && o.Duration() >= 0);
        inOutages += o.Failures;
    }
    FUZZ_CHECK(inOutages <= f.Failures);
    FUZZ_CHECK(f.Rtt.Count == f.Responses);
    if (f.Rtt.Count > 0) {
        FUZZ_CHECK(f.Rtt.Min <= f.Rtt.Median && f.Rtt.Median <= f.Rtt.P95 &&
                   f.Rtt.P95 <= f.Rtt.P99 && f.Rtt.P99 <= f.Rtt.Max);
        FUZZ_CHECK(f.Rtt.Sum >= f.Rtt.Count * std::uint64_t(f.Rtt.Min));
        FUZZ_CHECK(f.Rtt.Sum <= f.Rtt.Count * std::uint64_t(f.Rtt.Max));
    }

    const ChartData chart = ReduceForChart(r, f);
    std::uint64_t columnFailures = 0, columnReplies = 0;
    for (const ChartColumn& c : chart.Columns) {
        columnFailures += c.Failures;
        columnReplies += c.Replies;
        FUZZ_CHECK(c.Replies == 0 || c.Min <= c.Max);
    }
    FUZZ_CHECK(columnFailures == f.Failures && columnReplies == f.Responses);

    PageOptions options;
    options.RecordName = "record.csv";
    options.Generator = "fuzz";
    const std::string page = RenderPage(r, f, options);
    FUZZ_CHECK(page.compare(0, 15, "<!DOCTYPE html>") == 0);
    FUZZ_CHECK(page.size() > 8 && page.compare(page.size() - 8, 8, "</html>\n") == 0);
    QStringDecoder decoder(QStringDecoder::Utf8);
    (void)decoder.decode(QByteArrayView(page.data(), static_cast<qsizetype>(page.size())));
    FUZZ_CHECK(!decoder.hasError());
    FUZZ_CHECK(page.find("<script") == std::string::npos);
    FUZZ_CHECK(page.find('\0') == std::string::npos);
    return 0;
}
