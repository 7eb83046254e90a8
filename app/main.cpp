#include "application.h"
#include "startup.h"

int main(int argc, char** argv) {
    // Sizes are pixels, as laid out at 96 pixels per inch: the main window
    // keeps them on any screen, and the splash window scales itself with the
    // screen's font size. Qt's own scaling would grow both.
    if (!qEnvironmentVariableIsSet("QT_ENABLE_HIGHDPI_SCALING"))
        qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    tarvelo::TApplication app(argc, argv);
    return tarvelo::RunTarvelo(app, tarvelo::StartupOptionsFromEnvironment());
}
