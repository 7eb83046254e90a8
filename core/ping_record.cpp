/*
 * Builds CSV lines and appends them to a file through a C stream. The static makers fill a
 * RecordLine for each kind of event, Line() turns it into bytes, and Put() writes and flushes
 * them. Open() has to succeed first: without a stream, Put() and Sync() return false and note no
 * error. The first errno noted stays through later writes and Close() until the next Open() clears
 * it.
 */
#include "ping_record.h"

#include "support/files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tarvelo {
namespace {

// A field as RFC 4180 has it: quoted, with quotes doubled, when it holds a
// comma or a quote. A line break becomes a blank: a line is a ping.
QByteArray Field(const QString& text) {
    QByteArray bytes = text.toUtf8();
    bytes.replace('\r', ' ').replace('\n', ' ');
    if (!bytes.contains(',') && !bytes.contains('"'))
        return bytes;
    // Doubling comes before the outer quotes are added, or those would be doubled too: a,"b"
    // becomes "a,""b""".
    bytes.replace('"', "\"\"");
    return '"' + bytes + '"';
}

QByteArray UtcText(const QDateTime& time) {
    return time.toUTC().toString(Qt::ISODateWithMs).toLatin1();
}

// The file's first line is read this far to compare it with the header.
constexpr qsizetype HeadBytes = 4096;

} // namespace

// The names must stay in the order in which Line() writes its columns. PrepareForAppend() compares
// this text byte for byte with a file's first line, so any change here makes existing files get a
// second header.
const char PingRecord::Header[] = "time,sequence,destination,address,status,status_text,rtt_us,"
                                  "outcome_time,elapsed_ms,kind,role,verdict,duration_ms,detail\n";

const char* RecordKindName(RecordKind kind) {
    switch (kind) {
    case RecordKind::Ping:
        return "ping";
    case RecordKind::Late:
        return "late";
    case RecordKind::Sleep:
        return "sleep";
    case RecordKind::Path:
        return "path";
    case RecordKind::Hop:
        return "hop";
    case RecordKind::Verdict:
        return "verdict";
    }
    return "ping";
}

RecordLine RecordLine::Counted(const PingOutcome& outcome) {
    RecordLine line;
    line.ping = outcome;
    return line;
}

RecordLine RecordLine::Late(const PingOutcome& outcome) {
    RecordLine line;
    line.kind = RecordKind::Late;
    line.ping = outcome;
    // A late line carries status 0 whatever the outcome held; its status text stays as given.
    line.ping.status = 0;
    return line;
}

namespace {

// A line of an event at one reading of the clocks (not a ping's).
RecordLine EventLine(RecordKind kind, const QString& destination, const ClockReading& at) {
    RecordLine line;
    line.kind = kind;
    line.ping.tickUtc = at.utc;
    line.ping.outcomeUtc = at.utc;
    line.ping.elapsedMs = at.elapsedMs;
    line.ping.destination = destination;
    return line;
}

} // namespace

RecordLine RecordLine::Sleep(const ClockReading& found, int64_t durationMs) {
    RecordLine line = EventLine(RecordKind::Sleep, QString(), found);
    // Only the tick moves back. A sleep of 60000 ms found at 10:00:00 has 09:59:00 as its time,
    // while outcome_time and elapsed_ms keep the moment it was found.
    line.ping.tickUtc = found.utc.addMSecs(-durationMs);
    line.durationMs = durationMs;
    return line;
}

RecordLine RecordLine::Path(const QString& destination, const ClockReading& at, LocalPath state,
                            const QString& interfaceName, const QString& gateway) {
    RecordLine line = EventLine(RecordKind::Path, destination, at);
    line.detail =
        QStringLiteral("state=") +
        QString::fromLatin1(LocalPathName(state).data(), qsizetype(LocalPathName(state).size())) +
        QStringLiteral(" interface=") + interfaceName + QStringLiteral(" gateway=") + gateway;
    return line;
}

RecordLine RecordLine::Hop(const QString& destination, const ClockReading& at, const QString& hop,
                           int ttl) {
    RecordLine line = EventLine(RecordKind::Hop, destination, at);
    line.ping.address = hop;
    // Without a hop the text is "ttl=0", whatever `ttl` was passed.
    line.detail = QStringLiteral("ttl=") + QString::number(hop.isEmpty() ? 0 : ttl);
    return line;
}

RecordLine RecordLine::Judged(const QString& destination, const ClockReading& at,
                              const VerdictEvent& event) {
    RecordLine line = EventLine(RecordKind::Verdict, destination, at);
    line.verdict = event.verdict;
    const std::string_view what = VerdictEventName(event.what);
    line.detail = QString::fromLatin1(what.data(), qsizetype(what.size()));
    // For other events the duration stays -1, which Line() writes as an empty column.
    if (event.what == VerdictEvent::What::Ended)
        line.durationMs = event.durationMs;
    return line;
}
const char PingRecord::CutOffEnd[] = "\" [cut off]\n";

PingRecord::~PingRecord() {
    Close();
}

void PingRecord::Fail(int error) {
    // Later errors do not replace the first. An errno of 0 is stored as EIO, since 0 would make
    // Failed() report success.
    if (FailureErrno == 0)
        FailureErrno = error != 0 ? error : EIO;
}

bool PingRecord::Open(const QString& path, QString& why) {
    Close();
    FailureErrno = 0;
    errno = 0;
    File = OpenRegularFileForAppend(path);
    if (File == nullptr) {
        why = QString::fromLocal8Bit(std::strerror(errno != 0 ? errno : EINVAL));
        return false;
    }
    FilePath = path;
    // On failure the stream is closed directly, as Close() would sync once more. IsOpen() is then
    // false, though Path() already names the file.
    if (!PrepareForAppend() || !Sync()) {
        why = FailureReason();
        std::fclose(File);
        File = nullptr;
        return false;
    }
    return true;
}

bool PingRecord::PrepareForAppend() {
    // The stream reads anywhere and always writes at the end; a seek comes
    // between reading and writing.
    errno = 0;
    if (std::fseek(File, 0, SEEK_END) != 0) {
        Fail(errno);
        return false;
    }
    const long size = std::ftell(File);
    if (size < 0) {
        Fail(errno);
        return false;
    }
    if (size == 0)
        return Put(Header);

    QByteArray head(static_cast<qsizetype>(std::min<long>(size, HeadBytes)), '\0');
    char last = '\n';
    errno = 0;
    // A short read counts as a failure. The offset size - 1 cannot be negative, because an empty
    // file has returned above.
    if (std::fseek(File, 0, SEEK_SET) != 0 ||
        std::fread(head.data(), 1, static_cast<size_t>(head.size()), File) !=
            static_cast<size_t>(head.size()) ||
        std::fseek(File, size - 1, SEEK_SET) != 0 || std::fread(&last, 1, 1, File) != 1 ||
        std::fseek(File, 0, SEEK_END) != 0) {
        Fail(errno);
        return false;
    }

    const QByteArray header(Header);
    // The header is shorter than HeadBytes, so here `head` is the whole file. One holding just
    // "time,seq" gets "uence,destination," and the rest; one lacking only the line end gets that
    // single byte.
    if (last != '\n' && size < header.size() && header.startsWith(head))
        // An earlier run was cut off inside the header, before any line.
        return Put(header.mid(head.size()));
    // The cut line is ended before any header is put, so that the header starts on a line of its
    // own.
    if (last != '\n' && !Put(CutOffEnd))
        return false;
    const qsizetype lineEnd = head.indexOf('\n');
    // With no line end within the bytes read, all of them are compared; they cannot equal the
    // header, so it is written. A CR before the LF is dropped first, so a header saved with CRLF
    // still matches.
    QByteArray first = head.left(lineEnd < 0 ? head.size() : lineEnd + 1);
    if (first.endsWith("\r\n"))
        first.remove(first.size() - 2, 1);
    return first == header || Put(header);
}

bool PingRecord::Put(const QByteArray& bytes) {
    if (File == nullptr)
        return false;
    errno = 0;
    const auto size = static_cast<size_t>(bytes.size());
    // Both the write and the flush must succeed. After a failure, part of the line may already be
    // in the file.
    if (std::fwrite(bytes.constData(), 1, size, File) == size && std::fflush(File) == 0)
        return true;
    Fail(errno);
    return false;
}

bool PingRecord::Write(const RecordLine& line) {
    return Put(Line(line));
}

bool PingRecord::Sync() {
    if (File == nullptr)
        return false;
    errno = 0;
    if (std::fflush(File) == 0 && SyncDataToDisk(File))
        return true;
    Fail(errno);
    return false;
}

QString PingRecord::FailureReason() const {
    return FailureErrno ? QString::fromLocal8Bit(std::strerror(FailureErrno)) : QString();
}

void PingRecord::Close() {
    if (File == nullptr)
        return;
    // The results of the sync and the close are not returned; a caller learns of them through
    // Failed(). The pointer is cleared even if fclose fails, since the stream may not be used
    // after it.
    Sync();
    errno = 0;
    if (std::fclose(File) != 0)
        Fail(errno);
    File = nullptr;
}

// Every kind gets all 14 columns, so the commas are written even around empty values. A sleep of
// 60000 ms has seven commas between its two times and ends in "sleep,,,60000,".
QByteArray PingRecord::Line(const RecordLine& l) {
    const PingOutcome& o = l.ping;
    // A ping's own columns, which the other kinds leave empty.
    const bool aPing = l.kind == RecordKind::Ping || l.kind == RecordKind::Late;
    QByteArray line = UtcText(o.tickUtc);
    line += ',';
    if (aPing)
        line += QByteArray::number(o.sequence);
    line += ',' + Field(o.destination);
    line += ',' + Field(o.address);
    line += ',';
    if (aPing)
        line += QByteArray::number(o.status) + ',' + Field(o.statusText);
    else
        line += ',';
    line += ',';
    // A round trip of 0 is a real value and is written as 0; only a negative one leaves the column
    // empty.
    if (aPing && o.rttUs >= 0)
        line += QByteArray::number(static_cast<qint64>(o.rttUs));
    line += ',' + UtcText(o.outcomeUtc);
    line += ',' + QByteArray::number(static_cast<qint64>(o.elapsedMs));
    line += ',';
    line += RecordKindName(l.kind);
    line += ',';
    if (aPing)
        line += QByteArray(ProbeRoleName(o.role).data(), qsizetype(ProbeRoleName(o.role).size()));
    line += ',';
    if (l.verdict) {
        const std::string_view name = VerdictName(*l.verdict);
        line += QByteArray(name.data(), qsizetype(name.size()));
    }
    line += ',';
    if (l.durationMs >= 0)
        line += QByteArray::number(static_cast<qint64>(l.durationMs));
    line += ',' + Field(l.detail);
    line += '\n';
    return line;
}

} // namespace tarvelo
