#pragma once

#include <QByteArray>
#include <QString>

namespace tarvelo::report {

// Writes `bytes` to the file at `path`, created when missing and replaced
// when present. A symbolic link at `path` is not followed (the write fails),
// so nobody can plant one to have the report overwrite another file. When a
// write fails part-way, the file is emptied rather than left holding half a
// report. False on failure, with the system's words in `error`.
bool WriteReportFile(const QString& path, const QByteArray& bytes, QString& error);

} // namespace tarvelo::report
