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
    bytes.replace('"', "\"\"");
    return '"' + bytes + '"';
}

QByteArray UtcText(const QDateTime& time) {
    return time.toUTC().toString(Qt::ISODateWithMs).toLatin1();
}

// The file's first line is read this far to compare it with the header.
constexpr qsizetype HeadBytes = 4096;

} // namespace

const char PingRecord::Header[] =
    "time,sequence,destination,address,status,status_text,rtt_us,outcome_time,elapsed_ms\n";
const char PingRecord::CutOffEnd[] = "\" [cut off]\n";

PingRecord::~PingRecord() {
    Close();
}

void PingRecord::Fail(int error) {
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
    if (std::fseek(File, 0, SEEK_SET) != 0 ||
        std::fread(head.data(), 1, static_cast<size_t>(head.size()), File) !=
            static_cast<size_t>(head.size()) ||
        std::fseek(File, size - 1, SEEK_SET) != 0 || std::fread(&last, 1, 1, File) != 1 ||
        std::fseek(File, 0, SEEK_END) != 0) {
        Fail(errno);
        return false;
    }

    const QByteArray header(Header);
    if (last != '\n' && size < header.size() && header.startsWith(head))
        // An earlier run was cut off inside the header, before any line.
        return Put(header.mid(head.size()));
    if (last != '\n' && !Put(CutOffEnd))
        return false;
    const qsizetype lineEnd = head.indexOf('\n');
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
    if (std::fwrite(bytes.constData(), 1, size, File) == size && std::fflush(File) == 0)
        return true;
    Fail(errno);
    return false;
}

bool PingRecord::Write(const PingOutcome& outcome) {
    return Put(Line(outcome));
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
    Sync();
    errno = 0;
    if (std::fclose(File) != 0)
        Fail(errno);
    File = nullptr;
}

QByteArray PingRecord::Line(const PingOutcome& o) {
    QByteArray line = UtcText(o.tickUtc);
    line += ',' + QByteArray::number(o.sequence);
    line += ',' + Field(o.destination);
    line += ',' + Field(o.address);
    line += ',' + QByteArray::number(o.status);
    line += ',' + Field(o.statusText);
    line += ',';
    if (o.rttUs >= 0)
        line += QByteArray::number(static_cast<qint64>(o.rttUs));
    line += ',' + UtcText(o.outcomeUtc);
    line += ',' + QByteArray::number(static_cast<qint64>(o.elapsedMs));
    line += '\n';
    return line;
}

} // namespace tarvelo
