#include "application.h"
#include "startup.h"

int main(int argc, char** argv) {
    tarvelo::TApplication app(argc, argv);
    return tarvelo::RunTarvelo(app, tarvelo::StartupOptionsFromEnvironment());
}
