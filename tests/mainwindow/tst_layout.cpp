// The main window as the user sees it: every control's kind, parent, place,
// size, tab stop, initial text, font and edit settings; the tab sequence; the
// menu; the window's outer size and position; what resizing does.

#include "fakes/fake_clock.h"
#include "fakes/recording_messages.h"
#include "fakes/scripted_echo.h"
#include "window/mainform.h"

#include <QAction>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextLayout>
#include <QtTest>

#include <memory>
#include <vector>

using namespace tarvelo;
using namespace tarvelo::test;

namespace {

// The same value QStringList::indexOf() gives for a name that is not in the list, so controls()
// can compare a control's index in the focus sequence with its tab field directly.
constexpr int NoTab = -1;
// What MaxLength() gives for a line edit left at Qt's own maximum, and for widgets that have no
// such setting.
constexpr int NoLimit = -1;

// Settings beyond kind, place, text and font.
enum Settings {
    // Bits that combine with |: AverageResponse has GroupColour | ReadOnly, which is 3.
    // controls_data() takes them apart again with &.
    Plain = 0,
    ReadOnly = 1,
    GroupColour = 2, // painted in its group box's colour
    ThreeCharacters = 4,
};

// One control of the window's layout.
struct Control {
    // The object name. It is used to find the widget and also as the test row's tag, which Qt Test
    // takes as a const char*.
    const char* name;
    // Compared with the class name from the meta-object, so a subclass with its own Q_OBJECT does
    // not match its base's name.
    const char* kind;
    const char* parent;
    // Counts from the parent's top left corner. LogFileName at 142,34 in Parameters, itself at
    // 16,137, lies at 158,171 in Client.
    QRect geometry;
    int tab; // place in the window's tab sequence
    QString text;
    // Compared with the size of the font Qt resolved, not the size that was asked for.
    int fontPixels;
    // The default lets a row of the table end after the font size.
    int settings = Plain;
};

// Set by initTestCase(), which Qt Test runs before the data functions. Layout() reads it on each
// call, so the table has to be built by a function; a constant would hold the path from before it
// was set.
QString HomeDir;

// Every control, parents before children, siblings in creation order.
std::vector<Control> Layout() {
    const QString blanks(22, QLatin1Char(' '));
    const QString logFile = HomeDir + QStringLiteral("/Tarvelo.TXT");
    // clang-format off
    return {
        {"StartedAt", "QLabel", "Client", {184, 8, 66, 16}, NoTab, blanks, 13},
        {"ViewLog", "QPushButton", "Client", {96, 2, 75, 25}, 0, "View Log", 11},
        {"StartStop", "QPushButton", "Client", {14, 2, 75, 25}, 1, "Start", 11},
        {"DisplayMemo", "QPlainTextEdit", "Client", {14, 34, 458, 95}, 2, "", 11, ReadOnly},
        {"Parameters", "QGroupBox", "Client", {16, 137, 457, 80}, NoTab, "Testing Parameters", 11},
        {"Results", "QGroupBox", "Client", {16, 223, 457, 226}, NoTab, "Test Results", 11},

        {"Label1", "QLabel", "Parameters", {141, 18, 48, 16}, NoTab, "Log File", 13},
        {"Label5", "QLabel", "Parameters", {6, 18, 56, 16}, NoTab, "IP to Ping", 13},
        {"Label12", "QLabel", "Parameters", {269, 16, 66, 16}, NoTab, "Ping Delay", 13},
        {"Label2", "QLabel", "Parameters", {306, 37, 35, 16}, NoTab, "(Sec.)", 13},
        {"Label10", "QLabel", "Parameters", {357, 16, 79, 16}, NoTab, "Ping Timeout", 13},
        {"Label11", "QLabel", "Parameters", {394, 37, 35, 16}, NoTab, "(Sec.)", 13},
        {"LogFileName", "QLineEdit", "Parameters", {142, 34, 109, 24}, 3, logFile, 13},
        {"SecondDelay", "QLineEdit", "Parameters", {269, 34, 33, 24}, 4, "5", 13, ThreeCharacters},
        {"IPDestination", "QLineEdit", "Parameters", {6, 34, 121, 24}, 5, "127.0.0.1", 13},
        {"Timeout", "QLineEdit", "Parameters", {357, 34, 33, 24}, 6, "3", 13, ThreeCharacters},

        {"Label3", "QLabel", "Results", {14, 102, 159, 16}, NoTab,
         "Last time host unreachable", 13},
        {"Label4", "QLabel", "Results", {233, 85, 161, 16}, NoTab,
         "Last time connected to host", 13},
        {"Label6", "QLabel", "Results", {113, 24, 141, 16}, NoTab, "Host unreachable count", 13},
        {"Label7", "QLabel", "Results", {14, 153, 165, 16}, NoTab,
         "Total time host unreachable", 13},
        {"Label8", "QLabel", "Results", {233, 153, 182, 16}, NoTab,
         "Longest time host unreachable", 13},
        {"Label13", "QLabel", "Results", {16, 24, 42, 16}, NoTab, "Current", 13},
        {"Label14", "QLabel", "Results", {49, 60, 12, 16}, NoTab, "%", 13},
        {"Label15", "QLabel", "Results", {16, 40, 74, 16}, NoTab, "Packet Loss", 13},
        {"Label16", "QLabel", "Results", {113, 40, 165, 16}, NoTab,
         "(3 consecutive ping failures)", 13},
        {"Label9", "QLabel", "Results", {234, 102, 83, 13}, NoTab, "after unreachable", 11},
        {"Label17", "QLabel", "Results", {329, 40, 78, 16}, NoTab, "response ms", 13},
        {"Label18", "QLabel", "Results", {329, 24, 52, 16}, NoTab, "Average", 13},
        {"LastFailure", "QLineEdit", "Results", {14, 117, 204, 24}, 7, "N/A", 13, GroupColour},
        {"LastReconnect", "QLineEdit", "Results", {233, 117, 204, 24}, 8, "N/A", 13, GroupColour},
        {"Disconnects", "QLineEdit", "Results", {113, 57, 76, 24}, 9, "0", 13, GroupColour},
        {"TotalDownTime", "QLineEdit", "Results", {14, 169, 204, 24}, 10, "0", 13, GroupColour},
        {"LongestDownTime", "QLineEdit", "Results", {233, 169, 204, 24}, 11, "0", 13, GroupColour},
        {"PacketLoss", "QLineEdit", "Results", {16, 57, 30, 24}, 12, "0", 13, GroupColour},
        {"AverageResponse", "QLineEdit", "Results", {329, 57, 53, 24}, 13,
         "0", 13, GroupColour | ReadOnly},
        {"AppendResults", "QCheckBox", "Results", {16, 200, 198, 17}, 14,
         "Append Results to existing log file", 11},
    };
    // clang-format on
}

// The same order as the tab numbers in Layout(), where ViewLog is 0 and AppendResults 14; a change
// to one needs the same change in the other. controls() checks a control's own place, while
// tabSequence() compares the whole list and so also notices an extra stop after the last.
const QStringList TabSequence = {
    "ViewLog",       "StartStop",       "DisplayMemo", "LogFileName",     "SecondDelay",
    "IPDestination", "Timeout",         "LastFailure", "LastReconnect",   "Disconnects",
    "TotalDownTime", "LongestDownTime", "PacketLoss",  "AverageResponse", "AppendResults"};

// A main window on a scripted ICMP facility, left exactly as constructed.
class Window {
public:
    // The services point at members of this object and the lambda below captures this, so a Window
    // has to stay where it was built for as long as its form exists.
    Window() {
        TMainFormServices services;
        services.clock = &clock;
        services.messages = &messages;
        // Builds a new TICMP on its own scripted service at each call. Nothing here keeps a
        // pointer to that service, so these tests cannot feed it outcomes.
        services.engine = [] {
            return std::make_unique<TICMP>(std::make_unique<ScriptedEchoService>());
        };
        // Stands in for the editor: it notes the path and reports success before it returns, so no
        // other program is started and Snapshot() can show that a file was opened.
        services.openEditor = [this](const QString& path, std::function<void(bool)> done) {
            opened << path;
            done(true);
        };
        form = std::make_unique<TMainForm>(services);
    }

    // Returns the result instead of checking it here: QVERIFY leaves just the function it stands
    // in, so the callers wrap this call in a QVERIFY of their own to end the test when the window
    // does not appear.
    bool Show() {
        form->show();
        return QTest::qWaitForWindowExposed(form.get());
    }

    // Searches children at any depth and gives null when no widget has the name, so callers check
    // the result before using it.
    QWidget* Find(const QString& name) const { return form->findChild<QWidget*>(name); }

    FakeClock clock;
    RecordingMessages messages;
    QStringList opened;
    // Declared last and so destroyed first, while the clock, the messages and the list its
    // services refer to still exist.
    std::unique_ptr<TMainForm> form;
};

// Labels and check boxes size themselves to their text: as laid out, or
// wider where the font in use needs more room for the whole text.
bool SizesToText(const QWidget* w) {
    return qobject_cast<const QLabel*>(w) || qobject_cast<const QCheckBox*>(w);
}

// The same rule as CompareGeometry(), as a plain answer, so that resizing() can report the
// control's name on failure. The two have to be kept in step.
bool GeometryAsLaidOut(const QWidget* w, const QRect& laidOut) {
    if (!SizesToText(w))
        return w->geometry() == laidOut;
    // Label1 is laid out at 141,18 with 48 by 16: a width of 52 passes, while a width of 47 or a
    // height of 17 does not.
    return w->pos() == laidOut.topLeft() && w->height() == laidOut.height() &&
           w->width() >= laidOut.width();
}

// The macros print the actual and expected values, but a failure returns from this function alone:
// the test is marked failed and controls() goes on with its next check.
void CompareGeometry(const QWidget* w, const QRect& laidOut) {
    if (!SizesToText(w)) {
        QCOMPARE(w->geometry(), laidOut);
        return;
    }
    QCOMPARE(w->pos(), laidOut.topLeft());
    QCOMPARE(w->height(), laidOut.height());
    QVERIFY2(w->width() >= laidOut.width(), qPrintable(QString::number(w->width())));
}

// Gives the text as set, with any & that marks a shortcut still in it. The QAbstractButton case
// covers both push buttons and check boxes.
QString Text(const QWidget* w) {
    if (auto* label = qobject_cast<const QLabel*>(w))
        return label->text();
    if (auto* button = qobject_cast<const QAbstractButton*>(w))
        return button->text();
    if (auto* edit = qobject_cast<const QLineEdit*>(w))
        return edit->text();
    if (auto* group = qobject_cast<const QGroupBox*>(w))
        return group->title();
    if (auto* memo = qobject_cast<const QPlainTextEdit*>(w))
        return memo->toPlainText();
    // For kinds without a text, such as the plain Client widget. It differs from an empty string,
    // so it cannot pass for an empty field.
    return QStringLiteral("<no text>");
}

// Kinds without this setting count as not read-only, which lets controls() compare labels, buttons
// and group boxes with their table rows without a special case.
bool IsReadOnly(const QWidget* w) {
    if (auto* edit = qobject_cast<const QLineEdit*>(w))
        return edit->isReadOnly();
    if (auto* memo = qobject_cast<const QPlainTextEdit*>(w))
        return memo->isReadOnly();
    return false;
}

// SecondDelay gives 3 and LogFileName NoLimit. Widgets other than line edits give NoLimit as well,
// matching their rows in controls_data().
int MaxLength(const QWidget* w) {
    auto* edit = qobject_cast<const QLineEdit*>(w);
    if (!edit || edit->maxLength() == 32767) // QLineEdit's "no limit"
        return NoLimit;
    return edit->maxLength();
}

// The widgets the Tab key visits, in order, starting where the focus goes
// when the window is first activated.
QStringList FocusSequence(QWidget* window) {
    QStringList names;
    // The focus chain is a ring that links the window with its child widgets, including those that
    // take no focus. The walk starts just after the window and ends on coming back to it.
    for (QWidget* w = window->nextInFocusChain(); w != window; w = w->nextInFocusChain()) {
        // StrongFocus contains the TabFocus bit and passes, ClickFocus does not. isVisibleTo()
        // ignores whether the window itself is shown, so a control that would appear with its
        // window counts too.
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(window) && w->isEnabled())
            names << w->objectName();
    }
    return names;
}

// What a user could see of the window's state.
QStringList Snapshot(const Window& window) {
    // Two of these lists are compared line by line, so one taken before an action and one after it
    // show what the action changed. The check boxes' checked state is not among the details.
    QStringList state;
    for (const QWidget* w : window.form->findChildren<QWidget*>()) {
        if (w->objectName().isEmpty())
            continue;
        // The name and text go in together in one pass, then the numbers follow. Label14's text is
        // a lone percent sign; a space follows it, so the later arg() calls do not take it for a
        // place marker. Positions count from the widget's parent.
        state << QStringLiteral("%1 %2 enabled=%3 visible=%4 readOnly=%5 geometry=%6,%7 %8x%9")
                     .arg(w->objectName(), Text(w))
                     .arg(w->isEnabled())
                     .arg(w->isVisible())
                     .arg(IsReadOnly(w))
                     .arg(w->x())
                     .arg(w->y())
                     .arg(w->width())
                     .arg(w->height());
    }
    for (const QAction* a : window.form->findChildren<QAction*>())
        state << QStringLiteral("action %1 %2 enabled=%3 visible=%4")
                     .arg(a->objectName(), a->text())
                     .arg(a->isEnabled())
                     .arg(a->isVisible());
    state << QStringLiteral("window visible=%1 title=%2")
                 .arg(window.form->isVisible())
                 .arg(window.form->windowTitle());
    // Shows a test that was started or stopped, or given another interval, even when no control's
    // text changed.
    state << QStringLiteral("timer enabled=%1 interval=%2")
                 .arg(window.form->Timer1->GetEnabled())
                 .arg(window.form->Timer1->GetInterval());
    state << window.form->DisplayLines();
    // A message shown or a file opened between two snapshots lengthens the second list, so the
    // comparison fails.
    state << window.messages.Shown;
    state << window.opened;
    return state;
}

// Depth first: an entry's own line, then its submenu's entries two spaces further in. The
// recursion appends to the same list, so the result reads from top to bottom like the menu.
void DescribeMenu(const QList<QAction*>& actions, const QString& indent, QStringList& out) {
    for (QAction* a : actions) {
        QMenu* menu = a->menu();
        // For an entry that opens a submenu the name is that of the QMenu, not of the action that
        // stands for it in the bar.
        const QString name = menu ? menu->objectName() : a->objectName();
        const QString caption = a->isSeparator() ? QStringLiteral("separator")
                                                 : QLatin1Char('"') + a->text() + QLatin1Char('"');
        out << indent + name + QLatin1Char(' ') + caption +
                   (a->isEnabled() ? QStringLiteral(" enabled") : QStringLiteral(" disabled")) +
                   (a->isVisible() ? QStringLiteral(" visible") : QStringLiteral(" hidden"));
        // Goes into hidden and disabled menus too, which is why the entries below the hidden
        // About1 appear in the expected tree.
        if (menu)
            DescribeMenu(menu->actions(), indent + QStringLiteral("  "), out);
    }
}

} // namespace

// Each test that needs a window builds its own, so nothing typed, moved or resized carries over to
// the next row. The rows come from the function of the same name with _data added, which Qt Test
// calls before the test. Just the home folder is shared.
class TestLayout : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void controls_data();
    void controls();
    void creationOrder();
    void tabSequence();
    void menuTree();
    void window();
    void resizing_data();
    void resizing();
    void typing_data();
    void typing();
    void textFits_data();
    void textFits();
    void display();
    void inertMenuItems_data();
    void inertMenuItems();

private:
    // The folder's name has a space in it, so the default log path is tested with one. Qt replaces
    // the X's to make the name unique and removes the folder when the test object goes.
    QTemporaryDir home{QDir::tempPath() + QStringLiteral("/tarvelo home XXXXXX")};
};

void TestLayout::initTestCase() {
    // The default log file lives in the user's home folder; a home of the
    // test's own shows the path is taken from there.
    QVERIFY(home.isValid());
    // Has to be set before the first data function calls Layout(), or LogFileName's expected text
    // would be just "/Tarvelo.TXT".
    HomeDir = home.path();
    qputenv("HOME", QFile::encodeName(HomeDir));
}

// The columns have to stand in the order in which the rows below stream their values, with the
// types that controls() fetches. The settings are split here: AverageResponse gives read-only
// true, no limit and group colour true; SecondDelay gives false, 3 and false.
void TestLayout::controls_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<int>("tab");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("fontPixels");
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<int>("maxLength");
    QTest::addColumn<bool>("groupColour");

    for (const Control& c : Layout())
        QTest::newRow(c.name) << QString::fromLatin1(c.name) << QString::fromLatin1(c.kind)
                              << QString::fromLatin1(c.parent) << c.geometry << c.tab << c.text
                              << c.fontPixels << bool(c.settings & ReadOnly)
                              << (c.settings & ThreeCharacters ? 3 : NoLimit)
                              << bool(c.settings & GroupColour);
}

void TestLayout::controls() {
    QFETCH(QString, name);
    QFETCH(QString, kind);
    QFETCH(QString, parent);
    QFETCH(QRect, geometry);
    QFETCH(int, tab);
    QFETCH(QString, text);
    QFETCH(int, fontPixels);
    QFETCH(bool, readOnly);
    QFETCH(int, maxLength);
    QFETCH(bool, groupColour);

    Window window;
    QVERIFY(window.Show());
    QWidget* w = window.Find(name);
    QVERIFY2(w, qPrintable(name));
    QCOMPARE(QString::fromLatin1(w->metaObject()->className()), kind);
    QCOMPARE(w->parentWidget()->objectName(), parent);
    CompareGeometry(w, geometry);
    QVERIFY(w->isVisible());
    QVERIFY(w->isEnabled());
    // A control outside the sequence gives -1, which is NoTab, so this one line checks both its
    // place and its absence.
    QCOMPARE(FocusSequence(window.form.get()).indexOf(name), tab);
    // Labels must not take the focus by a click either. The group boxes also have NoTab but are
    // not held to this.
    if (tab == NoTab && kind == QLatin1String("QLabel"))
        QCOMPARE(w->focusPolicy(), Qt::NoFocus);
    QCOMPARE(Text(w), text);
    // fontInfo() describes the font really in use. Where Liberation Sans is not installed, Qt
    // substitutes another and this check fails.
    QCOMPARE(w->fontInfo().family(), QStringLiteral("Liberation Sans"));
    QCOMPARE(w->fontInfo().pixelSize(), fontPixels);
    QCOMPARE(w->fontInfo().bold(), false);
    QCOMPARE(w->fontInfo().italic(), false);
    QCOMPARE(IsReadOnly(w), readOnly);
    QCOMPARE(MaxLength(w), maxLength);

    if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        // Compare what is painted: a point of the field's background, inside
        // the frame and above the text.
        const QColor group = edit->parentWidget()->palette().color(QPalette::Window);
        // grab() renders the field into an image. For SecondDelay, 33 pixels wide, the point is
        // 16,3.
        const QColor painted = edit->grab().toImage().pixelColor(edit->width() / 2, 3);
        // Works both ways: a field without GroupColour must have a colour different from its
        // box's. The last comparison ties what was painted to the palette.
        QCOMPARE(edit->palette().color(QPalette::Base) == group, groupColour);
        QCOMPARE(painted == group, groupColour);
        QCOMPARE(painted, edit->palette().color(QPalette::Base));
    }
}

void TestLayout::creationOrder() {
    Window window;
    for (const char* parent : {"Client", "Parameters", "Results"}) {
        QStringList expected;
        for (const Control& c : Layout()) {
            // Compares the characters; == would compare the two pointers.
            if (qstrcmp(c.parent, parent) == 0)
                expected << QString::fromLatin1(c.name);
        }
        QWidget* p = window.Find(QString::fromLatin1(parent));
        QVERIFY2(p, parent);
        QStringList children;
        // Qt lists children in the order they were added. Children that are not widgets are passed
        // over, and a widget missing from the table fails the comparison as well.
        for (QObject* child : p->children()) {
            if (child->isWidgetType())
                children << child->objectName();
        }
        QCOMPARE(children, expected);
    }
}

void TestLayout::tabSequence() {
    Window window;
    QVERIFY(window.Show());
    QCOMPARE(FocusSequence(window.form.get()), TabSequence);

    // The keyboard follows it, from the control that has the focus when the
    // window opens round to it again.
    window.form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.form.get()));
    QCOMPARE(window.form->focusWidget(), window.Find(TabSequence.first()));
    QStringList visited;
    // Notes the focus before each press. Fifteen presses visit the fifteen names, and the last one
    // leads from AppendResults back to ViewLog, checked after the loop. A control that kept the
    // Tab key for itself, as a text display can, would appear twice here.
    for (int i = 0; i < TabSequence.size(); ++i) {
        QWidget* focus = window.form->focusWidget();
        QVERIFY(focus);
        visited << focus->objectName();
        QTest::keyClick(focus, Qt::Key_Tab);
    }
    QCOMPARE(visited, TabSequence);
    QCOMPARE(window.form->focusWidget(), window.Find(TabSequence.first()));
    QVERIFY(window.messages.Shown.isEmpty());
}

void TestLayout::menuTree() {
    Window window;
    QVERIFY(window.Show());
    QCOMPARE(window.form->menuBar(), window.form->MainMenu1);
    QCOMPARE(window.form->MainMenu1->objectName(), QStringLiteral("MainMenu1"));
    QStringList tree;
    DescribeMenu(window.form->MainMenu1->actions(), QString(), tree);
    // The flags are each entry's own: Instructions1 counts as visible and enabled although About1,
    // the menu that holds it, is hidden and disabled.
    const QStringList expected = {
        R"(File1 "&File" enabled visible)",
        R"(  Start "&Start" enabled visible)",
        R"(  N1 separator enabled visible)",
        R"(  ViewLog2 "&View Log" enabled visible)",
        R"(  N2 separator enabled visible)",
        R"(  Exit1 "E&xit" enabled visible)",
        R"(About1 "&Help" disabled hidden)",
        R"(  Instructions1 "&Instructions" enabled visible)",
        R"(  About2 "&About" disabled hidden)",
    };
    QCOMPARE(tree, expected);
    QVERIFY(window.form->MainMenu1->isVisible());
}

void TestLayout::window() {
    Window window;
    TMainForm& form = *window.form;
    // A position set before the first show does not count.
    form.move(245, 274);
    QVERIFY(window.Show());

    QCOMPARE(form.windowTitle(), QStringLiteral("Tarvelo"));
    QCOMPARE(form.fontInfo().family(), QStringLiteral("Liberation Sans"));
    QCOMPARE(form.fontInfo().pixelSize(), 11);
    QVERIFY(form.windowFlags() & Qt::WindowMinMaxButtonsHint);
    QVERIFY(form.windowFlags() & Qt::WindowSystemMenuHint);
    QVERIFY(!(form.windowFlags() & Qt::FramelessWindowHint));

    // Outer size, frame and menu bar included, centred on the screen.
    QTRY_COMPARE(form.frameGeometry().size(), QSize(497, 504));
    // The whole screen, not the area left free by panels. On a screen of 1280 by 1024 at 0,0 the
    // expected corner is 391,260, with the odd half pixel dropped.
    const QRect screen = form.screen()->geometry();
    const QPoint centred(screen.x() + (screen.width() - 497) / 2,
                         screen.y() + (screen.height() - 504) / 2);
    // Retried because a window manager may place the window and report its frame some time after
    // it is exposed.
    QTRY_COMPARE(form.frameGeometry().topLeft(), centred);

    // The client area, where the controls' coordinates count from, starts
    // right under the menu bar at the frame's left edge.
    QWidget* client = window.Find(QStringLiteral("Client"));
    QVERIFY(client);
    QCOMPARE(form.centralWidget(), client);
    QCOMPARE(client->x(), 0);
    // QRect::bottom() is the last row inside the rectangle, so one is added: a menu bar 22 pixels
    // high at 0 has its bottom at 21, and the client starts at 22.
    QCOMPARE(client->y(), form.MainMenu1->geometry().bottom() + 1);
    QCOMPARE(client->width(), form.width());
    QCOMPARE(client->y() + client->height(), form.height());
}

void TestLayout::resizing_data() {
    QTest::addColumn<QSize>("size");
    QTest::newRow("larger") << QSize(720, 590);
    // Narrower than several controls reach: DisplayMemo ends at 14 + 458 = 472. It has to keep its
    // size and be cut off by the window's edge.
    QTest::newRow("smaller") << QSize(260, 200);
}

void TestLayout::resizing() {
    QFETCH(QSize, size);
    Window window;
    QVERIFY(window.Show());
    QWidget* client = window.Find(QStringLiteral("Client"));
    QVERIFY(client);
    const QPoint clientAt = client->pos();

    window.form->resize(size);
    // Retried because the new size may arrive later through the window system. It also shows that
    // no minimum size holds the window open.
    QTRY_COMPARE(window.form->size(), size);
    QCOMPARE(client->pos(), clientAt);
    // Compares with the original layout, so a control that stretches or moves along with the
    // window fails under its own name.
    for (const Control& c : Layout()) {
        const QWidget* w = window.Find(QString::fromLatin1(c.name));
        QVERIFY2(w, c.name);
        QVERIFY2(GeometryAsLaidOut(w, c.geometry), c.name);
    }
}

void TestLayout::textFits_data() {
    QTest::addColumn<QString>("name");
    for (const Control& c : Layout())
        if (QString::fromLatin1(c.kind) == QLatin1String("QLabel") ||
            QString::fromLatin1(c.kind) == QLatin1String("QCheckBox"))
            QTest::newRow(c.name) << QString::fromLatin1(c.name);
}

// No caption is cut off: each label's text, and each check box's text beside
// its box, fits the control's width in the font actually used.
void TestLayout::textFits() {
    QFETCH(QString, name);
    Window window;
    QVERIFY(window.Show());
    QWidget* w = window.Find(name);
    QVERIFY(w);
    const QFontMetrics metrics(w->font());
    // Starts from the full width and takes off what the text cannot use.
    int room = w->width();
    QString text;
    if (auto* label = qobject_cast<QLabel*>(w)) {
        text = label->text();
        // Margin and frame count on both sides, the indent on one. QLabel's default indent is -1,
        // meaning it chooses for itself; without the max() that would add a pixel of room.
        room -= 2 * (label->margin() + label->frameWidth()) + std::max(label->indent(), 0);
    } else if (auto* box = qobject_cast<QCheckBox*>(w)) {
        text = box->text();
        // The box and the gap beside it, as the current style measures them. With a box of 13 and
        // a gap of 6, a check box 198 wide would leave 179 for its text.
        room -= w->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, w) +
                w->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, w);
    }
    // Blanks count too, so StartedAt has to hold its 22 spaces. An exact fit passes.
    const int needed = metrics.horizontalAdvance(text);
    QVERIFY2(needed <= room,
             qPrintable(
                 QStringLiteral("\"%1\" needs %2 pixels, has %3").arg(text).arg(needed).arg(room)));
}

void TestLayout::typing_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("textAfter");

    // The field starts at "5"; 6 and 7 fit, and 8 is dropped at the limit of three, leaving "567".
    // The expected texts in these rows build on the initial texts in Layout().
    QTest::newRow("delay takes three characters") << "SecondDelay"
                                                  << "678"
                                                  << "567";
    QTest::newRow("time-out takes three characters") << "Timeout"
                                                     << "456"
                                                     << "345";
    QTest::newRow("destination") << "IPDestination"
                                 << "9"
                                 << "127.0.0.19";
    QTest::newRow("last failure") << "LastFailure"
                                  << "x"
                                  << "N/Ax";
    QTest::newRow("last reconnect") << "LastReconnect"
                                    << "x"
                                    << "N/Ax";
    QTest::newRow("disconnects") << "Disconnects"
                                 << "7"
                                 << "07";
    QTest::newRow("total down time") << "TotalDownTime"
                                     << "7"
                                     << "07";
    QTest::newRow("longest down time") << "LongestDownTime"
                                       << "7"
                                       << "07";
    QTest::newRow("packet loss") << "PacketLoss"
                                 << "7"
                                 << "07";
    QTest::newRow("average response is read-only") << "AverageResponse"
                                                   << "7"
                                                   << "0";
    QTest::newRow("display is read-only") << "DisplayMemo"
                                          << "abc"
                                          << "";
}

void TestLayout::typing() {
    QFETCH(QString, field);
    QFETCH(QString, typed);
    QFETCH(QString, textAfter);
    Window window;
    QVERIFY(window.Show());
    window.form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.form.get()));
    QWidget* w = window.Find(field);
    QVERIFY(w);
    // The field gets the focus and its cursor goes to the end without a selection, so the typed
    // characters follow the initial text instead of replacing it or landing before it.
    w->setFocus();
    if (auto* edit = qobject_cast<QLineEdit*>(w))
        edit->end(false);
    QTest::keyClicks(w, typed);
    QCOMPARE(Text(w), textAfter);
    // Characters that are dropped or refused bring up no message.
    QCOMPARE(window.messages.Shown, QStringList());
}

void TestLayout::display() {
    Window window;
    QVERIFY(window.Show());
    QPlainTextEdit* memo = window.form->DisplayMemo;
    // An empty document has one block, so this shows that the display starts without an extra
    // blank line.
    QCOMPARE(memo->document()->blockCount(), 1);
    QCOMPARE(memo->lineWrapMode(), QPlainTextEdit::NoWrap);

    // A line far wider than the display stays one line and brings no
    // horizontal scroll bar; the vertical one is there from the start.
    QVERIFY(memo->verticalScrollBar()->isVisible());
    memo->appendPlainText(QString(300, QLatin1Char('w')));
    // Lets the pending layout and scroll bar updates happen before they are checked.
    QCoreApplication::processEvents();
    // Counts the lines drawn within the one paragraph; wrapping would make it more than one.
    QCOMPARE(memo->document()->lastBlock().layout()->lineCount(), 1);
    QVERIFY(!memo->horizontalScrollBar()->isVisible());
    QVERIFY(memo->verticalScrollBar()->isVisible());
}

void TestLayout::inertMenuItems_data() {
    QTest::addColumn<QString>("item");
    QTest::addColumn<bool>("direct");
    // Calls the handler itself, while the next row goes through the action and so also covers
    // whatever is connected to it.
    QTest::newRow("About2Click") << "About2" << true;
    QTest::newRow("About menu item") << "About2" << false;
    QTest::newRow("Instructions menu item") << "Instructions1" << false;
}

void TestLayout::inertMenuItems() {
    QFETCH(QString, item);
    QFETCH(bool, direct);
    Window window;
    QVERIFY(window.Show());
    // A state other than the initial one, so that a reset would show.
    window.form->IPDestination->setText(QStringLiteral("10.0.0.1"));
    window.form->LastFailure->setText(QStringLiteral("typed"));
    window.form->DisplayMemo->appendPlainText(QStringLiteral("a line"));
    window.form->AppendResults->setChecked(true);

    auto* action = window.form->findChild<QAction*>(item);
    QVERIFY(action);
    // Hidden and disabled on screen; made usable here to reach what it runs.
    action->setEnabled(true);
    // Taken after the action was enabled, since its enabled flag is part of the snapshot and would
    // otherwise differ.
    const QStringList before = Snapshot(window);
    if (direct)
        window.form->About2Click(action);
    else
        action->trigger();
    // Effects that were posted to the event loop have to show before the second snapshot is taken.
    QCoreApplication::processEvents();
    QCOMPARE(Snapshot(window), before);
    // Checked on its own because Snapshot() does not record whether a box is checked.
    QVERIFY(window.form->AppendResults->isChecked());
}

// Creates the QApplication that widgets need before running the tests.
QTEST_MAIN(TestLayout)
#include "tst_layout.moc"
