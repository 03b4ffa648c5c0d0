#include "tarsik.h"

#include <QApplication>

#include "Contents.h"
#include "Imports.h"
#include "PEFullInfo.h"
#include "about.h"
#include "peunit.h"

int RunTarsik(QApplication& app) {
    QApplication::setApplicationName(QStringLiteral("Tarsik"));
    // FormCreate runs inside: the anti-debugging check, the single-instance guard, the grid
    // titles. A request to end made there is taken by the message loop below, once it runs.
    MainForm = new TMainForm;
    QApplication::setWindowIcon(MainForm->windowIcon());
    SecForm = new TSecForm(MainForm);
    AboutForm = new TAboutForm(MainForm);
    DirForm = new TDirForm(MainForm);
    ContentsForm = new TContentsForm(MainForm);
    MainForm->show();
    return app.exec();
}

void DestroyForms() {
    delete MainForm;  // the other windows are its children
    MainForm = nullptr;
    SecForm = nullptr;
    AboutForm = nullptr;
    DirForm = nullptr;
    ContentsForm = nullptr;
}

#ifndef TARSIK_NO_MAIN
int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    const int code = RunTarsik(app);
    DestroyForms();
    return code;
}
#endif
