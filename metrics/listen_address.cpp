/*
 * Reads ADDRESS:PORT strictly, so that a text has one meaning or is refused with a reason. The
 * port is checked first, then the host as bracketed IPv6 or as dotted IPv4; host names are not
 * looked up.
 */
#include "listen_address.h"

#include <QStringList>

namespace tarvelo {

namespace {

bool AllDigits(const QString& text) {
    // Without this an empty text would pass the loop and count as a number.
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

// Four decimal numbers from 0 to 255 without leading zeros (which some
// parsers read as octal), so the text means one address only.
bool IsDottedQuad(const QString& text) {
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    for (const QString& part : parts) {
        // At most three digits reach toInt, so it cannot overflow. "0" passes, "010" does not.
        if (!AllDigits(part) || part.size() > 3 || (part.size() > 1 && part.startsWith('0')))
            return false;
        if (part.toInt() > 255)
            return false;
    }
    return true;
}

} // namespace

// On failure `why` is set and `port` is untouched, but `address` may already have changed.
bool ParseListenAddress(const QString& text, QHostAddress& address, quint16& port, QString& why) {
    // The last colon, since IPv6 has its own: "[::1]:8080" splits into "[::1]" and "8080".
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon < 0) {
        why = QStringLiteral("\"%1\" is not ADDRESS:PORT (no port)").arg(text);
        return false;
    }
    QString host = text.left(colon);
    const QString portText = text.mid(colon + 1);
    if (!AllDigits(portText) || portText.size() > 5 || portText.toInt() > 65535) {
        why = QStringLiteral("\"%1\" is not a port (a number from 0 to 65535)").arg(portText);
        return false;
    }
    const bool bracketed = host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'));
    if (bracketed) {
        host = host.mid(1, host.size() - 2);
        if (!address.setAddress(host) || address.protocol() != QAbstractSocket::IPv6Protocol) {
            why = QStringLiteral("\"%1\" is not an IPv6 address").arg(host);
            return false;
        }
    } else if (host.isEmpty()) {
        why = QStringLiteral("\"%1\" names no address (write 127.0.0.1:%2 to listen on this "
                             "machine only)")
                  .arg(text, portText);
        return false;
    } else if (!IsDottedQuad(host) || !address.setAddress(host)) {
        why = QStringLiteral("\"%1\" is not a dotted IPv4 address (or an IPv6 address in "
                             "brackets)")
                  .arg(host);
        return false;
    }
    port = static_cast<quint16>(portText.toInt());
    return true;
}

} // namespace tarvelo
