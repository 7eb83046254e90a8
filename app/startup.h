#pragma once

#include "application.h"
#include "window/mainform.h"

namespace tarvelo {

struct StartupOptions {
    TMainFormServices services;
    // Skip the splash window's display (tests and start-up measurements).
    bool skipSplash = false;
    // Called once the main window is shown (tests).
    std::function<void(TMainForm&)> afterShow;
    // Desktop notifications of outages (off with --no-notify).
    bool notify = true;
};

// Creates the main window, then the splash window, shows the splash on its
// own, then the main window, and runs the message loop until the main window
// closes. An exception during start-up is shown in the stop box and ends the
// program without a window. Returns the exit code, 0.
int RunTarvelo(TApplication& app, const StartupOptions& options);

// The whole program: opens the ICMP socket and gives up every privilege
// before anything else, then makes the application object and runs the
// start-up. `adjust`, when set, may change the start-up options (a test
// driver's switches; the program users run passes none).
int TarveloMain(int argc, char** argv,
                const std::function<void(StartupOptions&)>& adjust = nullptr);

} // namespace tarvelo
