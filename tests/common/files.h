#pragma once

// Small file helpers for tests (Qt Core only).

#include <QByteArray>
#include <QFile>
#include <QString>

namespace tarvelo::test {

// The whole file; empty when it cannot be read (missing, no permission).
inline QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace tarvelo::test
