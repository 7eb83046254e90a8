#pragma once

#include <QObject>

#include <functional>

namespace tarvelo {

// Calls `request` on the thread of `context` (its event loop) when the system
// asks the program to end (SIGTERM, SIGINT or SIGHUP on POSIX systems), so
// that a running test ends the normal way and writes its summary.
void InstallTerminationHandler(QObject* context, std::function<void()> request);

} // namespace tarvelo
