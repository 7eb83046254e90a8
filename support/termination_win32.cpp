#include "termination.h"

namespace tarvelo {

// Windows ends a GUI program through the session's end, which reaches the
// program as the application's commit-data request; there are no signals to
// watch.
void InstallTerminationHandler(QObject*, std::function<void()>, std::function<void()>) {}

} // namespace tarvelo
