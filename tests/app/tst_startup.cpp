// The start-up: the exception box, start-up failures, exceptions from event
// handlers, and the order in which the windows appear.

#include "app/application.h"
#include "app/startup.h"
#include "fakes/recording_messages.h"
#include "fakes/scripted_echo.h"
#include "splash/splash.h"

#include <QtTest>

using namespace tarvelo;
using namespace tarvelo::test;

namespace {

// Null until main points it at the recorder on its own stack, so it may only be used while the
// tests run.
RecordingMessages* Messages = nullptr;

// Lets an exception escape from event(), as a failing handler would. It answers only to
// QEvent::User, so other events sent to the object behave as usual.
class Thrower : public QObject {
public:
    bool event(QEvent* e) override {
        if (e->type() == QEvent::User)
            throw EConvertError("'x' is not a valid integer value");
        return QObject::event(e);
    }
};

// Qt lists hidden top-level widgets as well, so a window that exists but was not shown has to be
// filtered out here.
QList<QWidget*> VisibleWindows() {
    QList<QWidget*> visible;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible())
            visible << w;
    return visible;
}

// The engine is handed over as a factory, and each call builds a new TICMP with its own scripted
// service. Messages is read when this function is called, so main must have set it by then.
TMainFormServices ScriptedServices() {
    TMainFormServices services;
    services.messages = Messages;
    services.engine = [] {
        return std::make_unique<TICMP>(std::make_unique<ScriptedEchoService>());
    };
    return services;
}

} // namespace

class TestStartup : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before every test function and every data row, so boxes recorded by one
    // case cannot turn up in the next.
    void init() { Messages->Take(); }
    void exceptionText_data();
    void exceptionText();
    void startupFailureShowsOneBoxAndNoWindow_data();
    void startupFailureShowsOneBoxAndNoWindow();
    void handlerExceptionIsShownAndLoopGoesOn();
    void splashAloneThenMainWindow();
    void closingMainWindowEndsWithZero();
};

void TestStartup::exceptionText_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter gets a period") << "Unable to register icmp.dll"
                                          << "Unable to register icmp.dll.";
    QTest::newRow("period") << "Done."
                            << "Done.";
    QTest::newRow("blank") << "Ends in a blank "
                           << "Ends in a blank ";
    QTest::newRow("exclamation") << "Stop!"
                                 << "Stop!";
    QTest::newRow("parenthesis") << "(File open?)"
                                 << "(File open?)";
    QTest::newRow("hyphen") << "dash-"
                            << "dash-";
    // The rows hinge on how the last character compares with the period, 0x2E. A slash is 0x2F,
    // just above, and gets a period; a hyphen is 0x2D, just below, and does not. Letters and
    // digits lie above it, while blank, '!' and ')' lie below.
    QTest::newRow("slash is above the period") << "a/b/"
                                               << "a/b/.";
    QTest::newRow("digit") << "error #11001"
                           << "error #11001.";
    QTest::newRow("empty") << ""
                           << "";
}

void TestStartup::exceptionText() {
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(ExceptionText(Exception(message.toStdString())), shown);
}

void TestStartup::startupFailureShowsOneBoxAndNoWindow_data() {
    // Chooses what the engine factory throws: 1 and 2 are standard exceptions, and 0 falls through
    // to the program's own TICMPException.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("box");
    QTest::newRow("engine") << 0 << "error: Unable to register icmp.dll.";
    QTest::newRow("out of memory") << 1 << "error: std::bad_alloc.";
    QTest::newRow("other standard exception") << 2 << "error: vector::_M_range_check.";
}

void TestStartup::startupFailureShowsOneBoxAndNoWindow() {
    QFETCH(int, kind);
    QFETCH(QString, box);
    StartupOptions options;
    options.services.messages = Messages;
    // The return type is written out because every path throws; left to deduction it would be
    // void.
    options.services.engine = [kind]() -> std::unique_ptr<TICMP> {
        if (kind == 1)
            throw std::bad_alloc();
        if (kind == 2)
            throw std::out_of_range("vector::_M_range_check");
        throw TICMPException("Unable to register icmp.dll");
    };
    bool shown = false;
    options.afterShow = [&shown](TMainForm&) {
        shown = true;
    };
    // The cast is unchecked and holds because main creates a TApplication as the one application
    // object.
    auto& app = static_cast<TApplication&>(*QCoreApplication::instance());
    QCOMPARE(RunTarvelo(app, options), 0);
    QCOMPARE(Messages->Take(), QStringList{box});
    QVERIFY(!shown);
    QVERIFY(VisibleWindows().isEmpty());
    QVERIFY(MainForm == nullptr);
}

// The event and the timer both wait until QTRY_VERIFY runs the event loop. The timer setting its
// flag shows that the loop still works, and the recorded box shows that the exception was
// reported.
void TestStartup::handlerExceptionIsShownAndLoopGoesOn() {
    Thrower thrower;
    bool later = false;
    QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));
    QTimer::singleShot(0, [&later] { later = true; });
    QTRY_VERIFY(later);
    QCOMPARE(Messages->Take(), QStringList{"error: 'x' is not a valid integer value."});
}

void TestStartup::splashAloneThenMainWindow() {
    StartupOptions options;
    options.services = ScriptedServices();
    QStringList seen;
    // While the splash is up it is the only window; a click on its picture
    // closes it, then the main window appears.
    QTimer::singleShot(200, [&seen] {
        // Each bool is formatted as 1 or 0. The null checks matter because the main form need not
        // exist while the splash is up.
        seen << QStringLiteral("splash %1, main %2")
                    .arg(Splash && Splash->isVisible())
                    .arg(MainForm && MainForm->isVisible());
        QTest::mouseClick(Splash->MainSplash, Qt::LeftButton);
    });
    options.afterShow = [&seen](TMainForm& form) {
        seen << QStringLiteral("splash %1, main %2").arg(Splash->isVisible()).arg(form.isVisible());
        QCOMPARE(Splash->Version->text(), QStringLiteral("1.0.0.1"));
        // Closing is queued so that it happens in the event loop, after this hook has returned.
        QTimer::singleShot(0, &form, &QWidget::close);
    };
    auto& app = static_cast<TApplication&>(*QCoreApplication::instance());
    QCOMPARE(RunTarvelo(app, options), 0);
    // The extra parentheses keep the macro from taking the comma between the strings as an
    // argument separator.
    QCOMPARE(seen, (QStringList{"splash 1, main 0", "splash 0, main 1"}));
    QVERIFY(Messages->Shown.isEmpty());
}

void TestStartup::closingMainWindowEndsWithZero() {
    StartupOptions options;
    options.services = ScriptedServices();
    options.skipSplash = true;
    QString title;
    options.afterShow = [&title](TMainForm& form) {
        title = QApplication::applicationDisplayName();
        QVERIFY(!form.windowIcon().isNull());
        // Ends the program through the Exit1 action rather than by closing the form directly,
        // again queued until the hook has returned.
        QTimer::singleShot(0, form.Exit1, &QAction::trigger);
    };
    auto& app = static_cast<TApplication&>(*QCoreApplication::instance());
    QCOMPARE(RunTarvelo(app, options), 0);
    QCOMPARE(title, QStringLiteral("Tarvelo"));
    // The desktop entry's name, by which a Wayland compositor finds the
    // window's icon.
    QCOMPARE(QGuiApplication::desktopFileName(), QStringLiteral("io.github.tarvelo.Tarvelo"));
    QVERIFY(VisibleWindows().isEmpty());
}

// Written out instead of QTEST_MAIN because the tests cast the application object to TApplication.
// The recorder is declared before the application, so it is destroyed after it and its pointer
// stays valid throughout.
int main(int argc, char** argv) {
    RecordingMessages messages;
    Messages = &messages;
    TApplication app(argc, argv, &messages);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestStartup test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_startup.moc"
