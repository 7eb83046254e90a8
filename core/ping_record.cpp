#include "ping_record.h"

#include "support/files.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace tarvelo {
namespace {

// A field as RFC 4180 has it: quoted, with quotes doubled, when it holds a
// comma, a quote or a line break.
QByteArray Field(const QString& text) {
    QByteArray bytes = text.toUtf8();
    if (!bytes.contains(',') && !bytes.contains('"') && !bytes.contains('\n') &&
        !bytes.contains('\r'))
        return bytes;
    bytes.replace('"', "\"\"");
    return '"' + bytes + '"';
}

} // namespace

const char PingRecord::Header[] = "time,sequence,destination,address,status,status_text,rtt_us\n";

PingRecord::~PingRecord() {
    Close();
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
    struct stat st {};
    if (::fstat(::fileno(File), &st) == 0 && st.st_size == 0 && !Put(Header)) {
        why = FailureReason();
        Close();
        return false;
    }
    return true;
}

bool PingRecord::Put(const QByteArray& bytes) {
    if (File == nullptr)
        return false;
    errno = 0;
    const auto size = static_cast<size_t>(bytes.size());
    if (std::fwrite(bytes.constData(), 1, size, File) == size && std::fflush(File) == 0)
        return true;
    if (FailureErrno == 0)
        FailureErrno = errno != 0 ? errno : EIO;
    return false;
}

bool PingRecord::Write(const PingOutcome& outcome) {
    return Put(Line(outcome));
}

QString PingRecord::FailureReason() const {
    return FailureErrno ? QString::fromLocal8Bit(std::strerror(FailureErrno)) : QString();
}

void PingRecord::Close() {
    if (File == nullptr)
        return;
    if (std::fclose(File) != 0 && FailureErrno == 0)
        FailureErrno = errno != 0 ? errno : EIO;
    File = nullptr;
}

QByteArray PingRecord::Line(const PingOutcome& o) {
    QByteArray line = o.tickUtc.toUTC().toString(Qt::ISODateWithMs).toLatin1();
    line += ',' + QByteArray::number(o.sequence);
    line += ',' + Field(o.destination);
    line += ',' + Field(o.address);
    line += ',' + QByteArray::number(o.status);
    line += ',' + Field(o.statusText);
    line += ',';
    if (o.rttUs >= 0)
        line += QByteArray::number(static_cast<qint64>(o.rttUs));
    line += '\n';
    return line;
}

} // namespace tarvelo
