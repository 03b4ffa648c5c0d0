// The floor for the start-up benchmark: the least a Qt Widgets program does to show one label in a
// window of the main window's size.
#include <QApplication>
#include <QLabel>
#include <QWidget>

#include "FirstPaintProbe.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Tarsik"));
    window.setFixedSize(332, 351);
    QLabel label(QStringLiteral("Tarsik"), &window);
    label.move(8, 16);
    TFirstPaintProbe::WatchIfAsked(&window);
    window.show();
    return app.exec();
}
