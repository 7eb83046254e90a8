/*
 * Builds a frameless dialog that shows a picture with version text over it and closes on a timer.
 * Showing the dialog centres it and fills the version label from the reader's data. Keys and
 * clicks set the timer's interval to 1 and leave the closing to the timer's handler. Keys arrive
 * either through the event filter put on the child widgets or, when no child has the focus,
 * through the dialog's own key handler.
 */
#include "splash.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QVBoxLayout>

#include <cmath>
#include <memory>
#include <new>

namespace tarvelo {

TSplash* Splash = nullptr;

namespace {

// The layout is made for this many pixels per inch.
constexpr int DesignPixelsPerInch = 96;

// Falls back to 96, an unscaled layout, when there is no primary screen or its density rounds to
// zero or less.
int ScreenPixelsPerInch() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return DesignPixelsPerInch;
    const int dpi = static_cast<int>(std::lround(screen->logicalDotsPerInch()));
    return dpi > 0 ? dpi : DesignPixelsPerInch;
}

QLabel* MakeLabel(QWidget* parent, const QString& caption, const QFont& font) {
    auto* label = new QLabel(caption, parent);
    label->setFont(font);
    label->setAutoFillBackground(false); // drawn over the picture
    label->setMargin(0);
    return label;
}

} // namespace

TSplash::TSplash(QWidget* AOwner) : TSplash(AOwner, OwnVersionInfo(), ScreenPixelsPerInch()) {}

// Keeps a reference to `reader`, which must outlive the window because ShowFileVersion reads
// through it. A `pixelsPerInch` of zero or less is replaced by 96.
TSplash::TSplash(QWidget* AOwner, VersionInfoReader& reader, int pixelsPerInch)
    : QDialog(AOwner, Qt::Dialog | Qt::FramelessWindowHint), Reader(reader),
      PixelsPerInch(pixelsPerInch > 0 ? pixelsPerInch : DesignPixelsPerInch) {
    setObjectName(QStringLiteral("Splash"));
    // Only closing the main window ends the program.
    setAttribute(Qt::WA_QuitOnClose, false);
    QFont font(QStringLiteral("Liberation Sans"));
    font.setStyleHint(QFont::SansSerif);
    // Set in pixels, not points, because Scaled has already applied the screen's density.
    font.setPixelSize(Scaled(11));
    setFont(font);
    QFont labelFont = font;
    labelFont.setPixelSize(Scaled(13));
    labelFont.setBold(true);

    auto* formLayout = new QVBoxLayout(this);
    formLayout->setContentsMargins(0, 0, 0, 0);
    formLayout->setSpacing(0);

    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel1->setLineWidth(1);
    // Clicks on the panel or its labels end there: only the picture and the
    // window itself take clicks.
    Panel1->setAttribute(Qt::WA_NoMousePropagation);
    formLayout->addWidget(Panel1);

    // Fills the panel inside its bevel.
    MainSplash = new TImage(Panel1);
    MainSplash->setObjectName(QStringLiteral("MainSplash"));
    MainSplash->SetPicture(QImage(QStringLiteral(":/tarvelo/splash.jpg")));
    MainSplash->OnClick = [this](QObject* sender) {
        FormClick(sender);
    };
    auto* panelLayout = new QVBoxLayout(Panel1);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    panelLayout->addWidget(MainSplash);

    // The labels stay out of panelLayout and are placed by hand so that they can overlap the
    // picture. They are created after it, which stacks them above it.
    Version = MakeLabel(Panel1, QStringLiteral("XXXX"), labelFont);
    Version->setObjectName(QStringLiteral("Version"));
    Version->move(Scaled(6), Scaled(17));
    Version->adjustSize();

    Label1 = MakeLabel(Panel1, QStringLiteral("Version"), labelFont);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(Scaled(3), Scaled(1), Scaled(54), Scaled(16));

    CloseSplash = new QPushButton(QStringLiteral("Close"), this);
    CloseSplash->setObjectName(QStringLiteral("CloseSplash"));
    CloseSplash->setGeometry(Scaled(277), Scaled(5), Scaled(44), Scaled(22));
    CloseSplash->setVisible(false);
    connect(CloseSplash, &QPushButton::clicked, this, [this] { CloseSplashClick(CloseSplash); });

    Timer1 = new TTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->SetInterval(2000);
    Timer1->OnTimer = [this](QObject* sender) {
        Timer1Timer(sender);
    };

    resize(Scaled(324), Scaled(319));

    // Key preview: keys meant for any control of the window come here first.
    for (QWidget* child : findChildren<QWidget*>())
        child->installEventFilter(this);
}

int TSplash::Scaled(int pixels) const {
    // Rounded to the nearest pixel, halves away from zero.
    const long long product = static_cast<long long>(pixels) * PixelsPerInch;
    // At 144 pixels per inch, 11 gives 1584; adding 48 makes 1632, which divides to 17 (16.5
    // before rounding). Integer division cuts toward zero, so a negative product has the half
    // subtracted instead.
    const long long half = DesignPixelsPerInch / 2;
    return static_cast<int>(product >= 0 ? (product + half) / DesignPixelsPerInch
                                         : (product - half) / DesignPixelsPerInch);
}

void TSplash::Timer1Timer(QObject*) {
    // Disabled before closing, so that the timer does not go on firing for a closed window.
    Timer1->SetEnabled(false);
    close();
}

void TSplash::FormKeyDown(QObject*, int&, Qt::KeyboardModifiers) {
    Timer1->SetInterval(1);
}

void TSplash::FormClick(QObject*) {
    Timer1->SetInterval(1);
}

void TSplash::FormShow(QObject*) {
    ShowFileVersion(Version);
}

void TSplash::CloseSplashClick(QObject*) {
    close();
}

// The steps depend on each other: GetSize yields the buffer size and the handle for Read, the
// translation entry names the string table, and that name completes the path to the text.
bool TSplash::ShowFileVersion(QLabel* target) {
    uint32_t handle = 0;
    const uint32_t size = Reader.GetSize(handle);
    if (size == 0)
        return false;
    // Not zero-filled: Read writes all of it.
    const std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[size]);
    // A failed nothrow allocation gives null and is treated like missing version data, so no
    // exception leaves the show event.
    if (!buffer || !Reader.Read(handle, size, buffer.get()))
        return false;

    // The first entry of the translation table: language, then code page.
    VersionValue translation;
    if (!Reader.QueryValue(buffer.get(), size, "\\VarFileInfo\\Translation", translation) ||
        translation.Data == nullptr || translation.Size < 4)
        return false;
    // Joins two bytes, low byte first, so the data needs no particular alignment.
    const auto word = [&](size_t at) {
        return static_cast<unsigned>(translation.Data[at] | (translation.Data[at + 1] << 8));
    };
    const auto hex = [](unsigned value) {
        return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0')).toUpper();
    };
    // The bytes 09 04 E4 04 give the words 0x0409 and 0x04E4, hence
    // "\StringFileInfo\040904E4\FileVersion". The zero fill matters: without it the name would be
    // shorter than eight digits.
    const QString path = QStringLiteral("\\StringFileInfo\\") + hex(word(0)) + hex(word(2)) +
                         QStringLiteral("\\FileVersion");

    VersionValue found;
    const bool ok = Reader.QueryValue(buffer.get(), size, path.toStdString(), found);
    QString text;
    if (ok && found.Data != nullptr) {
        // Ends at the terminating zero or at the end of the value, whichever comes first. A single
        // odd byte at the end is ignored.
        for (size_t at = 0; at + 1 < found.Size; at += 2) {
            const char16_t unit = static_cast<char16_t>(found.Data[at] | (found.Data[at + 1] << 8));
            if (unit == 0)
                break;
            text.append(QChar(unit));
        }
    }
    target->setText(text);
    target->adjustSize();
    return ok;
}

void TSplash::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (event->spontaneous())
        return; // the window system showing it again, not a display
    // Centred on the desktop, whatever the owner.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // This is the whole screen, task bar included. Its origin is added because a screen's
        // rectangle need not start at 0, 0.
        const QRect desktop = screen->geometry();
        move(desktop.x() + (desktop.width() - width()) / 2,
             desktop.y() + (desktop.height() - height()) / 2);
    }
    FormShow(this);
}

void TSplash::PreviewKey(QKeyEvent* event) {
    // A local copy, since FormKeyDown takes the key by reference; a change made to it would not
    // reach the event.
    int key = event->key();
    FormKeyDown(this, key, event->modifiers());
}

bool TSplash::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && watched != this)
        PreviewKey(static_cast<QKeyEvent*>(event));
    // The preview does not consume the key: the base class decides the result, so the control can
    // still receive it.
    return QDialog::eventFilter(watched, event);
}

void TSplash::keyPressEvent(QKeyEvent* event) {
    // Keys a focused control passed on were seen by the filter already.
    const QWidget* focus = focusWidget();
    // Without a focused child the key came straight to the dialog and passed no filter, so it is
    // previewed now. Otherwise it would be previewed twice.
    if (focus == nullptr || focus == this)
        PreviewKey(event);
    // No dialog keys: Escape and Enter close nothing here.
    event->accept();
}

void TSplash::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        Pressed = true;
    event->accept();
}

void TSplash::mouseReleaseEvent(QMouseEvent* event) {
    const bool click = Pressed && event->button() == Qt::LeftButton &&
                       rect().contains(event->position().toPoint());
    if (event->button() == Qt::LeftButton)
        Pressed = false;
    event->accept();
    if (click)
        FormClick(this);
}

} // namespace tarvelo
