/*
 * Decodes an exception's what() from the local 8-bit encoding for display.
 */
#include "messages.h"

namespace tarvelo {
QString ExceptionText(const std::exception& e) {
    QString text = QString::fromLocal8Bit(e.what());
    // A final ")" or "!" has a code below ".", so nothing is appended.
    if (!text.isEmpty() && text.back().unicode() > u'.')
        text += QLatin1Char('.');
    return text;
}

} // namespace tarvelo
