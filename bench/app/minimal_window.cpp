// The yardstick for the window's start-up: a Qt program that shows one empty main window of
// the same size and does nothing else.

#include <QApplication>
#include <QMainWindow>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Minimal"));
    window.resize(431, 197);
    window.show();
    return QApplication::exec();
}
