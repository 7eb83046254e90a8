#pragma once

#include <QObject>

#include <functional>

namespace tarvelo {

// Calls `request` on the thread of `context` (its event loop) when the system
// asks the program to end (SIGTERM, SIGINT or SIGHUP on POSIX systems), so
// that a running test ends the normal way and writes its summary. A signal
// that the program was started with set to be ignored is left ignored.
//
// With `reload`, SIGHUP calls it instead, as daemons read their
// configuration again on SIGHUP. Once only per program.
void InstallTerminationHandler(QObject* context, std::function<void()> request,
                               std::function<void()> reload = {});

} // namespace tarvelo
