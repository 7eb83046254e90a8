/*
 * Gives Qt the application's identity, then passes any exception that leaves event delivery from
 * notify through ShowException to the message service chosen at construction.
 */
#include "application.h"

#include "support/screen_messages.h"

namespace tarvelo {

// Messages is a reference, so a UserMessages passed in must outlive this object; null selects
// ScreenMessages().
TApplication::TApplication(int& argc, char** argv, UserMessages* messages)
    : QApplication(argc, argv), Messages(messages ? *messages : ScreenMessages()) {
    setApplicationName(QStringLiteral("Tarvelo"));
    setApplicationDisplayName(QStringLiteral("Tarvelo"));
    setApplicationVersion(QStringLiteral(TARVELO_VERSION_TEXT));
    // The desktop entry's name: Wayland compositors find the window's icon
    // and name through it.
    setDesktopFileName(QStringLiteral(TARVELO_APP_ID));
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        ShowException(e);
    } catch (...) {
        ShowException(std::runtime_error("Unexpected error"));
    }
    // The throwing handler's own result is lost, so the event is reported as not handled.
    return false;
}

void TApplication::ShowException(const std::exception& e) {
    Messages.ShowError(ExceptionText(e));
}

} // namespace tarvelo
