// Start-up as the program runs it: the windows, their order, and the ways it ends at once.
#include <QApplication>
#include <QDialog>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QtTest>
#include <cstdlib>
#include <filesystem>

#include "Imports.h"
#include "PEFullInfo.h"
#include "about.h"
#include "peunit.h"
#include "platform/SingleInstance.h"
#include "tarsik.h"
#include "tests/support/TestFiles.h"

using tarsik::platform::TInstanceLockResult;

namespace {

constexpr int TimedOut = 99;

// Runs start-up with a safety net: a loop nobody ends returns TimedOut instead of hanging.
int RunWithTimeout() {
    QTimer::singleShot(10000, qApp, [] { QCoreApplication::exit(TimedOut); });
    return RunTarsik(*qobject_cast<QApplication*>(QCoreApplication::instance()));
}

}  // namespace

class StartupTest : public QObject {
    Q_OBJECT

private:
    QStringList calls_;
    std::vector<TMessageBoxRequest> messages_;

    void UseFakeServices(bool debugger) {
        calls_.clear();
        messages_.clear();
        TFormServices& services = FormServices();
        services.ChooseFile = [](QFileDialog&) { return std::optional<QString>(); };
        services.ShowMessage = [this](const TMessageBoxRequest& request) {
            calls_ << QStringLiteral("message");
            messages_.push_back(request);
        };
        services.DebuggerAttached = [this, debugger] {
            calls_ << QStringLiteral("debugger");
            return debugger;
        };
        services.TakeInstanceLock = [this] {
            calls_ << QStringLiteral("lock");
            return TInstanceLockResult::Acquired;
        };
    }

private slots:
    void cleanup() {
        DestroyForms();
        FormServices() = RealFormServices();
    }

    // Another instance holds the real lock (in a runtime folder of the test's own): the message,
    // then the remaining steps of start-up, then the loop ends as soon as it runs.
    void secondInstanceSaysSoAndEnds() {
        UseFakeServices(false);
        tarsik::test::TTempDir runtime;
        std::filesystem::permissions(runtime.Path(), std::filesystem::perms::owner_all);
        const QByteArray previous = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(runtime.Path().string()));
        {
            tarsik::platform::TInstanceLock first("Tarsik");
            QCOMPARE(first.Result(), TInstanceLockResult::Acquired);
            FormServices().TakeInstanceLock = RealFormServices().TakeInstanceLock;
            QCOMPARE(RunWithTimeout(), 0);
        }
        qputenv("XDG_RUNTIME_DIR", previous);

        QCOMPARE(messages_.size(), std::size_t{1});
        QCOMPARE(messages_[0], (TMessageBoxRequest{QStringLiteral("Ошибка!"),
                                                   QStringLiteral("Данная программа уже запущена!"),
                                                   TMessageBoxRequest::TIcon::None}));
        QVERIFY(MainForm->EndRequested());
        QVERIFY(MainForm->isVisible());  // shown for a moment
        QVERIFY(SecForm != nullptr && AboutForm != nullptr && DirForm != nullptr);
    }

    void debuggerEndsAtTheLoop() {
        UseFakeServices(true);
        QCOMPARE(RunWithTimeout(), 0);
        QCOMPARE(calls_, (QStringList{"debugger", "lock"}));
        QVERIFY(messages_.empty());
        QVERIFY(SecForm != nullptr && AboutForm != nullptr && DirForm != nullptr);
    }

    void startsInOrderAndRunsUntilExit() {
        UseFakeServices(false);
        bool checked = false;
        QTimer::singleShot(0, qApp, [&] {
            QCOMPARE(QCoreApplication::applicationName(), QStringLiteral("Tarsik"));
            QVERIFY(MainForm != nullptr && MainForm->isVisible());
            auto* grid = MainForm->findChild<QTableWidget*>(QStringLiteral("SectionInfo"));
            QCOMPARE(grid->horizontalHeaderItem(5)->text(), QStringLiteral("Flags"));
            // The secondary windows are created hidden, in this order.
            QStringList dialogs;
            for (QObject* child : MainForm->children())
                if (auto* dialog = qobject_cast<QDialog*>(child);
                    dialog && child->parent() == MainForm)
                    if (!dialog->inherits("QFileDialog"))
                        dialogs << dialog->metaObject()->className();
            QCOMPARE(dialogs, (QStringList{"TSecForm", "TAboutForm", "TDirForm"}));
            QVERIFY(!SecForm->isVisible() && !AboutForm->isVisible() && !DirForm->isVisible());
            checked = true;
            QTest::mouseClick(MainForm->findChild<QPushButton*>(QStringLiteral("ExitBtn")),
                              Qt::LeftButton);
        });
        QCOMPARE(RunWithTimeout(), 0);
        QVERIFY(checked);
        QCOMPARE(calls_, (QStringList{"debugger", "lock"}));
    }
};

QTEST_MAIN(StartupTest)
#include "StartupTest.moc"
