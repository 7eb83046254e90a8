#pragma once

#include <QObject>

#include <functional>

namespace tarvelo {

// Calls `request` on the GUI thread when the system asks the program to end
// (SIGTERM, SIGINT or SIGHUP on POSIX systems), so that the main window can
// be closed the normal way and a running test writes its summary.
void InstallTerminationHandler(QObject* context, std::function<void()> request);

} // namespace tarvelo
