#pragma once

#include <QHostAddress>
#include <QString>

namespace tarvelo {

// The address a server listens on, as a command line gives it: a literal IPv4
// address in dotted decimal form ("127.0.0.1:9101") or a literal IPv6 address
// in brackets ("[::1]:9101"), a colon and a decimal port from 0 to 65535 (0:
// any free port). Host names are refused: the text says exactly where the
// server listens. False with a one-line reason in `why`.
bool ParseListenAddress(const QString& text, QHostAddress& address, quint16& port, QString& why);

} // namespace tarvelo
