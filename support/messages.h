#pragma once

#include <QString>
#include <exception>

namespace tarvelo {

// The program's modal messages: the text, one OK button, the application's
// title ("Tarvelo") as caption. Tests replace it with a recorder.
class UserMessages {
public:
    virtual ~UserMessages() = default;
    // Plain message, no icon.
    virtual void ShowMessage(const QString& text) = 0;
    // Error report with the stop icon.
    virtual void ShowError(const QString& text) = 0;
};

// The text an exception is shown with: its message, with "." appended when the
// message is not empty and its last character's code is above that of ".".
QString ExceptionText(const std::exception& e);

} // namespace tarvelo
