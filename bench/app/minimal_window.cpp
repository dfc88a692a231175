// Yardsticks for the window's start-up: a Qt program that shows one empty main window of the
// same size and does nothing else; built a second time with one line of text in it
// (VARNOCK_WITH_TEXT), which adds what every window with text pays once: setting up the
// font database and a font.

#include <QApplication>
#include <QLabel>
#include <QMainWindow>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Minimal"));
    window.resize(431, 197);
#ifdef VARNOCK_WITH_TEXT
    QLabel text(QStringLiteral("Varnock 1.03"));
    window.setCentralWidget(&text);
#endif
    window.show();
    return QApplication::exec();
}
