/*
 * Declares a QMainWindow subclass that adds just a constructor taking an optional parent.
 */
#pragma once

#include <QMainWindow>

namespace tarvelo {

class TMainForm : public QMainWindow {
    Q_OBJECT
public:
    explicit TMainForm(QWidget* parent = nullptr);
};

} // namespace tarvelo
