// The start-up reference: a Qt Widgets program that shows one empty window
// (or, with TEXT, a window with one label, which makes Qt load its fonts).
// Right after show() it appends one line to FILE and flushes it to the disk,
// as Tarvelo's Start writes its log's start line, so that both are timed to
// the same kind of event. Ends on SIGTERM.
//
//     bench_bare_window FILE [TEXT]

#include <QApplication>
#include <QLabel>
#include <QWidget>

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.resize(497, 504);
    if (argc > 2) {
        auto* label = new QLabel(QString::fromLocal8Bit(argv[2]), &window);
        label->move(8, 8);
        label->adjustSize(); // measures the text: the fonts are loaded here
    }
    window.show();
    if (argc > 1) {
        if (std::FILE* file = std::fopen(argv[1], "a+b")) {
            std::fputs("shown\r\n", file);
            std::fflush(file);
            fsync(fileno(file));
            std::fclose(file);
        }
    }
    return app.exec();
}
