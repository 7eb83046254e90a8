/*
 * Builds the main window in code and connects it to the monitoring core. User events pass through
 * Guarded to handlers that set the timer and the ping component or start and stop a run, while the
 * core writes its results back through FormView. Whether a run is on is not kept in a flag: it is
 * read from the caption of the StartStop button, which RunStart and RunStop change. The
 * constructor's order matters, since the view needs the controls, the core needs the view, and the
 * handlers need the core.
 */
#include "mainform.h"

#include "core/parameters.h"
#include "support/conversions.h"
#include "support/files.h"
#include "support/screen_messages.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace tarvelo {
namespace {

// The face that stands in for the layout's "MS Sans Serif": installed by the
// set-up (fonts-liberation2), similar in shape, used at the same pixel heights.
const char* const FontFamily = "Liberation Sans";
// Points become pixels by 96/72: 8 points give 10.67, rounded to 11, and 10 points give 13.33,
// rounded to 13.
constexpr int Font8 = 11;  // 8 point at 96 pixels per inch
constexpr int Font10 = 13; // 10 point

// The outer size, frame included. The constructor applies it as it is, and showEvent takes the
// frame's share off once that is known.
constexpr int WindowWidth = 497;
constexpr int WindowHeight = 504;

const QString StartCaption = QStringLiteral("Start");

// A caption as the user reads it: accelerator markers taken out ("&" before a
// letter), "&&" standing for a literal "&". Some desktops add markers to
// every button and menu caption on their own.
QString WithoutAccelerators(const QString& caption) {
    // "&Start" becomes "Start" and "A&&B" becomes "A&B"; a single "&" at the very end is dropped.
    QString text;
    text.reserve(caption.size());
    for (int i = 0; i < caption.size(); ++i) {
        if (caption[i] == QLatin1Char('&')) {
            // The increment inside the index skips the second "&", which would otherwise be taken
            // for a marker of its own.
            if (i + 1 < caption.size() && caption[i + 1] == QLatin1Char('&'))
                text += caption[++i];
            continue;
        }
        text += caption[i];
    }
    return text;
}

// The size is set in pixels, not points, so that text keeps its proportion to the fixed pixel
// layout whatever the screen's resolution. The style hint steers Qt to another sans serif face if
// the named one is not installed.
QFont LayoutFont(int pixels) {
    QFont font(QString::fromLatin1(FontFamily));
    font.setPixelSize(pixels);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

// Returns the widget in its own type, so that a control can be created, placed and assigned in one
// expression. With fontPixels at 0 the widget keeps the font it inherits, as DisplayMemo does.
template <typename W>
W* Place(W* widget, const char* name, int left, int top, int width, int height,
         int fontPixels = 0) {
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(left, top, width, height);
    if (fontPixels != 0)
        widget->setFont(LayoutFont(fontPixels));
    return widget;
}

// Labels and check boxes size themselves to their text: the laid-out width,
// or more where the font in use needs more room, so that no caption is cut
// off. Only the width changes.
void WidenToText(QWidget* widget) {
    // The hint depends on the font and the text, so this must run after both are set, and again
    // whenever the text changes.
    const int needed = widget->sizeHint().width();
    if (needed > widget->width())
        widget->resize(needed, widget->height());
}

// Place sets the font before WidenToText measures, so the width fits the font really used. The
// given width is a minimum.
QLabel* MakeLabel(QWidget* parent, const char* name, int left, int top, int width, int height,
                  const QString& caption, int fontPixels) {
    auto* label = Place(new QLabel(caption, parent), name, left, top, width, height, fontPixels);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    WidenToText(label);
    return label;
}

QLineEdit* MakeEdit(QWidget* parent, const char* name, int left, int top, int width, int height,
                    const QString& text, int fontPixels) {
    auto* edit = Place(new QLineEdit(parent), name, left, top, width, height, fontPixels);
    edit->setText(text);
    return edit;
}

// A result field painted in its group box's colour, so that it looks like a
// display rather than an entry field.
void PaintAsDisplay(QLineEdit* edit) {
    // Only the Base colour, the field's background, is replaced. The field must already have its
    // parent, whose Window colour is copied once; a later change of the parent's palette is not
    // followed.
    QPalette palette = edit->palette();
    palette.setColor(QPalette::Base, edit->parentWidget()->palette().color(QPalette::Window));
    edit->setPalette(palette);
}

} // namespace

// What the monitoring rules see of the window: its display, its result and
// parameter fields, its message boxes and its start-time label.
class TMainForm::FormView final : public MonitorView {
public:
    // Holds a reference to the form, which owns this view, so the view must not be used beyond the
    // form's life.
    explicit FormView(TMainForm& form) : Form(form) {}

    void AppendLine(const QString& line) override { Form.AppendLine(line); }
    void ClearDisplay() override { Form.DisplayMemo->clear(); }
    void SetField(ResultField field, const QString& text) override { Edit(field)->setText(text); }
    QString FieldText(ResultField field) const override { return Edit(field)->text(); }
    // Gives the text just as typed; making sense of it is left to the caller. The log file name is
    // returned after the switch, so that every path returns a value.
    QString Parameter(ParameterField field) const override {
        switch (field) {
        case ParameterField::Destination:
            return Form.IPDestination->text();
        case ParameterField::Delay:
            return Form.SecondDelay->text();
        case ParameterField::Timeout:
            return Form.Timeout->text();
        case ParameterField::LogFileName:
            break;
        }
        return Form.LogFileName->text();
    }
    bool AppendToLog() const override { return Form.AppendResults->isChecked(); }
    void ShowMessage(const QString& text) override { Form.Messages.ShowMessage(text); }
    void ShowError(const QString& text) override { Form.Messages.ShowError(text); }
    void FocusLogFileName() override { Form.LogFileName->setFocus(); }
    // The label was laid out for a blank caption, so it is widened again for the text it now gets.
    void TestStarted(const QString& startText) override {
        Form.StartedAt->setText(startText);
        WidenToText(Form.StartedAt);
    }

private:
    // A const method can hand out a writable field because Form is a reference: const here covers
    // the view, not the form it refers to.
    QLineEdit* Edit(ResultField field) const {
        switch (field) {
        case ResultField::PacketLoss:
            return Form.PacketLoss;
        case ResultField::Disconnects:
            return Form.Disconnects;
        case ResultField::LastFailure:
            return Form.LastFailure;
        case ResultField::LastReconnect:
            return Form.LastReconnect;
        case ResultField::TotalDownTime:
            return Form.TotalDownTime;
        case ResultField::LongestDownTime:
            return Form.LongestDownTime;
        case ResultField::AverageResponse:
            break;
        }
        return Form.AverageResponse;
    }

    TMainForm& Form;
};

// With empty services each choice below falls back to its default: the system clock, on-screen
// messages and the real ping engine.
TMainForm::TMainForm(QWidget* parent) : TMainForm(TMainFormServices{}, parent) {}

// Each service that is set replaces one default, and each can be given alone. A lookup without an
// engine still needs the TICMP passed explicitly, because that TPing constructor takes both.
TMainForm::TMainForm(const TMainFormServices& services, QWidget* parent)
    : QMainWindow(parent), Services(services),
      TheClock(services.clock ? *services.clock : SystemClock()),
      Messages(services.messages ? *services.messages : ScreenMessages()) {
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("Tarvelo"));
    setFont(LayoutFont(Font8));

    // The ping component first: when the system's ICMP facility cannot be had
    // its exception leaves the constructor before anything else is built.
    if (Services.engine)
        Ping1 = new TPing(this, Services.engine(), Services.lookup);
    else if (Services.lookup)
        Ping1 = new TPing(this, std::make_unique<TICMP>(), Services.lookup);
    else
        Ping1 = new TPing(this);
    // The 3000 ms timeout here and the 5000 ms interval below must agree with the "3" and "5" that
    // CreateControls puts into the fields. Those texts are set before the change handlers are
    // connected, so nothing carries them over.
    Ping1->setObjectName(QStringLiteral("Ping1"));
    Ping1->SetSize(56);
    Ping1->SetTimeout(3000);
    Ping1->SetTTL(64);

    Timer1 = new TTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    // The timer stays off until RunStart, so that no tick reaches the core outside a run.
    Timer1->SetEnabled(false);
    Timer1->SetInterval(5000);

    // FormView reaches straight into the controls, so they must exist before the core gets the
    // view. The events are wired last, because their handlers use Core without checking it.
    CreateControls();
    CreateMenu();
    View = std::make_unique<FormView>(*this);
    Core = std::make_unique<MonitorCore>(*View, *Ping1, *Timer1, TheClock);
    Core->SetRecordPath(Services.recordPath);
    WireEvents();
    // A first size only; showEvent corrects it for the window frame.
    resize(WindowWidth, WindowHeight);
}

// Defaulted here, below FormView's definition, so that the members are destroyed where that nested
// class is a complete type.
TMainForm::~TMainForm() = default;

// Positions are pixels relative to the parent: the client area for the top row, the display and
// the two boxes, and the enclosing box for everything inside one. Qt's parent ownership deletes
// the controls, so the pointers kept in the form are never deleted by hand.
void TMainForm::CreateControls() {
    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("Client"));
    setCentralWidget(client);

    // The 22 blanks hold the place of the start time until TestStarted fills it in.
    StartedAt =
        MakeLabel(client, "StartedAt", 184, 8, 66, 16, QString(22, QLatin1Char(' ')), Font10);
    StartedAt->setWordWrap(false);
    ViewLog =
        Place(new QPushButton(QStringLiteral("View Log"), client), "ViewLog", 96, 2, 75, 25, Font8);
    StartStop = Place(new QPushButton(StartCaption, client), "StartStop", 14, 2, 75, 25, Font8);
    DisplayMemo = Place(new QPlainTextEdit(client), "DisplayMemo", 14, 34, 458, 95);
    DisplayMemo->setReadOnly(true);
    DisplayMemo->setLineWrapMode(QPlainTextEdit::NoWrap);
    DisplayMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    DisplayMemo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Once the cap is reached Qt drops the oldest line for each new one, so a long run does not
    // grow the display without bound.
    DisplayMemo->setMaximumBlockCount(DisplayLineCap);
    Parameters = Place(new QGroupBox(QStringLiteral("Testing Parameters"), client), "Parameters",
                       16, 137, 457, 80, Font8);
    Results = Place(new QGroupBox(QStringLiteral("Test Results"), client), "Results", 16, 223, 457,
                    226, Font8);

    // The frame runs through the middle of the caption, so that the labels at
    // the top of the boxes sit inside it.
    const QString groupStyle = QStringLiteral(
        "QGroupBox { border: 1px solid palette(mid); border-radius: 2px; margin-top: 6px; }"
        "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left;"
        " left: 8px; padding: 0px 2px; }");
    Parameters->setStyleSheet(groupStyle);
    Results->setStyleSheet(groupStyle);

    QWidget* p = Parameters;
    Label1 = MakeLabel(p, "Label1", 141, 18, 48, 16, QStringLiteral("Log File"), Font10);
    Label5 = MakeLabel(p, "Label5", 6, 18, 56, 16, QStringLiteral("IP to Ping"), Font10);
    Label12 = MakeLabel(p, "Label12", 269, 16, 66, 16, QStringLiteral("Ping Delay"), Font10);
    Label2 = MakeLabel(p, "Label2", 306, 37, 35, 16, QStringLiteral("(Sec.)"), Font10);
    Label10 = MakeLabel(p, "Label10", 357, 16, 79, 16, QStringLiteral("Ping Timeout"), Font10);
    Label11 = MakeLabel(p, "Label11", 394, 37, 35, 16, QStringLiteral("(Sec.)"), Font10);
    LogFileName = MakeEdit(p, "LogFileName", 142, 34, 109, 24, DefaultLogFileName(), Font10);
    SecondDelay = MakeEdit(p, "SecondDelay", 269, 34, 33, 24, QStringLiteral("5"), Font10);
    // Three characters at most, which bounds the delay a user can type to 999 seconds.
    SecondDelay->setMaxLength(3);
    IPDestination =
        MakeEdit(p, "IPDestination", 6, 34, 121, 24, QStringLiteral("127.0.0.1"), Font10);
    Timeout = MakeEdit(p, "Timeout", 357, 34, 33, 24, QStringLiteral("3"), Font10);
    Timeout->setMaxLength(3);

    QWidget* r = Results;
    Label3 = MakeLabel(r, "Label3", 14, 102, 159, 16, QStringLiteral("Last time host unreachable"),
                       Font10);
    Label4 = MakeLabel(r, "Label4", 233, 85, 161, 16, QStringLiteral("Last time connected to host"),
                       Font10);
    Label6 =
        MakeLabel(r, "Label6", 113, 24, 141, 16, QStringLiteral("Host unreachable count"), Font10);
    Label7 = MakeLabel(r, "Label7", 14, 153, 165, 16, QStringLiteral("Total time host unreachable"),
                       Font10);
    Label8 = MakeLabel(r, "Label8", 233, 153, 182, 16,
                       QStringLiteral("Longest time host unreachable"), Font10);
    Label13 = MakeLabel(r, "Label13", 16, 24, 42, 16, QStringLiteral("Current"), Font10);
    Label14 = MakeLabel(r, "Label14", 49, 60, 12, 16, QStringLiteral("%"), Font10);
    Label15 = MakeLabel(r, "Label15", 16, 40, 74, 16, QStringLiteral("Packet Loss"), Font10);
    Label16 = MakeLabel(r, "Label16", 113, 40, 165, 16,
                        QStringLiteral("(3 consecutive ping failures)"), Font10);
    Label9 = MakeLabel(r, "Label9", 234, 102, 83, 13, QStringLiteral("after unreachable"), Font8);
    Label17 = MakeLabel(r, "Label17", 329, 40, 78, 16, QStringLiteral("response ms"), Font10);
    Label18 = MakeLabel(r, "Label18", 329, 24, 52, 16, QStringLiteral("Average"), Font10);
    // The result fields are more than output: FormView::FieldText hands their text back to the
    // core, so these starting texts can be read as well as seen.
    LastFailure = MakeEdit(r, "LastFailure", 14, 117, 204, 24, QStringLiteral("N/A"), Font10);
    LastReconnect = MakeEdit(r, "LastReconnect", 233, 117, 204, 24, QStringLiteral("N/A"), Font10);
    Disconnects = MakeEdit(r, "Disconnects", 113, 57, 76, 24, QStringLiteral("0"), Font10);
    TotalDownTime = MakeEdit(r, "TotalDownTime", 14, 169, 204, 24, QStringLiteral("0"), Font10);
    LongestDownTime =
        MakeEdit(r, "LongestDownTime", 233, 169, 204, 24, QStringLiteral("0"), Font10);
    PacketLoss = MakeEdit(r, "PacketLoss", 16, 57, 30, 24, QStringLiteral("0"), Font10);
    AverageResponse = MakeEdit(r, "AverageResponse", 329, 57, 53, 24, QStringLiteral("0"), Font10);
    AverageResponse->setReadOnly(true);
    AppendResults = Place(new QCheckBox(QStringLiteral("Append Results to existing log file"), r),
                          "AppendResults", 16, 200, 198, 17, Font8);
    WidenToText(AppendResults);
    // Done once the fields sit in their box, since the colour is taken from the parent.
    for (QLineEdit* field : {LastFailure, LastReconnect, Disconnects, TotalDownTime,
                             LongestDownTime, PacketLoss, AverageResponse})
        PaintAsDisplay(field);

    for (QLabel* label : client->findChildren<QLabel*>())
        label->setFocusPolicy(Qt::NoFocus);

    const QList<QWidget*> tabs = {ViewLog,       StartStop,       DisplayMemo,   LogFileName,
                                  SecondDelay,   IPDestination,   Timeout,       LastFailure,
                                  LastReconnect, Disconnects,     TotalDownTime, LongestDownTime,
                                  PacketLoss,    AverageResponse, AppendResults};
    // Each call places one control directly after another, so the chain must be built from front
    // to back: ViewLog to StartStop, StartStop to DisplayMemo, and so on to AppendResults.
    for (int i = 1; i < tabs.size(); ++i)
        QWidget::setTabOrder(tabs[i - 1], tabs[i]);
}

// The object names match the member names, which lets the actions be found by name through Qt's
// object tree.
void TMainForm::CreateMenu() {
    MainMenu1 = menuBar();
    MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
    File1 = MainMenu1->addMenu(QStringLiteral("&File"));
    File1->setObjectName(QStringLiteral("File1"));
    Start = File1->addAction(QStringLiteral("&Start"));
    Start->setObjectName(QStringLiteral("Start"));
    N1 = File1->addSeparator();
    N1->setObjectName(QStringLiteral("N1"));
    ViewLog2 = File1->addAction(QStringLiteral("&View Log"));
    ViewLog2->setObjectName(QStringLiteral("ViewLog2"));
    N2 = File1->addSeparator();
    N2->setObjectName(QStringLiteral("N2"));
    Exit1 = File1->addAction(QStringLiteral("E&xit"));
    Exit1->setObjectName(QStringLiteral("Exit1"));

    About1 = MainMenu1->addMenu(QStringLiteral("&Help"));
    About1->setObjectName(QStringLiteral("About1"));
    // A menu's entry in the bar is its menuAction. Calling setVisible on the QMenu itself would
    // act on the popup instead.
    About1->menuAction()->setVisible(false);
    About1->menuAction()->setEnabled(false);
    Instructions1 = About1->addAction(QStringLiteral("&Instructions"));
    Instructions1->setObjectName(QStringLiteral("Instructions1"));
    About2 = About1->addAction(QStringLiteral("&About"));
    About2->setObjectName(QStringLiteral("About2"));
    About2->setEnabled(false);
    About2->setVisible(false);
}

// Every handler is wrapped in Guarded, because Qt does not support exceptions that leave a slot
// and pass through its event loop. Wiring comes after CreateControls, so filling in the first
// texts runs no change handler.
void TMainForm::WireEvents() {
    connect(StartStop, &QPushButton::clicked, this,
            [this] { Guarded([this] { StartStopClick(StartStop); }); });
    connect(Start, &QAction::triggered, this,
            [this] { Guarded([this] { StartStopClick(Start); }); });
    connect(ViewLog, &QPushButton::clicked, this,
            [this] { Guarded([this] { ViewLogClick(ViewLog); }); });
    connect(ViewLog2, &QAction::triggered, this,
            [this] { Guarded([this] { ViewLogClick(ViewLog2); }); });
    connect(Exit1, &QAction::triggered, this, [this] { Guarded([this] { Exit1Click(Exit1); }); });
    connect(About2, &QAction::triggered, this,
            [this] { Guarded([this] { About2Click(About2); }); });
    connect(SecondDelay, &QLineEdit::textChanged, this,
            [this] { Guarded([this] { SecondDelayChange(SecondDelay); }); });
    connect(Timeout, &QLineEdit::textChanged, this,
            [this] { Guarded([this] { TimeoutChange(Timeout); }); });
    connect(IPDestination, &QLineEdit::textChanged, this,
            [this] { Guarded([this] { IPDestinationChange(IPDestination); }); });
    // TTimer reports through one callable rather than a signal, so assigning here replaces any
    // handler set before.
    Timer1->OnTimer = [this](QObject* sender) {
        Guarded([this, sender] { Timer1Timer(sender); });
    };
    // Ping1's reply and end events go to the monitoring core, which took them
    // when it was made.
}

// The last stop for a handler's exception: it is shown to the user and the program goes on.
// Whatever the handler did before the throw stays done, so the order of steps inside a handler
// matters.
void TMainForm::Guarded(const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        Messages.ShowError(ExceptionText(e));
    } catch (...) {
        Messages.ShowError(QStringLiteral("Unexpected error."));
    }
}

void TMainForm::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // A window can be shown many times, for instance after being hidden; size and position are set
    // only the first time, so that a window the user has moved stays put.
    if (!FirstShow)
        return;
    FirstShow = false;
    // The outer size, frame and menu bar included, is fixed; the frame's share
    // is known only once the window system has the window.
    QMargins frame;
    // Without a window handle the margins stay 0 and the full size is used.
    if (QWindow* window = windowHandle())
        frame = window->frameMargins();
    // resize sets the size without the frame. With margins of 1 left, 1 right, 30 top and 1
    // bottom, the inside becomes 495 by 473, and the whole is again 497 by 504.
    resize(WindowWidth - frame.left() - frame.right(), WindowHeight - frame.top() - frame.bottom());
    if (QScreen* screen = this->screen()) {
        const QRect area = screen->geometry();
        // move places the outer corner, so the outer size is used for centring. On a 1920 by 1080
        // screen at the origin this gives 711 and 288; area.x() and area.y() keep the window on
        // its own screen when there are several.
        move(area.x() + (area.width() - WindowWidth) / 2,
             area.y() + (area.height() - WindowHeight) / 2);
    }
}

void TMainForm::closeEvent(QCloseEvent* event) {
    // Starting from caHide means that the window closes unless FormClose asks otherwise. If
    // FormClose throws, Guarded shows the error and the close still goes ahead.
    TCloseAction action = caHide;
    Guarded([this, &action] { FormClose(this, action); });
    if (action == caNone)
        event->ignore();
    else
        event->accept();
}

// ---- display -------------------------------------------------------------

void TMainForm::AppendLine(const QString& line) {
    DisplayMemo->appendPlainText(line);
}

// Copies the text block by block, oldest line first. An empty document still has one block, so a
// cleared display gives one empty string, not an empty list.
QStringList TMainForm::DisplayLines() const {
    QStringList lines;
    for (QTextBlock block = DisplayMemo->document()->begin(); block.isValid(); block = block.next())
        lines << block.text();
    return lines;
}

// ---- echo results, schedule and parameters -----------------------------------

bool TMainForm::Running() const {
    // The caption is the state: anything but "Start" counts as running. The markers are removed
    // first, because a desktop that turns "Start" into "&Start" would otherwise make an idle
    // window look busy.
    return WithoutAccelerators(StartStop->text()) != StartCaption;
}

void TMainForm::Ping1EchoReply(QObject* /*Sender*/, TICMP* /*Icmp*/, int32_t Error) {
    Core->EchoReply(Error);
}

void TMainForm::Timer1Timer(QObject* /*Sender*/) {
    Core->Tick();
}

// Runs at each edit, so a new delay also takes effect during a run.
void TMainForm::SecondDelayChange(QObject* /*Sender*/) {
    const DelaySetting delay = InterpretDelay(SecondDelay->text());
    Timer1->SetInterval(delay.intervalMs);
    // Setting the text fires textChanged and enters this handler again, now with the default's own
    // text. The interval is in milliseconds, hence the division: 5000 is shown as 5.
    if (delay.replacedByDefault)
        SecondDelay->setText(QString::number(Timer1->GetInterval() / 1000));
}

// The decimal separator is fetched at each change, so the current format settings apply to what
// was just typed.
void TMainForm::TimeoutChange(QObject* /*Sender*/) {
    const TimeoutSetting timeout =
        InterpretTimeout(Timeout->text(), FormatSettings::Current().DecimalSeparator);
    switch (timeout.kind) {
    case TimeoutSetting::Set:
        Ping1->SetTimeout(timeout.timeoutMs);
        break;
    case TimeoutSetting::Default:
        Ping1->SetTimeout(3000);
        // 3000 ms is written back as "3", which runs this handler once more through textChanged.
        Timeout->setText(QString::number(Ping1->GetTimeout() / 1000));
        break;
    // The text stays as typed and the last timeout stays in force.
    case TimeoutSetting::Unchanged:
        break;
    }
}

void TMainForm::IPDestinationChange(QObject* /*Sender*/) {
    StartStop->setEnabled(IPDestination->text().count(QLatin1Char('.')) == 3);
}

// ---- test control ------------------------------------------------------------

void TMainForm::StartStopClick(QObject* /*Sender*/) {
    // The button and the menu entry both come here, so the one caption test decides for both.
    if (Running())
        RunStop();
    else
        RunStart();
}

void TMainForm::RunStart() {
    // When the core refuses to start, nothing has been changed yet: the timer is off, the fields
    // are open and the captions still say Start.
    if (!Core->Start())
        return;
    // The address is taken once and the field is then locked, so what the window shows is what is
    // being pinged.
    Ping1->SetAddress(IPDestination->text());
    Timer1->SetEnabled(true);
    IPDestination->setEnabled(false);
    LogFileName->setEnabled(false);
    // From here on Running() is true; the menu entry's caption only follows along.
    StartStop->setText(QStringLiteral("Stop"));
    Start->setText(QStringLiteral("Stop"));
}

void TMainForm::RunStop() {
    // The timer goes first, so that no further tick arrives while the run is wound up. The
    // outstanding ping is then cut short while the core has not yet been stopped.
    Timer1->SetEnabled(false);
    Core->CutShortOutstandingPing();
    IPDestination->setEnabled(true);
    LogFileName->setEnabled(true);
    Core->Stop();
    // Changed last: if a step above throws, the caption still says Stop, Running() stays true, and
    // another click tries the stop again.
    StartStop->setText(StartCaption);
    Start->setText(StartCaption);
}

// Ends a run that still has its log open before the window goes. The action is left untouched, so
// closeEvent accepts the close.
void TMainForm::FormClose(QObject* /*Sender*/, TCloseAction& /*Action*/) {
    if (Running() && Core->LogOpen())
        RunStop();
}

void TMainForm::Exit1Click(QObject* /*Sender*/) {
    // Goes through closeEvent like the window's own close button, so a run is ended the same way.
    close();
}

void TMainForm::About2Click(QObject* /*Sender*/) {}

// ---- log viewing ----------------------------------------------------------------

void TMainForm::ViewLogClick(QObject* /*Sender*/) {
    // The test is on the open log, not on Running(), because the log is what must not be viewed
    // while it is being written.
    if (Core->LogOpen()) {
        Messages.ShowMessage(
            QStringLiteral("You need to stop monitoring before you can view the log."));
        return;
    }
    const QString path = LogFileName->text();
    // Checked first, so that a missing file gets a message of its own instead of the general
    // failure reported by OpenInEditor.
    if (!FileExists(path)) {
        Messages.ShowMessage(path + QStringLiteral(" doesn't exist."));
        return;
    }
    OpenInEditor(path);
}

void TMainForm::OpenInEditor(QString Path) {
    // The outcome may come later, once the desktop's opener has ended; the
    // window goes on meanwhile.
    auto done = [this](bool ok) {
        // Success needs no message, as the editor itself appears.
        if (!ok)
            Messages.ShowMessage(QStringLiteral("Unable to open the file."));
    };
    // An opener given in the services takes the place of the desktop's and must report through the
    // same callback, or a failure would go unseen.
    if (Services.openEditor)
        Services.openEditor(Path, done);
    else
        OpenInTextEditor(Path, this, done);
}

} // namespace tarvelo
