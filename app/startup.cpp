#include "startup.h"

#include "outage_notifications.h"

#include "splash/appicon.h"
#include "splash/splash.h"

#include "ping/privileges.h"
#include "support/termination.h"

#include <QCommandLineParser>
#include <QDialog>
#include <QSessionManager>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace tarvelo {

TMainForm* MainForm = nullptr;

int RunTarvelo(TApplication& app, const StartupOptions& options) {
    bool endRequested = false;
    // Outlives the main window, which tells it about outages.
    std::unique_ptr<OutageNotifications> notifications;
    try {
        app.setApplicationDisplayName(QStringLiteral("Tarvelo"));
        QApplication::setWindowIcon(ApplicationIcon());
        MainForm = new TMainForm(options.services);
        Splash = new TSplash(nullptr);
        // Desktop notifications of outages, unless --no-notify.
        if (options.notify) {
            auto* notifier = new OutageNotifier(MainForm);
            notifications = std::make_unique<OutageNotifications>(*notifier);
            MainForm->AddObserver(notifications.get());
        }

        // Ending the session or a termination signal closes the main window
        // the normal way: a running test writes its summary first.
        // A message box still open waits in an event loop of its own, and
        // would keep the program until someone dismissed it: every open box
        // is closed first.
        auto end = [&endRequested] {
            endRequested = true;
            for (QWidget* window : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QDialog*>(window);
                    box && box != Splash && box->isVisible())
                    box->reject();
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
    } catch (const std::exception& e) {
        // The engine's TICMPException, and whatever else the standard
        // library throws while the windows are made (std::bad_alloc).
        app.ShowException(e);
    }
    delete Splash;
    Splash = nullptr;
    delete MainForm;
    MainForm = nullptr;
    return 0;
}

int TarveloMain(int argc, char** argv, const std::function<void(StartupOptions&)>& adjust) {
    // First of all, while nothing the environment can steer has been loaded:
    // the socket, then no capability at all for the rest of the process.
    auto early = std::make_shared<EarlyEchoService>(OpenEchoServiceAndDropPrivileges());
    if (!early->privilegesDropped) {
        std::fprintf(
            stderr,
            "tarvelo: cannot give up the capabilities it was started with (%s); not starting.\n",
            early->why.c_str());
        return 1;
    }

    // Sizes are pixels, as laid out at 96 pixels per inch: the main window
    // keeps them on any screen, and the splash window scales itself with the
    // screen's font size. Qt's own scaling would grow both.
    if (!qEnvironmentVariableIsSet("QT_ENABLE_HIGHDPI_SCALING"))
        qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    TApplication app(argc, argv);

    StartupOptions options;
    // The command line (Qt's own options have been taken out by now).
    QCommandLineParser parser;
    const QCommandLineOption record(QStringLiteral("record"),
                                    QStringLiteral("Append one CSV line per ping to PATH."),
                                    QStringLiteral("PATH"));
    const QCommandLineOption noNotify(QStringLiteral("no-notify"),
                                      QStringLiteral("Show no desktop notifications."));
    parser.addOptions({record, noNotify});
    parser.addHelpOption();
    parser.addVersionOption();
    if (!parser.parse(QCoreApplication::arguments())) {
        std::fprintf(stderr, "tarvelo: %s (try 'tarvelo --help')\n",
                     parser.errorText().toLocal8Bit().constData());
        return 2;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(parser.helpText().toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        std::printf("tarvelo (Tarvelo) %s\n", TARVELO_VERSION_TEXT);
        return 0;
    }
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "tarvelo: no arguments are taken besides the options (try 'tarvelo "
                             "--help')\n");
        return 2;
    }
    options.services.recordPath = parser.value(record);
    options.notify = !parser.isSet(noNotify);
    // The main window's one engine works through the socket opened above; when
    // that failed, making the engine fails with the same words.
    options.services.engine = [early]() -> std::unique_ptr<TICMP> {
        if (!early->service)
            throw TICMPException(early->failure);
        return std::make_unique<TICMP>(std::move(early->service));
    };
    if (adjust)
        adjust(options);
    return RunTarvelo(app, options);
}

} // namespace tarvelo
