#include "output.h"

#include <QFile>
#include <QFileInfo>

namespace tarvelo::report {

bool WriteReportFile(const QString& path, const QByteArray& bytes, QString& error) {
    if (QFileInfo(path).isSymLink()) {
        error = QStringLiteral("it is a symbolic link, which is not followed");
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        error = file.errorString();
        return false;
    }
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        error = file.errorString();
        file.resize(0);
        return false;
    }
    file.close();
    return true;
}

} // namespace tarvelo::report
