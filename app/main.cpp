#include "monitor/mainform.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName("Tarvelo");
    tarvelo::TMainForm form;
    form.show();
    app.exec();
    return 0;
}
