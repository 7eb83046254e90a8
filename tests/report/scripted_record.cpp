#include "scripted_record.h"

#include <QDateTime>

#include <cstdio>

namespace tarvelo::test {

bool RecordScript::IsFailure(std::uint64_t ping) const {
    if (LoneFailureEvery != 0 && ping % LoneFailureEvery == LoneFailureEvery / 2)
        return true;
    for (const auto& [first, count] : FailureRuns) {
        if (ping >= first && ping < first + count)
            return true;
    }
    return false;
}

std::string WriteRecord(const RecordScript& script) {
    std::string out =
        "time,sequence,destination,address,status,status_text,rtt_us,outcome_time,elapsed_ms\n";
    out.reserve(script.Pings * 112 + 128);
    std::uint32_t state = script.Seed;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    // The time text is made by Qt, not by the code under test.
    std::int64_t lastDay = -1;
    std::string dayText;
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
    char line[320];
    char tick[64];
    char outcome[64];
    for (std::uint64_t i = 0; i < script.Pings; ++i) {
        const std::int64_t t = script.TimeOf(i);
        timeText(t, tick);
        const char* rest = nullptr;
        char reply[48];
        std::int64_t waited = script.TimeoutMs;
        if (script.IsFailure(i)) {
            const bool unreachable = i > 0 && script.IsFailure(i - 1) && i % 7 == 0;
            if (unreachable)
                waited = 1;
            rest = unreachable ? "11003,Destination host unreachable," : "11010,Request timed out,";
        } else {
            std::uint32_t rtt = 700 + next() % 900;
            if (script.SpikeEvery != 0 && i % script.SpikeEvery == script.SpikeEvery - 1)
                rtt = 20000 + next() % 40000;
            std::snprintf(reply, sizeof reply, "0,Success,%u", rtt);
            rest = reply;
            waited = rtt / 1000;
        }
        timeText(t + waited, outcome);
        std::snprintf(
            line, sizeof line, "%s,%llu,%s,%s,%s,%s,%lld\n", tick,
            static_cast<unsigned long long>(i), script.Destination.c_str(),
            script.Destination.c_str(), rest, outcome,
            static_cast<long long>(script.ElapsedStartMs + (t - script.StartMs) + waited));
        out += line;
    }
    return out;
}

bool WriteRecordFile(const RecordScript& script, const std::string& path) {
    const std::string text = WriteRecord(script);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && written;
}

RecordScript SampleScript() {
    RecordScript s;
    s.Pings = 8 * 720;         // eight hours at one ping every 5 s
    s.StartMs = 1797152400000; // 2026-12-13T09:00:00.000Z
    s.IntervalMs = 5000;
    s.TimeoutMs = 3000;
    s.FailureRuns = {{1210, 14}, {3105, 2}, {4388, 61}, {5010, 4}};
    s.LoneFailureEvery = 1100;
    s.SpikeEvery = 431;
    s.Destination = "gateway.example.lan";
    return s;
}

} // namespace tarvelo::test
