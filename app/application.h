#pragma once

#include "support/messages.h"

#include <QApplication>

#include <exception>

namespace tarvelo {

// The application object: the title every message box carries, and the
// last line of defence for exceptions that escape an event handler. Those are
// shown in the stop box and the program goes on.
class TApplication : public QApplication {
    Q_OBJECT
public:
    TApplication(int& argc, char** argv, UserMessages* messages = nullptr);

    bool notify(QObject* receiver, QEvent* event) override;

    // The stop box for an exception: its message, "." appended when the
    // last character's code is above that of ".".
    void ShowException(const std::exception& e);

private:
    UserMessages& Messages;
};

} // namespace tarvelo
