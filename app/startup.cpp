#include "startup.h"

#include "splash/appicon.h"
#include "splash/splash.h"
#include "termination.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSessionManager>
#include <QTimer>

namespace tarvelo {

TMainForm* MainForm = nullptr;

int RunTarvelo(TApplication& app, const StartupOptions& options) {
    bool endRequested = false;
    try {
        app.setApplicationDisplayName(QStringLiteral("Tarvelo"));
        QApplication::setWindowIcon(ApplicationIcon());
        MainForm = new TMainForm(options.services);
        Splash = new TSplash(nullptr);

        // Ending the session or a termination signal closes the main window
        // the normal way: a running test writes its summary first.
        auto end = [&endRequested] {
            endRequested = true;
            if (Splash && Splash->isVisible())
                Splash->close();
            if (MainForm)
                MainForm->close();
        };
        InstallTerminationHandler(&app, end);
        QObject::connect(&app, &QGuiApplication::commitDataRequest, &app,
                         [end](QSessionManager&) { end(); });

        // The splash has the screen to itself for its two seconds, or until
        // a click or a key.
        if (!options.skipSplash)
            Splash->exec();
        if (!endRequested) {
            MainForm->show();
            if (options.afterShow)
                options.afterShow(*MainForm);
            QTimer::singleShot(0, &app, [&endRequested] {
                if (endRequested && MainForm)
                    MainForm->close();
            });
            app.exec();
        }
    } catch (const Exception& e) {
        app.ShowException(e);
    }
    delete Splash;
    Splash = nullptr;
    delete MainForm;
    MainForm = nullptr;
    return 0;
}

StartupOptions StartupOptionsFromEnvironment() {
    StartupOptions options;
    // Test-only switches; a user never sets them.
    options.skipSplash = qEnvironmentVariableIntValue("TARVELO_TEST_SKIP_SPLASH") != 0;
    // "destination|delay|timeout|log file": fill in the fields and press Start.
    const QString start = qEnvironmentVariable("TARVELO_TEST_START");
    const QStringList fields = start.split(QLatin1Char('|'));
    if (fields.size() == 4) {
        options.afterShow = [fields](TMainForm& form) {
            form.IPDestination->setText(fields[0]);
            form.SecondDelay->setText(fields[1]);
            form.Timeout->setText(fields[2]);
            form.LogFileName->setText(fields[3]);
            form.StartStop->click();
        };
    }
    return options;
}

} // namespace tarvelo
