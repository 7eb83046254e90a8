#pragma once

#include <QByteArray>
#include <QString>

namespace tarvelo::report {

// Writes `bytes` to the file at `path`, created when missing and replaced
// when present. A new file is written beside it, forced to disk and renamed
// over it, so that a failure at any point (a full disk) leaves the old file
// as it was and no new one behind. A symbolic link at `path` is not followed
// (the write fails), so nobody can plant one to have the report overwrite
// another file; a device or a pipe at `path` is written to as it is. False on
// failure, with the system's words in `error`.
bool WriteReportFile(const QString& path, const QByteArray& bytes, QString& error);

} // namespace tarvelo::report
