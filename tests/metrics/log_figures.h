#pragma once

// The figures a monitor's log states, for comparing with its metrics: the
// summary's counts and the outage blocks.

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace tarvelo::test {

struct LogFigures {
    int64_t attempts = -1; // "Total Ping attempts: N Responses: M ..."
    int64_t responses = -1;
    int64_t unreachableCount = -1; // "Host unreachable count: K"
    int64_t totalDownSeconds = -1; // "Total down time: H H M Min S Sec "
    int64_t outageBlocks = 0;      // lines "Number of disconnects: n"
    int64_t lastOutageNumber = 0;  // n of the last of them
};

// Reads the figures of the log's last summary; false with the reason when it
// has none or a line does not read as expected.
bool ReadLogFigures(const QByteArray& log, LogFigures& figures, QString& why);

} // namespace tarvelo::test
