#include "versionreader.h"

#include <QFile>

namespace tarvelo {

// The version data is written at build time from the project's version number
// and compiled into the program as a Qt resource.
VersionInfoReader& OwnVersionInfo() {
    static VersionBlobReader reader([] {
        QFile file(QStringLiteral(":/tarvelo/versioninfo.bin"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }());
    return reader;
}

} // namespace tarvelo
