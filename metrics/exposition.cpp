/*
 * Turns the events of ping tests into counters and writes them as a page of Prometheus text.
 * TestStarted zeroes the figures, and the ping and outage calls do nothing before it; what
 * Diagnosed and PathUp set can come earlier and survives a new start. While outages are diagnosed,
 * the length given to Reconnected waits in PendingDownUs until OutageJudged adds or drops it, so
 * those two calls belong in that order. Times stay whole microseconds until SecondsText writes
 * them.
 */
#include "exposition.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tarvelo {

namespace {

// Sums that stop at the largest value instead of wrapping: no test lasts long
// enough to get there, but a wild argument must not make the figures wrap.
int64_t AddSaturating(int64_t a, int64_t b) {
    int64_t sum = 0;
    // Callers pass only amounts of zero or more, so a sum can overflow upwards only and the
    // largest value is the right place to stop.
    if (__builtin_add_overflow(a, b, &sum))
        return std::numeric_limits<int64_t>::max();
    return sum;
}

// The help text goes out unescaped, so it must hold no line feed or backslash.
void AppendHelpAndType(QByteArray& out, const char* name, const char* type, const char* help) {
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += type;
    out += '\n';
}

} // namespace

QByteArray EscapedLabelValue(const QString& value) {
    const QByteArray utf8 = value.toUtf8();
    QByteArray out;
    out.reserve(utf8.size());
    // Going byte by byte cannot split a character: in UTF-8 every byte of a multi-byte character
    // is 0x80 or above, so none equals one of the three escaped here. The value a"b becomes a\"b.
    for (const char c : utf8) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

// Works in integers throughout, so no digit is lost to floating point. 1500000 gives the whole
// part 1 and the fraction 500000, which shrinks to 5 with one digit left: "1.5". 12000000 has no
// fraction and stays "12".
QByteArray SecondsText(int64_t microseconds) {
    QByteArray out;
    uint64_t magnitude = static_cast<uint64_t>(microseconds);
    if (microseconds < 0) {
        out += '-';
        // Negated as an unsigned number, because the smallest int64_t has no positive counterpart
        // and negating it as signed would overflow.
        magnitude = 0 - magnitude;
    }
    out += QByteArray::number(static_cast<qulonglong>(magnitude / 1000000));
    uint64_t fraction = magnitude % 1000000;
    if (fraction == 0)
        return out;
    int digits = 6;
    // Ends because the fraction is not zero here; digits keeps the number of decimal places that
    // remain.
    while (fraction % 10 == 0) {
        fraction /= 10;
        --digits;
    }
    out += '.';
    // The padding restores the zeros between the point and the first digit: 123 microseconds leave
    // 123 with six places, written as 000123.
    out += QByteArray::number(static_cast<qulonglong>(fraction)).rightJustified(digits, '0');
    return out;
}

// The label text is built once and reused for every series. Values are escaped, but label names go
// in as they are, so they must already be valid metric label names.
TestMetrics::TestMetrics(const QString& destination, const MetricLabels& labels)
    : DestinationText(destination),
      DestinationLabel("destination=\"" + EscapedLabelValue(destination) + '"') {
    for (const auto& [name, value] : labels)
        DestinationLabel += ',' + name.toUtf8() + "=\"" + EscapedLabelValue(value) + '"';
}

void TestMetrics::TestStarted(const QDateTime& startUtc) {
    Started = true;
    // An overflowing product leaves a wrapped number in StartUs, so it is replaced by 0.
    if (__builtin_mul_overflow(startUtc.toMSecsSinceEpoch(), int64_t{1000}, &StartUs))
        StartUs = 0;
    Up = true;
    Attempts = 0;
    Responses = 0;
    Outages = 0;
    // Cleared rather than zeroed, so codes that only an earlier test met lose their series; the
    // predeclared ones come back at 0.
    Failures.clear();
    for (const uint32_t code : PredeclaredFailureCodes)
        Failures[code] = 0;
    DownUs = 0;
    PendingDownUs = 0;
    // The verdicts keep their keys and only the counts go to 0, since Diagnosed is not called
    // again for a new test.
    for (auto& [verdict, n] : OutagesByVerdict)
        n = 0;
    RttBuckets.fill(0);
    RttSumUs = 0;
    RttCount = 0;
}

// Each call adds to Attempts and to either Responses or one failure code, so Attempts equals the
// replies plus all failures.
void TestMetrics::PingOutcome(bool reply, uint32_t status, int64_t rttMicroseconds) {
    if (!Started)
        return;
    ++Attempts;
    if (!reply) {
        ++Failures[status];
        return;
    }
    ++Responses;
    const int64_t rtt = rttMicroseconds < 0 ? 0 : rttMicroseconds;
    size_t bucket = 0;
    // Finds the first bound not below the time, as "le" includes its bound: 250 lands in bucket 1,
    // 300 in bucket 2. A time above the last bound runs off the end of the bounds into the extra
    // bucket.
    while (bucket < RttBucketBoundsUs.size() && rtt > RttBucketBoundsUs[bucket])
        ++bucket;
    ++RttBuckets[bucket];
    RttSumUs = AddSaturating(RttSumUs, rtt);
    ++RttCount;
}

// The caller decides when a run of failures is an outage; this counts one at every call. Outages
// goes on counting while diagnosing, though the page then shows the counts by verdict.
void TestMetrics::OutageDeclared() {
    if (!Started)
        return;
    Up = false;
    ++Outages;
}

void TestMetrics::Reconnected(double downSeconds) {
    if (!Started)
        return;
    // Set before the length is looked at, so an outage whose length is unusable still ends and
    // merely adds no down time.
    Up = true;
    // Up to a million years; beyond that (or NaN, or negative) the argument
    // is no length of time.
    constexpr double longest = 1e6 * 365 * 86400;
    if (!std::isfinite(downSeconds) || downSeconds <= 0)
        return;
    const int64_t us = std::llround(std::min(downSeconds, longest) * 1e6);
    if (Diagnosing)
        PendingDownUs = us; // counted once its verdict is known
    else
        DownUs = AddSaturating(DownUs, us);
}

void TestMetrics::Diagnosed() {
    Diagnosing = true;
    // emplace leaves a verdict that is already there untouched, so a second call loses no counts.
    for (const char* verdict : {"unknown", "asleep", "local", "router", "provider", "beyond"})
        OutagesByVerdict.emplace(QByteArray(verdict), 0);
}

void TestMetrics::OutageJudged(const QByteArray& verdict) {
    if (!Started)
        return;
    // A verdict outside the list in Diagnosed gets its series here, with its first outage.
    ++OutagesByVerdict[verdict];
    // The machine was asleep: no outage of the destination's.
    if (verdict != "asleep")
        DownUs = AddSaturating(DownUs, PendingDownUs);
    // Cleared for every verdict, so one length is never added twice. After 90 seconds judged
    // "asleep", that verdict's count is one higher and DownUs is unchanged.
    PendingDownUs = 0;
}

// Holds one hop for each role: a new address replaces the old one, whose series then disappears
// from the page.
void TestMetrics::PathUp(const QByteArray& role, const QString& address, bool up) {
    if (address.isEmpty())
        Path.erase(role);
    else
        Path[role] = {address, up};
}

// The names here must match those in AppendSamples, or the samples would stand under no type. The
// histogram has one header for its _bucket, _sum and _count series.
void TestMetrics::AppendHeader(Family family, QByteArray& out) {
    switch (family) {
    case Family::Up:
        return AppendHelpAndType(out, "tarvelo_up", "gauge",
                                 "Whether the destination counts as reachable: 0 from a declared "
                                 "outage (the third failed ping in a row) to the next reply, 1 "
                                 "otherwise.");
    case Family::Attempts:
        return AppendHelpAndType(out, "tarvelo_ping_attempts_total", "counter",
                                 "Pings counted since the test started.");
    case Family::Responses:
        return AppendHelpAndType(out, "tarvelo_ping_responses_total", "counter",
                                 "Pings answered by an echo reply since the test started.");
    case Family::Failures:
        return AppendHelpAndType(
            out, "tarvelo_ping_failures_total", "counter",
            "Failed pings since the test started, by status code (11010 "
            "time-out, 11003 host unreachable, 11018 name not resolved, ...).");
    case Family::Outages:
        return AppendHelpAndType(
            out, "tarvelo_outages_total", "counter",
            "Outages declared (at the third failed ping in a row) since the test started.");
    case Family::DownSeconds:
        return AppendHelpAndType(out, "tarvelo_down_seconds_total", "counter",
                                 "Length of the outages that have ended, from their declaration to "
                                 "the next reply, as the log's total down time.");
    case Family::Rtt:
        return AppendHelpAndType(out, "tarvelo_rtt_seconds", "histogram",
                                 "Round-trip times of echo replies.");
    case Family::StartTime:
        return AppendHelpAndType(out, "tarvelo_test_start_time_seconds", "gauge",
                                 "Start of the test as Unix time.");
    case Family::PathUp:
        return AppendHelpAndType(out, "tarvelo_path_up", "gauge",
                                 "Whether the last probe of a hop on the way to the destination "
                                 "(role gateway or provider_hop, at address) was answered.");
    }
}

void TestMetrics::AppendSamples(Family family, QByteArray& out) const {
    if (!Started)
        return;
    const QByteArray& labels = DestinationLabel;
    auto sample = [&out, &labels](const char* name, const QByteArray& value) {
        out += name;
        out += '{';
        out += labels;
        out += "} ";
        out += value;
        out += '\n';
    };
    auto count = [](uint64_t n) {
        return QByteArray::number(static_cast<qulonglong>(n));
    };
    switch (family) {
    case Family::Up:
        return sample("tarvelo_up", Up ? "1" : "0");
    case Family::Attempts:
        return sample("tarvelo_ping_attempts_total", count(Attempts));
    case Family::Responses:
        return sample("tarvelo_ping_responses_total", count(Responses));
    case Family::Failures:
        for (const auto& [code, n] : Failures) {
            out += "tarvelo_ping_failures_total{";
            out += labels;
            out += ",status=\"";
            out += QByteArray::number(code);
            out += "\"} ";
            out += count(n);
            out += '\n';
        }
        return;
    case Family::Outages:
        if (!Diagnosing)
            return sample("tarvelo_outages_total", count(Outages));
        // An outage appears here only once it is judged, so one still under way is missing from
        // these counts. The verdict is written unescaped and must need no escaping.
        for (const auto& [verdict, n] : OutagesByVerdict) {
            out += "tarvelo_outages_total{";
            out += labels;
            out += ",verdict=\"";
            out += verdict;
            out += "\"} ";
            out += count(n);
            out += '\n';
        }
        return;
    case Family::DownSeconds:
        return sample("tarvelo_down_seconds_total", SecondsText(DownUs));
    case Family::Rtt: {
        // Buckets are stored apart but the format wants each to include all smaller ones: stored
        // counts 2, 0, 3 are written as 2, 2, 5. The last, +Inf, therefore equals RttCount.
        uint64_t cumulative = 0;
        for (size_t i = 0; i < RttBuckets.size(); ++i) {
            cumulative += RttBuckets[i];
            out += "tarvelo_rtt_seconds_bucket{";
            out += labels;
            out += ",le=\"";
            out += i < RttBucketBoundsUs.size() ? SecondsText(RttBucketBoundsUs[i])
                                                : QByteArray("+Inf");
            out += "\"} ";
            out += count(cumulative);
            out += '\n';
        }
        sample("tarvelo_rtt_seconds_sum", SecondsText(RttSumUs));
        return sample("tarvelo_rtt_seconds_count", count(RttCount));
    }
    case Family::StartTime:
        return sample("tarvelo_test_start_time_seconds", SecondsText(StartUs));
    case Family::PathUp:
        for (const auto& [role, hop] : Path) {
            out += "tarvelo_path_up{";
            out += labels;
            out += ",role=\"";
            out += role;
            out += "\",address=\"";
            out += EscapedLabelValue(hop.first);
            out += "\"} ";
            out += hop.second ? "1" : "0";
            out += '\n';
        }
        return;
    }
}

QByteArray TestMetrics::Exposition() const {
    // The namespace is needed because the member of the same name hides the free function.
    return tarvelo::Exposition({this});
}

QByteArray Exposition(const std::vector<const TestMetrics*>& tests,
                      const ConfigReloadStatus* config, const int64_t* asleepUs) {
    QByteArray out;
    out.reserve(static_cast<qsizetype>(2048 + 2048 * tests.size()));
    // The pointers are used unchecked, so none in the list may be null.
    const bool diagnosing = std::any_of(
        tests.begin(), tests.end(), [](const TestMetrics* test) { return test->IsDiagnosed(); });
    // Metrics form the outer loop because the format wants all series of one metric together under
    // a single header.
    for (const TestMetrics::Family family : TestMetrics::Families) {
        // The path's hops are there only where they are watched.
        if (family == TestMetrics::Family::PathUp && !diagnosing)
            continue;
        TestMetrics::AppendHeader(family, out);
        for (const TestMetrics* test : tests)
            test->AppendSamples(family, out);
    }
    if (config) {
        AppendHelpAndType(out, "tarvelo_config_last_reload_successful", "gauge",
                          "Whether the last reading of the configuration file succeeded.");
        out += config->lastSuccessful ? "tarvelo_config_last_reload_successful 1\n"
                                      : "tarvelo_config_last_reload_successful 0\n";
        AppendHelpAndType(out, "tarvelo_config_last_reload_success_timestamp_seconds", "gauge",
                          "When the configuration file was last read whole, as Unix time.");
        int64_t us = 0;
        // As with a test's start, a time too large for microseconds is written as 0.
        if (__builtin_mul_overflow(config->lastSuccessUtc.toMSecsSinceEpoch(), int64_t{1000}, &us))
            us = 0;
        out += "tarvelo_config_last_reload_success_timestamp_seconds ";
        out += SecondsText(us);
        out += '\n';
    }
    // A pointer tells "not measured", which writes nothing, from a measured 0, which still gets
    // its series.
    if (asleepUs) {
        AppendHelpAndType(out, "tarvelo_asleep_seconds_total", "counter",
                          "How long this machine was suspended while it monitored; never "
                          "counted as down time.");
        out += "tarvelo_asleep_seconds_total ";
        out += SecondsText(*asleepUs);
        out += '\n';
    }
    return out;
}

} // namespace tarvelo
