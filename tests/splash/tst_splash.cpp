// The splash window: its layout, its picture, the version label and the rules
// by which it closes.

#include "splash/splash.h"

#include <QApplication>
#include <QPainter>
#include <QScreen>
#include <QtTest>

#include <cstdlib>

using namespace tarvelo;

namespace {

// The frame header of a JPEG file.
struct JpegFrame {
    // -1 is what remains when no frame header was found, so a caller can tell that case from a
    // real marker.
    int Marker = -1; // 0xC0 baseline, 0xC2 progressive, ...
    int Precision = 0;
    int Width = 0;
    int Height = 0;
    int Components = 0;
};

// Walks the segments from the start of the file until one is a frame header. Data that does not
// begin like a JPEG, is cut short or reaches the image data first yields the default frame instead
// of an error.
JpegFrame ReadJpegFrame(const QByteArray& data) {
    JpegFrame frame;
    // Plain char may be signed, in which case 0xFF would read as -1 and match no marker. The
    // lambda does not check its index; the conditions on at before each use do.
    const auto byte = [&](int at) {
        return static_cast<unsigned char>(data.at(at));
    };
    if (data.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8)
        return frame;
    int at = 2;
    // A marker and its length take four bytes, which must all be present before they are read.
    // Anything but 0xFF at this place means the chain of segments is broken, and the walk ends.
    while (at + 4 <= data.size() && byte(at) == 0xFF) {
        const int marker = byte(at + 1);
        // JPEG stores numbers with the high byte first: the bytes 0x01 0x4C make 256 + 76 = 332.
        const int length = (byte(at + 2) << 8) | byte(at + 3);
        // Frame headers use the markers 0xC0 to 0xCF except for three: 0xC4 and 0xCC define coding
        // tables and 0xC8 is reserved.
        const bool startOfFrame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        // The last field read is at + 9, hence ten bytes from the marker on.
        if (startOfFrame && at + 10 <= data.size()) {
            frame.Marker = marker;
            frame.Precision = byte(at + 4);
            // The height comes before the width in the file.
            frame.Height = (byte(at + 5) << 8) | byte(at + 6);
            frame.Width = (byte(at + 7) << 8) | byte(at + 8);
            frame.Components = byte(at + 9);
            return frame;
        }
        if (marker == 0xDA)
            break; // image data begins: no frame header came
        // The length counts its own two bytes but not the two of the marker. A segment at 2 with
        // length 16 is followed by one at 2 + 2 + 16 = 20.
        at += 2 + length;
    }
    return frame;
}

// Mean difference per colour channel, 0 to 255.
double MeanDifference(const QImage& a, const QImage& b) {
    // The largest possible difference, so images of unequal size can never pass as similar.
    if (a.size() != b.size())
        return 255;
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int row = 0; row < x.height(); ++row)
        for (int col = 0; col < x.width(); ++col) {
            const QRgb p = x.pixel(col, row), q = y.pixel(col, row);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
                   std::abs(qBlue(p) - qBlue(q));
        }
    // Three channels for each pixel: if every pixel differs by 6 in red alone, the result is 2.
    return sum / (3.0 * x.width() * x.height());
}

// Uses the full screen rectangle, not the area left free by task bars. Halves are cut off: on a
// 1920 by 1080 screen at the origin, 324 by 319 goes to (798, 380).
QPoint DesktopCentred(const QSize& size) {
    const QRect desktop = QGuiApplication::primaryScreen()->geometry();
    return {desktop.x() + (desktop.width() - size.width()) / 2,
            desktop.y() + (desktop.height() - size.height()) / 2};
}

// Counts the ticks that reach the window's timer handler.
void CountTicks(TSplash& splash, int& ticks) {
    // The old handler is copied before it is replaced, since the wrapper must still call it for
    // the window to close. The counter is held by reference and has to outlive the last tick.
    auto handler = splash.Timer1->OnTimer;
    splash.Timer1->OnTimer = [handler, &ticks](QObject* sender) {
        ++ticks;
        handler(sender);
    };
}

enum class Action { ClickPicture, ClickLabel1, ClickVersion, KeyToWindow, KeyToChild };

// Sends one input event straight to the chosen widget, with points relative to that widget. The
// key matters only to the two key actions; clicks ignore it.
void Perform(TSplash& splash, Action action, int key) {
    switch (action) {
    case Action::ClickPicture:
        QTest::mouseClick(splash.MainSplash, Qt::LeftButton, {}, QPoint(160, 200));
        break;
    case Action::ClickLabel1:
        QTest::mouseClick(splash.Label1, Qt::LeftButton, {}, QPoint(5, 5));
        break;
    case Action::ClickVersion:
        QTest::mouseClick(splash.Version, Qt::LeftButton, {}, QPoint(5, 5));
        break;
    case Action::KeyToWindow:
        QTest::keyPress(&splash, static_cast<Qt::Key>(key));
        break;
    case Action::KeyToChild:
        // A control that has the focus and uses the key itself.
        splash.CloseSplash->show();
        // The button starts out hidden, and a hidden widget cannot take the focus, hence the
        // show() before this.
        splash.CloseSplash->setFocus();
        QTest::keyPress(splash.CloseSplash, static_cast<Qt::Key>(key));
        break;
    }
}

// Generous: the 1 ms or 2000 ms timer under a sanitizer on a loaded machine.
constexpr int CloseWait = 15000;

} // namespace

// Lets QVariant hold an Action, which the test table needs for its column. The macro has to stand
// outside any namespace.
Q_DECLARE_METATYPE(Action)

class TestSplash : public QObject {
    Q_OBJECT
private slots:
    // A slot ending in _data fills the table for the slot of the same name. Every test builds its
    // own TSplash, because a timer that has run out would affect later checks.
    void layout_data();
    void layout();
    void windowAndControls();
    void versionFromTheProgram();
    void centredOnTheDesktop();
    void picture();
    void clicksAndKeys_data();
    void clicksAndKeys();
    void timerClosesOnceAfterTwoSeconds();
    void afterTheTimerNothingCloses();
    void modalDisplayEnds_data();
    void modalDisplayEnds();
    void closeButton();
    void closingDoesNotEndTheProgram();
};

void TestSplash::layout_data() {
    QTest::addColumn<int>("dpi");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<int>("fontPixels");

    // At 96 pixels per inch the sizes of the layout; larger screen fonts scale
    // the window and its contents, rounded to the nearest pixel. The panel's
    // bevel stays one pixel wide. An empty size means "sizes itself".
    QTest::newRow("96 window") << 96 << "Splash" << QRect(0, 0, 324, 319) << 11;
    QTest::newRow("96 Panel1") << 96 << "Panel1" << QRect(0, 0, 324, 319) << 11;
    QTest::newRow("96 MainSplash") << 96 << "MainSplash" << QRect(1, 1, 322, 317) << 11;
    // QSize() is -1 by -1 and therefore invalid, which tells layout() to compare the position
    // only.
    QTest::newRow("96 Version") << 96 << "Version" << QRect(QPoint(6, 17), QSize()) << 13;
    QTest::newRow("96 Label1") << 96 << "Label1" << QRect(3, 1, 54, 16) << 13;
    QTest::newRow("96 CloseSplash") << 96 << "CloseSplash" << QRect(277, 5, 44, 22) << 11;

    // Each value is the one at 96 times 1.5, halves rounded up: height 319 gives 478.5, so 479,
    // and font 11 gives 16.5, so 17. MainSplash is instead the scaled panel less one pixel of
    // bevel on each side: 486 - 2 = 484.
    QTest::newRow("144 window") << 144 << "Splash" << QRect(0, 0, 486, 479) << 17;
    QTest::newRow("144 Panel1") << 144 << "Panel1" << QRect(0, 0, 486, 479) << 17;
    QTest::newRow("144 MainSplash") << 144 << "MainSplash" << QRect(1, 1, 484, 477) << 17;
    QTest::newRow("144 Version") << 144 << "Version" << QRect(QPoint(9, 26), QSize()) << 20;
    QTest::newRow("144 Label1") << 144 << "Label1" << QRect(5, 2, 81, 24) << 20;
    QTest::newRow("144 CloseSplash") << 144 << "CloseSplash" << QRect(416, 8, 66, 33) << 17;
}

void TestSplash::layout() {
    QFETCH(int, dpi);
    QFETCH(QString, control);
    QFETCH(QRect, geometry);
    QFETCH(int, fontPixels);

    // The braces matter: with parentheses C++ would read this line as the declaration of a
    // function. The reader is declared before the window and so outlives it.
    VersionBlobReader noData{QByteArray()};
    TSplash splash(nullptr, noData, dpi);
    splash.show();
    QWidget* widget =
        control == QLatin1String("Splash") ? &splash : splash.findChild<QWidget*>(control);
    QVERIFY(widget != nullptr);
    // The window is compared by size alone, since its position depends on the screen.
    if (widget == &splash)
        QCOMPARE(splash.size(), geometry.size());
    else if (geometry.size().isValid())
        QCOMPARE(widget->geometry(), geometry);
    else
        QCOMPARE(widget->pos(), geometry.topLeft());
    QCOMPARE(widget->font().pixelSize(), fontPixels);
}

void TestSplash::windowAndControls() {
    VersionBlobReader noData{QByteArray()};
    TSplash splash(nullptr, noData, 96);
    QVERIFY(splash.windowFlags().testFlag(Qt::FramelessWindowHint));
    // The mask strips the hint bits, such as the frameless one, and leaves only the window type to
    // compare.
    QCOMPARE(splash.windowFlags() & Qt::WindowType_Mask, Qt::Dialog);
    QCOMPARE(splash.Label1->text(), QStringLiteral("Version"));
    QCOMPARE(splash.Version->text(), QStringLiteral("XXXX"));
    for (QLabel* label : {splash.Label1, splash.Version}) {
        QVERIFY(label->font().bold());
        QVERIFY(!label->autoFillBackground()); // drawn over the picture
    }
    // QFontInfo reports the font actually used rather than the one asked for, so a substitute on a
    // machine without Liberation Sans fails here.
    QCOMPARE(QFontInfo(splash.Label1->font()).family(), QStringLiteral("Liberation Sans"));
    QVERIFY(!splash.font().bold());
    QCOMPARE(splash.CloseSplash->text(), QStringLiteral("Close"));
    // isHidden() is true only for a widget that is itself hidden. isVisible() would prove nothing,
    // as no child is visible before its window is shown.
    QVERIFY(splash.CloseSplash->isHidden());
    QCOMPARE(splash.Panel1->frameShadow(), QFrame::Raised);
    QCOMPARE(splash.Panel1->frameWidth(), 1);
    QVERIFY(splash.Timer1->GetEnabled()); // counting from creation
    QCOMPARE(splash.Timer1->GetInterval(), 2000u);
}

void TestSplash::versionFromTheProgram() {
    TSplash splash;
    // The placeholder stands until the window is shown; show() is what puts the real version in
    // its place.
    QCOMPARE(splash.Version->text(), QStringLiteral("XXXX"));
    splash.show();
    QCOMPARE(splash.Version->text(), QStringLiteral("1.0.0.1"));
}

void TestSplash::centredOnTheDesktop() {
    // An owner off to one side must not pull the window to itself.
    QWidget owner;
    // Qt by default places a dialog over its parent, so an owner near the corner makes that
    // default visible as a wrong position.
    owner.setGeometry(10, 10, 200, 120);
    owner.show();
    VersionBlobReader noData{QByteArray()};
    TSplash splash(&owner, noData, 96);
    splash.show();
    QCOMPARE(splash.pos(), DesktopCentred(splash.size()));

    // Moving the hidden window away and showing it again proves that each display centres it, not
    // just the first.
    splash.hide();
    splash.move(0, 0);
    splash.show();
    QCOMPARE(splash.pos(), DesktopCentred(splash.size()));
}

void TestSplash::picture() {
    QFile file(QStringLiteral(":/tarvelo/splash.jpg"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray data = file.readAll();
    const JpegFrame frame = ReadJpegFrame(data);
    QCOMPARE(frame.Marker, 0xC0); // baseline
    // Eight bits in each of the three components make the 24-bit colour.
    QCOMPARE(frame.Precision, 8);
    QCOMPARE(frame.Components, 3); // 24-bit colour
    QCOMPARE(frame.Width, 308);
    QCOMPARE(frame.Height, 332);

    VersionBlobReader noData{QByteArray()};
    TSplash splash(nullptr, noData, 96);
    splash.show();
    const QImage picture = QImage::fromData(data, "JPEG");
    // The control keeps the picture at its own size; only the drawing is stretched to 322 by 317.
    QCOMPARE(splash.MainSplash->GetPicture().size(), QSize(308, 332));
    QCOMPARE(splash.MainSplash->size(), QSize(322, 317));

    // Shown stretched over the whole control, proportions not kept.
    const QImage shown = splash.MainSplash->grab().toImage();
    const QImage stretched =
        picture.scaled(322, 317, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QImage natural(322, 317, QImage::Format_RGB32);
    natural.fill(Qt::black);
    // The counter-example is the picture drawn unscaled: 322 - 308 = 14 columns stay black at the
    // right and 332 - 317 = 15 rows are lost at the bottom. The temporary painter ends with this
    // statement, so the image is complete before it is compared.
    QPainter(&natural).drawImage(0, 0, picture);
    const double stretchedDiff = MeanDifference(shown, stretched);
    // A small difference is allowed because the control need not scale with exactly the same
    // filter as QImage.
    QVERIFY2(stretchedDiff < 6, qPrintable(QString::number(stretchedDiff)));
    // The unscaled picture must fit clearly worse: with a stretched difference of 2 it has to
    // exceed 6. Without this a picture that looks alike both ways would prove nothing.
    QVERIFY(MeanDifference(shown, natural) > 3 * stretchedDiff);
}

void TestSplash::clicksAndKeys_data() {
    QTest::addColumn<Action>("action");
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("closes");

    QTest::newRow("click on the picture") << Action::ClickPicture << 0 << true;
    // The labels lie over the picture but do not pass their clicks on to it, so the timer keeps
    // its 2000 ms.
    QTest::newRow("click on Label1") << Action::ClickLabel1 << 0 << false;
    QTest::newRow("click on Version") << Action::ClickVersion << 0 << false;
    QTest::newRow("letter") << Action::KeyToWindow << int(Qt::Key_A) << true;
    // Modifier keys pressed alone count like any other key.
    QTest::newRow("lone Shift") << Action::KeyToWindow << int(Qt::Key_Shift) << true;
    QTest::newRow("lone Ctrl") << Action::KeyToWindow << int(Qt::Key_Control) << true;
    QTest::newRow("Escape") << Action::KeyToWindow << int(Qt::Key_Escape) << true;
    QTest::newRow("Enter") << Action::KeyToWindow << int(Qt::Key_Return) << true;
    QTest::newRow("F1") << Action::KeyToWindow << int(Qt::Key_F1) << true;
    // Space is a key that a focused push button uses itself; the window has to notice it all the
    // same.
    QTest::newRow("key to a focused control") << Action::KeyToChild << int(Qt::Key_Space) << true;
}

void TestSplash::clicksAndKeys() {
    QFETCH(Action, action);
    QFETCH(int, key);
    QFETCH(bool, closes);

    VersionBlobReader noData{QByteArray()};
    TSplash splash(nullptr, noData, 96);
    splash.show();
    Perform(splash, action, key);
    // Nothing closes the window directly: a click or key only hurries the timer.
    QVERIFY(splash.isVisible());
    // The interval is read before any events are processed, so the timer has had no chance to fire
    // and the window is still open.
    QCOMPARE(splash.Timer1->GetInterval(), closes ? 1u : 2000u);
    QVERIFY(splash.Timer1->GetEnabled());
    if (closes) {
        QTRY_VERIFY_WITH_TIMEOUT(!splash.isVisible(), CloseWait);
        QVERIFY(!splash.Timer1->GetEnabled());
    }
}

void TestSplash::timerClosesOnceAfterTwoSeconds() {
    VersionBlobReader noData{QByteArray()};
    TSplash splash(nullptr, noData, 96);
    int ticks = 0;
    // The counter goes in before the event loop first runs, so no tick can be missed.
    CountTicks(splash, ticks);
    splash.show();
    QTRY_VERIFY_WITH_TIMEOUT(!splash.isVisible(), CloseWait);
    QCOMPARE(ticks, 1);
    QVERIFY(!splash.Timer1->GetEnabled());

    // A second display stays: the timer does not start again.
    splash.show();
    // Longer than the 2000 ms interval, so a timer that had started again would have fired by now.
    QTest::qWait(2600);
    QVERIFY(splash.isVisible());
    QCOMPARE(ticks, 1);
}

void TestSplash::afterTheTimerNothingCloses() {
    VersionBlobReader noData{QByteArray()};
    TSplash splash(nullptr, noData, 96);
    // The timer fires before the window was ever shown: it stops, the window
    // stays hidden.
    splash.Timer1->OnTimer(splash.Timer1);
    QVERIFY(!splash.isVisible());
    QVERIFY(!splash.Timer1->GetEnabled());

    splash.show();
    QTest::mouseClick(splash.MainSplash, Qt::LeftButton, {}, QPoint(100, 100));
    QTest::keyPress(&splash, Qt::Key_Shift);
    // Escape would close an ordinary QDialog by itself; here the window must stay open.
    QTest::keyPress(&splash, Qt::Key_Escape);
    // Input still shortens the interval, but it does not switch a stopped timer back on, so the
    // window has nothing left to close it.
    QCOMPARE(splash.Timer1->GetInterval(), 1u);
    QVERIFY(!splash.Timer1->GetEnabled());
    QTest::qWait(200);
    QVERIFY(splash.isVisible());
}

void TestSplash::modalDisplayEnds_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("by the timer") << "timer";
    QTest::newRow("by a click") << "click";
    QTest::newRow("by a key") << "key";
}

void TestSplash::modalDisplayEnds() {
    QFETCH(QString, how);
    TSplash splash;
    // QPointer turns null when its object is deleted, which makes the last check of this test
    // possible.
    QPointer<TSplash> alive(&splash);
    QString shownVersion;
    // exec() blocks, so the input is queued beforehand and runs once the dialog's own event loop
    // has started. For "timer" nothing is sent and the 2000 ms simply run out.
    QTimer::singleShot(0, &splash, [&] {
        shownVersion = splash.Version->text();
        if (how == QLatin1String("click"))
            QTest::mouseClick(splash.MainSplash, Qt::LeftButton, {}, QPoint(50, 250));
        else if (how == QLatin1String("key"))
            QTest::keyPress(&splash, Qt::Key_Control);
    });
    // Every way of closing counts as Rejected, since nothing here accepts the dialog.
    QCOMPARE(splash.exec(), int(QDialog::Rejected));
    QCOMPARE(shownVersion, QStringLiteral("1.0.0.1"));
    QVERIFY(!splash.isVisible());
    QVERIFY(!splash.Timer1->GetEnabled());
    QCOMPARE(splash.Timer1->GetInterval(), how == QLatin1String("timer") ? 2000u : 1u);
    QVERIFY(alive); // closing does not destroy the window
}

void TestSplash::closeButton() {
    VersionBlobReader noData{QByteArray()};
    TSplash splash(nullptr, noData, 96);
    splash.show();
    // click() works on an enabled button even while it is hidden, and the window closes before the
    // call returns, so no waiting is needed.
    splash.CloseSplash->click();
    QVERIFY(!splash.isVisible());
    QVERIFY(splash.Timer1->GetEnabled()); // the button only closes
}

void TestSplash::closingDoesNotEndTheProgram() {
    // With the splash as the only window on the screen, as at start-up, its
    // closing must leave the application running.
    VersionBlobReader noData{QByteArray()};
    TSplash splash(nullptr, noData, 96);
    // Showing and closing are put off until the application's loop runs, because only a running
    // loop can be ended by the closing of the last window.
    QTimer::singleShot(0, &splash, [&] {
        splash.show();
        splash.Timer1->OnTimer(splash.Timer1);
    });
    // The code 7 tells the two endings apart: had the closing ended the loop, exec() would have
    // returned 0 before the 300 ms were over.
    QTimer::singleShot(300, qApp, [] { QCoreApplication::exit(7); });
    QCOMPARE(QApplication::exec(), 7);
    QVERIFY(!splash.isVisible());
}

QTEST_MAIN(TestSplash)
#include "tst_splash.moc"
