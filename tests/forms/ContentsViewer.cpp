// Opens the main window on FILE, then the contents window at its default size on tab TAB (0 to 10)
// and, when given, the Structure tab's sub-tab SUB,
// for a look at both as a user sees them (under Xvfb, with a screenshot). Not a test: it runs
// until closed.
#include <QApplication>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

#include "Contents.h"
#include "peunit.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    if (argc < 2) return 2;
    const int tab = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 0;
    const int sub = argc > 3 ? QString::fromLocal8Bit(argv[3]).toInt() : -1;
    MainForm = new TMainForm(nullptr, QString::fromLocal8Bit(argv[1]));
    MainForm->move(0, 0);
    MainForm->show();
    QTimer::singleShot(300, [tab, sub] {
        MainForm->findChild<QPushButton*>(QStringLiteral("contentsBtn"))->click();
        ContentsForm->move(350, 0);
        ContentsForm->findChild<QTabWidget*>(QStringLiteral("contentsTabs"))->setCurrentIndex(tab);
        if (sub >= 0)
            ContentsForm->findChild<QTabWidget*>(QStringLiteral("structureTabs"))
                ->setCurrentIndex(sub);
    });
    const int code = app.exec();
    delete MainForm;
    return code;
}
