#include "tarsik.h"

#include <QApplication>

#include "Contents.h"
#include "FirstPaintProbe.h"
#include "Imports.h"
#include "PEFullInfo.h"
#include "WindowValuesProbe.h"
#include "about.h"
#include "peunit.h"
#include "platform/HostSystem.h"

int RunTarsik(QApplication& app, const QStringList& arguments) {
    QApplication::setApplicationName(QStringLiteral("Tarsik"));
    // FormCreate runs inside: the anti-debugging check, the single-instance guard (which hands a
    // given file to the running instance), the grid titles. A request to end made there is taken
    // by the message loop below, once it runs.
    MainForm = new TMainForm(nullptr, arguments.value(0));
    QApplication::setWindowIcon(MainForm->windowIcon());
    // Hidden until asked for: each builds its controls when first shown.
    SecForm = new TSecForm(MainForm, TSecForm::TBuild::WhenFirstNeeded);
    AboutForm = new TAboutForm(MainForm, TAboutForm::TBuild::WhenFirstNeeded);
    DirForm = new TDirForm(MainForm, TDirForm::TBuild::WhenFirstNeeded);
    TFirstPaintProbe::WatchIfAsked(MainForm);
    TWindowValuesProbe::WatchIfAsked(MainForm);
    // A start that handed its file over ends without showing anything.
    if (!MainForm->HandedOver()) {
        MainForm->show();
        MainForm->ReopenContents();
    }
    return app.exec();
}

void DestroyForms() {
    delete MainForm;  // the other windows are its children
    MainForm = nullptr;
    SecForm = nullptr;
    AboutForm = nullptr;
    DirForm = nullptr;
    ContentsForm = nullptr;  // made by the main window when first asked for
}

#ifndef TARSIK_NO_MAIN
int main(int argc, char* argv[]) {
    // Under Wine, text drawn through GDI loses the one-pixel stems of the small labels ("I",
    // "!"); FreeType draws them, as on Linux. A platform the user names is kept.
    if (tarsik::platform::RunningUnderWine() && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "windows:fontengine=freetype");
    QApplication app(argc, argv);
    const int code = RunTarsik(app, QCoreApplication::arguments().mid(1));
    DestroyForms();
    return code;
}
#endif
