/*
 * Sets the window title and passes the parent to QMainWindow.
 */
#include "mainform.h"

namespace tarvelo {

TMainForm::TMainForm(QWidget* parent) : QMainWindow(parent) { setWindowTitle("Tarvelo"); }

} // namespace tarvelo
