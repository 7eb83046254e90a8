/*
 * Builds the icon from a PNG at a Qt resource path.
 */
#include "appicon.h"

namespace tarvelo {

QIcon ApplicationIcon() {
    return QIcon(QStringLiteral(":/tarvelo/tarvelo.png"));
}

} // namespace tarvelo
