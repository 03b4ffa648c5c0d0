#include <QApplication>

#include "Imports.h"
#include "PEFullInfo.h"
#include "about.h"
#include "peunit.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarsik"));
    MainForm = new TMainForm;
    SecForm = new TSecForm(MainForm);
    AboutForm = new TAboutForm(MainForm);
    DirForm = new TDirForm(MainForm);
    MainForm->show();
    return QApplication::exec();
}
