#pragma once

#include "image.h"
#include "support/timer.h"
#include "versionreader.h"

#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QPushButton>

namespace tarvelo {

// The splash window: the program's artwork with its version number. It closes
// itself two seconds after it is created, or at once after a click on the
// picture or any key. Closing only hides it (or ends a modal display); the
// window lives until the program ends.
class TSplash : public QDialog {
    Q_OBJECT
public:
    // Reads the program's own version data and is laid out for the primary
    // screen's font size.
    explicit TSplash(QWidget* AOwner = nullptr);
    // Reads version data from `reader` and is laid out for `pixelsPerInch`.
    TSplash(QWidget* AOwner, VersionInfoReader& reader, int pixelsPerInch);

    TTimer* Timer1;
    QFrame* Panel1;
    TImage* MainSplash;
    QPushButton* CloseSplash;
    QLabel* Version;
    QLabel* Label1;

    void Timer1Timer(QObject* Sender);
    void FormKeyDown(QObject* Sender, int& Key, Qt::KeyboardModifiers Shift);
    void FormClick(QObject* Sender);
    void FormShow(QObject* Sender);
    void CloseSplashClick(QObject* Sender);

    // Puts the "FileVersion" text of the version data into `target`. Returns
    // true when the text was found. Without version data, or without a
    // translation table, the label keeps its text; when the string table has
    // no "FileVersion" the label is emptied.
    bool ShowFileVersion(QLabel* target);

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // A length of the layout, made for 96 pixels per inch, on this screen.
    int Scaled(int pixels) const;
    void PreviewKey(QKeyEvent* event);

    VersionInfoReader& Reader;
    int PixelsPerInch;
    bool Pressed = false;
};

// The one splash window, set by the start-up.
extern TSplash* Splash;

} // namespace tarvelo
