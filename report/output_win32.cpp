#include "output.h"

#include <QFileInfo>
#include <QSaveFile>

namespace tarvelo::report {

bool WriteReportFile(const QString& path, const QByteArray& bytes, QString& error) {
    if (QFileInfo(path).isSymLink()) {
        error = QStringLiteral("it is a symbolic link, which is not followed");
        return false;
    }
    // A new file beside the old one, renamed over it once complete.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        error = file.errorString();
        return false;
    }
    return true;
}

} // namespace tarvelo::report
