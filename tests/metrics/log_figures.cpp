/*
 * Reads the summary figures back from the log's text with regular expressions, then counts the
 * outage blocks that stand before that summary. The three summary lines must all match before any
 * figure is stored, so a failed call leaves the defaults set at its start.
 */
#include "log_figures.h"

#include <QRegularExpression>

namespace tarvelo::test {

bool ReadLogFigures(const QByteArray& log, LogFigures& figures, QString& why) {
    figures = LogFigures();
    const QString text = QString::fromUtf8(log);
    const qsizetype summary = text.lastIndexOf(QLatin1String("Test Summary"));
    if (summary < 0) {
        why = QStringLiteral("the log has no summary");
        return false;
    }
    // The cut begins inside the title line, so the line breaks that the patterns start with are
    // still in the tail.
    const QString tail = text.mid(summary);
    const QRegularExpression counts(
        QStringLiteral("\r\nTotal Ping attempts: (\\d+) Responses: (\\d+) Packet loss: "));
    const QRegularExpression unreachable(QStringLiteral("\r\nHost unreachable count: (\\d+)\r\n"));
    const QRegularExpression down(
        QStringLiteral("\r\nTotal down time: (\\d+) H (\\d+) Min (\\d+) Sec \r\n"));
    const QRegularExpressionMatch c = counts.match(tail);
    const QRegularExpressionMatch u = unreachable.match(tail);
    const QRegularExpressionMatch d = down.match(tail);
    if (!c.hasMatch() || !u.hasMatch() || !d.hasMatch()) {
        why = QStringLiteral("the summary does not read as expected:\n") + tail;
        return false;
    }
    figures.attempts = c.captured(1).toLongLong();
    figures.responses = c.captured(2).toLongLong();
    figures.unreachableCount = u.captured(1).toLongLong();
    // For example, 1 H 2 Min 5 Sec gives 3600 + 120 + 5 = 3725.
    figures.totalDownSeconds = d.captured(1).toLongLong() * 3600 + d.captured(2).toLongLong() * 60 +
                               d.captured(3).toLongLong();

    const QRegularExpression block(QStringLiteral("\r\nNumber of disconnects: (\\d+)\r\n"));
    for (auto it = block.globalMatch(text.left(summary)); it.hasNext();) {
        ++figures.outageBlocks;
        // Each match overwrites the number, so the last block's remains.
        figures.lastOutageNumber = it.next().captured(1).toLongLong();
    }
    return true;
}

} // namespace tarvelo::test
