/*
 * Shows each message in a message box of its own and returns once the user has closed it.
 */
#include "screen_messages.h"

#include <QApplication>
#include <QMessageBox>

namespace tarvelo {
namespace {

class ScreenMessageBoxes final : public UserMessages {
public:
    void ShowMessage(const QString& text) override { Show(QMessageBox::NoIcon, text); }
    void ShowError(const QString& text) override { Show(QMessageBox::Critical, text); }

private:
    static void Show(QMessageBox::Icon icon, const QString& text) {
        QMessageBox box(icon, QApplication::applicationDisplayName(), text, QMessageBox::Ok);
        // Runs a nested event loop: timers and queued calls of this thread still fire before it
        // returns.
        box.exec();
    }
};

} // namespace

UserMessages& ScreenMessages() {
    static ScreenMessageBoxes messages;
    return messages;
}

} // namespace tarvelo
