// The program as users run it, plus switches for tests and benchmarks that
// run it in a child process. Built only with the tests or the benchmarks; the
// program that is installed reads none of these.
//
//     TARVELO_TEST_SKIP_SPLASH=1      no splash window
//     TARVELO_TEST_START=DEST|DELAY|TIMEOUT|LOG
//                                     once the main window is shown, fill in
//                                     the four fields and press Start
//
// Once the main window is shown it prints "shown" on standard output.

#include "app/startup.h"

#include <QLineEdit>
#include <QPushButton>

#include <cstdio>

int main(int argc, char** argv) {
    return tarvelo::TarveloMain(argc, argv, [](tarvelo::StartupOptions& options) {
        options.skipSplash = qEnvironmentVariableIntValue("TARVELO_TEST_SKIP_SPLASH") != 0;
        const QStringList fields =
            qEnvironmentVariable("TARVELO_TEST_START").split(QLatin1Char('|'));
        options.afterShow = [fields](tarvelo::TMainForm& form) {
            if (fields.size() == 4) {
                form.IPDestination->setText(fields[0]);
                form.SecondDelay->setText(fields[1]);
                form.Timeout->setText(fields[2]);
                form.LogFileName->setText(fields[3]);
                form.StartStop->click();
            }
            std::printf("shown\n");
            std::fflush(stdout);
        };
    });
}
