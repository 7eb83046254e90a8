/*
 * Turns a script of pings, failure runs and verdicts into the CSV text of a monitor's record, the
 * same text for the same script. Rows are made in one pass over the ping numbers: TimeOf gives a
 * ping's tick, IsFailure its outcome and VerdictOf the run it belongs to. A script with any
 * RunVerdicts gets five more columns, plus probe and event rows around each ping's row. The pass
 * carries the random state, the probe count and the elapsed time of the last declared verdict from
 * ping to ping, so draws and rows must keep their order.
 */
#include "scripted_record.h"

#include <QDateTime>

#include <cstdio>

namespace tarvelo::test {

bool RecordScript::IsFailure(std::uint64_t ping) const {
    // The remainder is compared with half the spacing, so 1100 fails pings 550, 1650, 2750 and so
    // on, and the record does not open with a failure.
    if (LoneFailureEvery != 0 && ping % LoneFailureEvery == LoneFailureEvery / 2)
        return true;
    for (const auto& [first, count] : FailureRuns) {
        if (ping >= first && ping < first + count)
            return true;
    }
    return false;
}

std::int64_t RecordScript::TimeOf(std::uint64_t ping) const {
    std::int64_t t = StartMs + static_cast<std::int64_t>(ping) * IntervalMs;
    // Each "asleep" run shifts its own first ping and everything after it. With 5000 ms ticks and
    // a 2400000 ms sleep before ping 4388, ping 4387 is at 21935000 ms from the start and ping
    // 4388 at 24340000.
    for (std::size_t r = 0; r < FailureRuns.size() && r < RunVerdicts.size(); ++r) {
        if (RunVerdicts[r] == "asleep" && FailureRuns[r].first <= ping)
            t += SleepMs;
    }
    return t;
}

std::string RecordScript::VerdictOf(std::uint64_t ping) const {
    for (std::size_t r = 0; r < FailureRuns.size() && r < RunVerdicts.size(); ++r) {
        const auto& [first, count] = FailureRuns[r];
        if (ping >= first && ping < first + count)
            return RunVerdicts[r];
    }
    // Lone failures end here too, so an empty verdict does not mean that the ping was answered.
    return {};
}

std::string WriteRecord(const RecordScript& script) {
    const bool diagnosed = !script.RunVerdicts.empty();
    std::string out =
        diagnosed ? "time,sequence,destination,address,status,status_text,rtt_us,outcome_time,"
                    "elapsed_ms,kind,role,verdict,duration_ms,detail\n"
                  : "time,sequence,destination,address,status,status_text,rtt_us,outcome_time,"
                    "elapsed_ms\n";
    out.reserve(script.Pings * (diagnosed ? 400 : 112) + 128);
    std::uint32_t state = script.Seed;
    // The state wraps modulo 2^32. The low eight bits are dropped because they repeat soonest in
    // such a generator, and callers take remainders of the result.
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    // The time text is made by Qt, not by the code under test.
    std::int64_t lastDay = -1;
    std::string dayText;
    // The date is formatted again only when the day differs from the last one used, in either
    // direction, since a sleep's start is earlier than the row before it. Times must not be
    // negative, or the remainders would be too.
    auto timeText = [&](std::int64_t t, char(&text)[64]) {
        const std::int64_t day = t / 86400000;
        if (day != lastDay) {
            dayText = QDateTime::fromMSecsSinceEpoch(day * 86400000, Qt::UTC)
                          .toString(QStringLiteral("yyyy-MM-dd"))
                          .toStdString();
            lastDay = day;
        }
        const std::int64_t ms = t % 86400000;
        std::snprintf(text, sizeof text, "%sT%02d:%02d:%02d.%03dZ", dayText.c_str(),
                      static_cast<int>(ms / 3600000), static_cast<int>(ms / 60000 % 60),
                      static_cast<int>(ms / 1000 % 60), static_cast<int>(ms % 1000));
    };
    // A row must fit in 399 characters with its newline, as snprintf cuts a longer one; this
    // limits the script's names and addresses.
    char line[400];
    char tick[64];
    char outcome[64];
    const char* const end = diagnosed ? ",ping,destination,,,\n" : "\n";
    // Counted from the shifted ticks, so this clock runs on through a sleep.
    auto elapsedAt = [&](std::int64_t t) {
        return static_cast<long long>(script.ElapsedStartMs + (t - script.StartMs));
    };
    // An event line at `t`: address, kind, verdict, duration and detail.
    auto event = [&](std::int64_t t, const std::string& address, const std::string& kind,
                     const std::string& verdict, long long duration, const std::string& detail) {
        // A sleep's time is when it began; the others' when they were found.
        const bool sleep = kind == "sleep";
        timeText(sleep ? t - duration : t, tick);
        timeText(t, outcome);
        const std::string destination = sleep ? std::string() : script.Destination;
        // A negative duration means none and leaves the field empty; zero is written out.
        const std::string lasted = duration >= 0 ? std::to_string(duration) : std::string();
        std::snprintf(line, sizeof line, "%s,,%s,%s,,,,%s,%lld,%s,,%s,%s,%s\n", tick,
                      destination.c_str(), address.c_str(), outcome, elapsedAt(t), kind.c_str(),
                      verdict.c_str(), lasted.c_str(), detail.c_str());
        out += line;
    };
    auto path = [&](std::int64_t t, const std::string& state) {
        event(t, "", "path", "", -1,
              "state=" + state + " interface=eth0 gateway=" + script.Gateway);
    };
    std::uint64_t probes = 0;
    auto probe = [&](std::int64_t t, const std::string& role, bool answered, std::uint32_t rtt) {
        const bool hop = role == "provider_hop";
        // This text fills three columns, status, status_text and rtt_us, so a time-out keeps its
        // trailing comma for the empty round trip.
        const std::string status = !answered ? std::string("11010,Request timed out,")
                                   : hop     ? "11013,TTL expired in transit," + std::to_string(rtt)
                                             : "0,Success," + std::to_string(rtt);
        timeText(t, tick);
        std::snprintf(line, sizeof line, "%s,%llu,%s,%s,%s,%s,%lld,ping,%s,,,\n", tick,
                      static_cast<unsigned long long>(probes++), script.Destination.c_str(),
                      (hop ? script.ProviderHop : script.Gateway).c_str(), status.c_str(), tick,
                      elapsedAt(t), role.c_str());
        out += line;
    };
    if (diagnosed) {
        path(script.StartMs, "up");
        event(script.StartMs, script.ProviderHop, "hop", "", -1, "ttl=2");
    }
    std::int64_t declaredElapsed = 0;
    for (std::uint64_t i = 0; i < script.Pings; ++i) {
        const std::int64_t t = script.TimeOf(i);
        const std::string verdict = diagnosed ? script.VerdictOf(i) : std::string();
        // Compared with the ping before, so the sleep or lost-carrier row is written once, ahead
        // of the run's first failed ping.
        const bool runStarts = !verdict.empty() && (i == 0 || script.VerdictOf(i - 1) != verdict);
        if (runStarts && verdict == "asleep")
            event(t, "", "sleep", "", script.SleepMs, "");
        if (runStarts && verdict == "local")
            path(t, "no-carrier");
        // The probes' outcomes come before a failure's time-out, after a
        // reply (so the tick that ends an outage ends it first).
        auto probesOfTheTick = [&] {
            // An empty verdict has both probes answered, which covers replies, lone failures and
            // runs left without a verdict.
            const bool gateway = verdict.empty() || verdict == "beyond" || verdict == "provider";
            const bool hop = verdict.empty() || verdict == "beyond";
            probe(t + 1, "gateway", gateway, 300 + next() % 300);
            probe(t + 3, "provider_hop", hop, 2500 + next() % 1500);
        };
        if (diagnosed && script.IsFailure(i))
            probesOfTheTick();
        timeText(t, tick);
        const char* rest = nullptr;
        char reply[48];
        std::int64_t waited = script.TimeoutMs;
        if (script.IsFailure(i)) {
            // Within a run, pings whose number divides by 7 fail at once instead of timing out: in
            // 1210 to 1223 these are 1211 and 1218. The first failure of a run times out.
            const bool unreachable = i > 0 && script.IsFailure(i - 1) && i % 7 == 0;
            if (unreachable)
                waited = 1;
            rest = unreachable ? "11003,Destination host unreachable," : "11010,Request timed out,";
        } else {
            std::uint32_t rtt = script.RttBaseUs + next() % 900;
            if (script.SpikeEvery != 0 && i % script.SpikeEvery == script.SpikeEvery - 1)
                rtt = 20000 + next() % 40000;
            std::snprintf(reply, sizeof reply, "0,Success,%u", rtt);
            rest = reply;
            // Whole milliseconds: 14250 us gives 14, and a reply under 1 ms is counted at its own
            // tick.
            waited = rtt / 1000;
        }
        timeText(t + waited, outcome);
        std::snprintf(line, sizeof line, "%s,%llu,%s,%s,%s,%s,%lld%s", tick,
                      static_cast<unsigned long long>(i), script.Destination.c_str(),
                      script.Destination.c_str(), rest, outcome, elapsedAt(t) + waited, end);
        out += line;
        if (!diagnosed)
            continue;
        // The verdict with the third failure of a run, and its end with the reply.
        if (!verdict.empty() && i >= 2 && script.VerdictOf(i - 2) == verdict &&
            (i < 3 || script.VerdictOf(i - 3) != verdict)) {
            event(t + waited, "", "verdict", verdict, -1, "declared");
            declaredElapsed = elapsedAt(t) + waited;
        }
        // Looking back to i - 3 leaves out a run of two pings, which had no verdict declared. The
        // duration counts from the declaration, not from the first failure: declared at ping 1212
        // plus 3000 ms and ended at ping 1224 plus 14 ms, it is 57014 ms.
        if (verdict.empty() && i >= 3 && !script.VerdictOf(i - 1).empty() &&
            script.VerdictOf(i - 3) == script.VerdictOf(i - 1)) {
            event(t + waited, "", "verdict", script.VerdictOf(i - 1),
                  elapsedAt(t) + waited - declaredElapsed, "ended");
            if (script.VerdictOf(i - 1) == "local")
                path(t + waited, "up");
        }
        if (!script.IsFailure(i))
            probesOfTheTick();
    }
    return out;
}

bool WriteRecordFile(const RecordScript& script, const std::string& path) {
    const std::string text = WriteRecord(script);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose stands first so that the file is closed even after a short write, and because
    // buffered data may fail to be written only then. A failed write can leave a partial file.
    return std::fclose(f) == 0 && written;
}

RecordScript SampleScript() {
    RecordScript s;
    s.Pings = 8 * 720;         // eight hours at one ping every 5 s
    s.StartMs = 1797152400000; // 2026-12-13T09:00:00.000Z
    s.IntervalMs = 5000;
    s.TimeoutMs = 3000;
    // The lone failures, 550 to 4950, fall outside these runs, so they stay single marks.
    s.FailureRuns = {{1210, 14}, {3105, 2}, {4388, 61}, {5010, 4}};
    s.LoneFailureEvery = 1100;
    s.SpikeEvery = 431;
    s.Destination = "gateway.example.lan";
    return s;
}

RecordScript DiagnosedSampleScript() {
    RecordScript s = SampleScript();
    s.Destination = "203.0.113.80";
    s.FailureRuns = {{1210, 14}, {2000, 6}, {2600, 5}, {3105, 2}, {4388, 5}, {5010, 4}};
    // Matched to FailureRuns by position: the empty entry holds the place of the two-ping run at
    // 3105, which is too short for a verdict, and keeps "asleep" and "router" on their runs.
    s.RunVerdicts = {"provider", "local", "beyond", "", "asleep", "router"};
    s.SleepMs = 40 * 60000;
    // Puts replies well above the probes' round trips, which stay under 0.6 ms for the gateway and
    // 4 ms for the hop.
    s.RttBaseUs = 14000;
    return s;
}

} // namespace tarvelo::test
