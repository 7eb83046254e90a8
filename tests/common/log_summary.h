#pragma once

// The summary block that Stop writes at the end of a log, read back by its
// figures.

#include <QByteArray>
#include <QRegularExpression>
#include <QString>

namespace tarvelo::test {

struct LogSummary {
    bool found = false; // the log ends with one whole summary block
    int attempts = -1;
    int responses = -1;
    int loss = -1; // whole percent
    int unreachable = -1;
};

inline LogSummary ReadSummary(const QByteArray& log) {
    static const QRegularExpression block(
        QStringLiteral("\\r\\n\\r\\n\\*{16} Test Summary \\*{16}\\r\\n"
                       "Test Ending time: [^\\r\\n]*\\r\\n"
                       "Ping destination: [^\\r\\n]*\\r\\n"
                       "Delay between pings \\(sec\\): [^\\r\\n]*\\r\\n"
                       "Ping timeout \\(sec\\): [^\\r\\n]*\\r\\n"
                       "Total Ping attempts: (\\d+) Responses: (\\d+) Packet loss: (\\d+)%\\.\\r\\n"
                       "Average ping response time: \\d+\\r\\n"
                       "Host unreachable count: (\\d+)\\r\\n"
                       "Total down time: [^\\r\\n]*\\r\\n"
                       "Longest down time: [^\\r\\n]*\\r\\n"
                       "\\*{46}\\r\\n\\r\\n\\r\\n\\z"));
    const QRegularExpressionMatch m = block.match(QString::fromLocal8Bit(log));
    LogSummary s;
    if (!m.hasMatch())
        return s;
    s.found = true;
    s.attempts = m.captured(1).toInt();
    s.responses = m.captured(2).toInt();
    s.loss = m.captured(3).toInt();
    s.unreachable = m.captured(4).toInt();
    return s;
}

} // namespace tarvelo::test
