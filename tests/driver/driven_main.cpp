// The program as users run it, plus switches for tests and benchmarks that
// run it in a child process. Built only with the tests or the benchmarks; the
// program that is installed reads none of these.
//
//     TARVELO_TEST_SKIP_SPLASH=1      no splash window
//     TARVELO_TEST_START=DEST|DELAY|TIMEOUT|LOG
//                                     once the main window is shown, fill in
//                                     the four fields and press Start
//     TARVELO_TEST_START_BY_MENU=1    choose File > Start instead of pressing
//                                     the Start button
//     TARVELO_TEST_SHOW_DISPLAY=1     print each line the display gains,
//                                     after "display: ", within a tenth of a
//                                     second
//     TARVELO_TEST_VIEW_LOG=1         then press View Log, and once its message
//                                     box is open print "box: " and its text
//
// Once the main window is shown it prints "shown" on standard output.

#include "app/startup.h"

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>

int main(int argc, char** argv) {
    return tarvelo::TarveloMain(argc, argv, [](tarvelo::StartupOptions& options) {
        options.skipSplash = qEnvironmentVariableIntValue("TARVELO_TEST_SKIP_SPLASH") != 0;
        const QStringList fields =
            qEnvironmentVariable("TARVELO_TEST_START").split(QLatin1Char('|'));
        const bool viewLog = qEnvironmentVariableIntValue("TARVELO_TEST_VIEW_LOG") != 0;
        const bool byMenu = qEnvironmentVariableIntValue("TARVELO_TEST_START_BY_MENU") != 0;
        const bool showDisplay = qEnvironmentVariableIntValue("TARVELO_TEST_SHOW_DISPLAY") != 0;
        options.afterShow = [fields, viewLog, byMenu, showDisplay](tarvelo::TMainForm& form) {
            if (showDisplay) {
                auto* timer = new QTimer(&form);
                auto shown = std::make_shared<int>(0);
                QObject::connect(timer, &QTimer::timeout, &form, [&form, shown] {
                    QStringList lines = form.DisplayLines();
                    // An empty display still has one empty line.
                    if (lines == QStringList{QString()})
                        lines.clear();
                    // The display drops its oldest lines at its cap.
                    for (int i = std::min(*shown, int(lines.size())); i < lines.size(); ++i)
                        std::printf("display: %s\n", lines[i].toLocal8Bit().constData());
                    *shown = int(lines.size());
                    std::fflush(stdout);
                });
                timer->start(100);
            }
            if (fields.size() == 4) {
                form.IPDestination->setText(fields[0]);
                form.SecondDelay->setText(fields[1]);
                form.Timeout->setText(fields[2]);
                form.LogFileName->setText(fields[3]);
                if (byMenu)
                    form.Start->trigger();
                else
                    form.StartStop->click();
            }
            std::printf("shown\n");
            std::fflush(stdout);
            if (!viewLog)
                return;
            QTimer::singleShot(0, &form, [&form] {
                // Runs in the box's own event loop, once it is open.
                QTimer::singleShot(0, &form, [] {
                    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                    std::printf("box: %s\n",
                                box ? box->text().toLocal8Bit().constData() : "(none)");
                    std::fflush(stdout);
                });
                form.ViewLog->click();
            });
        };
    });
}
