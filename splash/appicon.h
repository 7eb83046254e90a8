#pragma once

#include <QIcon>

namespace tarvelo {

// The program's icon (32 x 32, 16 colours), compiled into the program. Set it
// once for every window with QApplication::setWindowIcon(ApplicationIcon()).
QIcon ApplicationIcon();

} // namespace tarvelo
