#pragma once

#include "support/messages.h"

#include <QStringList>

namespace tarvelo::test {

// Keeps the messages instead of showing boxes. Errors (stop icon) are kept
// with an "error: " prefix so a test sees which kind of box it was.
class RecordingMessages final : public UserMessages {
public:
    void ShowMessage(const QString& text) override { Shown << text; }
    void ShowError(const QString& text) override { Shown << QStringLiteral("error: ") + text; }

    QStringList Take() {
        QStringList taken = Shown;
        Shown.clear();
        return taken;
    }

    QStringList Shown;
};

} // namespace tarvelo::test
